import { describe, expect, it } from "vitest";
import type { DirEntry } from "../../client/shell";
import {
  chosenPaths,
  completionText,
  droppedPdfText,
  entriesFromFolder,
  entriesFromPaths,
  fileCountText,
  joinFolderPath,
  logLine,
  makeQueueIdSource,
  nameFromPath,
  outcomeOfAnswer,
  outcomeOfFailure,
  partAfterLastSeparator,
  pdfFilesOfFolder,
  previewRefusal,
  progressOf,
  substituteImportResult,
  substitutePreview,
} from "./importRules";

const file = (name: string, isFile = true): DirEntry => ({ name, isFile, isDirectory: !isFile, isSymlink: false });

describe("names from paths", () => {
  it.each([
    ["/home/op/reports/smith.pdf", "smith.pdf"],
    ["C:\\Reports\\smith.pdf", "smith.pdf"],
    ["C:\\Reports/mixed\\last.pdf", "last.pdf"],
    ["/home/op/a\\b.pdf", "b.pdf"],
    ["plain.pdf", "plain.pdf"],
    ["/home/op/reports/", "/home/op/reports/"],
    ["", ""],
  ])("%j is shown as %j", (path, name) => {
    expect(nameFromPath(path)).toBe(name);
  });

  it("the CSV file line takes the part after the last separator, empty included", () => {
    expect(partAfterLastSeparator("/data/export.csv")).toBe("export.csv");
    expect(partAfterLastSeparator("D:\\x\\y.csv")).toBe("y.csv");
    expect(partAfterLastSeparator("/data/")).toBe("");
  });

  it("a dialog answer becomes a list; a cancel becomes none", () => {
    expect(chosenPaths(null)).toBeNull();
    expect(chosenPaths(undefined)).toBeNull();
    expect(chosenPaths("/a.pdf")).toEqual(["/a.pdf"]);
    expect(chosenPaths(["/a.pdf", "/a.pdf"])).toEqual(["/a.pdf", "/a.pdf"]);
  });
});

describe("folder entries", () => {
  it.each([
    ["/home/op/in", "r.pdf", "/home/op/in/r.pdf"],
    ["/home/op/in/", "r.pdf", "/home/op/in//r.pdf"],
    ["C:\\In", "r.pdf", "C:\\In\\r.pdf"],
    ["C:\\In\\", "r.pdf", "C:\\In\\\\r.pdf"],
    ["/home/op/odd\\name", "r.pdf", "/home/op/odd\\name/r.pdf"],
    ["relative\\dir", "r.pdf", "relative\\dir\\r.pdf"],
  ])("%j joined with %j gives %j", (folder, name, path) => {
    expect(joinFolderPath(folder, name)).toBe(path);
  });

  it("keeps direct PDF files in listing order, capitals kept, sub-folders and other files dropped", () => {
    const listing = [
      file("b.txt"),
      file("SCAN01.PDF"),
      file("nested.pdf", false),
      file("a.Pdf"),
      file("picture.png"),
      file("pdf"),
    ];
    const kept = pdfFilesOfFolder(listing);
    expect(kept.map((entry) => entry.name)).toEqual(["SCAN01.PDF", "a.Pdf"]);
    const entries = entriesFromFolder("/in", kept, ["9-0", "9-1"]);
    expect(entries).toEqual([
      { id: "9-0", path: "/in/SCAN01.PDF", filename: "SCAN01.PDF", status: "pending" },
      { id: "9-1", path: "/in/a.Pdf", filename: "a.Pdf", status: "pending" },
    ]);
  });

  it("an entry without a name is shown as unknown.pdf", () => {
    expect(entriesFromFolder("/in", [file("")], ["1-0"])[0]).toMatchObject({ path: "/in/", filename: "unknown.pdf" });
  });
});

describe("queue ids", () => {
  it("are the time and the position in the batch, and never repeat in one millisecond", () => {
    let clock = 1000;
    const nextIds = makeQueueIdSource(() => clock);
    expect(nextIds(2)).toEqual(["1000-0", "1000-1"]);
    expect(nextIds(1)).toEqual(["1001-0"]);
    clock = 1001;
    expect(nextIds(1)).toEqual(["1002-0"]);
    clock = 5000;
    expect(nextIds(1)).toEqual(["5000-0"]);
  });

  it("the same path twice makes two entries", () => {
    const entries = entriesFromPaths(["/r/a.pdf", "/r/a.pdf"], ["7-0", "7-1"]);
    expect(entries.map((entry) => [entry.id, entry.filename, entry.status])).toEqual([
      ["7-0", "a.pdf", "pending"],
      ["7-1", "a.pdf", "pending"],
    ]);
  });
});

describe("process_pdf outcomes", () => {
  const stored = { success: true, message: "Successfully processed: John Smith (E1)", record_id: 4, is_duplicate: false };
  const duplicate = { success: false, message: "Duplicate record: Smith (E1) on 2024-03-05 at 10:00", record_id: null, is_duplicate: true };
  const refused = { success: false, message: "PDF validation failed: not a report", record_id: null, is_duplicate: false };

  it.each([
    ["stored", outcomeOfAnswer("a.pdf", stored), "imported", "completed", stored.message, `Success: ${stored.message}`],
    ["duplicate", outcomeOfAnswer("a.pdf", duplicate), "duplicate", "completed", "Duplicate", "Duplicate: a.pdf - already in database"],
    ["neither", outcomeOfAnswer("a.pdf", refused), "failed", "error", refused.message, `Failed: ${refused.message}`],
    [
      "failed call",
      outcomeOfFailure("a.pdf", "PDF extraction failed: broken"),
      "failed",
      "error",
      "PDF extraction failed: broken",
      "Error: a.pdf - PDF extraction failed: broken",
    ],
  ])("%s", (_case, outcome, kind, status, message, logText) => {
    expect(outcome).toEqual({ kind, status, message, logText });
  });

  it.each([
    [1, 3, 33],
    [2, 3, 67],
    [3, 3, 100],
    [1, 8, 13],
    [0, 4, 0],
    [0, 0, 0],
  ])("progress after %d of %d is %d", (done, total, percent) => {
    expect(progressOf(done, total)).toBe(percent);
  });

  it("the last line counts each kind", () => {
    expect(completionText({ imported: 2, duplicates: 1, failed: 0 })).toBe(
      "Processing complete! 2 imported, 1 duplicates, 0 failed.",
    );
  });
});

describe("log lines and drops", () => {
  it("a line is the bracketed local time, a blank and the text", () => {
    const at = new Date(2026, 0, 2, 13, 4, 5);
    expect(logLine("Queue cleared.", at)).toBe(`[${at.toLocaleTimeString()}] Queue cleared.`);
    expect(logLine("x", at)).toMatch(/^\[[^\]]+\] x$/);
  });

  it.each([
    [["a.pdf", "B.PDF", "photo.jpg"], "2 PDF file(s) detected - use Browse Files for full path support"],
    [["one.pdf"], "1 PDF file(s) detected - use Browse Files for full path support"],
    [["photo.jpg"], "No PDF files found in dropped items"],
    [[], "No PDF files found in dropped items"],
  ])("dropping %j logs %j", (names, text) => {
    expect(droppedPdfText(names)).toBe(text);
  });
});

describe("stand-ins for failed CSV calls", () => {
  it("a failed preview shows the error text with an unknown format and no rows", () => {
    expect(substitutePreview("File not found: /x.csv")).toEqual({
      success: false,
      message: "File not found: /x.csv",
      format: "Unknown",
      total_rows: 0,
      preview_records: [],
      headers: [],
    });
  });

  it("a failed import counts one error whose detail is the text", () => {
    expect(substituteImportResult("Database error: closed")).toEqual({
      success: false,
      message: "Database error: closed",
      total_rows: 0,
      imported: 0,
      duplicates: 0,
      errors: 1,
      error_details: ["Database error: closed"],
    });
  });
});

describe("queue count", () => {
  it.each([
    [0, "0 files"],
    [1, "1 file"],
    [2, "2 files"],
    [11, "11 files"],
  ])("%i entries read %j", (count, text) => {
    expect(fileCountText(count)).toBe(text);
  });
});

describe("what a preview offers", () => {
  const preview = (success: boolean, format: string, message = "Found 2 records in PortaCount format") => ({
    success, message, format, total_rows: 2, preview_records: [], headers: [],
  });
  it.each([
    ["a PortaCount export may be imported", preview(true, "PortaCount"), null],
    ["the program's own export may be imported", preview(true, "Sealbook export"), null],
    ["unknown columns are refused before the import", preview(true, "Unknown CSV Format", "Found 2 records in Unknown CSV Format format"),
      "Unknown CSV format: no records were imported"],
    ["a failed preview shows its own text", preview(false, "Unknown", "File not found: /x.csv"), "File not found: /x.csv"],
  ])("%s", (_label, shown, refusal) => {
    expect(previewRefusal(shown)).toBe(refusal);
  });
});
