import { describe, expect, it, vi } from "vitest";
import { mockCommands } from "../test/commands";
import { api, restoreCloudBackup } from "./api";

type Case = [wrapper: string, call: () => Promise<unknown>, command: string, args: unknown];

const cases: Case[] = [
  ["processPdf", () => api.processPdf("/r/a.pdf"), "process_pdf", { path: "/r/a.pdf" }],
  ["processPdfBatch", () => api.processPdfBatch(["/a", "/b"]), "process_pdf_batch", { paths: ["/a", "/b"] }],
  ["getRecords", () => api.getRecords(2, 25, null), "get_records", { page: 2, pageSize: 25, search: null }],
  ["getRecords with search", () => api.getRecords(1, 10, "smith"), "get_records", { page: 1, pageSize: 10, search: "smith" }],
  ["getRecord", () => api.getRecord(7), "get_record", { id: 7 }],
  ["deleteRecord", () => api.deleteRecord(7), "delete_record", { id: 7 }],
  ["deleteRecords", () => api.deleteRecords([1, 2]), "delete_records", { ids: [1, 2] }],
  ["getAllRecords", () => api.getAllRecords(), "get_all_records", {}],
  ["clearDatabase", () => api.clearDatabase(), "clear_database", {}],
  ["getStatistics", () => api.getStatistics(), "get_statistics", {}],
  ["getRecordCount", () => api.getRecordCount(), "get_record_count", {}],
  ["getAnalytics without a range", () => api.getAnalytics(), "get_analytics", { days: null }],
  ["getAnalytics with 30", () => api.getAnalytics(30), "get_analytics", { days: 30 }],
  ["exportRecordsCsv all", () => api.exportRecordsCsv(null, "/o.csv"), "export_records_csv", { recordIds: null, path: "/o.csv" }],
  ["exportRecordsCsv some", () => api.exportRecordsCsv([3], "/o.csv"), "export_records_csv", { recordIds: [3], path: "/o.csv" }],
  ["exportRecordsXlsx", () => api.exportRecordsXlsx(null, "/o.xlsx"), "export_records_xlsx", { recordIds: null, path: "/o.xlsx" }],
  ["exportRecordsCsv skipping when empty", () => api.exportRecordsCsv([3], "/o.csv", true), "export_records_csv", { recordIds: [3], path: "/o.csv", skipWhenEmpty: true }],
  ["exportRecordsXlsx skipping when empty", () => api.exportRecordsXlsx([3], "/o.xlsx", true), "export_records_xlsx", { recordIds: [3], path: "/o.xlsx", skipWhenEmpty: true }],
  ["exportRecordPdf", () => api.exportRecordPdf(4, "/o.pdf"), "export_record_pdf", { recordId: 4, path: "/o.pdf" }],
  ["exportRecordsPdfBatch", () => api.exportRecordsPdfBatch([4, 5], "/out"), "export_records_pdf_batch", { recordIds: [4, 5], directory: "/out" }],
  ["previewCsv", () => api.previewCsv("/e.csv"), "preview_csv", { path: "/e.csv" }],
  ["importCsv", () => api.importCsv("/e.csv"), "import_csv", { path: "/e.csv" }],
  ["loadSettings", () => api.loadSettings(), "load_settings", {}],
  ["saveSetting", () => api.saveSetting("theme", "light"), "save_setting", { key: "theme", value: "light" }],
  ["getSetting", () => api.getSetting("showAnalytics"), "get_setting", { key: "showAnalytics" }],
  ["resetSettings", () => api.resetSettings(), "reset_settings", {}],
  ["startFolderWatch", () => api.startFolderWatch("/in", true), "start_folder_watch", { path: "/in", recursive: true }],
  ["stopFolderWatch", () => api.stopFolderWatch(), "stop_folder_watch", {}],
  ["getWatchStatus", () => api.getWatchStatus(), "get_watch_status", {}],
  ["scanFolderNow", () => api.scanFolderNow("/in", false), "scan_folder_now", { path: "/in", recursive: false }],
  ["authLogin", () => api.authLogin("a@b.c", "pw"), "auth_login", { email: "a@b.c", password: "pw" }],
  ["authRegister", () => api.authRegister("a@b.c", "pw"), "auth_register", { email: "a@b.c", password: "pw" }],
  ["authLogout", () => api.authLogout(), "auth_logout", {}],
  ["authCheckSession", () => api.authCheckSession(), "auth_check_session", {}],
  ["authForgotPassword", () => api.authForgotPassword("a@b.c"), "auth_forgot_password", { email: "a@b.c" }],
  ["authResetPassword", () => api.authResetPassword("123456", "new"), "auth_reset_password", { token: "123456", password: "new" }],
  ["createLocalBackup", () => api.createLocalBackup(), "create_local_backup", {}],
  ["uploadBackup", () => api.uploadBackup("manual"), "upload_backup", { backupType: "manual" }],
  ["listBackups", () => api.listBackups(), "list_backups", {}],
  ["downloadBackup", () => api.downloadBackup(9), "download_backup", { backupId: 9 }],
  ["restoreBackup", () => api.restoreBackup("{}", true), "restore_backup", { backupJson: "{}", merge: true }],
  ["deleteBackup", () => api.deleteBackup(9), "delete_backup", { backupId: 9 }],
  ["getBackupSchedule", () => api.getBackupSchedule(), "get_backup_schedule", {}],
  ["updateBackupSchedule", () => api.updateBackupSchedule(true, "weekly"), "update_backup_schedule", { enabled: true, frequency: "weekly" }],
  ["checkBackupStatus", () => api.checkBackupStatus(), "check_backup_status", {}],
  ["syncPull", () => api.syncPull(), "sync_pull", {}],
  ["syncPush", () => api.syncPush(), "sync_push", {}],
  ["syncFull", () => api.syncFull(), "sync_full", {}],
  ["syncNow", () => api.syncNow(), "sync_now", {}],
  ["getSyncStatus", () => api.getSyncStatus(), "get_sync_status", {}],
  ["setSyncEnabled", () => api.setSyncEnabled(false), "set_sync_enabled", { enabled: false }],
  ["renderPdfPage", () => api.renderPdfPage("/r.pdf", 1, 1.5), "render_pdf_page", { path: "/r.pdf", page: 1, scale: 1.5 }],
  ["getPdfPageCount", () => api.getPdfPageCount("/r.pdf"), "get_pdf_page_count", { path: "/r.pdf" }],
  ["getPdfPageSize", () => api.getPdfPageSize("/r.pdf", 2), "get_pdf_page_size", { path: "/r.pdf", page: 2 }],
];

describe("api wrappers", () => {
  it.each(cases)("%s sends its command and exact arguments", async (_label, call, command, args) => {
    const backend = mockCommands({ [command]: { ok: true } });
    await expect(call()).resolves.toEqual({ ok: true });
    expect(backend.calls).toHaveLength(1);
    expect(backend.calls[0].name).toBe(command);
    expect(backend.calls[0].args).toStrictEqual(args);
  });

  it("names every command but the telemetry ping, once each", () => {
    const names = new Set(cases.map(([, , command]) => command));
    expect(names.size).toBe(49);
    expect(names.has("send_telemetry_ping")).toBe(false);
    expect(Object.keys(api)).toHaveLength(49);
  });

  it("passes a command's error text on unchanged", async () => {
    mockCommands({
      get_statistics: () => {
        throw "Database error: disk I/O error";
      },
    });
    await expect(api.getStatistics()).rejects.toBe("Database error: disk I/O error");
  });
});

describe("restoreCloudBackup", () => {
  // Quotes, a backslash, a line break, a line separator and characters beyond ASCII: what the
  // page would have decoded and encoded again.
  const text = '{"data":{"fit_tests":[{"note":"a \\"b\\" \\\\ c\\nd\\u2028 é 😀"}]}}';
  const answered = JSON.stringify(text);

  it("downloads, then restores with the download's answer passed on as it came", async () => {
    const parse = vi.spyOn(JSON, "parse");
    const backend = mockCommands({ download_backup: text, restore_backup: { restored_count: 1 } });
    await expect(restoreCloudBackup(7, true)).resolves.toEqual({ restored_count: 1 });
    expect(backend.names()).toEqual(["download_backup", "restore_backup"]);
    expect(backend.calls[0].args).toEqual({ backupId: 7 });
    expect(backend.calls[1].args).toStrictEqual({ backupJson: text, merge: true });
    const [, init] = backend.fetchMock.mock.calls[1];
    expect((init.headers as Record<string, string>)["Content-Type"]).toBe("application/json");
    expect(new TextDecoder().decode(init.body as Uint8Array)).toBe(`{"backupJson":${answered},"merge":true}`);
    // The page never decoded the answer: it handed it on unread.
    expect(parse.mock.calls.filter(([json]) => json === answered)).toHaveLength(0);
  });

  it.each([
    ["download_backup", { download_backup: () => { throw "Failed to download backup"; } }, "Failed to download backup", 1],
    ["restore_backup", { download_backup: text, restore_backup: () => { throw "Invalid backup format"; } }, "Invalid backup format", 2],
  ])("a failing %s fails with its text", async (_label, table, failure, calls) => {
    const backend = mockCommands(table);
    await expect(restoreCloudBackup(7, false)).rejects.toBe(failure);
    expect(backend.calls).toHaveLength(calls);
  });
});
