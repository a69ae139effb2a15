import { describe, expect, it } from "vitest";
import { backupInfo, scheduleAnswer } from "../../test/backups";
import {
  cardFailureText,
  entrySummary,
  formatCardDate,
  formatDialogDate,
  formatFileSize,
  heldEnabled,
  heldFrequency,
  restoreFailureText,
  withNewBackup,
} from "./backupRules";

const backup = backupInfo;
const schedule = scheduleAnswer;

describe("formatFileSize", () => {
  it.each([
    [0, "0 Bytes"],
    [1, "1 Bytes"],
    [1023, "1023 Bytes"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1100, "1.07 KB"],
    [1048576, "1 MB"],
    [1024 ** 3 - 1, "1024 MB"],
    [5 * 1024 ** 3, "5 GB"],
    [2 ** 40, "1024 GB"],
    [2 ** 50, "1048576 GB"],
  ])("%d bytes -> %s", (bytes, shown) => {
    expect(formatFileSize(bytes)).toBe(shown);
  });
});

describe("dates", () => {
  const at = "2025-03-01T09:05:00Z";
  it.each([
    ["en-US", "Mar 1, 2025, 09:05 AM", "March 1, 2025 at 09:05 AM"],
    ["en-GB", "1 Mar 2025, 09:05", "1 March 2025 at 09:05"],
  ])("%s: card %s, dialog %s", (locale, card, dialog) => {
    expect(formatCardDate(at, { locale, timeZone: "UTC" })).toBe(card);
    expect(formatDialogDate(at, { locale, timeZone: "UTC" })).toBe(dialog);
  });

  it("shows the user's own zone", () => {
    expect(formatCardDate(at, { locale: "en-US", timeZone: "America/New_York" })).toBe("Mar 1, 2025, 04:05 AM");
  });

  it.each(["", "soon", "2025-13-45"])("keeps an unreadable text %j as sent", (text) => {
    expect(formatCardDate(text)).toBe(text);
    expect(formatDialogDate(text)).toBe(text);
  });
});

describe("schedule values sent", () => {
  it.each([
    [null, "weekly", true],
    [schedule({ frequency: "" }), "weekly", false],
    [schedule({ enabled: true, frequency: "daily" }), "daily", true],
    [schedule({ enabled: false, frequency: "monthly" }), "monthly", false],
  ])("held %j -> frequency %s, enabled %s", (held, frequency, enabled) => {
    expect(heldFrequency(held)).toBe(frequency);
    expect(heldEnabled(held)).toBe(enabled);
  });
});

describe("the list after Backup Now", () => {
  it.each([
    [0, [99]],
    [3, [99, 1, 2, 3]],
    [9, [99, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
    [10, [99, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
  ])("with %d held", (count, ids) => {
    const held = Array.from({ length: count }, (_, index) => backup(index + 1));
    expect(withNewBackup(held, backup(99)).map((entry) => entry.id)).toEqual(ids);
    expect(held).toHaveLength(count);
  });

  it("summarises an entry", () => {
    expect(entrySummary(backup(1, { record_count: 12, file_size: 1536 }))).toBe("12 records | 1.5 KB");
  });
});

describe("failure texts", () => {
  it.each([
    ["Not logged in", "Not logged in"],
    [new Error("broken"), "broken"],
    [{ code: 3 }, "Failed to load backup data"],
    [null, "Failed to load backup data"],
  ])("the card shows %j as %s", (failure, shown) => {
    expect(cardFailureText(failure, "Failed to load backup data")).toBe(shown);
  });

  it.each([
    ["Failed to download backup", "Restore failed"],
    ["Invalid backup format: expected value at line 1", "Restore failed"],
    [new Error("aborted"), "aborted"],
    [undefined, "Restore failed"],
  ])("the restore dialog shows %j as %s", (failure, shown) => {
    expect(restoreFailureText(failure)).toBe(shown);
  });
});
