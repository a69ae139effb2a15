// The Settings page's rules as plain functions: how stored texts become the
// page's copies, what the auto-scan status line says, and the texts of the
// page's messages. The page component only wires these to the controls.

import type { CsvImportResult, ProcessResult } from "../../client/types";
import { settingKeys } from "./settingKeys";

export interface SettingsCopies {
  showDeleteButton: boolean;
  showAnalytics: boolean;
  allowDatabaseEdits: boolean;
  autoScanEnabled: boolean;
  autoScanPath: string;
  autoScanRecursive: boolean;
}

// The interface's defaults, in the order a reset restores them.
export const DEFAULT_SETTINGS: Readonly<SettingsCopies> = Object.freeze({
  showDeleteButton: false,
  showAnalytics: true,
  allowDatabaseEdits: false,
  autoScanEnabled: false,
  autoScanPath: "",
  autoScanRecursive: true,
});

export const DEFAULT_THEME = "dark" as const;

// Only the exact text "true" is on; "TRUE", "yes" or "1" are off.
export const isOn = (text: string) => text === "true";
export const switchText = (on: boolean) => (on ? "true" : "false");

// The stored text of one key, or undefined when the key is missing or not text.
export function storedText(stored: unknown, key: string): string | undefined {
  if (stored === null || typeof stored !== "object" || !Object.hasOwn(stored, key)) return undefined;
  const value = (stored as Record<string, unknown>)[key];
  return typeof value === "string" ? value : undefined;
}

// Applies the answer of load_settings over the defaults. Most switches take
// only a non-empty text; "showAnalytics" takes any stored text, so an empty
// one turns the Analytics entry off.
export function readStoredSettings(stored: unknown): SettingsCopies {
  const copies: SettingsCopies = { ...DEFAULT_SETTINGS };
  const nonEmpty = (key: string) => {
    const text = storedText(stored, key);
    return text ? text : undefined;
  };
  const switches = [
    ["showDeleteButton", settingKeys.SHOW_DELETE_BUTTON],
    ["allowDatabaseEdits", settingKeys.ALLOW_DATABASE_EDITS],
    ["autoScanEnabled", settingKeys.AUTO_SCAN_ENABLED],
    ["autoScanRecursive", settingKeys.AUTO_SCAN_RECURSIVE],
  ] as const;
  for (const [field, key] of switches) {
    const text = nonEmpty(key);
    if (text !== undefined) copies[field] = isOn(text);
  }
  const analytics = storedText(stored, settingKeys.SHOW_ANALYTICS);
  if (analytics !== undefined) copies.showAnalytics = isOn(analytics);
  const path = nonEmpty(settingKeys.AUTO_SCAN_PATH);
  if (path !== undefined) copies.autoScanPath = path;
  return copies;
}

// How long the folder field must rest before its text goes to the watcher: the
// texts on the way to a folder name folders the user never chose.
export const TYPING_PAUSE_MS = 500;

// The file system's root, however spelt ("/", "//", "/./", "/.."). Watched, it
// would take in every folder of the machine.
export function isFileSystemRoot(path: string): boolean {
  return path.startsWith("/") && path.split("/").every((part) => part === "" || part === "." || part === "..");
}

// Whether a folder text may go to the watcher. Whether the folder exists is the
// watcher's own check: a start for a missing folder fails and ends the running watch.
export const isWatchableFolder = (path: string) => path !== "" && !isFileSystemRoot(path);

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
