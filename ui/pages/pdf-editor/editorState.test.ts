import { describe, expect, it } from "vitest";
import { initialPdfEditorState, makeEditorId, pdfEditorReducer, zoomedIn, zoomedOut } from "./editorState";
import type { Overlay, PdfEditorAction, PdfEditorState } from "./types";

function textOverlay(id: string, page = 1): Overlay {
  return {
    id,
    type: "text",
    position: { x: 10, y: 10, width: 20, height: 10, rotation: 0, page },
    createdAt: "2026-01-01T00:00:00.000Z",
    content: "Text",
    fontSize: 14,
    fontFamily: "Helvetica",
    color: "#000000",
    bold: false,
    italic: false,
  };
}

const open: PdfEditorState = {
  ...initialPdfEditorState,
  pdfFilePath: "/d/a.pdf",
  pdfFileName: "a.pdf",
  totalPages: 3,
  currentPage: 2,
  zoom: 1.5,
  zoomMode: "custom",
  overlays: [textOverlay("a"), textOverlay("b")],
  selectedOverlayId: "a",
  activeTool: null,
  savedStamps: [{ id: "s", name: "S", imageDataUrl: "data:image/png;base64,", createdAt: "" }],
  isDirty: true,
};

function apply(state: PdfEditorState, ...actions: PdfEditorAction[]): PdfEditorState {
  return actions.reduce(pdfEditorReducer, state);
}

describe("pdfEditorReducer", () => {
  it.each<[string, PdfEditorState, PdfEditorAction, Partial<PdfEditorState>]>([
    ["SET_PAGE 0 shows page 1", open, { type: "SET_PAGE", payload: 0 }, { currentPage: 1, selectedOverlayId: null }],
    ["SET_PAGE -4 shows page 1", open, { type: "SET_PAGE", payload: -4 }, { currentPage: 1, selectedOverlayId: null }],
    ["SET_PAGE past the end shows the last", open, { type: "SET_PAGE", payload: 9 }, { currentPage: 3, selectedOverlayId: null }],
    ["SET_PAGE without a document", initialPdfEditorState, { type: "SET_PAGE", payload: 4 }, { currentPage: 1 }],
    ["SET_ZOOM turns the mode custom", { ...open, zoomMode: "fit-page" }, { type: "SET_ZOOM", payload: 2 }, { zoom: 2, zoomMode: "custom" }],
    ["SET_ZOOM_MODE keeps the zoom", open, { type: "SET_ZOOM_MODE", payload: "fit-width" }, { zoom: 1.5, zoomMode: "fit-width" }],
    ["deleting the selected overlay clears the selection", open, { type: "DELETE_OVERLAY", payload: "a" }, { selectedOverlayId: null, isDirty: true }],
    ["deleting another overlay keeps the selection", { ...open, isDirty: false }, { type: "DELETE_OVERLAY", payload: "b" }, { selectedOverlayId: "a", isDirty: true }],
    ["choosing a tool clears the selection", open, { type: "SET_ACTIVE_TOOL", payload: "text" }, { activeTool: "text", selectedOverlayId: null }],
    ["selecting an overlay turns the tool off", { ...open, activeTool: "stamp" }, { type: "SELECT_OVERLAY", payload: "b" }, { activeTool: null, selectedOverlayId: "b" }],
    ["selecting nothing keeps the tool", { ...open, activeTool: "stamp" }, { type: "SELECT_OVERLAY", payload: null }, { activeTool: "stamp", selectedOverlayId: null }],
    ["UPDATE_OVERLAY of no overlay still marks dirty", { ...open, isDirty: false }, { type: "UPDATE_OVERLAY", payload: { id: "zz", updates: { content: "x" } } }, { isDirty: true }],
    ["CLOSE_PDF clears the document", open, { type: "CLOSE_PDF" }, { pdfFilePath: null, pdfFileName: null, totalPages: 0, currentPage: 1, overlays: [], selectedOverlayId: null, isDirty: false, zoom: 1.5 }],
    ["SET_LOADING", open, { type: "SET_LOADING", payload: true }, { isLoading: true }],
    ["SET_DIRTY", open, { type: "SET_DIRTY", payload: false }, { isDirty: false }],
    ["library changes leave the dirty flag", { ...open, isDirty: false }, { type: "DELETE_SAVED_STAMP", payload: "s" }, { savedStamps: [], isDirty: false }],
  ])("%s", (_name, before, action, expected) => {
    expect(pdfEditorReducer(before, action)).toMatchObject(expected);
  });

  it("LOAD_PDF drops the overlays but keeps zoom, mode, tool and libraries", () => {
    const next = apply(
      { ...open, activeTool: "stamp", zoomMode: "fit-width" },
      { type: "LOAD_PDF", payload: { filePath: "/d/b.pdf", fileName: "b.pdf", totalPages: 7 } },
    );
    expect(next).toMatchObject({
      pdfFilePath: "/d/b.pdf",
      pdfFileName: "b.pdf",
      totalPages: 7,
      currentPage: 1,
      overlays: [],
      selectedOverlayId: null,
      isDirty: false,
      isLoading: false,
      zoom: 1.5,
      zoomMode: "fit-width",
      activeTool: "stamp",
      savedStamps: open.savedStamps,
    });
  });

  it("adds, updates with a whole new position, and keeps other overlays", () => {
    const added = apply({ ...open, isDirty: false }, { type: "ADD_OVERLAY", payload: textOverlay("c", 2) });
    expect(added.overlays.map((o) => o.id)).toEqual(["a", "b", "c"]);
    expect(added).toMatchObject({ selectedOverlayId: "c", isDirty: true });
    const position = { x: 1, y: 2, width: 3, height: 4, rotation: 0, page: 2 };
    const updated = apply(added, { type: "UPDATE_OVERLAY", payload: { id: "c", updates: { position, content: "new" } } });
    expect(updated.overlays[2]).toMatchObject({ position, content: "new", fontSize: 14 });
    expect(updated.overlays[0]).toBe(added.overlays[0]);
  });

  it("ignores an unknown action", () => {
    expect(pdfEditorReducer(open, { type: "NOPE" } as unknown as PdfEditorAction)).toBe(open);
  });
});

describe("zoom steps", () => {
  it.each([
    [2.9, zoomedIn, 3],
    [0.83, zoomedIn, 1.08],
    [3, zoomedIn, 3],
    [0.3, zoomedOut, 0.25],
    [1, zoomedOut, 0.75],
  ])("%s → %s", (from, step, to) => {
    expect(step(from)).toBeCloseTo(to, 10);
  });
});

describe("makeEditorId", () => {
  it("is the time, a hyphen and up to nine base-36 digits", () => {
    expect(makeEditorId(1700000000123, 0.5)).toBe("1700000000123-i");
    expect(makeEditorId()).toMatch(/^\d+-[0-9a-z]{1,9}$/);
  });
});
