// What the start-up folder scan reads and reports, as plain functions.

import type { ProcessResult } from "../client/types";
import { settingKeys } from "../client/settingKeys";
import { readStoredSettings, storedText } from "../client/settingRules";

// The start-up scan reads the page's keys. "Include subfolders" is read as the
// Settings page shows it: missing or empty, it is on.
export interface StartupScanSettings {
  enabled: boolean;
  path: string;
  recursive: boolean;
}

export function readStartupScanSettings(stored: unknown): StartupScanSettings {
  return {
    enabled: storedText(stored, settingKeys.AUTO_SCAN_ENABLED) === "true",
    path: storedText(stored, settingKeys.AUTO_SCAN_PATH) ?? "",
    recursive: readStoredSettings(stored).autoScanRecursive,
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
// null until the backend has listed the folder, and while a file is OCRed the
// pages done of its page count.
export interface ScanProgress {
  done: number;
  total: number | null;
  page?: { done: number; count: number };
}

export const SCAN_STARTING: ScanProgress = { done: 0, total: null };

const isCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

// One message of the scan's progress channel, {done, total} and, within a
// file, {done, total, page, pages}; anything else leaves the progress as it
// was. Neither the files nor the pages of a file go back; done never passes the
// total, nor a page its count.
export function nextScanProgress(current: ScanProgress, message: unknown): ScanProgress {
  if (!message || typeof message !== "object") return current;
  const { done, total, page, pages } = message as { done?: unknown; total?: unknown; page?: unknown; pages?: unknown };
  if (!Number.isSafeInteger(done) || !Number.isSafeInteger(total)) return current;
  const count = Math.max(0, total as number);
  const files = Math.min(count, Math.max(current.done, done as number));
  const told =
    isCount(page) && isCount(pages) && pages > 0 && (done as number) === files && files < count
      ? { done: Math.min(page, pages), count: pages }
      : undefined;
  let shown: ScanProgress["page"];
  if (files > current.done) shown = told;
  else if (files < count) {
    const held = current.page;
    shown = told && (!held || held.count !== told.count || told.done >= held.done) ? told : held;
  }
  return shown ? { done: files, total: count, page: shown } : { done: files, total: count };
}

// The page named is the one in hand: while the first is read, page 1; the last stays named
// until its file is done.
export function scanProgressText(progress: ScanProgress): string {
  if (progress.total === null) return "Looking for report PDFs...";
  if (progress.page) {
    const inHand = Math.min(progress.page.done + 1, progress.page.count);
    return `file ${progress.done + 1} of ${progress.total}, page ${inHand} of ${progress.page.count}`;
  }
  return `${progress.done} of ${progress.total} ${progress.total === 1 ? "file" : "files"}`;
}

// One message of a single file's page channel, {page, pages}, for the file in hand of a run
// whose files are counted by the caller; the same rules as a scan's messages.
export function nextFilePageProgress(current: ScanProgress, message: unknown): ScanProgress {
  if (!message || typeof message !== "object" || current.total === null) return current;
  const { page, pages } = message as { page?: unknown; pages?: unknown };
  return nextScanProgress(current, { done: current.done, total: current.total, page, pages });
}

// Whole per cent, as the Import page's run shows it; 0 until the total is known.
// The pages of the file in hand count as that part of a file.
export function scanPercent(progress: ScanProgress): number {
  if (!progress.total) return 0;
  const part = progress.page ? progress.page.done / progress.page.count : 0;
  return Math.round(((progress.done + part) / progress.total) * 100);
}
