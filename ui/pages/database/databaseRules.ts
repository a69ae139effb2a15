// The Database page's rules that need no React: filtering, sorting, the company
// list, selection, which right-hand panel shows, and default export names.

import type { RecordView } from "../../client/api";

export type SortField = "testDate" | "lastName" | "company" | "location";
export type SortDirection = "asc" | "desc";
export type StatusFilter = "all" | "pass" | "fail";

export interface Filters {
  search: string;
  dateFrom: string;
  dateTo: string;
  status: StatusFilter;
  company: string;
}

export const INITIAL_FILTERS: Filters = { search: "", dateFrom: "", dateTo: "", status: "all", company: "" };

export interface SortState {
  field: SortField;
  direction: SortDirection;
}

export const INITIAL_SORT: SortState = { field: "testDate", direction: "desc" };

// The text a search looks in: six fields joined by one blank, so a search can
// span neighbours ("john smith" finds John Smith; "smith john" does not).
export function searchText(record: RecordView): string {
  return [record.id, record.firstName, record.lastName, record.company, record.respirator, record.manufacturer]
    .join(" ")
    .toLowerCase();
}

// Search texts are worked out once per loaded list, not once per keystroke.
export type SearchIndex = WeakMap<RecordView, string>;

export function buildSearchIndex(records: readonly RecordView[]): SearchIndex {
  const index: SearchIndex = new WeakMap();
  for (const record of records) index.set(record, searchText(record));
  return index;
}

// The page passes the debounced search text; it is not trimmed (blanks are searched for too).
export function filterRecords(records: readonly RecordView[], filters: Filters, index?: SearchIndex): RecordView[] {
  const needle = filters.search.toLowerCase();
  return records.filter((record) => {
    if (needle !== "") {
      const haystack = index?.get(record) ?? searchText(record);
      if (!haystack.includes(needle)) return false;
    }
    if (filters.dateFrom !== "" && record.testDate < filters.dateFrom) return false;
    if (filters.dateTo !== "" && record.testDate > filters.dateTo) return false;
    if (filters.status === "pass" && !record.overallPass) return false;
    if (filters.status === "fail" && record.overallPass) return false;
    if (filters.company !== "" && record.company !== filters.company) return false;
    return true;
  });
}

export function filtersActive(filters: Filters): boolean {
  return (
    filters.search !== "" ||
    filters.dateFrom !== "" ||
    filters.dateTo !== "" ||
    filters.status !== "all" ||
    filters.company !== ""
  );
}

// The date fields that show a part of a date typed so far: such a part is not in the field's
// value (a date field's value stays empty until every part is typed), so it sets no bound.
export interface PartialBounds {
  dateFrom: boolean;
  dateTo: boolean;
}

export const NO_PARTIAL_BOUNDS: PartialBounds = { dateFrom: false, dateTo: false };

// Clear is offered while the filter bar shows anything set, a part of a date included, so
// that whatever a field shows can be emptied.
export function clearOffered(filters: Filters, partial: PartialBounds): boolean {
  return filtersActive(filters) || partial.dateFrom || partial.dateTo;
}

// Distinct non-empty companies, ordered by plain character codes (not by locale).
export function companyOptions(records: readonly RecordView[]): string[] {
  const names = new Set<string>();
  for (const record of records) if (record.company !== "") names.add(record.company);
  return [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

const collator = new Intl.Collator();

// Stable (Array.prototype.sort is): equal keys keep the loaded order. Test
// dates that do not read as dates (empty, "2024-13-03") follow every readable
// one in both directions, in the loaded order: treating them as equal to every
// date would make the comparison no ordering at all.
export function sortRecords(records: readonly RecordView[], sort: SortState): RecordView[] {
  const sign = sort.direction === "asc" ? 1 : -1;
  if (sort.field === "testDate") {
    const readable: { record: RecordView; time: number }[] = [];
    const unreadable: RecordView[] = [];
    for (const record of records) {
      const time = Date.parse(record.testDate);
      if (Number.isNaN(time)) unreadable.push(record);
      else readable.push({ record, time });
    }
    readable.sort((a, b) => sign * (a.time - b.time));
    return readable.map((entry) => entry.record).concat(unreadable);
  }
  const key = (record: RecordView): string => (record[sort.field] as string | undefined) ?? "";
  return [...records].sort((a, b) => sign * collator.compare(key(a), key(b)));
}

export function nextSort(current: SortState, clicked: SortField): SortState {
  if (current.field === clicked) return { field: clicked, direction: current.direction === "asc" ? "desc" : "asc" };
  return { field: clicked, direction: "desc" };
}

// ---- Selection (ids kept in the order they were added) ----

export function toggleSelected(selected: readonly number[], dbId: number, ticked: boolean): number[] {
  const without = selected.filter((id) => id !== dbId);
  return ticked ? [...without, dbId] : without;
}

export function allVisibleSelected(visible: readonly RecordView[], selected: readonly number[]): boolean {
  if (visible.length === 0) return false;
  const set = new Set(selected);
  return visible.every((record) => set.has(record.dbId));
}

// Ticking the heading box selects exactly the listed records; unticking clears every tick.
export function selectAllVisible(visible: readonly RecordView[], ticked: boolean): number[] {
  return ticked ? visible.map((record) => record.dbId) : [];
}

// A row click views the record and clears the ticks, unless two or more are ticked.
export function rowClick(
  selected: readonly number[],
  record: RecordView,
): { viewedRecord: RecordView; selectedIds: number[] } | null {
  return selected.length > 1 ? null : { viewedRecord: record, selectedIds: [] };
}

export function selectedRecordsOf(loaded: readonly RecordView[], selected: readonly number[]): RecordView[] {
  const set = new Set(selected);
  return loaded.filter((record) => set.has(record.dbId));
}

export type PanelKind = "multi" | "detail" | "prompt";

export function panelKind(selectedCount: number, viewedRecord: RecordView | null): PanelKind {
  if (selectedCount > 1) return "multi";
  return viewedRecord ? "detail" : "prompt";
}

// Drops ids that a reload no longer lists (a batch delete that failed part-way).
export function keepListedIds(selected: readonly number[], loaded: readonly RecordView[]): number[] {
  const listed = new Set(loaded.map((record) => record.dbId));
  return selected.filter((id) => listed.has(id));
}

export type RowHighlight = "viewed" | "ticked" | "none";

export function rowHighlight(isViewed: boolean, isTicked: boolean, selectedCount: number): RowHighlight {
  if (isViewed && selectedCount === 0) return "viewed";
  return isTicked ? "ticked" : "none";
}

// ---- Header texts ----

export function recordsFoundText(visibleCount: number, selectedCount: number): string {
  const selected = selectedCount > 0 ? ` (${selectedCount} selected)` : "";
  return `${visibleCount} records found${selected}`;
}

// Only the newest 10,000 are loaded: say so when the store holds more.
export function truncationText(loadedCount: number, totalRecords: number | undefined): string | null {
  if (totalRecords === undefined || totalRecords <= loadedCount) return null;
  return `Showing the newest ${loadedCount.toLocaleString()} of ${totalRecords.toLocaleString()} records`;
}

// ---- Exports and the delete setting ----

export type ExportFormat = "pdf" | "csv" | "xlsx";

export const EXPORT_FILTERS: Record<ExportFormat, { name: string; extensions: string[] }> = {
  pdf: { name: "PDF", extensions: ["pdf"] },
  csv: { name: "CSV", extensions: ["csv"] },
  xlsx: { name: "Excel", extensions: ["xlsx"] },
};

// The file chooser reads "/" and "\" as folders, so both become "-".
function namePart(text: string): string {
  return text.replace(/[\\/]/g, "-");
}

export function defaultExportName(record: RecordView, format: ExportFormat): string {
  return `${namePart(record.lastName)}_${namePart(record.firstName)}_${namePart(record.testDate)}.${format}`;
}

// No stored setting keeps the buttons hidden; only the text "true" shows them.
export function showDeleteFrom(setting: string | null): boolean {
  return setting === "true";
}

export const EXPORT_ONE_DONE: Record<ExportFormat, string> = {
  pdf: "PDF exported successfully!",
  csv: "Record exported to CSV!",
  xlsx: "Record exported to Excel!",
};

// Why a one-record CSV or Excel export that wrote nothing failed: the record went
// from the store (a sync, another window) after the page loaded it.
export const RECORD_GONE = "the record is no longer in the database";

export const EXPORT_MANY_DONE: Record<ExportFormat, string> = {
  pdf: " PDF(s) exported successfully!",
  csv: " record(s) exported to CSV!",
  xlsx: " record(s) exported to Excel!",
};

// The console context; the message box shows it followed by a blank and the error text.
export function exportFailureContext(format: ExportFormat, isBatch: boolean): string {
  if (format === "pdf") return isBatch ? "Failed to export PDFs:" : "Failed to export PDF:";
  return format === "csv" ? "Failed to export CSV:" : "Failed to export Excel:";
}

export const BATCH_EXPORT_NAMES: Record<"csv" | "xlsx", string> = {
  csv: "fit_test_records.csv",
  xlsx: "fit_test_records.xlsx",
};
