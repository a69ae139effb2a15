// How the interface reads and writes its stored settings: the defaults that
// apply when a key is missing, how stored texts become values, and which
// folder texts may go to the watcher. The Settings page and the start-up
// services share these.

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

// The file system's root, however spelt ("/", "//", "/./", "/.."). Watched, it
// would take in every folder of the machine.
export function isFileSystemRoot(path: string): boolean {
  return path.startsWith("/") && path.split("/").every((part) => part === "" || part === "." || part === "..");
}

// Whether a folder text may go to the watcher, judged by the text alone.
// Whether the folder exists is the watcher's own check: a start for a missing
// folder fails and ends the running watch.
export const isWatchableFolderText = (path: string) => path !== "" && !isFileSystemRoot(path);
