import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { emitSettingsChanged } from "../client/settingsEvents";
import { deferred, mockCommands, type Handler } from "../test/commands";
import { AppServices, RoutedApp } from "./App";
import { isEntryActive } from "./navEntries";
import { syncLook } from "./Sidebar";

const LABELS = ["Dashboard", "Import", "Database", "PDF Editor", "Analytics", "Settings", "About"];

function settingsTable(stored: Record<string, string | null>): Handler {
  return (args) => {
    const key = (args as { key: string }).key;
    return key in stored ? stored[key] : null;
  };
}

async function start(path: string, table: Record<string, Handler | unknown> = {}) {
  const backend = mockCommands({
    get_setting: settingsTable({}),
    "plugin:app|version": "0.6.6",
    auth_check_session: null,
    ...table,
  });
  render(
    <AppServices>
      <MemoryRouter initialEntries={[path]}>
        <RoutedApp />
      </MemoryRouter>
    </AppServices>,
  );
  await act(async () => {});
  return backend;
}

const entryLabels = () =>
  within(screen.getByRole("navigation"))
    .getAllByRole("link")
    .map((link) => link.textContent);

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("routes", () => {
  it("shows the seven entries in order and the version", async () => {
    await start("/");
    expect(entryLabels()).toEqual(LABELS);
    await waitFor(() => expect(screen.getByTestId("app-version")).toHaveTextContent("v0.6.6"));
    expect(screen.getByRole("link", { name: "Dashboard" })).toHaveAttribute("aria-current", "page");
  });

  it("matches a route without regard to case and marks its entry", async () => {
    await start("/IMPORT");
    expect(screen.getByRole("link", { name: "Import" })).toHaveAttribute("aria-current", "page");
    expect(screen.getByRole("link", { name: "Dashboard" })).not.toHaveAttribute("aria-current");
  });

  it.each(["/import/x", "/nowhere", "/about/more"])("shows no layout at %s", async (path) => {
    await start(path);
    expect(screen.queryByRole("navigation")).toBeNull();
    expect(screen.queryByText("SBK Database")).toBeNull();
  });

  it("moves between pages without losing the sidebar", async () => {
    const backend = await start("/");
    fireEvent.click(screen.getByRole("link", { name: "About" }));
    expect(screen.getByRole("heading", { name: "Sealbook" })).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "About" })).toHaveAttribute("aria-current", "page");
    expect(backend.names().filter((name) => name === "plugin:app|version")).toHaveLength(1);
  });

  it.each([
    ["/", "/", true],
    ["/", "/import", false],
    ["/import", "/import", true],
    ["/import", "/Import/", true],
    ["/import", "/import/x", true],
    ["/import", "/imports", false],
    ["/pdf-editor", "/PDF-EDITOR", true],
  ])("entry %s is active at %s: %s", (route, path, active) => {
    expect(isEntryActive(route, path)).toBe(active);
  });
});

describe("sidebar", () => {
  it("shows no version until the shell has answered", async () => {
    const version = deferred<string>();
    await start("/", { "plugin:app|version": () => version.promise });
    expect(screen.getByTestId("app-version").textContent).toBe("");
    await act(async () => version.resolve("0.6.6"));
    await waitFor(() => expect(screen.getByTestId("app-version")).toHaveTextContent("v0.6.6"));
  });

  it("shows 0.0.0 when the version query fails", async () => {
    await start("/", { "plugin:app|version": () => { throw "Command plugin:app|version not allowed by ACL"; } });
    await waitFor(() => expect(screen.getByTestId("app-version")).toHaveTextContent("v0.0.0"));
  });

  it.each([
    ["nothing stored", {}, true],
    ["true", { showAnalytics: "true" }, true],
    ["false", { showAnalytics: "false" }, false],
    ["TRUE", { showAnalytics: "TRUE" }, false],
  ])("Analytics entry with %s stored: shown %s", async (_label, stored, shown) => {
    await start("/", { get_setting: settingsTable(stored) });
    await waitFor(() => expect(entryLabels().includes("Analytics")).toBe(shown));
  });

  it("shows Analytics when the setting cannot be read", async () => {
    await start("/", {
      get_setting: (args: unknown) => {
        if ((args as { key: string }).key === "showAnalytics") throw "Database error: x";
        return null;
      },
    });
    expect(entryLabels()).toContain("Analytics");
  });

  it("follows settings-changed for showAnalytics only, and puts the entry back in its place", async () => {
    await start("/", { get_setting: settingsTable({ showAnalytics: "false" }) });
    await waitFor(() => expect(entryLabels()).not.toContain("Analytics"));
    act(() => emitSettingsChanged("theme", true));
    expect(entryLabels()).not.toContain("Analytics");
    act(() => emitSettingsChanged("showAnalytics", true));
    expect(entryLabels()).toEqual(LABELS);
    act(() => emitSettingsChanged("showAnalytics", false));
    expect(entryLabels()).not.toContain("Analytics");
  });

  it.each([
    [false, { syncError: "x", isSyncing: true, syncSucceeded: true }, "dimmed"],
    [true, { syncError: "x", isSyncing: true, syncSucceeded: false }, "error"],
    [true, { syncError: null, isSyncing: true, syncSucceeded: true }, "syncing"],
    [true, { syncError: null, isSyncing: false, syncSucceeded: true }, "succeeded"],
    [true, { syncError: null, isSyncing: false, syncSucceeded: false }, "plain"],
  ])("sync icon, signed in %s with %j, looks %s", (signedIn, sync, look) => {
    expect(syncLook(signedIn, sync)).toBe(look);
  });

  it("sync icon turns red when the automatic sync fails and is dim signed out", async () => {
    await start("/", {
      auth_check_session: { id: 1, email: "a@b.c", email_verified: true },
      get_sync_status: () => {
        throw "Not logged in";
      },
    });
    await waitFor(() => expect(screen.getByTestId("sync-icon")).toHaveAttribute("data-look", "error"));
  });

  it("shows no update button in the no-update state", async () => {
    await start("/");
    expect(screen.queryByRole("button", { name: /update/i })).toBeNull();
    expect(screen.getByTestId("app-version").textContent).not.toContain("!");
  });
});

describe("About page", () => {
  it("shows its fixed texts and calls nothing of its own", async () => {
    const backend = await start("/about");
    expect(screen.getByText("SBK")).toBeInTheDocument();
    expect(screen.getByText("Respirator fit-test record management")).toBeInTheDocument();
    for (const heading of ["Core", "Analytics & Insights", "Cloud Features"]) {
      expect(screen.getByRole("heading", { name: heading })).toBeInTheDocument();
    }
    expect(screen.getByText("Theme system (Light/Dark/System)")).toBeInTheDocument();
    expect(screen.getByText(/accessible from any device with internet access\.\.$/)).toBeInTheDocument();
    expect(screen.getAllByRole("listitem")).toHaveLength(11);
    // Only the services' own reads: theme, version, session, the start-up scan's settings.
    expect(new Set(backend.names())).toEqual(
      new Set(["get_setting", "plugin:app|version", "auth_check_session", "load_settings"]),
    );
  });
});
