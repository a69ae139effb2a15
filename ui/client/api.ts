// api is the one place that names the backend's commands. Each wrapper puts
// its arguments under the keys the backend reads and hands them to `invoke`
// unchanged; results and failures come back exactly as the command gave them
// (a failure is the command's error text). No caching, retries or logging here; the commands
// that write records tell the store's watchers when they settle (storeChanges).
//
// Records are named by their row id (`dbId` of a RecordView), never by the
// wearer's ID number.

import { withChannel } from "./events";
import { changingStore } from "./storeChanges";
import { EncodedArgs, invoke, invokeUnread } from "./transport";
import type {
  Analytics,
  BackupInfo,
  BackupStatusResponse,
  CsvImportResult,
  CsvPreview,
  FitTestRecord,
  LocalBackupResult,
  LoginResult,
  PageSize,
  PdfImportResult,
  ProcessResult,
  RecordsPage,
  RestoreResult,
  ScheduleResponse,
  ServerUser,
  Statistics,
  SyncPullResult,
  SyncPushResult,
  SyncStatus,
  WatchStatus,
} from "./types";

export * from "./types";

// The key is sent only when set, so the plain exports go out as before.
function exportArgs(recordIds: number[] | null, path: string, skipWhenEmpty: boolean) {
  return skipWhenEmpty ? { recordIds, path, skipWhenEmpty } : { recordIds, path };
}

export const api = {
  // With `onProgress` the backend tells {page, pages} on a channel while the file is OCRed.
  processPdf: (path: string, onProgress?: (message: unknown) => void) =>
    changingStore(
      onProgress === undefined
        ? invoke<PdfImportResult>("process_pdf", { path })
        : withChannel(onProgress, (channel) => invoke<PdfImportResult>("process_pdf", { path, onProgress: channel })),
    ),
  processPdfBatch: (paths: string[]) => changingStore(invoke<PdfImportResult[]>("process_pdf_batch", { paths })),
  getRecords: (page: number, pageSize: number, search: string | null) =>
    invoke<RecordsPage>("get_records", { page, pageSize, search }),
  getRecord: (id: number) => invoke<FitTestRecord>("get_record", { id }),
  deleteRecord: (id: number) => changingStore(invoke<null>("delete_record", { id })),
  deleteRecords: (ids: number[]) => changingStore(invoke<number>("delete_records", { ids })),
  getAllRecords: () => invoke<FitTestRecord[]>("get_all_records", {}),
  clearDatabase: () => changingStore(invoke<number>("clear_database", {})),
  getStatistics: () => invoke<Statistics>("get_statistics", {}),
  getRecordCount: () => invoke<number>("get_record_count", {}),
  // Without a range the analytics cover all time: `days` goes out as null.
  getAnalytics: (days: number | null = null) => invoke<Analytics>("get_analytics", { days }),
  // With skipWhenEmpty, no file is written when none of the records is still
  // stored, and the answer is 0.
  exportRecordsCsv: (recordIds: number[] | null, path: string, skipWhenEmpty = false) =>
    invoke<number>("export_records_csv", exportArgs(recordIds, path, skipWhenEmpty)),
  exportRecordsXlsx: (recordIds: number[] | null, path: string, skipWhenEmpty = false) =>
    invoke<number>("export_records_xlsx", exportArgs(recordIds, path, skipWhenEmpty)),
  exportRecordPdf: (recordId: number, path: string) =>
    invoke<null>("export_record_pdf", { recordId, path }),
  exportRecordsPdfBatch: (recordIds: number[], directory: string) =>
    invoke<number>("export_records_pdf_batch", { recordIds, directory }),
  previewCsv: (path: string) => invoke<CsvPreview>("preview_csv", { path }),
  importCsv: (path: string) => changingStore(invoke<CsvImportResult>("import_csv", { path })),
  loadSettings: () => invoke<Record<string, string>>("load_settings", {}),
  saveSetting: (key: string, value: string) => invoke<null>("save_setting", { key, value }),
  getSetting: (key: string) => invoke<string | null>("get_setting", { key }),
  resetSettings: () => invoke<null>("reset_settings", {}),
  startFolderWatch: (path: string, recursive: boolean) =>
    invoke<null>("start_folder_watch", { path, recursive }),
  stopFolderWatch: () => invoke<null>("stop_folder_watch", {}),
  getWatchStatus: () => invoke<WatchStatus>("get_watch_status", {}),
  // With `onProgress` the backend tells {done, total} on a channel as it goes.
  scanFolderNow: (path: string, recursive: boolean, onProgress?: (message: unknown) => void) =>
    changingStore(
      onProgress === undefined
        ? invoke<ProcessResult[]>("scan_folder_now", { path, recursive })
        : withChannel(onProgress, (channel) => invoke<ProcessResult[]>("scan_folder_now", { path, recursive, onProgress: channel })),
    ),
  authLogin: (email: string, password: string) =>
    invoke<LoginResult>("auth_login", { email, password }),
  authRegister: (email: string, password: string) =>
    invoke<string>("auth_register", { email, password }),
  authLogout: () => invoke<null>("auth_logout", {}),
  authCheckSession: () => invoke<ServerUser | null>("auth_check_session", {}),
  authForgotPassword: (email: string) => invoke<string>("auth_forgot_password", { email }),
  authResetPassword: (token: string, password: string) =>
    invoke<string>("auth_reset_password", { token, password }),
  createLocalBackup: () => invoke<LocalBackupResult>("create_local_backup", {}),
  uploadBackup: (backupType: "manual" | "scheduled") =>
    invoke<BackupInfo>("upload_backup", { backupType }),
  listBackups: () => invoke<BackupInfo[]>("list_backups", {}),
  downloadBackup: (backupId: number) => invoke<string>("download_backup", { backupId }),
  restoreBackup: (backupJson: string, merge: boolean) =>
    changingStore(invoke<RestoreResult>("restore_backup", { backupJson, merge })),
  deleteBackup: (backupId: number) => invoke<null>("delete_backup", { backupId }),
  getBackupSchedule: () => invoke<ScheduleResponse>("get_backup_schedule", {}),
  updateBackupSchedule: (enabled: boolean, frequency: string) =>
    invoke<ScheduleResponse>("update_backup_schedule", { enabled, frequency }),
  checkBackupStatus: () => invoke<BackupStatusResponse>("check_backup_status", {}),
  syncPull: () => changingStore(invoke<SyncPullResult>("sync_pull", {})),
  syncPush: () => changingStore(invoke<SyncPushResult>("sync_push", {})),
  syncFull: () => changingStore(invoke<SyncPullResult>("sync_full", {})),
  // Its answer is the status after the sync; the sync service tells the store's watchers.
  syncNow: () => invoke<SyncStatus>("sync_now", {}),
  getSyncStatus: () => invoke<SyncStatus>("get_sync_status", {}),
  setSyncEnabled: (enabled: boolean) => invoke<null>("set_sync_enabled", { enabled }),
  renderPdfPage: (path: string, page: number, scale: number) =>
    invoke<string>("render_pdf_page", { path, page, scale }),
  getPdfPageCount: (path: string) => invoke<number>("get_pdf_page_count", { path }),
  getPdfPageSize: (path: string, page: number) =>
    invoke<PageSize>("get_pdf_page_size", { path, page }),
};

export type Api = typeof api;

// ---- The interface's forms of a record and of the statistics ----

export interface ExerciseView {
  name: string;
  duration: number;
  fitFactor: number;
  pass: boolean;
}

export interface RecordView {
  id: string;
  firstName: string;
  lastName: string;
  company: string;
  location: string;
  testDate: string;
  testTime: string;
  dueDate: string;
  fitTestOperator: string;
  respirator: string;
  manufacturer: string;
  model: string;
  style: string;
  size: string;
  approvalNumber: string;
  protocol: string;
  passLevel: number;
  overallFitFactor: number;
  overallPass: boolean;
  glasses: string;
  headWear: string;
  filter: string;
  mask: string;
  portacountSn: string;
  n95Companion: string;
  efficiency99Percent: string;
  exercises: ExerciseView[];
  notes: string;
  dbId: number;
}

export interface StatisticsView {
  totalRecords: number;
  passRate: number;
  passedTests: number;
  failedTests: number;
  uniqueCompanies: number;
  uniqueRespirators: number;
  dateRange: string | null;
  topCompanies: [string, number][];
  topRespirators: [string, number][];
}

// Leading white space, an optional sign, then the longest run of digits; what
// follows ("99.9", "200+", "45 s") is cut off, not rounded.
export function readInteger(text: string | null | undefined): number | null {
  const match = /^\s*([+-]?)(\d+)/.exec(text ?? "");
  if (!match) return null;
  const value = Number.parseInt(match[2], 10);
  return match[1] === "-" ? -value : value;
}

// Only "Y" and "PASS" count here; the store's statistics also take "YES".
export function readPass(text: string | null | undefined): boolean {
  const upper = (text ?? "").toUpperCase();
  return upper === "Y" || upper === "PASS";
}

function readPassLevel(text: string): number {
  const value = readInteger(text);
  return value === null || value === 0 ? 100 : value;
}

const EXERCISE_NAMES: readonly [string, "normal_breathing_1" | "deep_breathing" | "head_side_to_side" | "head_up_and_down" | "talk_out_loud" | "bending_over" | "normal_breathing_2"][] = [
  ["Normal Breathing", "normal_breathing_1"],
  ["Deep Breathing", "deep_breathing"],
  ["Head Side to Side", "head_side_to_side"],
  ["Head Up and Down", "head_up_and_down"],
  ["Talking", "talk_out_loud"],
  ["Bending Over", "bending_over"],
  ["Normal Breathing", "normal_breathing_2"],
];

export function mapRecord(record: FitTestRecord): RecordView {
  return {
    id: record.id_number,
    firstName: record.first_name,
    lastName: record.last_name,
    company: record.company,
    location: record.location,
    testDate: record.test_date,
    testTime: record.test_time,
    dueDate: record.due_date,
    fitTestOperator: record.fit_test_operator,
    respirator: record.respirator,
    manufacturer: record.manufacturer,
    model: record.model,
    style: record.mask_style,
    size: record.mask_size,
    approvalNumber: record.approval,
    protocol: record.protocol,
    passLevel: readPassLevel(record.pass_level),
    overallFitFactor: readInteger(record.overall_fit_factor) ?? 0,
    overallPass: readPass(record.overall_pass),
    glasses: record.glasses,
    headWear: record.head_wear,
    filter: record.filter,
    mask: record.mask,
    portacountSn: record.portacount_sn,
    n95Companion: record.n95_companion,
    efficiency99Percent: record.efficiency_99_percent,
    exercises: EXERCISE_NAMES.map(([name, key]) => ({
      name,
      duration: readInteger(record[`${key}_duration`]) ?? 0,
      fitFactor: readInteger(record[`${key}_fit_factor`]) ?? 0,
      pass: readPass(record[`${key}_pass`]),
    })),
    notes: record.note,
    // Every stored record has a row id; only a never-stored one lacks it.
    dbId: record.id as number,
  };
}

export function mapStatistics(statistics: Statistics): StatisticsView {
  return {
    totalRecords: statistics.total_records,
    passRate: statistics.pass_rate,
    passedTests: statistics.passed_tests,
    failedTests: statistics.failed_tests,
    uniqueCompanies: statistics.unique_companies,
    uniqueRespirators: statistics.unique_respirators,
    dateRange: statistics.date_range,
    topCompanies: statistics.top_companies,
    topRespirators: statistics.top_respirators,
  };
}

// api.downloadBackup, then api.restoreBackup of the text it gave: the same two calls with the
// same arguments, but the text (the whole store) goes from the one answer into the other's
// arguments unread, as the JSON text the backend wrote.
export async function restoreCloudBackup(backupId: number, merge: boolean): Promise<RestoreResult> {
  const backupJson = await invokeUnread("download_backup", { backupId });
  return invoke<RestoreResult>("restore_backup", new EncodedArgs(['{"backupJson":', backupJson, `,"merge":${merge}}`]));
}
