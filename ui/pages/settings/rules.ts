// The Settings page's rules as plain functions: what the auto-scan status line
// says and the texts of the page's messages. How stored texts become the
// page's copies is in client/settingRules. The page component only wires these
// to the controls.

import type { CsvImportResult, ProcessResult } from "../../client/types";

// How long the folder field must rest before its text goes to the watcher: the
// texts on the way to a folder name folders the user never chose.
export const TYPING_PAUSE_MS = 500;

export type StatusTone = "success" | "warning" | "muted";

export function watchStatusLine(
  isWatching: boolean,
  autoScanEnabled: boolean,
  autoScanPath: string,
): { text: string; tone: StatusTone } {
  if (isWatching) return { text: "Watching", tone: "success" };
  if (autoScanEnabled && autoScanPath !== "") return { text: "Ready (not watching)", tone: "warning" };
  if (autoScanEnabled) return { text: "No folder selected", tone: "warning" };
  return { text: "Disabled", tone: "muted" };
}

// Scan Now's tally: a duplicate is not an error, any other unsuccessful file is.
export function scanSummary(results: readonly ProcessResult[]): string {
  const imported = results.filter((entry) => entry.success).length;
  const duplicates = results.filter((entry) => entry.is_duplicate).length;
  const errors = results.filter((entry) => !entry.success && !entry.is_duplicate).length;
  return `Scan complete!\n\nImported: ${imported}\nDuplicates: ${duplicates}\nErrors: ${errors}`;
}

export function csvImportMessage(result: Pick<CsvImportResult, "success" | "imported" | "duplicates" | "message">): string {
  if (result.success) {
    return `Successfully imported ${result.imported} records.\n${result.duplicates} duplicates skipped.`;
  }
  return `Import failed: ${result.message}`;
}

export type ExportKind = "csv" | "xlsx";

// The proposed name carries the date in UTC, whatever the local zone.
export function exportFileName(kind: ExportKind, now: Date): string {
  return `fit_tests_backup_${now.toISOString().slice(0, 10)}.${kind}`;
}
