import { describe, expect, it } from "vitest";
import { MARGIN_ROWS, rowsToRender } from "./rowWindow";

const range = (startIndex: number, endIndex: number, count: number) => ({ startIndex, endIndex, count, overscan: MARGIN_ROWS });
const span = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe("rowsToRender", () => {
  it.each([
    ["the top of a long list: the view and the margin below", range(0, 14, 1000), null, span(0, 14 + MARGIN_ROWS)],
    ["the middle: a margin on both sides", range(200, 214, 1000), null, span(200 - MARGIN_ROWS, 214 + MARGIN_ROWS)],
    ["the end: no row past the last", range(990, 999, 1000), null, span(990 - MARGIN_ROWS, 999)],
    ["a focused row above the window is kept, in order", range(200, 214, 1000), 3, [3, ...span(188, 226)]],
    ["a focused row below the window is kept, in order", range(200, 214, 1000), 600, [...span(188, 226), 600]],
    ["a focused row inside the window is not doubled", range(200, 214, 1000), 205, span(188, 226)],
    ["a focused index the list no longer has is dropped", range(0, 2, 3), 40, span(0, 2)],
  ])("%s", (_what, given, focused, expected) => {
    expect(rowsToRender(given, focused)).toEqual(expected);
  });
});
