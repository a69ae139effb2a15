// The record list: a heading row and one row per visible record. There is no
// virtual list, so rows are memoised (a keystroke re-renders only rows whose
// props changed) and skip style, layout and paint while off screen: rows sit in
// blocks of ROWS_PER_BLOCK with content-visibility: auto, one visibility
// observer per block instead of one per row.

import { memo } from "react";
import { ChevronDown, ChevronUp } from "lucide-react";
import type { RecordView } from "../../client/api";
import { Badge, Checkbox, ScrollArea, mergeClasses } from "../../kit";
import { rowHighlight, type SortField, type SortState } from "./databaseRules";

const ROWS_PER_BLOCK = 50;
const ROW_HEIGHT_PX = 53;

const GRID = "grid grid-cols-[2rem_minmax(0,1fr)_120px_120px_100px_80px] items-center gap-2 px-4";

const HEADINGS: readonly { field: SortField | null; label: string }[] = [
  { field: "lastName", label: "Name" },
  { field: "company", label: "Company" },
  { field: "location", label: "Location" },
  { field: "testDate", label: "Date" },
  { field: null, label: "Status" },
];

interface RowProps {
  record: RecordView;
  isTicked: boolean;
  highlight: "viewed" | "ticked" | "none";
  onTick: (dbId: number, ticked: boolean) => void;
  onOpen: (record: RecordView) => void;
}

const RecordRow = memo(function RecordRow({ record, isTicked, highlight, onTick, onOpen }: RowProps) {
  const hasId = typeof record.dbId === "number";
  return (
    <div
      role="row"
      data-db-id={record.dbId}
      data-highlight={highlight}
      onClick={() => onOpen(record)}
      className={mergeClasses(
        GRID,
        "h-[53px] cursor-pointer border-b py-2",
        highlight === "viewed" && "bg-primary/10",
        highlight === "ticked" && "bg-primary/5",
        highlight === "none" && "hover:bg-muted/50",
      )}
    >
      <div onClick={(event) => event.stopPropagation()}>
        <Checkbox
          aria-label={`Select ${record.lastName}, ${record.firstName}`}
          checked={isTicked}
          disabled={!hasId}
          onCheckedChange={(ticked) => hasId && onTick(record.dbId, ticked)}
        />
      </div>
      <div className="min-w-0">
        <p className="truncate text-sm font-medium text-foreground">
          {record.lastName}, {record.firstName}
        </p>
        <p className="truncate text-xs text-muted-foreground">{record.id}</p>
      </div>
      <div className="truncate text-sm text-muted-foreground">{record.company}</div>
      <div className="truncate text-sm text-muted-foreground">{record.location}</div>
      <div className="truncate text-sm text-muted-foreground">{record.testDate}</div>
      <div>
        <Badge variant={record.overallPass ? "success" : "destructive"}>{record.overallPass ? "Pass" : "Fail"}</Badge>
      </div>
    </div>
  );
});

function blocksOf(records: readonly RecordView[]): RecordView[][] {
  const blocks: RecordView[][] = [];
  for (let start = 0; start < records.length; start += ROWS_PER_BLOCK) {
    blocks.push(records.slice(start, start + ROWS_PER_BLOCK));
  }
  return blocks;
}

export interface RecordListProps {
  records: readonly RecordView[];
  selectedSet: ReadonlySet<number>;
  viewedDbId: number | null;
  allSelected: boolean;
  sort: SortState;
  onSort: (field: SortField) => void;
  onSelectAll: (ticked: boolean) => void;
  onTick: (dbId: number, ticked: boolean) => void;
  onOpen: (record: RecordView) => void;
}

export function RecordList(props: RecordListProps) {
  const { records, selectedSet, viewedDbId, sort } = props;
  const selectedCount = selectedSet.size;
  return (
    <div role="table" className="flex min-h-0 min-w-0 flex-1 flex-col">
      <div role="row" className={mergeClasses(GRID, "bg-muted/50 py-2 text-xs font-medium text-muted-foreground")}>
        <div>
          <Checkbox aria-label="Select all" checked={props.allSelected} onCheckedChange={props.onSelectAll} />
        </div>
        {HEADINGS.map(({ field, label }) =>
          field === null ? (
            <div key={label}>{label}</div>
          ) : (
            <button
              key={label}
              type="button"
              role="columnheader"
              onClick={() => props.onSort(field)}
              className="flex items-center gap-1 text-left hover:text-foreground"
            >
              {label}
              {sort.field === field &&
                (sort.direction === "asc" ? (
                  <ChevronUp aria-label="ascending" className="h-3 w-3" />
                ) : (
                  <ChevronDown aria-label="descending" className="h-3 w-3" />
                ))}
            </button>
          ),
        )}
      </div>
      <ScrollArea className="flex-1" data-testid="record-rows">
        {blocksOf(records).map((block, index) => (
          <div
            key={index}
            role="rowgroup"
            style={{ contentVisibility: "auto", containIntrinsicSize: `auto ${block.length * ROW_HEIGHT_PX}px` }}
          >
            {block.map((record) => {
              const isTicked = selectedSet.has(record.dbId);
              return (
                <RecordRow
                  key={record.dbId}
                  record={record}
                  isTicked={isTicked}
                  highlight={rowHighlight(record.dbId === viewedDbId, isTicked, selectedCount)}
                  onTick={props.onTick}
                  onOpen={props.onOpen}
                />
              );
            })}
          </div>
        ))}
      </ScrollArea>
    </div>
  );
}
