import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProcessResult } from "../client/types";
import { mockCommands, type Handler } from "../test/commands";
import { AutoScanProvider, NOTICE_MILLISECONDS, useBackupNoticeSlot } from "./startup";

const entry = (success: boolean, isDuplicate: boolean): ProcessResult => ({
  path: "/f/a.pdf", success, message: "", record_id: success ? 1 : null, is_duplicate: isDuplicate,
});

function startWith(table: Record<string, Handler | unknown>) {
  const backend = mockCommands(table);
  render(
    <AutoScanProvider>
      <p>page</p>
    </AutoScanProvider>,
  );
  return backend;
}

const notice = () => screen.queryByRole("status");
const on = { autoScanEnabled: "true", autoScanPath: "/f", autoScanRecursive: "true" };

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("start-up folder scan", () => {
  it.each([
    {
      label: "switched off",
      stored: { autoScanPath: "/f", autoScanEnabled: "false" },
      results: [],
      commands: ["load_settings"],
      message: null,
      log: null,
    },
    {
      label: "on in other letters only (TRUE)",
      stored: { autoScanPath: "/f", autoScanEnabled: "TRUE" },
      results: [],
      commands: ["load_settings"],
      message: null,
      log: null,
    },
    {
      label: "on without a folder",
      stored: { autoScanEnabled: "true", autoScanPath: "" },
      results: [],
      commands: ["load_settings"],
      message: null,
      log: null,
    },
    {
      label: "one new record",
      stored: on,
      results: [entry(true, false), entry(false, true), entry(false, false)],
      commands: ["load_settings", "scan_folder_now"],
      message: "Imported 1 new record",
      log: "Auto-scan: Imported 1 new record(s)",
    },
    {
      label: "two new records",
      stored: on,
      results: [entry(true, false), entry(true, false)],
      commands: ["load_settings", "scan_folder_now"],
      message: "Imported 2 new records",
      log: "Auto-scan: Imported 2 new record(s)",
    },
    {
      label: "all duplicates",
      stored: on,
      results: [entry(false, true), entry(false, true)],
      commands: ["load_settings", "scan_folder_now"],
      message: null,
      log: "Auto-scan: No new records to import",
    },
  ])("$label", async ({ stored, results, commands, message, log }) => {
    const backend = startWith({ load_settings: stored, scan_folder_now: results });
    await waitFor(() => expect(backend.names()).toEqual(commands));
    await act(() => new Promise((done) => setTimeout(done, 30)));
    expect(backend.names()).toEqual(commands);
    if (message === null) expect(notice()).toBeNull();
    else {
      expect(notice()).toHaveTextContent("Auto-Scan Complete");
      expect(notice()).toHaveTextContent(message);
    }
    if (log !== null) {
      expect(console.log).toHaveBeenCalledWith("Auto-scan: Starting scan on startup...");
      expect(console.log).toHaveBeenCalledWith(log);
    }
    expect(screen.getByText("page")).toBeInTheDocument();
  });

  it.each([
    [{ autoScanEnabled: "true", autoScanPath: "/f" }, false],
    [{ autoScanEnabled: "true", autoScanPath: "/f", autoScanRecursive: "" }, false],
    [{ autoScanEnabled: "true", autoScanPath: "/f", autoScanRecursive: "true" }, true],
  ])("scans %j with recursive %s", async (stored, recursive) => {
    const backend = startWith({ load_settings: stored, scan_folder_now: [] });
    await waitFor(() => expect(backend.calls[1]?.args).toEqual({ path: "/f", recursive }));
  });

  it.each([
    ["load_settings", { load_settings: () => { throw "Database error: gone"; } }, "Database error: gone"],
    ["scan_folder_now", { load_settings: on, scan_folder_now: () => { throw "Path does not exist: /f"; } }, "Path does not exist: /f"],
  ])("a failing %s is logged and shows nothing", async (_name, table, text) => {
    startWith(table);
    await waitFor(() => expect(console.error).toHaveBeenCalledWith("Auto-scan failed:", text));
    expect(notice()).toBeNull();
  });
});

describe("ScanNotice", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("closes 8 s after it appears", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    startWith({ load_settings: on, scan_folder_now: [entry(true, false)] });
    // Only the timeouts are fake; the commands' answers travel on setImmediate.
    for (let turn = 0; turn < 100 && notice() === null; turn += 1) {
      await act(() => new Promise((done) => setImmediate(done)));
    }
    expect(notice()).not.toBeNull();
    act(() => vi.advanceTimersByTime(NOTICE_MILLISECONDS - 1));
    expect(notice()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(notice()).toBeNull();
  });

  it("closes at once by its button", async () => {
    startWith({ load_settings: on, scan_folder_now: [entry(true, false)] });
    await waitFor(() => expect(notice()).not.toBeNull());
    fireEvent.click(screen.getByLabelText("Close"));
    expect(notice()).toBeNull();
  });

  it("lies above the backup notice's slot in one column", async () => {
    let slot: HTMLElement | null = null;
    function Probe() {
      slot = useBackupNoticeSlot();
      return null;
    }
    mockCommands({ load_settings: on, scan_folder_now: [entry(true, false)] });
    render(
      <AutoScanProvider>
        <Probe />
      </AutoScanProvider>,
    );
    await waitFor(() => expect(notice()).not.toBeNull());
    const column = screen.getByTestId("notice-column");
    expect(slot).not.toBeNull();
    expect([...column.children]).toEqual([notice(), slot]);
  });
});
