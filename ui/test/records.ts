import { EXERCISE_KEYS, type FitTestRecord } from "../client/types";

// A stored record with every data field empty, plus the given overrides.
export function makeRecord(overrides: Partial<FitTestRecord> = {}): FitTestRecord {
  const record: Record<string, unknown> = {
    id: 1,
    created_at: "2026-01-02 03:04:05",
    sync_id: null,
    updated_at: null,
    deleted_at: null,
    is_synced: 0,
  };
  for (const key of [
    "id_number", "last_name", "first_name", "company", "location", "test_date", "test_time", "due_date",
    "note", "fit_test_operator", "glasses", "head_wear", "filter", "mask", "portacount_sn", "n95_companion",
    "respirator", "manufacturer", "model", "mask_style", "mask_size", "protocol", "pass_level", "approval",
    "efficiency_99_percent",
  ]) {
    record[key] = "";
  }
  for (const exercise of EXERCISE_KEYS) {
    record[`${exercise}_duration`] = "";
    record[`${exercise}_fit_factor`] = "";
    record[`${exercise}_pass`] = "";
  }
  record.overall_fit_factor = "";
  record.overall_pass = "";
  return { ...(record as FitTestRecord), ...overrides };
}
