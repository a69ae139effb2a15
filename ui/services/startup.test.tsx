import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BackupInfo, ProcessResult, SyncStatus } from "../client/types";
import { backupInfo } from "../test/backups";
import { deferred, mockCommands, type Handler } from "../test/commands";
import { NATIVE_EVENT } from "../client/events";
import { AuthProvider, useAuth, type AuthValue } from "./auth";
import {
  AutoBackupProvider,
  AutoScanProvider,
  NOTICE_MILLISECONDS,
  useAutoBackup,
  useAutoScan,
  useBackupNoticeSlot,
  type AutoBackupValue,
} from "./startup";
import { SyncProvider } from "./sync";
import { SCAN_STARTING, nextFilePageProgress, nextScanProgress, scanPercent, scanProgressText } from "./startupScan";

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
      label: "on with the root as its folder",
      stored: { autoScanEnabled: "true", autoScanPath: "/", autoScanRecursive: "true" },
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
    // As the Settings page shows "Include subfolders": missing or empty is on.
    [{ autoScanEnabled: "true", autoScanPath: "/f" }, true],
    [{ autoScanEnabled: "true", autoScanPath: "/f", autoScanRecursive: "" }, true],
    [{ autoScanEnabled: "true", autoScanPath: "/f", autoScanRecursive: "true" }, true],
    [{ autoScanEnabled: "true", autoScanPath: "/f", autoScanRecursive: "false" }, false],
    [{ autoScanEnabled: "true", autoScanPath: "/f", autoScanRecursive: "TRUE" }, false],
  ])("scans %j with recursive %s", async (stored, recursive) => {
    const backend = startWith({ load_settings: stored, scan_folder_now: [] });
    await waitFor(() =>
      expect(backend.calls[1]?.args).toEqual({ path: "/f", recursive, onProgress: expect.stringMatching(/^__CHANNEL__:\d+$/) }),
    );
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

describe("start-up scan progress", () => {
  // A page that shows the scans run so far and whether one runs now.
  function Runs() {
    const scan = useAutoScan();
    return <p data-testid="runs">{`${scan?.scanRuns}:${scan?.progress ? "running" : "idle"}`}</p>;
  }
  const renderWithRuns = () =>
    render(
      <AutoScanProvider>
        <Runs />
      </AutoScanProvider>,
    );

  it.each([
    ["the folder listed", SCAN_STARTING, { done: 0, total: 3 }, { done: 0, total: 3 }],
    ["a file done", { done: 0, total: 3 }, { done: 1, total: 3 }, { done: 1, total: 3 }],
    ["a late message does not go back", { done: 2, total: 3 }, { done: 1, total: 3 }, { done: 2, total: 3 }],
    ["never past the total", { done: 0, total: 2 }, { done: 5, total: 2 }, { done: 2, total: 2 }],
    ["an unreadable message is ignored", { done: 1, total: 3 }, { done: "2", total: 3 }, { done: 1, total: 3 }],
    ["no message", { done: 1, total: 3 }, null, { done: 1, total: 3 }],
    ["a fraction is ignored", { done: 1, total: 3 }, { done: 1.5, total: 3 }, { done: 1, total: 3 }],
    ["the pages of a file", { done: 0, total: 1 }, { done: 0, total: 1, page: 12, pages: 60 }, { done: 0, total: 1, page: { done: 12, count: 60 } }],
    ["a late page does not go back", { done: 0, total: 1, page: { done: 12, count: 60 } }, { done: 0, total: 1, page: 11, pages: 60 }, { done: 0, total: 1, page: { done: 12, count: 60 } }],
    ["a late file message keeps the page", { done: 1, total: 2, page: { done: 3, count: 9 } }, { done: 1, total: 2 }, { done: 1, total: 2, page: { done: 3, count: 9 } }],
    ["the file done ends its pages", { done: 0, total: 2, page: { done: 60, count: 60 } }, { done: 1, total: 2 }, { done: 1, total: 2 }],
    ["pages of a file already done are ignored", { done: 1, total: 2 }, { done: 0, total: 2, page: 5, pages: 9 }, { done: 1, total: 2 }],
    ["the next file's pages", { done: 0, total: 2, page: { done: 9, count: 9 } }, { done: 1, total: 2, page: 0, pages: 4 }, { done: 1, total: 2, page: { done: 0, count: 4 } }],
    ["no page past its count", { done: 0, total: 1 }, { done: 0, total: 1, page: 70, pages: 60 }, { done: 0, total: 1, page: { done: 60, count: 60 } }],
    ["unreadable pages leave the files", { done: 0, total: 2 }, { done: 1, total: 2, page: "3", pages: 0 }, { done: 1, total: 2 }],
  ])("%s", (_label, current, message, next) => {
    expect(nextScanProgress(current, message)).toEqual(next);
  });

  // A single file's channel tells only its pages; the run counts the files itself.
  it.each([
    ["the first page in hand", { done: 1, total: 3 }, { page: 0, pages: 60 }, { done: 1, total: 3, page: { done: 0, count: 60 } }],
    ["a page done", { done: 1, total: 3, page: { done: 0, count: 60 } }, { page: 1, pages: 60 }, { done: 1, total: 3, page: { done: 1, count: 60 } }],
    ["a late page does not go back", { done: 1, total: 3, page: { done: 5, count: 60 } }, { page: 4, pages: 60 }, { done: 1, total: 3, page: { done: 5, count: 60 } }],
    ["files done are not taken from the message", { done: 1, total: 3 }, { done: 3, total: 9, page: 2, pages: 4 }, { done: 1, total: 3, page: { done: 2, count: 4 } }],
    ["the run's last file done", { done: 3, total: 3 }, { page: 1, pages: 2 }, { done: 3, total: 3 }],
    ["before the total is known", SCAN_STARTING, { page: 1, pages: 2 }, SCAN_STARTING],
    ["an unreadable message", { done: 0, total: 2 }, "page 3", { done: 0, total: 2 }],
  ])("a file's page message: %s", (_label, current, message, next) => {
    expect(nextFilePageProgress(current, message)).toEqual(next);
  });

  it.each([
    [SCAN_STARTING, "Looking for report PDFs...", 0],
    [{ done: 0, total: 0 }, "0 of 0 files", 0],
    [{ done: 1, total: 1 }, "1 of 1 file", 100],
    [{ done: 1, total: 3 }, "1 of 3 files", 33],
    [{ done: 2, total: 3 }, "2 of 3 files", 67],
    [{ done: 37, total: 150 }, "37 of 150 files", 25],
    // The page named is the one being read: 12 done, the 13th in hand.
    [{ done: 0, total: 1, page: { done: 12, count: 60 } }, "file 1 of 1, page 13 of 60", 20],
    [{ done: 0, total: 1, page: { done: 0, count: 60 } }, "file 1 of 1, page 1 of 60", 0],
    [{ done: 0, total: 1, page: { done: 60, count: 60 } }, "file 1 of 1, page 60 of 60", 100],
    [{ done: 2, total: 4, page: { done: 1, count: 2 } }, "file 3 of 4, page 2 of 2", 63],
  ])("%j reads %j at %i %%", (progress, text, percent) => {
    expect(scanProgressText(progress)).toBe(text);
    expect(scanPercent(progress)).toBe(percent);
  });

  it("shows how far the scan is while it runs, then its result, and counts the run", async () => {
    const answer = deferred<ProcessResult[]>();
    let channel = "";
    const tell = (done: number, total: number, pages: { page?: number; pages?: number } = {}) =>
      act(() => {
        const id = channel.replace("__CHANNEL__:", "");
        const payload = { done, total, ...pages };
        window.dispatchEvent(new CustomEvent(NATIVE_EVENT, { detail: { event: `__channel:${id}`, payload } }));
      });
    mockCommands({
      load_settings: on,
      scan_folder_now: (args: unknown) => {
        channel = (args as { onProgress: string }).onProgress;
        return answer.promise;
      },
    });
    renderWithRuns();
    await waitFor(() => expect(notice()).toHaveTextContent("Auto-Scan Running"));
    expect(notice()).toHaveTextContent("Looking for report PDFs...");
    expect(screen.getByTestId("runs")).toHaveTextContent("0:running");
    await tell(0, 3);
    await tell(0, 3, { page: 12, pages: 60 });
    expect(notice()).toHaveTextContent("file 1 of 3, page 13 of 60");
    expect(notice()).toHaveTextContent("7%");
    await tell(2, 3);
    expect(notice()).toHaveTextContent("2 of 3 files");
    expect(notice()).toHaveTextContent("67%");
    expect(screen.getByRole("progressbar", { name: "Auto-scan progress" })).toHaveAttribute("aria-valuenow", "67");
    await act(async () => answer.resolve([entry(true, false), entry(true, false), entry(false, true)]));
    await waitFor(() => expect(notice()).toHaveTextContent("Auto-Scan Complete"));
    expect(notice()).toHaveTextContent("Imported 2 new records");
    expect(screen.getByTestId("runs")).toHaveTextContent("1:idle");
  });

  it("a failed scan still ends the running notice and counts the run", async () => {
    mockCommands({ load_settings: on, scan_folder_now: () => { throw "Path does not exist: /f"; } });
    renderWithRuns();
    await waitFor(() => expect(screen.getByTestId("runs")).toHaveTextContent("1:idle"));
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

describe("start-up backup", () => {
  const account = { id: 4, email: "op@example.com", email_verified: true };
  const syncStatus = (enabled: boolean): SyncStatus => ({
    enabled, last_sync_time: null, pending_changes: 0, synced_count: 0, total_count: 0,
  });
  const uploaded = (count: number) => backupInfo(1, { record_count: count, backup_type: "scheduled" });
  const due = (pending: boolean) => ({ backup_pending: pending, schedule_enabled: true, last_backup_at: null, total_backups: 0 });

  let auth: AuthValue;
  let backup: AutoBackupValue;
  function Probe() {
    auth = useAuth();
    backup = useAutoBackup()!;
    return null;
  }

  // The real session and sync services over mocked commands, as the shell stacks them.
  function startServices(table: Record<string, Handler | unknown>) {
    const backend = mockCommands({ load_settings: {}, ...table });
    render(
      <AuthProvider>
        <SyncProvider>
          <AutoScanProvider>
            <AutoBackupProvider>
              <Probe />
            </AutoBackupProvider>
          </AutoScanProvider>
        </SyncProvider>
      </AuthProvider>,
    );
    return backend;
  }
  const settle = () => act(() => new Promise((done) => setTimeout(done, 30)));
  const count = (backend: { names: () => string[] }, name: string) => backend.names().filter((n) => n === name).length;

  it.each([
    {
      label: "signed out: no check",
      table: { auth_check_session: null },
      checks: 0, uploads: 0, title: null, message: null,
    },
    {
      label: "signed in, no backup due: one check, nothing shown",
      table: { auth_check_session: account, get_sync_status: syncStatus(false), check_backup_status: due(false) },
      checks: 1, uploads: 0, title: null, message: null,
    },
    {
      label: "due, automatic sync failed: skipped, no upload",
      table: {
        auth_check_session: account, get_sync_status: syncStatus(true), check_backup_status: due(true),
        sync_now: () => { throw "Connection timed out. Please try again."; },
      },
      checks: 1, uploads: 0, title: "Backup Skipped", message: "Sync must complete before backup. Please check your connection.",
    },
    {
      label: "due, sync switched off: uploaded",
      table: { auth_check_session: account, get_sync_status: syncStatus(false), check_backup_status: due(true), upload_backup: uploaded(3) },
      checks: 1, uploads: 1, title: "Backup Complete", message: "3 records backed up successfully.",
    },
    {
      label: "due, synced, 0 records: still complete",
      table: {
        auth_check_session: account, get_sync_status: syncStatus(true), sync_now: syncStatus(true),
        check_backup_status: due(true), upload_backup: uploaded(0),
      },
      checks: 1, uploads: 1, title: "Backup Complete", message: "0 records backed up successfully.",
    },
    {
      label: "the upload fails: its text",
      table: {
        auth_check_session: account, get_sync_status: syncStatus(false), check_backup_status: due(true),
        upload_backup: () => { throw "Upload failed"; },
      },
      checks: 1, uploads: 1, title: "Backup Failed", message: "Upload failed",
    },
    {
      label: "the check fails: its text",
      table: {
        auth_check_session: account, get_sync_status: syncStatus(false),
        check_backup_status: () => { throw "Not logged in"; },
      },
      checks: 1, uploads: 0, title: "Backup Failed", message: "Not logged in",
    },
  ])("$label", async ({ table, checks, uploads, title, message }) => {
    const backend = startServices(table);
    await waitFor(() => expect(backend.names()).toContain("auth_check_session"));
    if (checks > 0) await waitFor(() => expect(count(backend, "check_backup_status")).toBe(checks));
    if (title !== null) await waitFor(() => expect(notice()).toHaveTextContent(title));
    await settle();
    expect(count(backend, "check_backup_status")).toBe(checks);
    expect(count(backend, "upload_backup")).toBe(uploads);
    if (uploads > 0) expect(backend.calls.find((call) => call.name === "upload_backup")?.args).toEqual({ backupType: "scheduled" });
    if (title === null) expect(notice()).toBeNull();
    else {
      expect(notice()).toHaveTextContent(title);
      expect(notice()).toHaveTextContent(message!);
    }
    if (title === "Backup Complete") {
      expect(console.log).toHaveBeenCalledWith("Auto-backup: Starting backup after successful sync...");
      expect(console.log).toHaveBeenCalledWith(`Auto-backup: Completed - ${message!.split(" ")[0]} records saved`);
    }
    if (title === "Backup Failed") expect(console.error).toHaveBeenCalledWith("Auto-backup failed:", message);
  });

  it("signing in after start: Skipped at once, Complete once the sign-in's sync ends", async () => {
    const sync = deferred<SyncStatus>();
    const backend = startServices({
      auth_check_session: null,
      auth_login: { user: account },
      auth_logout: null,
      get_sync_status: syncStatus(true),
      sync_now: () => sync.promise,
      check_backup_status: due(true),
      upload_backup: uploaded(2),
    });
    await waitFor(() => expect(backend.names()).toContain("auth_check_session"));
    await settle();
    expect(count(backend, "check_backup_status")).toBe(0);
    await act(() => auth.login(account.email, "secret-pass"));
    await waitFor(() => expect(notice()).toHaveTextContent("Backup Skipped"));
    expect(count(backend, "upload_backup")).toBe(0);
    await act(async () => sync.resolve(syncStatus(true)));
    await waitFor(() => expect(notice()).toHaveTextContent("Backup Complete"));
    expect(notice()).toHaveTextContent("2 records backed up successfully.");
    await settle();
    expect(count(backend, "check_backup_status")).toBe(2);
    expect(count(backend, "upload_backup")).toBe(1);
    // Signing out forgets the notice.
    await act(() => auth.logout());
    expect(notice()).toBeNull();
  });

  it("never runs two uploads at once", async () => {
    const firstCheck = deferred<unknown>();
    const upload = deferred<BackupInfo>();
    let checks = 0;
    const backend = startServices({
      auth_check_session: account,
      get_sync_status: syncStatus(false),
      check_backup_status: () => (++checks === 1 ? firstCheck.promise : due(true)),
      upload_backup: () => upload.promise,
    });
    await waitFor(() => expect(checks).toBe(1));
    // A second check that starts while the first waits for the server: both learn a backup is due.
    await act(async () => void backup.checkAndPerformBackup());
    await waitFor(() => expect(count(backend, "upload_backup")).toBe(1));
    await act(async () => firstCheck.resolve(due(true)));
    // And one that starts while the upload runs stops before asking.
    await act(() => backup.checkAndPerformBackup());
    await settle();
    expect(checks).toBe(2);
    expect(count(backend, "upload_backup")).toBe(1);
    await act(async () => upload.resolve(uploaded(5)));
    await waitFor(() => expect(notice()).toHaveTextContent("5 records backed up successfully."));
    await settle();
    expect(count(backend, "upload_backup")).toBe(1);
  });

  it("closes its notice by its button", async () => {
    startServices({ auth_check_session: account, get_sync_status: syncStatus(false), check_backup_status: due(true), upload_backup: uploaded(1) });
    await waitFor(() => expect(notice()).toHaveTextContent("Backup Complete"));
    fireEvent.click(screen.getByLabelText("Close"));
    expect(notice()).toBeNull();
  });
});
