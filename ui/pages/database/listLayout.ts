// How the record list and the right-hand panel share the width below the page's header. As
// the width shrinks they give way in the order a user would choose: first the panel narrows to
// its least, then the columns a user misses least go (Location, then Company, then Date), and
// only then does a long name end in an ellipsis. The Name column never drops below what is left.

export type ColumnKey = "company" | "location" | "testDate" | "status";

export const PANEL_WIDEST_PX = 400;
// The detail panel's labels and values still read side by side at this width.
export const PANEL_NARROWEST_PX = 280;
// A usual "Lastname, Firstname" at the list's text size.
export const NAME_LEAST_PX = 160;

export const COLUMN_PX: Readonly<Record<ColumnKey, number>> = { company: 120, location: 120, testDate: 100, status: 80 };
export const EVERY_COLUMN: readonly ColumnKey[] = ["company", "location", "testDate", "status"];
// The order in which columns go when the Name column would get less than NAME_LEAST_PX.
export const GIVE_WAY: readonly ColumnKey[] = ["location", "company", "testDate"];

// The row's side padding (px-4 twice), the tick box column (2rem) and the grid's gap (gap-2).
const ROW_PADDING_PX = 32;
const BOX_PX = 32;
const GAP_PX = 8;

export interface ListLayout {
  panelWidth: number;
  // Left to right after the tick box and the name.
  columns: readonly ColumnKey[];
}

// Everything in a row but the Name column.
export function besideNameWidth(columns: readonly ColumnKey[]): number {
  return columns.reduce((sum, column) => sum + GAP_PX + COLUMN_PX[column], ROW_PADDING_PX + BOX_PX + GAP_PX);
}

// `width`: the room for the list and the panel together; 0 while it is not measured (a page
// without layout), which lays out as a wide window does.
export function listLayout(width: number): ListLayout {
  if (!(width > 0)) return { panelWidth: PANEL_WIDEST_PX, columns: EVERY_COLUMN };
  const panelWidth = Math.min(
    PANEL_WIDEST_PX,
    Math.max(PANEL_NARROWEST_PX, width - besideNameWidth(EVERY_COLUMN) - NAME_LEAST_PX),
  );
  let columns = EVERY_COLUMN;
  for (const column of GIVE_WAY) {
    if (nameWidth(width, { panelWidth, columns }) >= NAME_LEAST_PX) break;
    columns = columns.filter((kept) => kept !== column);
  }
  return { panelWidth, columns };
}

// What the Name column gets in `layout` at `width`.
export function nameWidth(width: number, layout: ListLayout): number {
  return Math.max(0, width - layout.panelWidth - besideNameWidth(layout.columns));
}

// The grid that the heading row and every row share.
export function gridTemplate(columns: readonly ColumnKey[]): string {
  return ["2rem", "minmax(0,1fr)", ...columns.map((column) => `${COLUMN_PX[column]}px`)].join(" ");
}
