import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateValue } from "../../services/update";
import { UpdatesCard } from "./UpdatesCard";

let update: UpdateValue;
vi.mock("../../services/update", () => ({ useUpdate: () => update }));

function service(overrides: Partial<UpdateValue>): UpdateValue {
  return {
    updateAvailable: false,
    updateInfo: null,
    isChecking: false,
    isDownloading: false,
    downloadProgress: 0,
    downloadComplete: false,
    error: null,
    showUpdateModal: false,
    lastCheck: "none",
    checkForUpdates: vi.fn(async () => {}),
    installUpdate: vi.fn(async () => {}),
    dismissUpdate: vi.fn(),
    setShowUpdateModal: vi.fn(),
    ...overrides,
  };
}

const info = { version: "0.7.0", notes: "", date: "2026-01-01" };
const CHECK_FAILED = "Failed to check for updates. Please try again.";

describe("UpdatesCard", () => {
  beforeEach(() => {
    update = service({});
  });

  it.each([
    ["before any check", {}, "", false],
    ["a check answered no update", { lastCheck: "upToDate" }, "You're up to date", false],
    ["a forced check failed", { lastCheck: "failed", error: CHECK_FAILED }, CHECK_FAILED, false],
    ["the start-up check failed: quiet", { lastCheck: "failed" }, "", false],
    ["downloading", { updateAvailable: true, updateInfo: info, isDownloading: true, downloadProgress: 42, lastCheck: "updateFound" }, "Update available: v0.7.0Downloading... 42%", false],
    ["downloaded", { updateAvailable: true, updateInfo: info, downloadComplete: true, downloadProgress: 100, lastCheck: "updateFound" }, "Update available: v0.7.0Ready to install", true],
    ["restored from storage", { updateAvailable: true, updateInfo: info, downloadComplete: true, downloadProgress: 100 }, "Update available: v0.7.0Ready to install", true],
    ["download failed", { updateAvailable: true, updateInfo: info, lastCheck: "updateFound", error: "Failed to download update. Please try again later." }, "Update available: v0.7.0", false],
    ["a forced check failed with a downloaded update known", { updateAvailable: true, updateInfo: info, downloadComplete: true, lastCheck: "failed", error: CHECK_FAILED }, `Update available: v0.7.0Ready to install${CHECK_FAILED}`, true],
  ] as const)("%s", (_label, state, text, offersInstall) => {
    update = service(state);
    render(<UpdatesCard appVersion="0.6.6" />);
    expect(screen.getByTestId("current-version")).toHaveTextContent("v0.6.6");
    expect(screen.getByTestId("update-state").textContent).toBe(text);
    expect(screen.queryByText("Install & Restart") !== null).toBe(offersInstall);
  });

  it("checks by hand with force and installs", () => {
    update = service({ updateAvailable: true, updateInfo: info, downloadComplete: true });
    render(<UpdatesCard appVersion="0.6.6" />);
    fireEvent.click(screen.getByText("Check for Updates"));
    expect(update.checkForUpdates).toHaveBeenCalledWith(true);
    fireEvent.click(screen.getByText("Install & Restart"));
    expect(update.installUpdate).toHaveBeenCalledTimes(1);
  });

  it("disables the check and shows a spinner while one runs", () => {
    update = service({ isChecking: true });
    render(<UpdatesCard appVersion="0.6.6" />);
    const check = screen.getByText("Check for Updates", { selector: "button" });
    expect(check).toBeDisabled();
    expect(check.querySelector("[data-testid=spinner]")).not.toBeNull();
  });
});
