import { describe, expect, it } from "vitest";
import {
  DEFAULT_SETTINGS,
  isFileSystemRoot,
  isWatchableFolderText,
  readStoredSettings,
  type SettingsCopies,
} from "./settingRules";

describe("readStoredSettings", () => {
  type SwitchField = Exclude<keyof SettingsCopies, "autoScanPath">;
  const switchKeys: [SwitchField, string][] = [
    ["showDeleteButton", "showDeleteButton"],
    ["showAnalytics", "showAnalytics"],
    ["allowDatabaseEdits", "allowDatabaseEdits"],
    ["autoScanEnabled", "autoScanEnabled"],
    ["autoScanRecursive", "autoScanRecursive"],
  ];
  // stored text (undefined = key missing) -> what the copy becomes
  const texts: [string | undefined, (field: SwitchField) => boolean][] = [
    [undefined, (field) => DEFAULT_SETTINGS[field]],
    // An empty text keeps the default, except for showAnalytics, which any stored text sets.
    ["", (field) => (field === "showAnalytics" ? false : DEFAULT_SETTINGS[field])],
    ["true", () => true],
    ["false", () => false],
    ["TRUE", () => false],
    ["yes", () => false],
    ["1", () => false],
  ];
  const cases = switchKeys.flatMap(([field, key]) =>
    texts.map(([text, expected]) => ({ field, key, text, expected: expected(field) })),
  );

  it.each(cases)("$key stored as $text -> $expected", ({ field, key, text, expected }) => {
    const stored = text === undefined ? {} : { [key]: text };
    const copies = readStoredSettings(stored);
    expect(copies[field]).toBe(expected);
    // No other copy moves.
    expect({ ...copies, [field]: DEFAULT_SETTINGS[field] }).toEqual(DEFAULT_SETTINGS);
  });

  it.each([
    [undefined, ""],
    ["", ""],
    ["/data/reports", "/data/reports"],
    ["  spaced  ", "  spaced  "],
  ])("autoScanPath stored as %j -> %j", (text, expected) => {
    const stored = text === undefined ? {} : { autoScanPath: text };
    expect(readStoredSettings(stored).autoScanPath).toBe(expected);
  });

  it.each([null, "text", 7, [], { showDeleteButton: true, showAnalytics: 0 }])(
    "an answer that is not an object of texts (%j) gives the defaults",
    (stored) => {
      expect(readStoredSettings(stored)).toEqual(DEFAULT_SETTINGS);
    },
  );

  it("ignores keys of other parts of the interface", () => {
    expect(readStoredSettings({ theme: "light", pdfEditor_stamps: "[]" })).toEqual(DEFAULT_SETTINGS);
  });
});

describe("isFileSystemRoot and isWatchableFolderText", () => {
  it.each([
    ["/", true, false],
    ["//", true, false],
    ["/./", true, false],
    ["/..", true, false],
    ["/../.", true, false],
    ["", false, false],
    ["/tmp", false, true],
    ["/...", false, true],
    ["/tmp/..", false, true],
    ["./", false, true],
    [" /", false, true],
  ])("%j: root %s, watchable %s", (path, isRoot, isWatchable) => {
    expect(isFileSystemRoot(path)).toBe(isRoot);
    expect(isWatchableFolderText(path)).toBe(isWatchable);
  });
});
