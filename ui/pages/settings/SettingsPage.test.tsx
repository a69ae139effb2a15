import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ThemeProvider } from "../../kit/theme";
import { AuthProvider } from "../../services/auth";
import { UpdateProvider } from "../../services/update";
import { SETTINGS_CHANGED_EVENT } from "../../client/settingsEvents";
import { deferred, mockCommands, type Handler } from "../../test/commands";
import { TYPING_PAUSE_MS } from "./rules";
import { SettingsPage } from "./SettingsPage";

// A backend folder watcher that behaves like the real one: a start first stops
// the running watch, then fails for a folder that does not exist.
function fakeWatcher(folders: string[], running: string | null) {
  let watched = running;
  return {
    start_folder_watch: (args: unknown) => {
      const { path } = args as { path: string };
      watched = null;
      if (!folders.includes(path)) throw `Path does not exist: ${path}`;
      watched = path;
      return null;
    },
    stop_folder_watch: () => {
      watched = null;
      return null;
    },
    get_watch_status: () => ({ is_running: watched !== null, path: watched, recursive: false }),
  };
}

interface Opening {
  stored?: Record<string, string>;
  watching?: string | null;
  folders?: string[];
  table?: Record<string, Handler | unknown>;
}

// The page inside the providers it reads at start.
function renderSettingsPage() {
  return render(
    <ThemeProvider defaultTheme="dark">
      <AuthProvider>
        <UpdateProvider>
          <SettingsPage />
        </UpdateProvider>
      </AuthProvider>
    </ThemeProvider>,
  );
}

async function openPage({ stored = {}, watching = null, folders = ["/f", "/g"], table = {} }: Opening = {}) {
  const backend = mockCommands({
    get_setting: null,
    auth_check_session: null,
    "plugin:app|version": "0.6.6",
    load_settings: stored,
    save_setting: null,
    ...fakeWatcher(folders, watching),
    ...table,
  });
  const { unmount } = renderSettingsPage();
  await screen.findByText("Settings", { selector: "h1" });
  await act(async () => {});
  const mark = backend.calls.length;
  // What the page sent after it had opened, as [name, args].
  const sent = () => backend.calls.slice(mark).map((call) => [call.name, call.args]);
  return { backend, sent, unmount };
}

// Label and text queries: role queries cost a second per case on this page.
const control = (name: string) => screen.getByLabelText(name);
const button = (name: string) => screen.getByText(name, { selector: "button" });
const folderField = () => screen.getByLabelText("Scan Folder");
const status = () => screen.getByTestId("watch-status").textContent;
// Long enough for any command the page might still send to reach the mock.
const settle = () => act(() => new Promise((done) => setTimeout(done, 30)));
const save = (key: string, value: string) => ["save_setting", { key, value }];
const start = (path: string, recursive = true) => ["start_folder_watch", { path, recursive }];
const readBack = ["get_watch_status", {}];

let alerts: string[];
beforeEach(() => {
  alerts = [];
  vi.spyOn(window, "alert").mockImplementation((text) => void alerts.push(String(text)));
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("opening", () => {
  it("shows only a spinner until the settings and the watcher status are read", async () => {
    const load = deferred<unknown>();
    mockCommands({ get_setting: null, auth_check_session: null, load_settings: () => load.promise, get_watch_status: { is_running: false } });
    renderSettingsPage();
    await waitFor(() => expect(screen.getByTestId("spinner")).toBeInTheDocument());
    expect(screen.queryByRole("heading")).toBeNull();
    await act(async () => load.resolve({}));
    expect(await screen.findByText("Settings", { selector: "h1" })).toBeInTheDocument();
    // The version could not be read: the default shows.
    expect(screen.getByTestId("current-version")).toHaveTextContent("v0.0.0");
  });

  it("shows the stored values and the watcher's state", async () => {
    await openPage({
      stored: { showDeleteButton: "true", showAnalytics: "", autoScanEnabled: "true", autoScanPath: "/f", autoScanRecursive: "false" },
      watching: "/f",
    });
    expect(screen.getByTestId("current-version")).toHaveTextContent("v0.6.6");
    expect(control("Show Delete Button")).toBeChecked();
    expect(control("Show Analytics")).not.toBeChecked();
    expect(control("Allow Database Edits")).not.toBeChecked();
    expect(control("Enable auto-scan on startup")).toBeChecked();
    expect(control("Include subfolders")).not.toBeChecked();
    expect(folderField()).toHaveValue("/f");
    expect(status()).toBe("Status: Watching");
  });

  it.each([
    ["load_settings", { load_settings: () => { throw "Database error: gone"; } }, "Database error: gone"],
    ["get_watch_status", { get_watch_status: () => { throw "poisoned lock: another task failed inside"; } }, "poisoned lock: another task failed inside"],
  ])("when %s fails, every control keeps its default", async (_name, table, text) => {
    await openPage({ stored: { showDeleteButton: "true", autoScanEnabled: "true", autoScanPath: "/f" }, watching: "/f", table });
    expect(control("Show Delete Button")).not.toBeChecked();
    expect(control("Show Analytics")).toBeChecked();
    expect(control("Include subfolders")).toBeChecked();
    expect(folderField()).toHaveValue("");
    expect(status()).toBe("Status: Disabled");
    expect(console.error).toHaveBeenCalledWith("Failed to load settings:", text);
    expect(alerts).toEqual([]);
  });
});

describe("preference switches", () => {
  it.each([
    ["Show Delete Button", "showDeleteButton", false],
    ["Allow Database Edits", "allowDatabaseEdits", false],
    ["Show Analytics", "showAnalytics", true],
  ])("%s saves %s; only Show Analytics tells the sidebar", async (label, key, tellsSidebar) => {
    const seen: unknown[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener(SETTINGS_CHANGED_EVENT, listener);
    const { sent } = await openPage();
    const before = (control(label) as HTMLInputElement).checked;
    fireEvent.click(control(label));
    await settle();
    window.removeEventListener(SETTINGS_CHANGED_EVENT, listener);
    expect(sent()).toEqual([save(key, String(!before))]);
    expect(seen).toEqual(tellsSidebar ? [{ key, value: !before }] : []);
  });

  it("theme buttons go through the theme service", async () => {
    const { sent } = await openPage();
    expect(button("Dark")).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(button("Light"));
    await settle();
    expect(sent()).toEqual([save("theme", "light")]);
    expect(document.documentElement).toHaveAttribute("data-theme", "light");
    expect(button("Light")).toHaveAttribute("aria-pressed", "true");
  });
});

describe("auto-scan controls send", () => {
  const cases: {
    label: string;
    opening: Opening;
    act: () => unknown;
    commands: unknown[][];
    after: string;
  }[] = [
    {
      label: "switched on with a folder: save, start, read back",
      opening: { stored: { autoScanPath: "/f" } },
      act: () => fireEvent.click(control("Enable auto-scan on startup")),
      commands: [save("autoScanEnabled", "true"), start("/f"), readBack],
      after: "Watching",
    },
    {
      label: "switched on without a folder: only the save",
      opening: {},
      act: () => fireEvent.click(control("Enable auto-scan on startup")),
      commands: [save("autoScanEnabled", "true")],
      after: "No folder selected",
    },
    {
      label: "switched off while watching: save, stop",
      opening: { stored: { autoScanEnabled: "true", autoScanPath: "/f" }, watching: "/f" },
      act: () => fireEvent.click(control("Enable auto-scan on startup")),
      commands: [save("autoScanEnabled", "false"), ["stop_folder_watch", {}]],
      after: "Disabled",
    },
    {
      label: "switched off while not watching: only the save",
      opening: { stored: { autoScanEnabled: "true", autoScanPath: "/f" } },
      act: () => fireEvent.click(control("Enable auto-scan on startup")),
      commands: [save("autoScanEnabled", "false")],
      after: "Disabled",
    },
    {
      label: "typing with auto-scan off: saves only",
      opening: {},
      act: () => {
        fireEvent.change(folderField(), { target: { value: "/" } });
        fireEvent.change(folderField(), { target: { value: "/f" } });
      },
      commands: [save("autoScanPath", "/"), save("autoScanPath", "/f")],
      after: "Disabled",
    },
    {
      label: "emptying the folder while watching: saves the empty text, the watch runs on",
      opening: { stored: { autoScanEnabled: "true", autoScanPath: "/f" }, watching: "/f" },
      act: () => fireEvent.change(folderField(), { target: { value: "" } }),
      commands: [save("autoScanPath", "")],
      after: "Watching",
    },
    {
      label: "sub-folders switched while watching: save, restart with the new value",
      opening: { stored: { autoScanEnabled: "true", autoScanPath: "/f" }, watching: "/f" },
      act: () => fireEvent.click(control("Include subfolders")),
      commands: [save("autoScanRecursive", "false"), start("/f", false), readBack],
      after: "Watching",
    },
    {
      label: "sub-folders switched while not watching: only the save",
      opening: { stored: { autoScanEnabled: "true", autoScanPath: "/f" } },
      act: () => fireEvent.click(control("Include subfolders")),
      commands: [save("autoScanRecursive", "false")],
      after: "Ready (not watching)",
    },
    {
      label: "Browse cancelled: only the dialog",
      opening: { stored: { autoScanEnabled: "true" }, table: { "plugin:dialog|open": null } },
      act: () => fireEvent.click(button("Browse")),
      commands: [["plugin:dialog|open", { options: { directory: true, multiple: false, title: "Select Auto-Scan Folder" } }]],
      after: "No folder selected",
    },
    {
      label: "Browse with auto-scan on: the chosen folder is saved and watched",
      opening: { stored: { autoScanEnabled: "true" }, table: { "plugin:dialog|open": "/g" } },
      act: () => fireEvent.click(button("Browse")),
      commands: [
        ["plugin:dialog|open", { options: { directory: true, multiple: false, title: "Select Auto-Scan Folder" } }],
        save("autoScanPath", "/g"),
        start("/g"),
        readBack,
      ],
      after: "Watching",
    },
  ];

  it.each(cases)("$label", async ({ opening, act: actOn, commands, after }) => {
    const { sent } = await openPage(opening);
    await act(async () => actOn());
    await waitFor(() => expect(sent()).toEqual(commands));
    await settle();
    expect(sent()).toEqual(commands);
    expect(status()).toBe(`Status: ${after}`);
    expect(alerts).toEqual([]);
  });

  it("a read-back overtaken by a newer watcher command is dropped", async () => {
    const late = deferred<unknown>();
    let reads = 0;
    const { sent } = await openPage({
      stored: { autoScanEnabled: "true", autoScanPath: "/f" },
      table: {
        "plugin:dialog|open": "/g",
        get_watch_status: () => (reads++ === 0 ? { is_running: false } : late.promise),
      },
    });
    fireEvent.click(button("Browse"));
    await waitFor(() => expect(sent()).toContainEqual(readBack));
    expect(status()).toBe("Status: Watching");
    fireEvent.click(control("Enable auto-scan on startup"));
    await settle();
    expect(status()).toBe("Status: Disabled");
    // A late answer from before the stop must not bring "Watching" back.
    await act(async () => late.resolve({ is_running: true, path: "/g", recursive: true }));
    expect(status()).toBe("Status: Disabled");
  });
});

describe("a typed folder goes to the watcher once the field has rested", () => {
  // The pause runs on fake timers from the page's opening to the end of the typing; waitFor
  // needs real ones.
  const openTyping = async (opening: Opening) => {
    const opened = await openPage(opening);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    return opened;
  };
  afterEach(() => {
    vi.useRealTimers();
  });
  const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));
  const type = (text: string) => fireEvent.change(folderField(), { target: { value: text } });
  const stop = ["stop_folder_watch", {}];

  interface TypingCase {
    label: string;
    opening: Opening;
    // Texts typed one after another, each followed by that many ms without typing.
    typed: [string, number][];
    // Sent after the typing, 1 ms short of the last pause, and in the end.
    early: unknown[][];
    commands: unknown[][];
    after: string;
    log?: [string, string];
  }
  const saves = (...texts: string[]) => texts.map((text) => save("autoScanPath", text));
  const cases: TypingCase[] = [
    {
      label: "the prefixes of a folder: one start, for the folder",
      opening: { stored: { autoScanEnabled: "true" }, folders: ["/f", "/f/a"] },
      typed: [["/", 40], ["/f", 40], ["/f/", 40], ["/f/a", TYPING_PAUSE_MS]],
      early: saves("/", "/f", "/f/", "/f/a"),
      commands: [...saves("/", "/f", "/f/", "/f/a"), start("/f/a"), readBack],
      after: "Watching",
    },
    {
      label: "typing again within the pause starts it over",
      opening: { stored: { autoScanEnabled: "true" } },
      typed: [["/f", TYPING_PAUSE_MS - 1], ["/g", TYPING_PAUSE_MS]],
      early: saves("/f", "/g"),
      commands: [...saves("/f", "/g"), start("/g"), readBack],
      after: "Watching",
    },
    ...["/", "//", "/./", "/.."].map((root) => ({
      label: `the root as ${root} is never watched: it ends the running watch`,
      opening: { stored: { autoScanEnabled: "true", autoScanPath: "/f" }, watching: "/f" },
      typed: [[root, TYPING_PAUSE_MS]] as [string, number][],
      early: saves(root),
      commands: [...saves(root), stop],
      after: "Ready (not watching)",
    })),
    {
      label: "a missing folder: the failed start ends the running watch, and is only logged",
      opening: { stored: { autoScanEnabled: "true", autoScanPath: "/f" }, watching: "/f" },
      typed: [["/gone", TYPING_PAUSE_MS]],
      early: saves("/gone"),
      commands: [...saves("/gone"), start("/gone"), readBack],
      after: "Ready (not watching)",
      log: ["Failed to restart folder watcher:", "Path does not exist: /gone"],
    },
  ];

  it.each(cases)("$label", async ({ opening, typed, early, commands, after, log }) => {
    const { sent } = await openTyping(opening);
    for (const [index, [text, pause]] of typed.entries()) {
      type(text);
      await wait(index === typed.length - 1 ? pause - 1 : pause);
    }
    expect(sent()).toEqual(early);
    await wait(1);
    vi.useRealTimers();
    await waitFor(() => expect(sent()).toEqual(commands));
    await waitFor(() => expect(status()).toBe(`Status: ${after}`));
    if (log) expect(console.error).toHaveBeenCalledWith(...log);
    expect(alerts).toEqual([]);
  });

  it("switched off within the pause: the typed folder is not started", async () => {
    const { sent } = await openTyping({ stored: { autoScanEnabled: "true" } });
    type("/f");
    fireEvent.click(control("Enable auto-scan on startup"));
    await wait(TYPING_PAUSE_MS);
    expect(sent()).toEqual([...saves("/f"), save("autoScanEnabled", "false")]);
    expect(status()).toBe("Status: Disabled");
  });

  it("the root is not started by switching on either", async () => {
    const { sent } = await openTyping({ stored: { autoScanPath: "/" } });
    fireEvent.click(control("Enable auto-scan on startup"));
    await wait(TYPING_PAUSE_MS);
    expect(sent()).toEqual([save("autoScanEnabled", "true")]);
    expect(status()).toBe("Status: Ready (not watching)");
  });

  it("leaving the page within the pause ends the typing: the folder is started", async () => {
    const { sent, unmount } = await openTyping({ stored: { autoScanEnabled: "true" } });
    type("/f");
    unmount();
    expect(sent()).toEqual([...saves("/f"), start("/f")]);
  });
});

describe("Scan Now", () => {
  const entry = (success: boolean, isDuplicate: boolean) => ({
    path: "/f/x.pdf", success, message: "", record_id: null, is_duplicate: isDuplicate,
  });

  it("scans with the page's folder and flag, watching or not, and shows the tally", async () => {
    const { sent } = await openPage({
      stored: { autoScanPath: "/f", autoScanRecursive: "false" },
      table: { scan_folder_now: [entry(true, false), entry(true, false), entry(false, true), entry(false, false)] },
    });
    fireEvent.click(button("Scan Now"));
    await waitFor(() => expect(alerts).toEqual(["Scan complete!\n\nImported: 2\nDuplicates: 1\nErrors: 1"]));
    expect(sent()).toEqual([["scan_folder_now", { path: "/f", recursive: false }]]);
    expect(button("Scan Now")).toBeEnabled();
  });

  it("is disabled while the folder is empty and while a scan runs", async () => {
    const scan = deferred<unknown>();
    await openPage({ table: { scan_folder_now: () => scan.promise } });
    expect(button("Scan Now")).toBeDisabled();
    fireEvent.change(folderField(), { target: { value: "/f" } });
    fireEvent.click(button("Scan Now"));
    await waitFor(() => expect(button("Scan Now")).toBeDisabled());
    await act(async () => scan.resolve([]));
    expect(button("Scan Now")).toBeEnabled();
    expect(alerts).toEqual(["Scan complete!\n\nImported: 0\nDuplicates: 0\nErrors: 0"]);
  });
});

describe("Import CSV", () => {
  const csvDialog = ["plugin:dialog|open", { options: { filters: [{ name: "CSV Files", extensions: ["csv"] }] } }];
  it.each([
    [{ success: true, imported: 4, duplicates: 2, message: "" }, "Successfully imported 4 records.\n2 duplicates skipped."],
    [{ success: false, imported: 0, duplicates: 0, message: "Imported 0 records, 0 duplicates skipped, 3 errors" },
      "Import failed: Imported 0 records, 0 duplicates skipped, 3 errors"],
  ])("imports the chosen file at once: %j", async (answer, text) => {
    const { sent } = await openPage({ table: { "plugin:dialog|open": "/in/a.csv", import_csv: answer } });
    fireEvent.click(button("Import CSV"));
    await waitFor(() => expect(alerts).toEqual([text]));
    expect(sent()).toEqual([csvDialog, ["import_csv", { path: "/in/a.csv" }]]);
  });

  it.each([[null], [["/a.csv", "/b.csv"]]])("ends silently when the dialog answers %j", async (answer) => {
    const { sent } = await openPage({ table: { "plugin:dialog|open": answer } });
    fireEvent.click(button("Import CSV"));
    await settle();
    expect(sent()).toEqual([csvDialog]);
    expect(alerts).toEqual([]);
    expect(button("Import CSV")).toBeEnabled();
  });
});

describe("exports", () => {
  it.each([
    ["Export CSV", "export_records_csv", "fit_tests_backup_2024-03-15.csv", { name: "CSV Files", extensions: ["csv"] }, "Successfully exported 7 records to CSV"],
    ["Export Excel", "export_records_xlsx", "fit_tests_backup_2024-03-15.xlsx", { name: "Excel Files", extensions: ["xlsx"] }, "Successfully exported 7 records to Excel"],
  ])("%s proposes a name from the UTC date and exports every record", async (label, command, name, filter, text) => {
    const { sent } = await openPage({ table: { "plugin:dialog|save": "/out/file", [command]: 7 } });
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2024-03-15T23:30:00Z"));
    try {
      fireEvent.click(button(label));
      await waitFor(() => expect(alerts).toEqual([text]));
    } finally {
      vi.useRealTimers();
    }
    expect(sent()).toEqual([
      ["plugin:dialog|save", { options: { defaultPath: name, filters: [filter] } }],
      [command, { recordIds: null, path: "/out/file" }],
    ]);
  });

  it.each(["Export CSV", "Export Excel"])("%s ends silently when the dialog is cancelled", async (label) => {
    const { sent } = await openPage({ table: { "plugin:dialog|save": null } });
    fireEvent.click(button(label));
    await settle();
    expect(sent().map(([name]) => name)).toEqual(["plugin:dialog|save"]);
    expect(alerts).toEqual([]);
    expect(button(label)).toBeEnabled();
  });
});

describe("Clear Database and Reset to Defaults", () => {
  it.each([
    ["Clear Database", "Are you sure you want to delete ALL records? This cannot be undone.", "Clear Database"],
    ["Reset to Defaults", "Are you sure you want to reset all settings to defaults?", "Confirm Reset"],
  ])("%s answered no sends nothing", async (label, message, title) => {
    const { sent } = await openPage({ table: { "plugin:dialog|ask": false } });
    fireEvent.click(button(label));
    await settle();
    expect(sent()).toEqual([["plugin:dialog|ask", { message, title, kind: "warning" }]]);
    expect(alerts).toEqual([]);
  });

  it("Clear Database answered yes reports the count", async () => {
    const clear = deferred<number>();
    const { sent } = await openPage({ table: { "plugin:dialog|ask": true, clear_database: () => clear.promise } });
    fireEvent.click(button("Clear Database"));
    const busy = await screen.findByText("Clearing...", { selector: "button" });
    expect(busy).toBeDisabled();
    await act(async () => clear.resolve(12));
    expect(alerts).toEqual(["Deleted 12 records"]);
    expect(sent().map(([name]) => name)).toEqual(["plugin:dialog|ask", "clear_database"]);
    expect(button("Clear Database")).toBeEnabled();
  });

  it("Reset restores the defaults, the dark theme and looks at the session again; the watch runs on", async () => {
    const { sent } = await openPage({
      stored: { theme: "light", showDeleteButton: "true", showAnalytics: "false", autoScanEnabled: "true", autoScanPath: "/f", autoScanRecursive: "false" },
      watching: "/f",
      table: { "plugin:dialog|ask": true, reset_settings: null },
    });
    fireEvent.click(button("Reset to Defaults"));
    await waitFor(() => expect(alerts).toEqual(["Settings reset to defaults"]));
    expect(sent()).toEqual([
      ["plugin:dialog|ask", { message: "Are you sure you want to reset all settings to defaults?", title: "Confirm Reset", kind: "warning" }],
      ["reset_settings", {}],
      save("theme", "dark"),
      ["auth_check_session", {}],
    ]);
    // The alert can come before React has painted the reset copies.
    await waitFor(() => {
      expect(control("Show Delete Button")).not.toBeChecked();
      expect(control("Show Analytics")).toBeChecked();
      expect(control("Enable auto-scan on startup")).not.toBeChecked();
      expect(control("Include subfolders")).toBeChecked();
      expect(folderField()).toHaveValue("");
    });
    expect(status()).toBe("Status: Watching");
    expect(document.documentElement).toHaveAttribute("data-theme", "dark");

    // Auto-scan on afterwards starts nothing (no folder); off then stops the watch.
    fireEvent.click(control("Enable auto-scan on startup"));
    fireEvent.click(control("Enable auto-scan on startup"));
    await settle();
    expect(sent().slice(4)).toEqual([save("autoScanEnabled", "true"), save("autoScanEnabled", "false"), ["stop_folder_watch", {}]]);
    expect(status()).toBe("Status: Disabled");
  });
});

describe("failures", () => {
  const fail = (text: string) => () => {
    throw text;
  };
  interface FailureCase {
    label: string;
    opening: Opening;
    act: () => unknown;
    alert: string | null;
    log: [string, string];
    busyButton?: string;
    after?: () => void;
  }
  // A button whose work fails: the text is shown and logged, and the button is usable again.
  const buttonFails = (
    label: string,
    name: string,
    opening: Opening,
    alert: string,
    log: [string, string],
    after?: () => void,
  ): FailureCase => ({ label, opening, act: () => fireEvent.click(button(name)), alert, log, busyButton: name, after });
  const cases: FailureCase[] = [
    {
      label: "a failed save keeps the new position",
      opening: { table: { save_setting: fail("Database error: locked") } },
      act: () => fireEvent.click(control("Show Delete Button")),
      alert: null,
      log: ["Failed to save setting showDeleteButton:", "Database error: locked"],
      after: () => expect(control("Show Delete Button")).toBeChecked(),
    },
    {
      label: "a failed start after switching on is shown; the switch stays on",
      opening: { stored: { autoScanPath: "/gone" } },
      act: () => fireEvent.click(control("Enable auto-scan on startup")),
      alert: "Failed to start folder watcher: Path does not exist: /gone",
      log: ["Failed to start folder watcher:", "Path does not exist: /gone"],
      after: () => {
        expect(control("Enable auto-scan on startup")).toBeChecked();
        expect(status()).toBe("Status: Ready (not watching)");
      },
    },
    {
      label: "a failed restart after the sub-folder switch is only logged",
      opening: {
        stored: { autoScanEnabled: "true", autoScanPath: "/f" },
        watching: "/f",
        table: { start_folder_watch: fail("Failed to watch path: no space") },
      },
      act: () => fireEvent.click(control("Include subfolders")),
      alert: null,
      log: ["Failed to restart folder watcher:", "Failed to watch path: no space"],
    },
    {
      label: "a failed stop leaves the status at Watching",
      opening: {
        stored: { autoScanEnabled: "true", autoScanPath: "/f" },
        watching: "/f",
        table: { stop_folder_watch: fail("poisoned lock: another task failed inside") },
      },
      act: () => fireEvent.click(control("Enable auto-scan on startup")),
      alert: null,
      log: ["Failed to stop folder watcher:", "poisoned lock: another task failed inside"],
      after: () => expect(status()).toBe("Status: Watching"),
    },
    {
      label: "a failed folder dialog is only logged",
      opening: { table: { "plugin:dialog|open": fail("dialog gone") } },
      act: () => fireEvent.click(button("Browse")),
      alert: null,
      log: ["Failed to select folder:", "dialog gone"],
    },
    buttonFails(
      "a failed scan shows the command's text",
      "Scan Now",
      { stored: { autoScanPath: "/nowhere" }, table: { scan_folder_now: fail("Path does not exist: /nowhere") } },
      "Failed to scan folder: Path does not exist: /nowhere",
      ["Failed to scan folder:", "Path does not exist: /nowhere"],
    ),
    buttonFails(
      "a missing CSV file",
      "Import CSV",
      { table: { "plugin:dialog|open": "/in/gone.csv", import_csv: fail("File not found: /in/gone.csv") } },
      "Failed to import CSV file",
      ["Failed to import CSV:", "File not found: /in/gone.csv"],
    ),
    buttonFails(
      "a failed CSV file dialog",
      "Import CSV",
      { table: { "plugin:dialog|open": fail("dialog gone") } },
      "Failed to import CSV file",
      ["Failed to import CSV:", "dialog gone"],
    ),
    buttonFails(
      "a CSV export into a missing folder",
      "Export CSV",
      { table: { "plugin:dialog|save": "/no/dir/x.csv", export_records_csv: fail("Failed to create file: No such file or directory") } },
      "Failed to export records to CSV",
      ["Failed to export CSV:", "Failed to create file: No such file or directory"],
    ),
    buttonFails(
      "an Excel export into a missing folder",
      "Export Excel",
      { table: { "plugin:dialog|save": "/no/dir/x.xlsx", export_records_xlsx: fail("Failed to save Excel file: nope") } },
      "Failed to export records to Excel",
      ["Failed to export Excel:", "Failed to save Excel file: nope"],
    ),
    buttonFails(
      "a failed save dialog",
      "Export Excel",
      { table: { "plugin:dialog|save": fail("dialog gone") } },
      "Failed to export records to Excel",
      ["Failed to export Excel:", "dialog gone"],
    ),
    buttonFails(
      "a failed clear",
      "Clear Database",
      { table: { "plugin:dialog|ask": true, clear_database: fail("Database error: locked") } },
      "Failed to clear database",
      ["Failed to clear database:", "Database error: locked"],
    ),
    buttonFails(
      "a failed reset leaves the copies as they were",
      "Reset to Defaults",
      { stored: { showDeleteButton: "true" }, table: { "plugin:dialog|ask": true, reset_settings: fail("Database error: locked") } },
      "Failed to reset settings",
      ["Failed to reset settings:", "Database error: locked"],
      () => expect(control("Show Delete Button")).toBeChecked(),
    ),
  ];

  it.each(cases)("$label", async ({ opening, act: actOn, alert, log, busyButton, after }) => {
    await openPage(opening);
    actOn();
    await waitFor(() => expect(console.error).toHaveBeenCalledWith(...log));
    await settle();
    expect(alerts).toEqual(alert === null ? [] : [alert]);
    if (busyButton) expect(button(busyButton)).toBeEnabled();
    after?.();
  });
});
