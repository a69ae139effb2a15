import { describe, expect, it } from "vitest";
import { MARGIN_ROWS, ROW_GROUP, rowsToRender } from "./rowWindow";

const range = (startIndex: number, endIndex: number, count: number) => ({ startIndex, endIndex, count, overscan: MARGIN_ROWS });
const span = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe("rowsToRender", () => {
  // Edges on whole groups of ROW_GROUP rows, at least MARGIN_ROWS beyond the view.
  it.each([
    ["the top of a long list: the view and the margin below", range(0, 14, 1000), null, span(0, 31)],
    ["the middle: a margin on both sides", range(200, 214, 1000), null, span(184, 231)],
    ["a step within the group keeps the same rows", range(203, 217, 1000), null, span(184, 231)],
    ["a step past a group edge moves that edge by one group", range(205, 219, 1000), null, span(192, 231)],
    ["the end: no row past the last", range(990, 999, 1000), null, span(976, 999)],
    ["a focused row above the window is kept, in order", range(200, 214, 1000), 3, [3, ...span(184, 231)]],
    ["a focused row below the window is kept, in order", range(200, 214, 1000), 600, [...span(184, 231), 600]],
    ["a focused row inside the window is not doubled", range(200, 214, 1000), 205, span(184, 231)],
    ["a focused index the list no longer has is dropped", range(0, 2, 3), 40, span(0, 2)],
    ["an empty list has no rows", range(0, -1, 0), null, []],
  ])("%s", (_what, given, focused, expected) => {
    const rows = rowsToRender(given, focused);
    expect(rows).toEqual(expected);
    const window = rows.filter((index) => index !== focused);
    if (window.length > 0) {
      expect(window[0] % ROW_GROUP).toBe(0);
      expect(Math.max(0, given.startIndex - MARGIN_ROWS)).toBeGreaterThanOrEqual(window[0]);
      expect(window.at(-1)).toBeGreaterThanOrEqual(Math.min(given.count - 1, given.endIndex + MARGIN_ROWS));
    }
  });
});
