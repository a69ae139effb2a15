import { describe, expect, it } from "vitest";
import {
  EVERY_COLUMN,
  GIVE_WAY,
  NAME_LEAST_PX,
  PANEL_NARROWEST_PX,
  PANEL_WIDEST_PX,
  besideNameWidth,
  gridTemplate,
  listLayout,
  nameWidth,
} from "./listLayout";

describe("listLayout", () => {
  // Beside the name a full row takes 524 px: padding 32, box 32 and the four columns with gaps.
  it.each([
    ["wide: every column, the widest panel, room to spare for names", 1400, 400, "company location testDate status", 476],
    ["the widest panel and the least name", 1084, 400, "company location testDate status", 160],
    ["narrower: the panel gives way first", 1000, 316, "company location testDate status", 160],
    ["the narrowest panel with every column", 964, 280, "company location testDate status", 160],
    ["a pixel less: Location goes", 963, 280, "company testDate status", 287],
    ["Company goes next", 835, 280, "testDate status", 287],
    ["then Date; the status stays", 707, 280, "status", 267],
    ["narrower than any layout: the name takes what is left", 500, 280, "status", 60],
    ["not measured: as a wide window", 0, 400, "company location testDate status", null],
  ])("%s (%i px)", (_what, width, panel, columns, name) => {
    const layout = listLayout(width);
    expect(layout.panelWidth).toBe(panel);
    expect(layout.columns.join(" ")).toBe(columns);
    if (name !== null) expect(nameWidth(width, layout)).toBe(name);
  });

  it("gives way in one order as the width shrinks, and never leaves a name less than its least", () => {
    let before = listLayout(2000);
    for (let width = 1999; width >= 500; width -= 1) {
      const layout = listLayout(width);
      expect(layout.panelWidth).toBeLessThanOrEqual(before.panelWidth);
      expect(layout.panelWidth).toBeGreaterThanOrEqual(PANEL_NARROWEST_PX);
      expect(layout.panelWidth).toBeLessThanOrEqual(PANEL_WIDEST_PX);
      // A column goes only once the panel is at its narrowest, and in the give-way order.
      const gone = EVERY_COLUMN.filter((column) => !layout.columns.includes(column));
      expect([...GIVE_WAY.slice(0, gone.length)].sort()).toEqual(gone.sort());
      if (gone.length > 0) expect(layout.panelWidth).toBe(PANEL_NARROWEST_PX);
      expect(layout.columns.length).toBeLessThanOrEqual(before.columns.length);
      const least = PANEL_NARROWEST_PX + besideNameWidth(["status"]) + NAME_LEAST_PX;
      if (width >= least) expect(nameWidth(width, layout)).toBeGreaterThanOrEqual(NAME_LEAST_PX);
      before = layout;
    }
  });
});

describe("gridTemplate", () => {
  it.each([
    [EVERY_COLUMN, "2rem minmax(0,1fr) 120px 120px 100px 80px"],
    [["testDate", "status"] as const, "2rem minmax(0,1fr) 100px 80px"],
  ])("%j", (columns, expected) => {
    expect(gridTemplate(columns)).toBe(expected);
  });
});
