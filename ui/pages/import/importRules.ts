// The Import page's rules that need no React: queue entries, folder entries,
// run outcomes, progress, log lines and the stand-ins for failed CSV calls.

import type { CsvImportResult, CsvPreview, PdfImportResult } from "../../client/api";
import type { DirEntry } from "../../client/shell";

export type QueueStatus = "pending" | "processing" | "completed" | "error";

export interface QueueEntry {
  id: string;
  path: string;
  filename: string;
  status: QueueStatus;
  message?: string;
}

export const INITIAL_LOG_LINES: readonly string[] = [
  "Ready to import PDF files...",
  "Drop files above or use the browse buttons.",
];

export function partAfterLastSeparator(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

// A queued file's name: the part after the last separator, else the whole path.
export function nameFromPath(path: string): string {
  const name = partAfterLastSeparator(path);
  return name === "" ? path : name;
}

// "\" joins only Windows-looking folders: on Linux "\" is a legal name character,
// so a path that starts with "/" is always joined with "/". Nothing else is
// normalised (a trailing separator gets a second one).
export function joinFolderPath(folder: string, name: string): string {
  const separator = folder.includes("\\") && !folder.startsWith("/") ? "\\" : "/";
  return `${folder}${separator}${name}`;
}

export function isPdfName(name: string): boolean {
  return name.toLowerCase().endsWith(".pdf");
}

// Ids are "<ms>-<position>": a batch added in the same millisecond as the last
// one takes the next millisecond, so ids never repeat within a page's life.
export function makeQueueIdSource(now: () => number = Date.now) {
  let lastStamp = -Infinity;
  return (count: number): string[] => {
    const stamp = Math.max(now(), lastStamp + 1);
    lastStamp = stamp;
    return Array.from({ length: count }, (_, position) => `${stamp}-${position}`);
  };
}

export function entriesFromPaths(paths: readonly string[], ids: readonly string[]): QueueEntry[] {
  return paths.map((path, index) => ({ id: ids[index], path, filename: nameFromPath(path), status: "pending" }));
}

// The direct PDF files of a listed folder, in listing order; sub-folders are not entered.
export function pdfFilesOfFolder(entries: readonly DirEntry[]): DirEntry[] {
  return entries.filter((entry) => entry.isFile && isPdfName(entry.name));
}

export function entriesFromFolder(folder: string, files: readonly DirEntry[], ids: readonly string[]): QueueEntry[] {
  return files.map((file, index) => ({
    id: ids[index],
    path: joinFolderPath(folder, file.name),
    filename: file.name === "" ? "unknown.pdf" : file.name,
    status: "pending",
  }));
}

// A dialog answer as a list: one path becomes a list of one; a cancel, none.
export function chosenPaths(answer: string | string[] | null | undefined): string[] | null {
  if (answer === null || answer === undefined) return null;
  return Array.isArray(answer) ? answer : [answer];
}

export type OutcomeKind = "imported" | "duplicate" | "failed";

export interface FileOutcome {
  kind: OutcomeKind;
  status: "completed" | "error";
  message: string;
  logText: string;
}

// What one process_pdf answer (or its failure text) does to its entry and the log.
export function outcomeOfAnswer(filename: string, answer: PdfImportResult): FileOutcome {
  if (answer.success) {
    return { kind: "imported", status: "completed", message: answer.message, logText: `Success: ${answer.message}` };
  }
  if (answer.is_duplicate) {
    return {
      kind: "duplicate",
      status: "completed",
      message: "Duplicate",
      logText: `Duplicate: ${filename} - already in database`,
    };
  }
  return { kind: "failed", status: "error", message: answer.message, logText: `Failed: ${answer.message}` };
}

export function outcomeOfFailure(filename: string, errorText: string): FileOutcome {
  return { kind: "failed", status: "error", message: errorText, logText: `Error: ${filename} - ${errorText}` };
}

export function progressOf(processed: number, total: number): number {
  return total === 0 ? 0 : Math.round((processed / total) * 100);
}

export interface RunCounts {
  imported: number;
  duplicates: number;
  failed: number;
}

export function completionText(counts: RunCounts): string {
  return `Processing complete! ${counts.imported} imported, ${counts.duplicates} duplicates, ${counts.failed} failed.`;
}

// "[<local time>] text", the time as the web view formats it for the user's locale.
export function logLine(text: string, at: Date = new Date()): string {
  return `[${at.toLocaleTimeString()}] ${text}`;
}

export function droppedPdfText(names: readonly string[]): string {
  const count = names.filter(isPdfName).length;
  return count === 0
    ? "No PDF files found in dropped items"
    : `${count} PDF file(s) detected - use Browse Files for full path support`;
}

// The queue's count: "1 file", "0 files", "2 files".
export function fileCountText(count: number): string {
  return `${count} ${count === 1 ? "file" : "files"}`;
}

// The format name preview_csv gives a file whose columns it does not know.
export const UNKNOWN_CSV_FORMAT = "Unknown CSV Format";
export const UNKNOWN_CSV_TEXT = "Unknown CSV format: no records were imported";

// Why the preview offers no import, or null when it may be imported: a failed
// preview says so itself; a file of unknown columns would only be refused.
export function previewRefusal(preview: CsvPreview): string | null {
  if (!preview.success) return preview.message;
  if (preview.format === UNKNOWN_CSV_FORMAT) return UNKNOWN_CSV_TEXT;
  return null;
}

// What the page shows when preview_csv itself fails.
export function substitutePreview(errorText: string): CsvPreview {
  return { success: false, message: errorText, format: "Unknown", total_rows: 0, preview_records: [], headers: [] };
}

// What the page shows when import_csv itself fails.
export function substituteImportResult(errorText: string): CsvImportResult {
  return {
    success: false,
    message: errorText,
    total_rows: 0,
    imported: 0,
    duplicates: 0,
    errors: 1,
    error_details: [errorText],
  };
}

