// What the start-up folder scan reads and reports, as plain functions.

import type { ProcessResult } from "../client/types";
import { settingKeys } from "../client/settingKeys";
import { storedText } from "../client/settingRules";

// The start-up scan reads the page's keys, but more strictly: a missing
// "autoScanRecursive" means the folder alone, unlike the page's default.
export interface StartupScanSettings {
  enabled: boolean;
  path: string;
  recursive: boolean;
}

export function readStartupScanSettings(stored: unknown): StartupScanSettings {
  return {
    enabled: storedText(stored, settingKeys.AUTO_SCAN_ENABLED) === "true",
    path: storedText(stored, settingKeys.AUTO_SCAN_PATH) ?? "",
    recursive: storedText(stored, settingKeys.AUTO_SCAN_RECURSIVE) === "true",
  };
}

// The start-up scan counts only records that are new.
export function newRecordCount(results: readonly ProcessResult[]): number {
  return results.filter((entry) => entry.success && !entry.is_duplicate).length;
}

export function scanNoticeMessage(count: number): string {
  return `Imported ${count} new record${count > 1 ? "s" : ""}`;
}


// How far a running start-up scan is: files done of the folder's total, which is
// null until the backend has listed the folder.
export interface ScanProgress {
  done: number;
  total: number | null;
}

export const SCAN_STARTING: ScanProgress = { done: 0, total: null };

// One message of the scan's progress channel, {done, total}; anything else
// leaves the progress as it was. Done never goes back, nor past the total.
export function nextScanProgress(current: ScanProgress, message: unknown): ScanProgress {
  if (!message || typeof message !== "object") return current;
  const { done, total } = message as { done?: unknown; total?: unknown };
  if (!Number.isSafeInteger(done) || !Number.isSafeInteger(total)) return current;
  const count = Math.max(0, total as number);
  return { done: Math.min(count, Math.max(current.done, done as number)), total: count };
}

export function scanProgressText(progress: ScanProgress): string {
  if (progress.total === null) return "Looking for report PDFs...";
  return `${progress.done} of ${progress.total} ${progress.total === 1 ? "file" : "files"}`;
}

// Whole per cent, as the Import page's run shows it; 0 until the total is known.
export function scanPercent(progress: ScanProgress): number {
  if (!progress.total) return 0;
  return Math.round((progress.done / progress.total) * 100);
}
