// The record list: a heading row and one row per visible record. There is no
// virtual list, so rows are memoised (a keystroke re-renders only rows whose
// props changed) and skip layout and paint while off screen: rows sit in
// blocks of ROWS_PER_BLOCK with content-visibility: auto, one visibility
// observer per block instead of one per row.
//
// A new list is put in place a few blocks at a time: the web view styles every
// new row before it paints anything, and thousands of rows at once hold the
// page for seconds. The first pass carries more rows than a window shows; each
// later pass, once the one before is painted, adds as many blocks as are in
// place (at most MAX_BLOCKS_PER_PASS), until every row is there. A spacer as
// high as the missing rows keeps the scroll range of the whole list meanwhile.
// A long list before is hidden at once and taken out after the new one is painted.

import { memo, useEffect, useMemo, useState } from "react";
import { ChevronDown, ChevronUp } from "lucide-react";
import type { RecordView } from "../../client/api";
import { Badge, Checkbox, ScrollArea, mergeClasses } from "../../kit";
import { rowHighlight, type SortField, type SortState } from "./databaseRules";

const ROWS_PER_BLOCK = 50;
const ROW_HEIGHT_PX = 53;
const FIRST_BLOCKS = 2;
const MAX_BLOCKS_PER_PASS = 16;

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

// One list as far as it is in place: its blocks and how many of them are mounted, under the
// key of the element that holds them.
interface ListInPlace {
  key: number;
  blocks: readonly RecordView[][];
  count: number;
}

interface Lists {
  current: ListInPlace;
  // The long list before the current one, out of sight until the current one is painted:
  // taking thousands of rows out of the page costs as much as putting them in.
  leaving: ListInPlace | null;
}

function firstPass(key: number, blocks: readonly RecordView[][]): ListInPlace {
  return { key, blocks, count: Math.min(FIRST_BLOCKS, blocks.length) };
}

// After React commits, the next frame paints; `then` runs once that frame is done.
function afterPaint(then: () => void, frames = 1): () => void {
  let frame = 0;
  let timer: number | undefined;
  const wait = (left: number) => {
    frame = requestAnimationFrame(() => (left > 1 ? wait(left - 1) : (timer = window.setTimeout(then, 0))));
  };
  wait(frames);
  return () => {
    cancelAnimationFrame(frame);
    window.clearTimeout(timer);
  };
}

// The lists in place for `blocks`; `onFilled` once every block of it is painted.
function useListsInPlace(blocks: readonly RecordView[][], onFilled?: () => void): Lists {
  const [lists, setLists] = useState<Lists>(() => ({ current: firstPass(0, blocks), leaving: null }));
  let shown = lists;
  if (lists.current.blocks !== blocks) {
    const before = lists.current;
    // A short list goes at once, as it came.
    shown = { current: firstPass(before.key + 1, blocks), leaving: before.count > FIRST_BLOCKS ? before : null };
    setLists(shown);
  }
  const { current, leaving } = shown;
  useEffect(() => {
    const still = (held: Lists) => held.current === current;
    // The list before leaves after the frame that the page's own marks wait for.
    if (leaving) return afterPaint(() => setLists((held) => (still(held) ? { current, leaving: null } : held)), 2);
    return afterPaint(() => {
      if (current.count >= current.blocks.length) {
        onFilled?.();
        return;
      }
      const next = { ...current, count: current.count + Math.min(current.count, MAX_BLOCKS_PER_PASS) };
      setLists((held) => (still(held) ? { current: next, leaving: null } : held));
    });
  }, [current, leaving, onFilled]);
  return shown;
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
  // Called once every row of a new list is painted.
  onFilled?: () => void;
}

interface BlockProps {
  block: readonly RecordView[];
  selectedSet: ReadonlySet<number>;
  viewedDbId: number | null;
  onTick: (dbId: number, ticked: boolean) => void;
  onOpen: (record: RecordView) => void;
}

// A block is memoised too: a keystroke that changes nothing in the list skips its rows at once.
const RecordBlock = memo(function RecordBlock({ block, selectedSet, viewedDbId, onTick, onOpen }: BlockProps) {
  const selectedCount = selectedSet.size;
  return (
    <div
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
            onTick={onTick}
            onOpen={onOpen}
          />
        );
      })}
    </div>
  );
});

export function RecordList(props: RecordListProps) {
  const { records, selectedSet, viewedDbId, sort } = props;
  const blocks = useMemo(() => blocksOf(records), [records]);
  const { current, leaving } = useListsInPlace(blocks, props.onFilled);
  const missingRows = records.length - current.count * ROWS_PER_BLOCK;
  const blocksOfList = (list: ListInPlace) =>
    list.blocks
      .slice(0, list.count)
      .map((block, index) => (
        <RecordBlock
          key={index}
          block={block}
          selectedSet={selectedSet}
          viewedDbId={viewedDbId}
          onTick={props.onTick}
          onOpen={props.onOpen}
        />
      ));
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
        <div key={current.key}>{blocksOfList(current)}</div>
        {leaving && (
          <div key={leaving.key} aria-hidden="true" style={{ height: 0, overflow: "hidden" }}>
            {blocksOfList(leaving)}
          </div>
        )}
        {missingRows > 0 && <div aria-hidden="true" style={{ height: `${missingRows * ROW_HEIGHT_PX}px` }} />}
      </ScrollArea>
    </div>
  );
}
