// The cloud backup card's rules as plain functions: sizes and dates as shown,
// the schedule values sent, the list after a new backup and the texts of the
// card's and the restore dialog's messages.

import type { BackupInfo, ScheduleResponse } from "../../client/types";
import { failureText } from "../../services/failureText";

const SIZE_UNITS = ["Bytes", "KB", "MB", "GB"] as const;

// 1536 -> "1.5 KB". The unit list ends at GB, so 2^40 bytes is "1024 GB"
// rather than running past the list.
export function formatFileSize(bytes: number): string {
  if (bytes === 0) return "0 Bytes";
  let unit = 0;
  let value = bytes;
  while (Math.abs(value) >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${parseFloat(value.toFixed(2))} ${SIZE_UNITS[unit]}`;
}

export interface DateFormatOptions {
  locale?: string;
  timeZone?: string;
}

function formatDateTime(text: string, month: "short" | "long", { locale, timeZone }: DateFormatOptions): string {
  const date = new Date(text);
  // A text the browser cannot read is shown as the server sent it.
  if (Number.isNaN(date.getTime())) return text;
  return new Intl.DateTimeFormat(locale, {
    year: "numeric",
    month,
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    ...(timeZone ? { timeZone } : {}),
  }).format(date);
}

// The card's dates: "Mar 1, 2025, 09:00 AM" in en-US.
export const formatCardDate = (text: string, options: DateFormatOptions = {}) => formatDateTime(text, "short", options);

// The restore dialog's date: "March 1, 2025 at 09:00 AM" in en-US.
export const formatDialogDate = (text: string, options: DateFormatOptions = {}) => formatDateTime(text, "long", options);

export const FREQUENCIES = [
  { value: "daily", label: "Daily" },
  { value: "weekly", label: "Weekly" },
  { value: "monthly", label: "Monthly" },
] as const;

// The frequency the card sends with the switch and shows in the list: the held
// one, or "weekly" when none is held or it is empty.
export function heldFrequency(schedule: ScheduleResponse | null): string {
  return schedule?.frequency ? schedule.frequency : "weekly";
}

// What the frequency list sends as `enabled`: the held switch, on when no
// schedule is held yet.
export function heldEnabled(schedule: ScheduleResponse | null): boolean {
  return schedule ? schedule.enabled : true;
}

export const MAX_LISTED_BACKUPS = 10;

// The list after "Backup Now": the new entry first, at most ten in all.
export function withNewBackup(held: readonly BackupInfo[], created: BackupInfo): BackupInfo[] {
  return [created, ...held.slice(0, MAX_LISTED_BACKUPS - 1)];
}

export const entrySummary = (backup: Pick<BackupInfo, "record_count" | "file_size">) =>
  `${backup.record_count} records | ${formatFileSize(backup.file_size)}`;

export const isScheduledBackup = (backup: Pick<BackupInfo, "backup_type">) => backup.backup_type === "scheduled";

export const backupCreatedMessage = (created: Pick<BackupInfo, "record_count">) =>
  `Backup created successfully! ${created.record_count} records backed up.`;

export const scheduleSwitchedMessage = (enabled: boolean) =>
  enabled ? "Automatic backups enabled" : "Automatic backups disabled";

export const frequencyChangedMessage = (frequency: string) => `Backup frequency changed to ${frequency}`;

// The card shows a command's own text; the fixed text only when there is none.
export const cardFailureText = (failure: unknown, fallback: string) => failureText(failure, () => fallback);

// The restore dialog never shows a command's text (it goes to the console):
// only an error object's message, else the fixed text.
export function restoreFailureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : "Restore failed";
}

export type RestoreMode = "merge" | "replace";
