import { afterEach, describe, expect, it } from "vitest";
import type { ProcessResult } from "../../client/types";
import { csvImportMessage, exportFileName, scanSummary, watchStatusLine } from "./rules";

describe("watchStatusLine", () => {
  it.each([
    [true, true, "/f", "Watching", "success"],
    [true, false, "", "Watching", "success"],
    [false, true, "/f", "Ready (not watching)", "warning"],
    [false, true, "", "No folder selected", "warning"],
    [false, false, "/f", "Disabled", "muted"],
    [false, false, "", "Disabled", "muted"],
  ] as const)("watching %s, enabled %s, folder %j -> %s", (watching, enabled, path, text, tone) => {
    expect(watchStatusLine(watching, enabled, path)).toEqual({ text, tone });
  });
});

function result(success: boolean, isDuplicate: boolean): ProcessResult {
  return { path: "/f/a.pdf", success, message: "", record_id: success ? 1 : null, is_duplicate: isDuplicate };
}

describe("scanSummary", () => {
  it.each([
    [[], 0, 0, 0],
    [[result(true, false), result(true, false)], 2, 0, 0],
    [[result(true, false), result(false, true), result(false, false)], 1, 1, 1],
    [[result(false, true), result(false, true)], 0, 2, 0],
  ])("%# -> imported %i, duplicates %i, errors %i", (results, imported, duplicates, errors) => {
    expect(scanSummary(results)).toBe(
      `Scan complete!\n\nImported: ${imported}\nDuplicates: ${duplicates}\nErrors: ${errors}`,
    );
  });
});

describe("csvImportMessage", () => {
  it.each([
    [{ success: true, imported: 3, duplicates: 1, message: "x" }, "Successfully imported 3 records.\n1 duplicates skipped."],
    [{ success: true, imported: 0, duplicates: 0, message: "x" }, "Successfully imported 0 records.\n0 duplicates skipped."],
    [
      { success: false, imported: 1, duplicates: 0, message: "Imported 1 records, 0 duplicates skipped, 2 errors" },
      "Import failed: Imported 1 records, 0 duplicates skipped, 2 errors",
    ],
  ])("%j", (answer, text) => {
    expect(csvImportMessage(answer)).toBe(text);
  });
});

describe("exportFileName", () => {
  const originalZone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = originalZone;
  });

  it("uses the UTC date, not the local one east of UTC", () => {
    process.env.TZ = "Pacific/Auckland";
    const now = new Date("2024-03-15T23:30:00Z");
    expect(now.getDate()).toBe(16); // local midnight has passed in Auckland
    expect(exportFileName("csv", now)).toBe("fit_tests_backup_2024-03-15.csv");
    expect(exportFileName("xlsx", now)).toBe("fit_tests_backup_2024-03-15.xlsx");
  });
});
