// Server answers of the backup commands, for the card's and the start-up
// service's tests.
import type { BackupInfo, ScheduleResponse } from "../client/types";

export const backupInfo = (id: number, extra: Partial<BackupInfo> = {}): BackupInfo => ({
  id,
  filename: `backup-${id}.json`,
  file_size: 1536,
  record_count: id,
  checksum: "0".repeat(64),
  backup_type: "manual",
  created_at: `2025-03-${String(10 + id).padStart(2, "0")}T09:05:00Z`,
  ...extra,
});

export const scheduleAnswer = (extra: Partial<ScheduleResponse> = {}): ScheduleResponse => ({
  enabled: false,
  frequency: "",
  last_backup_at: null,
  next_backup_at: null,
  backup_pending: false,
  ...extra,
});
