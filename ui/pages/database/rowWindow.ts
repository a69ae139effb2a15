// The window of a long list that is in the page: the rows in view and a margin on each side,
// each row a fixed height, placed at its own offset in a box as high as every row. The list's
// scroll range, order and keyboard reach stay those of the whole list: a row that holds the
// focus stays in the page while it is scrolled away, and tabbing on scrolls the next row into
// view before it is needed. The list itself takes the focus, so that the keys that move through
// it work whichever row was clicked, also once that row has left the page.

import { useCallback, useRef, type FocusEvent, type KeyboardEvent, type RefObject } from "react";
import {
  observeElementRect,
  useVirtualizer,
  type Range,
  type Rect,
  type Virtualizer,
} from "@tanstack/react-virtual";

// Rows beyond each edge of the view: a wheel step or a Tab lands on rows already there.
export const MARGIN_ROWS = 12;

// Until the list is laid out (and where nothing is, as in tests without a layout engine) it
// measures no height: the window's height stands in, so the first rows are there at once.
function observeListRect(instance: Virtualizer<HTMLDivElement, Element>, report: (rect: Rect) => void) {
  return observeElementRect(instance, (rect) =>
    report(rect.height > 0 ? rect : { width: rect.width, height: window.innerHeight || 800 }),
  );
}

// The window's edges move by whole groups of rows: the web view repaints the list when rows
// go out of it, and a group that goes at once costs one repaint instead of one per wheel step.
export const ROW_GROUP = 8;
// While the list scrolls, rows that leave the window stay (up to this many in all) and go
// once it rests: putting rows in is cheap for the web view, taking them out is not.
export const MAX_HELD_ROWS = 256;

export interface RowSpan {
  first: number;
  last: number;
}

// The rows in view and at least MARGIN_ROWS on each side, on whole groups.
export function windowSpan(range: Range): RowSpan {
  const first = Math.max(0, Math.floor((range.startIndex - range.overscan) / ROW_GROUP) * ROW_GROUP);
  const last = Math.min(range.count - 1, Math.ceil((range.endIndex + range.overscan + 1) / ROW_GROUP) * ROW_GROUP - 1);
  return { first, last };
}

// The span to keep: while scrolling, the one before widened to take in `wanted` when the two
// touch and stay within MAX_HELD_ROWS; otherwise `wanted`.
export function heldSpan(before: RowSpan | null, wanted: RowSpan, isScrolling: boolean): RowSpan {
  if (!isScrolling || before === null || wanted.first > before.last + 1 || wanted.last < before.first - 1) return wanted;
  const held = { first: Math.min(before.first, wanted.first), last: Math.max(before.last, wanted.last) };
  return held.last - held.first + 1 > MAX_HELD_ROWS ? wanted : held;
}

// Indexes of the rows of `span` (within `count`), and `focused` besides when it is out of it.
export function rowsToRender(span: RowSpan, count: number, focused: number | null): number[] {
  const last = Math.min(span.last, count - 1);
  const indexes = Array.from({ length: Math.max(0, last - span.first + 1) }, (_, i) => span.first + i);
  if (focused === null || focused >= count || indexes.includes(focused)) return indexes;
  return [...indexes, focused].sort((a, b) => a - b);
}

export interface ScrollMetrics {
  scrollTop: number;
  clientHeight: number;
  scrollHeight: number;
}

// Where Home, End, Page Up and Page Down (with or without Ctrl) take the list; null for any other
// key. A page step keeps one row of the last view in sight.
export function keyScrollTop(key: string, metrics: ScrollMetrics, rowPitch: number): number | null {
  const bottom = Math.max(0, metrics.scrollHeight - metrics.clientHeight);
  const page = Math.max(rowPitch, metrics.clientHeight - rowPitch);
  switch (key) {
    case "Home":
      return 0;
    case "End":
      return bottom;
    case "PageDown":
      return Math.min(bottom, metrics.scrollTop + page);
    case "PageUp":
      return Math.max(0, metrics.scrollTop - page);
    default:
      return null;
  }
}

function rowIndexOf(target: EventTarget | null, indexAttribute: string): number | null {
  const row = target instanceof Element ? target.closest(`[${indexAttribute}]`) : null;
  const index = row ? Number(row.getAttribute(indexAttribute)) : NaN;
  return Number.isInteger(index) ? index : null;
}

export interface RowWindow {
  virtualizer: Virtualizer<HTMLDivElement, Element>;
  // Goes on the element that scrolls.
  scrollRef: RefObject<HTMLDivElement | null>;
  // Go on the element that holds the rows: they keep the focused row's index.
  onFocus: (event: FocusEvent<HTMLElement>) => void;
  onBlur: (event: FocusEvent<HTMLElement>) => void;
  // Go on the element that scrolls: its ref, a tab stop (a click on a row focuses the list) and
  // the list's own answer to the keys that move through it. The engine would send those to the
  // clicked row's box, which the window may have taken out of the page since.
  scrollProps: {
    ref: RefObject<HTMLDivElement | null>;
    tabIndex: 0;
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
  };
}

// `rowPitch` is a row's height with the space to the next one; `indexAttribute` names the data
// attribute that carries each row's index.
export function useRowWindow(count: number, rowPitch: number, indexAttribute = "data-index"): RowWindow {
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const focused = useRef<number | null>(null);
  const held = useRef<RowSpan | null>(null);
  const scrolling = useRef(false);
  const virtualizer = useVirtualizer<HTMLDivElement, Element>({
    count,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => rowPitch,
    overscan: MARGIN_ROWS,
    observeElementRect: observeListRect,
    rangeExtractor: (range) => {
      held.current = heldSpan(held.current, windowSpan(range), scrolling.current);
      return rowsToRender(held.current, range.count, focused.current);
    },
  });
  scrolling.current = virtualizer.isScrolling;
  const onFocus = useCallback(
    (event: FocusEvent<HTMLElement>) => (focused.current = rowIndexOf(event.target, indexAttribute)),
    [indexAttribute],
  );
  const onBlur = useCallback(
    (event: FocusEvent<HTMLElement>) => {
      if (rowIndexOf(event.relatedTarget, indexAttribute) === null) focused.current = null;
    },
    [indexAttribute],
  );
  const onKeyDown = useCallback(
    (event: KeyboardEvent<HTMLElement>) => {
      const list = scrollRef.current;
      if (!list || event.altKey || event.metaKey || event.shiftKey) return;
      const top = keyScrollTop(event.key, list, rowPitch);
      if (top === null) return;
      event.preventDefault();
      list.scrollTop = top;
    },
    [rowPitch],
  );
  return { virtualizer, scrollRef, onFocus, onBlur, scrollProps: { ref: scrollRef, tabIndex: 0, onKeyDown } };
}

// The focus ring of a list reached by Tab, drawn inside it (its parent clips what is outside).
export const LIST_FOCUS_CLASS = "focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-inset focus-visible:ring-ring";
