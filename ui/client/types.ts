// The backend's command results, as the commands send them (snake_case fields).

export const EXERCISE_KEYS = [
  "normal_breathing_1",
  "deep_breathing",
  "head_side_to_side",
  "head_up_and_down",
  "talk_out_loud",
  "bending_over",
  "normal_breathing_2",
] as const;

export type ExerciseKey = (typeof EXERCISE_KEYS)[number];

type ExerciseFields = {
  [K in ExerciseKey as `${K}_duration` | `${K}_fit_factor` | `${K}_pass`]: string;
};

export type FitTestRecord = {
  id: number | null;
  created_at: string;
  sync_id: string | null;
  updated_at: string | null;
  deleted_at: string | null;
  is_synced: number | null;
  id_number: string;
  last_name: string;
  first_name: string;
  company: string;
  location: string;
  test_date: string;
  test_time: string;
  due_date: string;
  note: string;
  fit_test_operator: string;
  glasses: string;
  head_wear: string;
  filter: string;
  mask: string;
  portacount_sn: string;
  n95_companion: string;
  respirator: string;
  manufacturer: string;
  model: string;
  mask_style: string;
  mask_size: string;
  protocol: string;
  pass_level: string;
  approval: string;
  efficiency_99_percent: string;
  overall_fit_factor: string;
  overall_pass: string;
} & ExerciseFields;

export interface RecordsPage {
  records: FitTestRecord[];
  total: number;
  page: number;
  page_size: number;
  total_pages: number;
}

export type NameCount = [string, number];

export interface Statistics {
  total_records: number;
  pass_rate: number;
  passed_tests: number;
  failed_tests: number;
  unique_companies: number;
  unique_respirators: number;
  date_range: string | null;
  top_companies: NameCount[];
  top_respirators: NameCount[];
}

export interface MonthlyCount { month: string; count: number }
export interface MonthlyPassRate { month: string; rate: number; passed: number; failed: number }
export interface ExerciseStat { exercise: string; total: number; passed: number; rate: number }
export interface OperatorStat { operator: string; test_count: number }
export interface DueDateCount { date: string; count: number }
export interface DueDateRecord {
  id: number;
  first_name: string;
  last_name: string;
  company: string;
  due_date: string;
}
export interface FitFactorBucket { range: string; count: number }
export interface FailureBreakdown { exercise: string; failure_count: number; percentage: number }
export interface RespiratorPerformance {
  respirator: string;
  total: number;
  passed: number;
  pass_rate: number;
}

export interface Analytics {
  tests_by_month: MonthlyCount[];
  pass_rate_by_month: MonthlyPassRate[];
  top_companies: NameCount[];
  top_respirators: NameCount[];
  exercise_stats: ExerciseStat[];
  operator_stats: OperatorStat[];
  due_dates: DueDateCount[];
  due_date_records: DueDateRecord[];
  fit_factor_distribution: FitFactorBucket[];
  failure_breakdown: FailureBreakdown[];
  respirator_performance: RespiratorPerformance[];
}

export interface PdfImportResult {
  success: boolean;
  message: string;
  record_id: number | null;
  is_duplicate: boolean;
}

export interface ProcessResult {
  path: string;
  success: boolean;
  message: string;
  record_id: number | null;
  is_duplicate: boolean;
}

export interface PageSize { width: number; height: number }

export interface WatchStatus { is_running: boolean; path: string | null; recursive: boolean }

export interface CsvPreviewRecord {
  row_number: number;
  name: string;
  company: string;
  test_date: string;
  respirator: string;
  overall_pass: string;
}

export interface CsvPreview {
  success: boolean;
  message: string;
  format: string;
  total_rows: number;
  preview_records: CsvPreviewRecord[];
  headers: string[];
}

export interface CsvImportResult {
  success: boolean;
  message: string;
  total_rows: number;
  imported: number;
  duplicates: number;
  errors: number;
  error_details: string[];
}

export interface ServerUser { id: number; email: string; email_verified: boolean }

export interface LoginResult { user: ServerUser }

export interface SyncStatus {
  enabled: boolean;
  last_sync_time: string | null;
  pending_changes: number;
  synced_count: number;
  total_count: number;
}

export interface SyncPullResult {
  pulled_count: number;
  updated_count: number;
  deleted_count: number;
  cursor: string;
  has_more: boolean;
}

export interface SyncPushResult {
  pushed_count: number;
  created_count: number;
  updated_count: number;
  conflict_count: number;
  deleted_count: number;
}

export interface LocalBackupResult { json_string: string; record_count: number; checksum: string }

export interface BackupInfo {
  id: number;
  filename: string;
  file_size: number;
  record_count: number;
  checksum: string;
  backup_type: string;
  created_at: string;
}

export interface ScheduleResponse {
  enabled: boolean;
  frequency: string;
  last_backup_at: string | null;
  next_backup_at: string | null;
  backup_pending: boolean;
}

export interface BackupStatusResponse {
  backup_pending: boolean;
  schedule_enabled: boolean;
  last_backup_at: string | null;
  total_backups: number;
}

export interface RestoreResult { restored_count: number; skipped_count: number; total_count: number }
