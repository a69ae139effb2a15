// The Database page: loads the newest records and the store's totals once, then
// searches, filters and sorts in the page. Actions on records report in the
// web view's message box and ask first through the shell's yes/no question.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  Building2,
  CircleCheck,
  CircleX,
  FileText,
  Search,
  Shield,
  Users,
  X,
} from "lucide-react";
import { api, mapRecord, mapStatistics, type RecordView, type StatisticsView } from "../../client/api";
import { ask, openDialog, saveDialog } from "../../client/shell";
import { Button, DateField, Input, Spinner, useClientSize } from "../../kit";
import { useDebounce } from "../../kit/useDebounce";
import { failureText } from "../../services/failureText";
import {
  BATCH_EXPORT_NAMES,
  EXPORT_FILTERS,
  EXPORT_MANY_DONE,
  EXPORT_ONE_DONE,
  INITIAL_FILTERS,
  INITIAL_SORT,
  NO_PARTIAL_BOUNDS,
  RECORD_GONE,
  allVisibleSelected,
  buildSearchIndex,
  clearOffered,
  companyOptions,
  defaultExportName,
  exportFailureContext,
  filterRecords,
  keepListedIds,
  nextSort,
  panelKind,
  recordsFoundText,
  rowClick,
  selectAllVisible,
  selectedRecordsOf,
  showDeleteFrom,
  sortRecords,
  toggleSelected,
  truncationText,
  type ExportFormat,
  type Filters,
  type PartialBounds,
  type SortField,
  type SortState,
} from "./databaseRules";
import { listLayout, type ColumnKey } from "./listLayout";
import { RecordList } from "./RecordList";
import { MultiSelectionPanel, PanelPrompt, RecordDetailPanel, type PanelActions } from "./RecordPanels";

const textOf = (failure: unknown) => failureText(failure, String);

function Chip({ icon, label, value }: { icon: ReactNode; label: string; value: string }) {
  return (
    <div className="flex items-center gap-1.5 rounded-md bg-muted px-2.5 py-1 text-xs [&_svg]:h-3.5 [&_svg]:w-3.5">
      {icon}
      <span className="text-muted-foreground">{label}:</span>
      <span className="font-medium text-foreground">{value}</span>
    </div>
  );
}

function StatChips({ stats }: { stats: StatisticsView }) {
  return (
    <div className="flex min-w-0 flex-wrap justify-end gap-2" data-testid="stat-chips">
      <Chip icon={<FileText />} label="Total" value={stats.totalRecords.toLocaleString()} />
      <Chip icon={<Users />} label="Pass Rate" value={`${stats.passRate}%`} />
      <Chip icon={<CircleCheck />} label="Passed" value={stats.passedTests.toLocaleString()} />
      <Chip icon={<CircleX />} label="Failed" value={stats.failedTests.toLocaleString()} />
      <Chip icon={<Building2 />} label="Companies" value={String(stats.uniqueCompanies)} />
      <Chip icon={<Shield />} label="Respirators" value={String(stats.uniqueRespirators)} />
    </div>
  );
}

const SELECT_CLASS =
  "h-9 rounded-md border border-input bg-background px-2 text-sm text-foreground shadow-sm focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring";

const DATE_BOUNDS = [
  ["From:", "dateFrom"],
  ["To:", "dateTo"],
] as const;

// The list and the right-hand panel, sharing the width they are given (listLayout.ts).
function SplitView({ list, panel }: { list: (columns: readonly ColumnKey[]) => ReactNode; panel: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const width = useClientSize(ref)?.width ?? 0;
  const layout = useMemo(() => listLayout(width), [width]);
  return (
    <div ref={ref} className="flex min-h-0 flex-1" data-laid-out-width={width}>
      {list(layout.columns)}
      <aside className="shrink-0 border-l" style={{ width: layout.panelWidth }} data-testid="right-panel">
        {panel}
      </aside>
    </div>
  );
}

function markOnce(name: string) {
  if (typeof performance !== "undefined" && typeof performance.mark === "function") performance.mark(name);
}

export function DatabasePage() {
  const [loadedRecords, setLoadedRecords] = useState<RecordView[]>([]);
  const [stats, setStats] = useState<StatisticsView | null>(null);
  const [loading, setLoading] = useState(true);
  const [viewedRecord, setViewedRecord] = useState<RecordView | null>(null);
  const [selectedIds, setSelectedIds] = useState<number[]>([]);
  const [sort, setSort] = useState<SortState>(INITIAL_SORT);
  const [deleting, setDeleting] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [showDelete, setShowDelete] = useState(false);
  const [filters, setFilters] = useState<Filters>(INITIAL_FILTERS);
  // Counts the uses of "Clear": the date fields start afresh, as a part typed into one is not
  // in its value and would stay.
  const [clears, setClears] = useState(0);
  const [partialBounds, setPartialBounds] = useState<PartialBounds>(NO_PARTIAL_BOUNDS);
  const debouncedSearch = useDebounce(filters.search, 300);

  // Resolves with the newly loaded records, or null when the load failed.
  const reload = useCallback(async (): Promise<RecordView[] | null> => {
    setLoading(true);
    try {
      const [records, statistics] = await Promise.all([api.getAllRecords(), api.getStatistics()]);
      markOnce("database:answer");
      const views = records.map(mapRecord);
      markOnce("database:mapped");
      setLoadedRecords(views);
      setStats(mapStatistics(statistics));
      return views;
    } catch (failure) {
      console.error("Failed to fetch data:", failure);
      return null;
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void reload();
    api
      .getSetting("showDeleteButton")
      .then((value) => {
        if (value !== null) setShowDelete(showDeleteFrom(value));
      })
      .catch((failure) => console.error("Failed to load showDeleteButton setting:", failure));
  }, [reload]);

  const searchIndex = useMemo(() => buildSearchIndex(loadedRecords), [loadedRecords]);
  const companies = useMemo(() => companyOptions(loadedRecords), [loadedRecords]);
  const { dateFrom, dateTo, status, company } = filters;
  const visibleRecords = useMemo(
    () =>
      sortRecords(
        filterRecords(loadedRecords, { search: debouncedSearch, dateFrom, dateTo, status, company }, searchIndex),
        sort,
      ),
    [loadedRecords, debouncedSearch, dateFrom, dateTo, status, company, sort, searchIndex],
  );
  const selectedSet = useMemo(() => new Set(selectedIds), [selectedIds]);
  const selectedRecords = useMemo(() => selectedRecordsOf(loadedRecords, selectedIds), [loadedRecords, selectedIds]);
  const allSelected = useMemo(() => allVisibleSelected(visibleRecords, selectedIds), [visibleRecords, selectedIds]);

  useEffect(() => {
    if (loading || loadedRecords.length === 0) return;
    // After React commits, the next frame is the one that paints the first rows.
    const frame = requestAnimationFrame(() => setTimeout(() => markOnce("database:painted"), 0));
    return () => cancelAnimationFrame(frame);
  }, [loading, loadedRecords, visibleRecords]);

  // Row callbacks stay the same across renders so that memoised rows are skipped.
  const selectedRef = useRef(selectedIds);
  selectedRef.current = selectedIds;
  const onTick = useCallback(
    (dbId: number, ticked: boolean) => setSelectedIds((ids) => toggleSelected(ids, dbId, ticked)),
    [],
  );
  const onOpen = useCallback((record: RecordView) => {
    const next = rowClick(selectedRef.current, record);
    if (!next) return;
    setViewedRecord(next.viewedRecord);
    setSelectedIds(next.selectedIds);
  }, []);
  const onSort = useCallback((field: SortField) => setSort((current) => nextSort(current, field)), []);
  const onSelectAll = (ticked: boolean) => setSelectedIds(selectAllVisible(visibleRecords, ticked));
  const setFilter = <K extends keyof Filters>(key: K, value: Filters[K]) =>
    setFilters((current) => ({ ...current, [key]: value }));
  const notePartialBound = (key: keyof PartialBounds, partial: boolean) =>
    setPartialBounds((current) => (current[key] === partial ? current : { ...current, [key]: partial }));

  const exportViewed = async (format: ExportFormat) => {
    const record = viewedRecord;
    if (!record || typeof record.dbId !== "number") return;
    setExporting(true);
    try {
      const path = await saveDialog({ filters: [EXPORT_FILTERS[format]], defaultPath: defaultExportName(record, format) });
      if (path === null || path === undefined) return;
      if (format === "pdf") {
        await api.exportRecordPdf(record.dbId, path);
      } else {
        const exportOne = format === "csv" ? api.exportRecordsCsv : api.exportRecordsXlsx;
        if ((await exportOne([record.dbId], path, true)) === 0) throw new Error(RECORD_GONE);
      }
      window.alert(EXPORT_ONE_DONE[format]);
    } catch (failure) {
      const context = exportFailureContext(format, false);
      console.error(context, failure);
      window.alert(`${context} ${textOf(failure)}`);
    } finally {
      setExporting(false);
    }
  };

  const exportSelected = async (format: ExportFormat) => {
    const ids = [...selectedIds];
    if (ids.length === 0) return;
    setExporting(true);
    try {
      let count: number;
      if (format === "pdf") {
        const answer = await openDialog({ directory: true, title: "Select folder for PDF exports" });
        const folder = Array.isArray(answer) ? (answer[0] ?? null) : answer;
        if (folder === null || folder === undefined) return;
        count = await api.exportRecordsPdfBatch(ids, folder);
      } else {
        const path = await saveDialog({ filters: [EXPORT_FILTERS[format]], defaultPath: BATCH_EXPORT_NAMES[format] });
        if (path === null || path === undefined) return;
        count = format === "csv" ? await api.exportRecordsCsv(ids, path) : await api.exportRecordsXlsx(ids, path);
      }
      window.alert(`${count}${EXPORT_MANY_DONE[format]}`);
    } catch (failure) {
      const context = exportFailureContext(format, true);
      console.error(context, failure);
      window.alert(`${context} ${textOf(failure)}`);
    } finally {
      setExporting(false);
    }
  };

  const deleteViewed = async () => {
    const record = viewedRecord;
    if (!record || typeof record.dbId !== "number") return;
    try {
      if (!(await ask("Are you sure you want to delete this record?", "Confirm Delete", "warning"))) return;
      setDeleting(true);
      await api.deleteRecord(record.dbId);
    } catch (failure) {
      console.error("Failed to delete record:", failure);
      window.alert("Failed to delete record");
      setDeleting(false);
      return;
    }
    await reload();
    setViewedRecord(null);
    // The gone record must not stay ticked: the count and a batch delete would carry it.
    setSelectedIds((ids) => ids.filter((id) => id !== record.dbId));
    setDeleting(false);
  };

  const deleteSelected = async () => {
    const ids = [...selectedIds];
    if (ids.length === 0) return;
    let sent = false;
    try {
      if (!(await ask(`Are you sure you want to delete ${ids.length} record(s)?`, "Confirm Delete", "warning"))) return;
      setDeleting(true);
      sent = true;
      await api.deleteRecords(ids);
    } catch (failure) {
      console.error("Failed to delete records:", failure);
      window.alert("Failed to delete records");
      // The ids before the failing one are already gone: reload and drop them.
      if (sent) {
        const listed = await reload();
        if (listed) setSelectedIds((current) => keepListedIds(current, listed));
      }
      setDeleting(false);
      return;
    }
    await reload();
    setSelectedIds([]);
    setViewedRecord(null);
    setDeleting(false);
  };

  const kind = panelKind(selectedIds.length, viewedRecord);
  const isMulti = kind === "multi";
  const actions: PanelActions = {
    exporting,
    deleting,
    showDelete,
    onExport: (format) => void (isMulti ? exportSelected(format) : exportViewed(format)),
    onDelete: () => void (isMulti ? deleteSelected() : deleteViewed()),
  };

  if (loading) {
    return (
      <div className="flex h-full items-center justify-center" data-testid="database-loading">
        <Spinner className="h-8 w-8 text-muted-foreground" label="loading" />
      </div>
    );
  }

  const truncation = truncationText(loadedRecords.length, stats?.totalRecords);

  return (
    <div className="flex h-full flex-col">
      <div className="space-y-4 border-b p-6 pb-4">
        {/* The chips share the title's line, not the count's: the count grows as boxes are
            ticked, and beside it the chips would wrap and move the list under the pointer. */}
        <div>
          <div className="flex items-start justify-between gap-4">
            <h1 className="shrink-0 text-2xl font-bold text-foreground">Database</h1>
            {stats && <StatChips stats={stats} />}
          </div>
          <p className="text-sm text-muted-foreground" data-testid="records-found">
            {recordsFoundText(visibleRecords.length, selectedIds.length)}
          </p>
          {truncation && (
            <p className="text-xs text-muted-foreground" data-testid="truncation-note">
              {truncation}
            </p>
          )}
        </div>
        <div className="flex flex-wrap items-center gap-3">
          <div className="relative min-w-40 max-w-sm flex-1">
            <Search className="pointer-events-none absolute left-2.5 top-1/2 h-4 w-4 -translate-y-1/2 text-muted-foreground" />
            <Input
              className="pl-8"
              placeholder="Search all fields..."
              value={filters.search}
              onChange={(event) => setFilter("search", event.target.value)}
            />
          </div>
          {DATE_BOUNDS.map(([label, bound]) => (
            <div key={bound} className="flex items-center gap-2 text-sm text-muted-foreground">
              <label htmlFor={`bound-${bound}`}>{label}</label>
              <DateField
                key={clears}
                id={`bound-${bound}`}
                label={label}
                className="w-36"
                value={filters[bound]}
                onChange={(value) => setFilter(bound, value)}
                onPartialEntry={(partial) => notePartialBound(bound, partial)}
              />
            </div>
          ))}
          <select
            aria-label="Status"
            className={SELECT_CLASS}
            value={filters.status}
            onChange={(event) => setFilter("status", event.target.value as Filters["status"])}
          >
            <option value="all">All Status</option>
            <option value="pass">Pass</option>
            <option value="fail">Fail</option>
          </select>
          {/* The last two wrap together, and Clear's place is kept while it is not shown: a
              filter set or cleared never moves the list. */}
          <div className="flex items-center gap-3">
            <select
              aria-label="Company"
              className={`${SELECT_CLASS} max-w-[180px]`}
              value={filters.company}
              onChange={(event) => setFilter("company", event.target.value)}
            >
              <option value="">All Companies</option>
              {companies.map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
            </select>
            <div className="w-20 shrink-0" data-testid="clear-place">
              {clearOffered(filters, partialBounds) && (
                <Button
                  variant="ghost"
                  size="sm"
                  onClick={() => {
                    setFilters(INITIAL_FILTERS);
                    setPartialBounds(NO_PARTIAL_BOUNDS);
                    setClears((count) => count + 1);
                  }}
                >
                  <X />
                  Clear
                </Button>
              )}
            </div>
          </div>
        </div>
      </div>

      {loadedRecords.length === 0 ? (
        <div className="flex flex-1 flex-col items-center justify-center gap-2 text-center text-muted-foreground">
          <FileText className="h-16 w-16 opacity-30" />
          <p className="text-lg font-medium">No records yet</p>
          <p className="text-sm">Import PDFs to add records to the database</p>
        </div>
      ) : (
        <SplitView
          list={(columns) => (
            <RecordList
              records={visibleRecords}
              selectedSet={selectedSet}
              viewedDbId={viewedRecord?.dbId ?? null}
              allSelected={allSelected}
              sort={sort}
              columns={columns}
              onSort={onSort}
              onSelectAll={onSelectAll}
              onTick={onTick}
              onOpen={onOpen}
            />
          )}
          panel={
            kind === "multi" ? (
              <MultiSelectionPanel
                count={selectedIds.length}
                records={selectedRecords}
                onUntick={(dbId) => onTick(dbId, false)}
                actions={actions}
              />
            ) : kind === "detail" && viewedRecord ? (
              <RecordDetailPanel record={viewedRecord} actions={actions} />
            ) : (
              <PanelPrompt />
            )
          }
        />
      )}
    </div>
  );
}
