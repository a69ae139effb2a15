import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NATIVE_EVENT } from "../client/events";
import { mockCommands, type Handler } from "../test/commands";
import { UpdateDialog, UpdateProvider, useUpdate } from "./update";
import {
  LAST_CHECK_KEY,
  PENDING_UPDATE_KEY,
  SHOWN_VERSION_KEY,
  errorAtCheckStart,
  progressPercent,
  recentCheckMinutes,
  updateButtonText,
  updatesCardState,
} from "./updateRules";

const NOW = new Date("2026-12-15T12:00:00Z").getTime();
const handle = { rid: 1, version: "0.6.7", date: "2026-12-01T10:00:00Z", body: "Fixes\n  indented" };
const storedInfo = { version: "0.6.7", notes: "Old notes", date: "2026-12-01T10:00:00Z" };

type Message = { event: string; data?: Record<string, number> };

function send(channel: string, message: Message) {
  const id = channel.replace("__CHANNEL__:", "");
  window.dispatchEvent(new CustomEvent(NATIVE_EVENT, { detail: { event: `__channel:${id}`, payload: message } }));
}

// A download handler that sends `messages` on the page's channel, then answers `bytes`.
function downloadSending(messages: Message[], bytes: unknown = 2): Handler {
  return (args) => {
    const { onEvent } = args as { onEvent: string };
    for (const m of messages) send(onEvent, m);
    if (bytes instanceof Error) throw bytes.message;
    return bytes;
  };
}

const fullDownload = downloadSending([
  { event: "Started", data: { contentLength: 1000 } },
  { event: "Progress", data: { chunkLength: 600 } },
  { event: "Progress", data: { chunkLength: 400 } },
  { event: "Finished" },
]);

const wrapper = ({ children }: { children: ReactNode }) => <UpdateProvider>{children}</UpdateProvider>;

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

function start(table: Record<string, Handler | unknown>) {
  const backend = mockCommands({ send_telemetry_ping: null, ...table });
  const hook = renderHook(() => useUpdate(), { wrapper });
  return { backend, ...hook };
}

let log: ReturnType<typeof vi.spyOn>;
let errors: ReturnType<typeof vi.spyOn>;
let debug: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "setInterval", "clearInterval"] });
  vi.setSystemTime(NOW);
  localStorage.clear();
  log = vi.spyOn(console, "log").mockImplementation(() => {});
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  debug = vi.spyOn(console, "debug").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("update rules", () => {
  it.each([
    [null, null],
    [String(NOW - 10 * 60_000), 10],
    [String(NOW - 29.6 * 60_000), 30],
    [String(NOW - 3_599_999), 60],
    [String(NOW - 3_600_000), null],
    ["not a number", null],
    ["", null],
    [String(NOW + 60_000), null], // a clock set back does not stop checks for good
  ])("last check %s -> skip minutes %s", (stored, minutes) => {
    expect(recentCheckMinutes(stored, NOW)).toBe(minutes);
  });

  it.each([
    [420, 1000, 42],
    [0, 1000, 0],
    [999, 1000, 100],
    [500, 0, 0],
  ])("%i of %i bytes is %i percent", (received, total, percent) => {
    expect(progressPercent(received, total)).toBe(percent);
  });

  it.each([
    [{ isDownloading: true, downloadComplete: false, downloadProgress: 42 }, "Downloading 42%"],
    [{ isDownloading: false, downloadComplete: true, downloadProgress: 100 }, "Update v0.6.7 ready"],
    [{ isDownloading: true, downloadComplete: true, downloadProgress: 100 }, "Update v0.6.7 ready"],
    [{ isDownloading: false, downloadComplete: false, downloadProgress: 0 }, "Update v0.6.7"],
  ])("sidebar text for %o", (state, text) => {
    expect(updateButtonText(storedInfo, state)).toBe(text);
  });
});

describe("the Updates card's state", () => {
  const CHECK_FAILED = "Failed to check for updates. Please try again.";
  it.each([
    ["before any check", null, "none", null, "unknown", null],
    ["no update", null, "upToDate", null, "upToDate", null],
    ["a forced check failed", null, "failed", CHECK_FAILED, "unknown", CHECK_FAILED],
    ["an unforced check failed", null, "failed", null, "unknown", null],
    ["an update found", storedInfo, "updateFound", null, "update", null],
    ["its download failed", storedInfo, "updateFound", "Failed to download update. Please try again later.", "update", null],
    ["restored, then a forced check failed", storedInfo, "failed", CHECK_FAILED, "update", CHECK_FAILED],
  ] as const)("%s", (_label, updateInfo, lastCheck, error, status, checkFailure) => {
    expect(updatesCardState({ updateInfo, lastCheck, error })).toEqual({ status, checkFailure });
  });
});

describe("UpdateProvider at start", () => {
  it("shows a stored downloaded update at once, before any check", () => {
    localStorage.setItem(PENDING_UPDATE_KEY, JSON.stringify(storedInfo));
    const { result, backend } = start({});
    expect(result.current).toMatchObject({
      updateAvailable: true,
      updateInfo: storedInfo,
      downloadComplete: true,
      downloadProgress: 100,
    });
    expect(backend.calls).toHaveLength(0);
  });

  it("drops stored info that does not parse", () => {
    localStorage.setItem(PENDING_UPDATE_KEY, "{broken");
    const { result } = start({});
    expect(result.current.updateAvailable).toBe(false);
    expect(localStorage.getItem(PENDING_UPDATE_KEY)).toBeNull();
    expect(errors).toHaveBeenCalledWith("Failed to parse stored update info:", expect.anything());
  });

  it("checks 3 s after start, sending the ping first", async () => {
    const { backend } = start({ "plugin:updater|check": null });
    await flush(2_999);
    expect(backend.names()).toEqual([]);
    await flush(1);
    expect(backend.names()).toEqual(["send_telemetry_ping", "plugin:updater|check"]);
    expect(localStorage.getItem(LAST_CHECK_KEY)).toBe(String(NOW + 3_000));
  });

  it("skips within an hour of the last answered check, and says so", async () => {
    localStorage.setItem(LAST_CHECK_KEY, String(NOW - 20 * 60_000));
    const { backend, result } = start({ "plugin:updater|check": null });
    await flush(3_000);
    expect(backend.names()).toEqual([]);
    expect(log).toHaveBeenCalledWith("Skipping update check - last check was 20 minutes ago");
    await act(() => result.current.checkForUpdates(true));
    expect(backend.names()).toEqual(["send_telemetry_ping", "plugin:updater|check"]);
  });

  it("goes on when the ping fails", async () => {
    const { backend, result } = start({
      send_telemetry_ping: () => {
        throw "offline";
      },
      "plugin:updater|check": null,
    });
    await flush(3_000);
    expect(backend.names()).toEqual(["send_telemetry_ping", "plugin:updater|check"]);
    expect(debug).toHaveBeenCalledWith("Telemetry ping failed (non-fatal):", "offline");
    expect(result.current.error).toBeNull();
  });
});

describe("UpdateProvider check and download", () => {
  it("found: downloads at once, reaches 100 %, stores the info and opens the dialog once", async () => {
    const { result, backend } = start({ "plugin:updater|check": handle, "plugin:updater|download": fullDownload });
    await flush(3_000);
    await flush();
    const info = { version: "0.6.7", notes: handle.body, date: handle.date };
    expect(result.current).toMatchObject({
      updateAvailable: true,
      updateInfo: info,
      isDownloading: false,
      downloadComplete: true,
      downloadProgress: 100,
      showUpdateModal: true,
    });
    expect(backend.calls.find((c) => c.name === "plugin:updater|download")?.args).toMatchObject({ rid: 1 });
    expect(JSON.parse(localStorage.getItem(PENDING_UPDATE_KEY)!)).toEqual(info);
    expect(localStorage.getItem(SHOWN_VERSION_KEY)).toBe("0.6.7");
    expect(log).toHaveBeenCalledWith("Download started, size: 1000");
    expect(log).toHaveBeenCalledWith("Download finished");

    // The same version downloaded again later does not open the dialog again.
    act(() => result.current.dismissUpdate());
    localStorage.removeItem(PENDING_UPDATE_KEY);
    await act(() => result.current.checkForUpdates(true));
    await flush();
    expect(result.current.downloadComplete).toBe(true);
    expect(result.current.showUpdateModal).toBe(false);
  });

  // A download that stays open; the test sends its messages.
  function heldDownload() {
    const held = { channel: "" };
    const handler: Handler = (args) => {
      held.channel = (args as { onEvent: string }).onEvent;
      return new Promise(() => {});
    };
    return { held, handler };
  }

  it("Started 1000 and Progress 420 stand at 42 %", async () => {
    const { held, handler } = heldDownload();
    const { result } = start({ "plugin:updater|check": handle, "plugin:updater|download": handler });
    await flush(3_000);
    act(() => {
      send(held.channel, { event: "Started", data: { contentLength: 1000 } });
      send(held.channel, { event: "Progress", data: { chunkLength: 420 } });
    });
    expect(result.current).toMatchObject({ isDownloading: true, downloadProgress: 42, downloadComplete: false });
  });

  it("a Started without a length keeps 0 % until Finished", async () => {
    const { held, handler } = heldDownload();
    const { result } = start({ "plugin:updater|check": handle, "plugin:updater|download": handler });
    await flush(3_000);
    act(() => {
      send(held.channel, { event: "Started", data: {} });
      send(held.channel, { event: "Progress", data: { chunkLength: 500 } });
    });
    expect(log).toHaveBeenCalledWith("Download started, size: 0");
    expect(result.current.downloadProgress).toBe(0);
    act(() => send(held.channel, { event: "Finished" }));
    expect(result.current).toMatchObject({ downloadProgress: 100, downloadComplete: true });
  });

  it("none: clears a stored pending update", async () => {
    localStorage.setItem(PENDING_UPDATE_KEY, JSON.stringify(storedInfo));
    const { result } = start({ "plugin:updater|check": null });
    await flush(3_000);
    expect(result.current).toMatchObject({
      updateAvailable: false,
      updateInfo: null,
      downloadComplete: false,
      downloadProgress: 0,
      lastCheck: "upToDate",
    });
    expect(localStorage.getItem(PENDING_UPDATE_KEY)).toBeNull();
  });

  it("the last check's outcome follows each answer: none, failed, found", async () => {
    let answer: () => unknown = () => null;
    const { result } = start({ "plugin:updater|check": () => answer(), "plugin:updater|download": () => new Promise(() => {}) });
    expect(result.current.lastCheck).toBe("none");
    await flush(3_000);
    expect(result.current.lastCheck).toBe("upToDate");
    answer = () => {
      throw "the update server answered 500";
    };
    await act(() => result.current.checkForUpdates(true));
    expect(result.current).toMatchObject({ lastCheck: "failed", error: "Failed to check for updates. Please try again." });
    answer = () => handle;
    await act(() => result.current.checkForUpdates(true));
    expect(result.current).toMatchObject({ lastCheck: "updateFound", error: null });
  });

  it("the version already downloaded: no second download", async () => {
    localStorage.setItem(PENDING_UPDATE_KEY, JSON.stringify(storedInfo));
    const { result, backend } = start({ "plugin:updater|check": handle });
    await flush(3_000);
    expect(backend.names()).not.toContain("plugin:updater|download");
    expect(log).toHaveBeenCalledWith("Update v0.6.7 already downloaded, skipping download");
    expect(result.current).toMatchObject({ downloadComplete: true, downloadProgress: 100, isChecking: false });
    expect(result.current.updateInfo?.notes).toBe(handle.body);
  });

  it.each([
    [false, null],
    [true, "Failed to check for updates. Please try again."],
  ])("a failed check (forced %s) sets error %s and stores no time", async (force, error) => {
    localStorage.setItem(LAST_CHECK_KEY, String(NOW - 10 * 60_000));
    const { result } = start({
      "plugin:updater|check": () => {
        throw "no connection";
      },
    });
    await act(() => result.current.checkForUpdates(force));
    if (!force) {
      localStorage.removeItem(LAST_CHECK_KEY);
      await act(() => result.current.checkForUpdates(false));
    }
    expect(errors).toHaveBeenCalledWith("Update check failed:", "no connection");
    expect(result.current.error).toBe(error);
    expect(result.current.lastCheck).toBe("failed");
    expect(result.current.isChecking).toBe(false);
    if (force) expect(localStorage.getItem(LAST_CHECK_KEY)).toBe(String(NOW - 10 * 60_000));
    else expect(localStorage.getItem(LAST_CHECK_KEY)).toBeNull();
  });

  it.each([
    ["a forced check clears a forced failure", "Failed to check for updates. Please try again.", true, null],
    ["the quiet check keeps a forced failure", "Failed to check for updates. Please try again.", false, "Failed to check for updates. Please try again."],
    ["the quiet check clears a download failure", "Failed to download update. Please try again later.", false, null],
    ["a forced check clears a download failure", "Failed to download update. Please try again later.", true, null],
    ["nothing to keep", null, false, null],
  ] as const)("errorAtCheckStart: %s", (_label, error, force, kept) => {
    expect(errorAtCheckStart(error, force)).toBe(kept);
  });

  it("a forced check's failure outlasts the quiet start-up check and goes at the next forced check", async () => {
    let answer: () => unknown = () => {
      throw "no connection";
    };
    const { result, backend } = start({ "plugin:updater|check": () => answer() });
    await act(() => result.current.checkForUpdates(true));
    expect(updatesCardState(result.current).checkFailure).toBe("Failed to check for updates. Please try again.");
    // The start-up check runs 3 s in, fails quietly and must not blank the card.
    await flush(3_000);
    expect(backend.names().filter((name) => name === "plugin:updater|check")).toHaveLength(2);
    expect(result.current.isChecking).toBe(false);
    expect(updatesCardState(result.current)).toEqual({
      status: "unknown",
      checkFailure: "Failed to check for updates. Please try again.",
    });
    answer = () => null;
    await act(() => result.current.checkForUpdates(true));
    expect(updatesCardState(result.current)).toEqual({ status: "upToDate", checkFailure: null });
  });

  it("a quiet check that answers replaces a forced failure", async () => {
    let answer: () => unknown = () => {
      throw "no connection";
    };
    const { result } = start({ "plugin:updater|check": () => answer() });
    await act(() => result.current.checkForUpdates(true));
    answer = () => null;
    await flush(3_000);
    expect(updatesCardState(result.current)).toEqual({ status: "upToDate", checkFailure: null });
    expect(result.current.error).toBeNull();
  });

  it("a failed download sets its error text", async () => {
    const { result } = start({
      "plugin:updater|check": handle,
      "plugin:updater|download": downloadSending([{ event: "Started", data: { contentLength: 10 } }], new Error("bad signature")),
    });
    await flush(3_000);
    await flush();
    expect(errors).toHaveBeenCalledWith("Download failed:", "bad signature");
    expect(result.current).toMatchObject({
      error: "Failed to download update. Please try again later.",
      isDownloading: false,
      downloadComplete: false,
    });
  });

  it("a second check while one runs is refused", async () => {
    let calls = 0;
    const { result } = start({
      "plugin:updater|check": () => {
        calls += 1;
        return new Promise(() => {});
      },
    });
    void act(() => void result.current.checkForUpdates(true));
    await flush();
    await act(() => result.current.checkForUpdates(true));
    expect(calls).toBe(1);
  });
});

describe("UpdateProvider install", () => {
  it("installs through this run's handle and bytes, then restarts", async () => {
    const { result, backend } = start({
      "plugin:updater|check": handle,
      "plugin:updater|download": fullDownload,
      "plugin:updater|install": null,
      "plugin:process|restart": null,
    });
    await flush(3_000);
    await flush();
    await act(() => result.current.installUpdate());
    expect(backend.names().slice(-2)).toEqual(["plugin:updater|install", "plugin:process|restart"]);
    expect(backend.calls.find((c) => c.name === "plugin:updater|install")?.args).toEqual({ updateRid: 1, bytesRid: 2 });
    expect(localStorage.getItem(PENDING_UPDATE_KEY)).toBeNull();
    expect(localStorage.getItem(SHOWN_VERSION_KEY)).toBeNull();
  });

  it.each([
    ["nothing known", {}, "No update available to install"],
    ["restored from storage", { [PENDING_UPDATE_KEY]: JSON.stringify(storedInfo) }, "Please restart the app and try installing again."],
  ])("without a handle (%s): %s", async (_name, stored, text) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    const { result, backend } = start({});
    await act(() => result.current.installUpdate());
    expect(result.current.error).toBe(text);
    expect(backend.names()).not.toContain("plugin:updater|install");
  });

  it("while downloading: asks to wait", async () => {
    const { result } = start({ "plugin:updater|check": handle, "plugin:updater|download": () => new Promise(() => {}) });
    await flush(3_000);
    await act(() => result.current.installUpdate());
    expect(result.current.error).toBe("Update is still downloading. Please wait.");
  });

  it("a failed install (the same version found again, nothing downloaded) sets its text", async () => {
    localStorage.setItem(PENDING_UPDATE_KEY, JSON.stringify(storedInfo));
    localStorage.setItem(SHOWN_VERSION_KEY, "0.6.7");
    const { result, backend } = start({
      "plugin:updater|check": handle,
      "plugin:updater|install": () => {
        throw "Update.install called before Update.download";
      },
    });
    await flush(3_000);
    await act(() => result.current.installUpdate());
    expect(backend.calls.find((c) => c.name === "plugin:updater|install")?.args).toEqual({ updateRid: 1, bytesRid: null });
    expect(errors).toHaveBeenCalledWith("Install failed:", "Update.install called before Update.download");
    expect(result.current.error).toBe("Failed to install update. Please restart the app and try again.");
    expect(localStorage.getItem(PENDING_UPDATE_KEY)).toBeNull();
    expect(localStorage.getItem(SHOWN_VERSION_KEY)).toBeNull();
  });
});

describe("UpdateDialog", () => {
  function Opened() {
    const update = useUpdate();
    return <UpdateDialog open={update.showUpdateModal} onClose={() => update.setShowUpdateModal(false)} />;
  }

  it("shows version, date, notes as text and the install button; Later closes", async () => {
    const evil = { ...handle, body: "<b>bold</b>\n<img src=x onerror=alert(1)>" };
    mockCommands({ send_telemetry_ping: null, "plugin:updater|check": evil, "plugin:updater|download": fullDownload });
    const { container } = render(
      <UpdateProvider>
        <Opened />
      </UpdateProvider>,
    );
    await flush(3_000);
    await flush();
    expect(screen.getByText("Update Available")).toBeTruthy();
    expect(screen.getByText("Version 0.6.7")).toBeTruthy();
    expect(screen.getByText(new Date(handle.date).toLocaleDateString())).toBeTruthy();
    expect(screen.getByText("What's New")).toBeTruthy();
    const notes = container.querySelector("[data-part=update-notes]")!;
    expect(notes.textContent).toBe(evil.body);
    expect(notes.querySelector("b, img")).toBeNull();
    const install = screen.getByRole("button", { name: "Install & Restart" }) as HTMLButtonElement;
    expect(install.disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByText("Update Available")).toBeNull();
  });

  it("while downloading: the progress line and a disabled Downloading... button; the error box", async () => {
    mockCommands({
      send_telemetry_ping: null,
      "plugin:updater|check": { ...handle, body: undefined },
      "plugin:updater|download": () => new Promise(() => {}),
    });
    function OpenNow() {
      const update = useUpdate();
      return (
        <>
          <button type="button" onClick={() => update.setShowUpdateModal(true)}>
            open
          </button>
          <button type="button" onClick={() => void update.installUpdate()}>
            try
          </button>
          <UpdateDialog open={update.showUpdateModal} onClose={() => update.setShowUpdateModal(false)} />
        </>
      );
    }
    const { container } = render(
      <UpdateProvider>
        <OpenNow />
      </UpdateProvider>,
    );
    await flush(3_000);
    fireEvent.click(screen.getByText("open"));
    expect(screen.getByText("No release notes available.")).toBeTruthy();
    expect(screen.getAllByText("Downloading...")).toHaveLength(2);
    expect(screen.getByText("0%")).toBeTruthy();
    expect((container.querySelector("[data-part=update-progress]") as HTMLElement).style.width).toBe("0%");
    const main = screen.getAllByRole("button").find((b) => b.textContent === "Downloading...") as HTMLButtonElement;
    expect(main.disabled).toBe(true);
    fireEvent.click(screen.getByText("try"));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Update is still downloading. Please wait.");
    fireEvent.click(container.querySelector("[data-part=update-backdrop]")!);
    expect(screen.queryByText("Update Available")).toBeNull();
  });

  it("useUpdate outside the provider fails with its text", () => {
    expect(() => renderHook(() => useUpdate())).toThrow("useUpdate must be used within an UpdateProvider");
  });
});
