import { describe, expect, it } from "vitest";
import { MARGIN_ROWS, MAX_HELD_ROWS, ROW_GROUP, heldSpan, keyScrollTop, rowsToRender, windowSpan } from "./rowWindow";

const range = (startIndex: number, endIndex: number, count: number) => ({ startIndex, endIndex, count, overscan: MARGIN_ROWS });
const span = (first: number, last: number) => ({ first, last });
const indexes = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe("windowSpan", () => {
  // Edges on whole groups of ROW_GROUP rows, at least MARGIN_ROWS beyond the view.
  it.each([
    ["the top of a long list: the view and the margin below", range(0, 14, 1000), span(0, 31)],
    ["the middle: a margin on both sides", range(200, 214, 1000), span(184, 231)],
    ["a step within the group keeps the same rows", range(203, 217, 1000), span(184, 231)],
    ["a step past a group edge moves that edge by one group", range(205, 219, 1000), span(192, 231)],
    ["the end: no row past the last", range(990, 999, 1000), span(976, 999)],
    ["a list shorter than the view: all of it", range(0, 2, 3), span(0, 2)],
  ])("%s", (_what, given, expected) => {
    const got = windowSpan(given);
    expect(got).toEqual(expected);
    expect(got.first % ROW_GROUP).toBe(0);
    expect(got.first).toBeLessThanOrEqual(Math.max(0, given.startIndex - MARGIN_ROWS));
    expect(got.last).toBeGreaterThanOrEqual(Math.min(given.count - 1, given.endIndex + MARGIN_ROWS));
  });
});

describe("heldSpan", () => {
  it.each([
    ["at rest: the wanted span", span(184, 231), span(192, 239), false, span(192, 239)],
    ["scrolling down: the rows above stay", span(184, 231), span(192, 239), true, span(184, 239)],
    ["scrolling up: the rows below stay", span(184, 231), span(176, 223), true, span(176, 231)],
    ["a jump that does not touch the span before: the wanted span", span(0, 31), span(400, 447), true, span(400, 447)],
    ["touching edges still join", span(0, 31), span(32, 63), true, span(0, 63)],
    ["past the cap: the wanted span", span(0, MAX_HELD_ROWS - 1), span(8, MAX_HELD_ROWS + 7), true, span(8, MAX_HELD_ROWS + 7)],
    ["nothing before: the wanted span", null, span(0, 31), true, span(0, 31)],
  ])("%s", (_what, before, wanted, isScrolling, expected) => {
    expect(heldSpan(before, wanted, isScrolling)).toEqual(expected);
  });
});

describe("rowsToRender", () => {
  it.each([
    ["the rows of the span", span(184, 231), 1000, null, indexes(184, 231)],
    ["a focused row above the span is kept, in order", span(184, 231), 1000, 3, [3, ...indexes(184, 231)]],
    ["a focused row below the span is kept, in order", span(184, 231), 1000, 600, [...indexes(184, 231), 600]],
    ["a focused row inside the span is not doubled", span(184, 231), 1000, 205, indexes(184, 231)],
    ["rows and a focused index the list no longer has are dropped", span(0, 31), 3, 40, indexes(0, 2)],
    ["an empty list has no rows", span(0, 31), 0, null, []],
  ])("%s", (_what, given, count, focused, expected) => {
    expect(rowsToRender(given, count, focused)).toEqual(expected);
  });
});

describe("keyScrollTop", () => {
  // A list of 400 rows of 53 px in a view 530 px high: its bottom is at 20670.
  const at = (scrollTop: number) => ({ scrollTop, clientHeight: 530, scrollHeight: 400 * 53 });
  it.each([
    ["Home from the bottom goes to the top", "Home", at(20670), 0],
    ["End from the top goes to the bottom", "End", at(0), 20670],
    ["End at the bottom stays there", "End", at(20670), 20670],
    ["Page Down goes a view less one row on", "PageDown", at(1000), 1477],
    ["Page Down near the bottom stops at it", "PageDown", at(20500), 20670],
    ["Page Up goes a view less one row back", "PageUp", at(1000), 523],
    ["Page Up near the top stops at it", "PageUp", at(100), 0],
    ["another key is not the list's", "ArrowDown", at(1000), null],
    ["Space is the tick box's", " ", at(1000), null],
  ])("%s", (_what, key, metrics, expected) => {
    expect(keyScrollTop(key, metrics, 53)).toBe(expected);
  });

  it("a list shorter than its view has nowhere to go", () => {
    const short = { scrollTop: 0, clientHeight: 530, scrollHeight: 106 };
    expect(["Home", "End", "PageDown", "PageUp"].map((key) => keyScrollTop(key, short, 53))).toEqual([0, 0, 0, 0]);
  });
});
