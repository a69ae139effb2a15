// What the start-up folder scan reads and reports, as plain functions.

import type { ProcessResult } from "../client/types";
import { storedText } from "../pages/settings/rules";
import { settingKeys } from "../pages/settings/settingKeys";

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

