// The record list: a heading row and the rows of the visible records. Only the rows in view
// and a margin are in the page (rowWindow.ts), each at its place in a box as high as the
// whole list, so a list of thousands paints as fast as a short one and a wheel step renders a
// few rows. Rows are memoised: a tick re-renders only the rows whose props changed. Which
// columns show is the page's width's to say (listLayout.ts).

import { memo, useMemo, type CSSProperties, type ReactNode } from "react";
import { ChevronDown, ChevronUp } from "lucide-react";
import type { RecordView } from "../../client/api";
import { Badge, Checkbox, ScrollArea, mergeClasses } from "../../kit";
import { rowHighlight, type SortField, type SortState } from "./databaseRules";
import { gridTemplate, type ColumnKey } from "./listLayout";
import { LIST_FOCUS_CLASS, useRowWindow } from "./rowWindow";

const ROW_HEIGHT_PX = 53;

const GRID = "grid items-center gap-2 px-4";
// The tick box is centred in its cell, not set on a line of text, so its state cannot move it.
const BOX_CELL = "flex items-center";
const MUTED_CELL = "truncate text-sm text-muted-foreground";

interface Column {
  label: string;
  field: SortField | null;
  cell: (record: RecordView) => ReactNode;
}

const COLUMNS: Readonly<Record<ColumnKey, Column>> = {
  company: { label: "Company", field: "company", cell: (record) => <div className={MUTED_CELL}>{record.company}</div> },
  location: { label: "Location", field: "location", cell: (record) => <div className={MUTED_CELL}>{record.location}</div> },
  testDate: { label: "Date", field: "testDate", cell: (record) => <div className={MUTED_CELL}>{record.testDate}</div> },
  status: {
    label: "Status",
    field: null,
    cell: (record) => (
      <div>
        <Badge variant={record.overallPass ? "success" : "destructive"}>{record.overallPass ? "Pass" : "Fail"}</Badge>
      </div>
    ),
  },
};

interface RowProps {
  record: RecordView;
  index: number;
  top: number;
  columns: readonly ColumnKey[];
  gridStyle: CSSProperties;
  isTicked: boolean;
  highlight: "viewed" | "ticked" | "none";
  onTick: (dbId: number, ticked: boolean) => void;
  onOpen: (record: RecordView) => void;
}

const RecordRow = memo(function RecordRow(props: RowProps) {
  const { record, index, top, columns, gridStyle, isTicked, highlight, onTick, onOpen } = props;
  const hasId = typeof record.dbId === "number";
  const name = `${record.lastName}, ${record.firstName}`;
  return (
    <div
      role="row"
      aria-rowindex={index + 2}
      data-index={index}
      data-db-id={record.dbId}
      data-highlight={highlight}
      onClick={() => onOpen(record)}
      style={{ ...gridStyle, transform: `translateY(${top}px)`, contain: "strict" }}
      className={mergeClasses(
        GRID,
        "absolute inset-x-0 top-0 h-[53px] cursor-pointer border-b py-2",
        highlight === "viewed" && "bg-primary/10",
        highlight === "ticked" && "bg-primary/5",
        highlight === "none" && "hover:bg-muted/50",
      )}
    >
      <div className={BOX_CELL} onClick={(event) => event.stopPropagation()}>
        <Checkbox
          aria-label={`Select ${name}`}
          checked={isTicked}
          disabled={!hasId}
          onCheckedChange={(ticked) => hasId && onTick(record.dbId, ticked)}
        />
      </div>
      {/* A name cut short by the ellipsis reads whole under the pointer. */}
      <div className="min-w-0" title={name}>
        <p className="truncate text-sm font-medium text-foreground">{name}</p>
        <p className="truncate text-xs text-muted-foreground">{record.id}</p>
      </div>
      {columns.map((column) => (
        <ColumnCell key={column} column={column} record={record} />
      ))}
    </div>
  );
});

function ColumnCell({ column, record }: { column: ColumnKey; record: RecordView }) {
  return COLUMNS[column].cell(record);
}

interface HeadingProps {
  label: string;
  field: SortField | null;
  sort: SortState;
  onSort: (field: SortField) => void;
}

function Heading({ label, field, sort, onSort }: HeadingProps) {
  if (field === null) return <div className="min-w-0 truncate">{label}</div>;
  return (
    <button
      type="button"
      role="columnheader"
      onClick={() => onSort(field)}
      className="flex min-w-0 items-center gap-1 text-left hover:text-foreground"
    >
      <span className="truncate">{label}</span>
      {sort.field === field &&
        (sort.direction === "asc" ? (
          <ChevronUp aria-label="ascending" className="h-3 w-3 shrink-0" />
        ) : (
          <ChevronDown aria-label="descending" className="h-3 w-3 shrink-0" />
        ))}
    </button>
  );
}

export interface RecordListProps {
  records: readonly RecordView[];
  selectedSet: ReadonlySet<number>;
  viewedDbId: number | null;
  allSelected: boolean;
  sort: SortState;
  // The columns after the name, left to right.
  columns: readonly ColumnKey[];
  onSort: (field: SortField) => void;
  onSelectAll: (ticked: boolean) => void;
  onTick: (dbId: number, ticked: boolean) => void;
  onOpen: (record: RecordView) => void;
}

export function RecordList(props: RecordListProps) {
  const { records, selectedSet, viewedDbId, sort, columns } = props;
  const { virtualizer, onFocus, onBlur, scrollProps } = useRowWindow(records.length, ROW_HEIGHT_PX);
  const selectedCount = selectedSet.size;
  const template = gridTemplate(columns);
  // One object while the columns stay, so that memoised rows are skipped.
  const gridStyle = useMemo<CSSProperties>(() => ({ gridTemplateColumns: template }), [template]);
  return (
    <div
      role="table"
      aria-rowcount={records.length + 1}
      className="flex min-h-0 min-w-0 flex-1 flex-col overflow-hidden"
      data-columns={columns.join(" ")}
    >
      <div
        role="row"
        style={gridStyle}
        className={mergeClasses(GRID, "bg-muted/50 py-2 text-xs font-medium text-muted-foreground")}
      >
        <div className={BOX_CELL}>
          <Checkbox aria-label="Select all" checked={props.allSelected} onCheckedChange={props.onSelectAll} />
        </div>
        <Heading label="Name" field="lastName" sort={sort} onSort={props.onSort} />
        {columns.map((column) => (
          <Heading key={column} label={COLUMNS[column].label} field={COLUMNS[column].field} sort={sort} onSort={props.onSort} />
        ))}
      </div>
      <ScrollArea {...scrollProps} className={`flex-1 ${LIST_FOCUS_CLASS}`} data-testid="record-rows">
        <div
          role="rowgroup"
          className="relative"
          style={{ height: `${virtualizer.getTotalSize()}px` }}
          onFocus={onFocus}
          onBlur={onBlur}
        >
          {virtualizer.getVirtualItems().map(({ index, start }) => {
            const record = records[index];
            const isTicked = selectedSet.has(record.dbId);
            return (
              <RecordRow
                key={record.dbId ?? `row-${index}`}
                record={record}
                index={index}
                top={start}
                columns={columns}
                gridStyle={gridStyle}
                isTicked={isTicked}
                highlight={rowHighlight(record.dbId === viewedDbId, isTicked, selectedCount)}
                onTick={props.onTick}
                onOpen={props.onOpen}
              />
            );
          })}
        </div>
      </ScrollArea>
    </div>
  );
}
