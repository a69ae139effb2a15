// The page view's arithmetic: display scale, render scale, where a click places an
// overlay, and how far a drag or a resize may go. Positions are per cent of the page.
import { clamp } from "./editorState";
import type { EditorTool, NewOverlay, OverlayPosition, SavedSignature, SavedStamp, ZoomMode } from "./types";

export const BASE_RENDER_SCALE = 1.5;
// A new render only once the display outgrows the image by this factor.
export const SHARPER_FACTOR = 1.3;
export const VIEW_PADDING = 24;
export const MIN_OVERLAY_SIZE = 5;

export interface Size {
  width: number;
  height: number;
}

// The fitted scale for a mode, or null when nothing is to fit (custom, or sizes unknown).
export function fittedZoom(mode: ZoomMode, page: Size, client: Size | null): number | null {
  if (mode === "custom" || !client || client.width <= 0 || page.width <= 0 || page.height <= 0) return null;
  const innerWidth = client.width - 2 * VIEW_PADDING;
  const innerHeight = client.height - 2 * VIEW_PADDING;
  const byWidth = innerWidth / page.width;
  if (mode === "fit-width") return byWidth;
  return Math.min(byWidth, innerHeight / page.height);
}

export function effectiveZoom(zoom: number, mode: ZoomMode, page: Size, client: Size | null): number {
  if (!client || client.width <= 0) return zoom;
  return fittedZoom(mode, page, client) ?? zoom;
}

// The scale to render at, or null when the image in hand serves.
export function renderScaleFor(displayZoom: number, renderedScale: number, hasImage: boolean): number | null {
  const needsSharper = displayZoom > renderedScale * SHARPER_FACTOR;
  if (hasImage && !needsSharper && renderedScale >= BASE_RENDER_SCALE) return null;
  return needsSharper ? Math.max(BASE_RENDER_SCALE, displayZoom) : renderedScale;
}

// A point inside the page box, in per cent of the displayed page.
export function pointToPercent(
  pointer: { x: number; y: number },
  box: { left: number; top: number; width: number; height: number },
): { x: number; y: number } {
  return { x: ((pointer.x - box.left) / box.width) * 100, y: ((pointer.y - box.top) / box.height) * 100 };
}

export const TEXT_DEFAULTS = {
  fontSize: 14,
  fontFamily: "Helvetica",
  color: "#000000",
  bold: false,
  italic: false,
} as const;

function position(x: number, y: number, width: number, height: number, page: number): OverlayPosition {
  return { x, y, width, height, rotation: 0, page };
}

// What a click with a tool places (top-left at the click, held on the page), or null
// when that tool's library is empty.
export function overlayForClick(
  tool: EditorTool,
  at: { x: number; y: number },
  page: number,
  stamps: SavedStamp[],
  signatures: SavedSignature[],
): NewOverlay | null {
  if (tool === "text") {
    return {
      type: "text",
      position: position(clamp(at.x, 0, 80), clamp(at.y, 0, 90), 20, 10, page),
      content: "Text",
      ...TEXT_DEFAULTS,
    };
  }
  if (tool === "signature") {
    const first = signatures[0];
    if (!first) return null;
    return {
      type: "signature",
      position: position(clamp(at.x, 0, 80), clamp(at.y, 0, 90), 20, 5, page),
      dataUrl: first.dataUrl,
      name: first.name,
    };
  }
  const first = stamps[0];
  if (!first) return null;
  return {
    type: "stamp",
    position: position(clamp(at.x, 0, 80), clamp(at.y, 0, 80), 20, 20, page),
    imageUrl: first.imageDataUrl,
    name: first.name,
  };
}

export function stampFromLibrary(stamp: SavedStamp, page: number): NewOverlay {
  return { type: "stamp", position: position(40, 40, 20, 20, page), imageUrl: stamp.imageDataUrl, name: stamp.name };
}

export function signatureFromLibrary(signature: SavedSignature, page: number): NewOverlay {
  return {
    type: "signature",
    position: position(35, 70, 30, 10, page),
    dataUrl: signature.dataUrl,
    name: signature.name,
  };
}

export function textBoxFromPanel(page: number): NewOverlay {
  return { type: "text", position: position(10, 10, 30, 5, page), content: "Double-click to edit", ...TEXT_DEFAULTS };
}

// The position after a drag by (dx, dy) CSS pixels from where the press started.
export function draggedPosition(
  start: OverlayPosition,
  delta: { dx: number; dy: number },
  display: Size,
): OverlayPosition {
  return {
    ...start,
    x: clamp(start.x + (delta.dx / display.width) * 100, 0, 100 - start.width),
    y: clamp(start.y + (delta.dy / display.height) * 100, 0, 100 - start.height),
  };
}

// The position after a resize by (dx, dy) from the press; the top-left corner stays.
export function resizedPosition(
  start: OverlayPosition,
  delta: { dx: number; dy: number },
  display: Size,
): OverlayPosition {
  return {
    ...start,
    width: clamp(start.width + (delta.dx / display.width) * 100, MIN_OVERLAY_SIZE, 100 - start.x),
    height: clamp(start.height + (delta.dy / display.height) * 100, MIN_OVERLAY_SIZE, 100 - start.y),
  };
}

// The file name shown for a chosen path: after its last "/" or "\".
export function fileNameOfPath(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  return name === "" ? "document.pdf" : name;
}

// The zoom list's value: a fit mode's name, or the zoom in whole per cent.
export function zoomSelectValue(zoom: number, mode: ZoomMode): string {
  if (mode === "fit-width" || mode === "fit-page") return mode;
  return String(Math.round(zoom * 100));
}

export function zoomSelectLabel(value: string): string {
  if (value === "fit-width") return "Fit Width";
  if (value === "fit-page") return "Fit Page";
  return `${value}%`;
}
