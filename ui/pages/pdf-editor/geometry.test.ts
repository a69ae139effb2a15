import { describe, expect, it } from "vitest";
import {
  draggedPosition,
  effectiveZoom,
  fileNameOfPath,
  fittedZoom,
  overlayForClick,
  renderScaleFor,
  resizedPosition,
  zoomSelectLabel,
  zoomSelectValue,
} from "./geometry";
import type { OverlayPosition, SavedSignature, SavedStamp } from "./types";

const stamp: SavedStamp = { id: "s1", name: "Logo", imageDataUrl: "data:image/png;base64,AA", createdAt: "" };
const signature: SavedSignature = { id: "g1", name: "Me", dataUrl: "data:image/png;base64,BB", createdAt: "" };

describe("render scale", () => {
  it.each<[string, number, number, boolean, number | null]>([
    ["first render of a page at zoom 1", 1, 1.5, false, 1.5],
    ["zoom 2 after a page change renders at 2", 2, 1.5, false, 2],
    ["zoom 1.9 keeps the base scale", 1.9, 1.5, false, 1.5],
    ["zoom 1.9 with an image: nothing", 1.9, 1.5, true, null],
    ["zooming out reuses the sharper image", 0.5, 2.75, true, null],
    ["2 over 1.5 with an image renders at 2", 2, 1.5, true, 2],
    ["2.75 over 2 renders at 2.75", 2.75, 2, true, 2.75],
    ["3 over 2.75: nothing", 3, 2.75, true, null],
  ])("%s", (_name, zoom, rendered, hasImage, expected) => {
    expect(renderScaleFor(zoom, rendered, hasImage)).toBe(expected);
  });

  it("zooming from 1 to 3 in steps renders at 1.5, 2 and 2.75 only", () => {
    let scale = 1.5;
    let hasImage = false;
    const renders: number[] = [];
    for (let zoom = 1; zoom <= 3 + 1e-9; zoom += 0.25) {
      const next = renderScaleFor(zoom, scale, hasImage);
      if (next !== null) {
        renders.push(next);
        scale = next;
        hasImage = true;
      }
    }
    expect(renders).toEqual([1.5, 2, 2.75]);
  });
});

describe("fitting", () => {
  const letter = { width: 612, height: 792 };
  it.each<[string, "fit-page" | "fit-width" | "custom", { width: number; height: number } | null, number | null]>([
    ["fit-width uses the inner width", "fit-width", { width: 660, height: 400 }, 1],
    ["fit-page takes the smaller ratio", "fit-page", { width: 660, height: 444 }, 0.5],
    ["custom fits nothing", "custom", { width: 660, height: 400 }, null],
    ["no layout yet", "fit-page", null, null],
  ])("%s", (_name, mode, client, expected) => {
    expect(fittedZoom(mode, letter, client)).toBe(expected);
  });

  it("uses the state's zoom while the page size or the layout is unknown", () => {
    expect(effectiveZoom(1.25, "fit-page", { width: 0, height: 0 }, { width: 500, height: 500 })).toBe(1.25);
    expect(effectiveZoom(1.25, "fit-page", letter, null)).toBe(1.25);
    expect(effectiveZoom(1.25, "custom", letter, { width: 500, height: 500 })).toBe(1.25);
  });
});

describe("placing with a tool", () => {
  it.each<[string, "stamp" | "signature" | "text", { x: number; y: number }, Partial<OverlayPosition>]>([
    ["stamp near the bottom-right ends at the corner", "stamp", { x: 97, y: 99 }, { x: 80, y: 80, width: 20, height: 20 }],
    ["signature keeps its 5 % height on the page", "signature", { x: 97, y: 99 }, { x: 80, y: 90, width: 20, height: 5 }],
    ["text box at the click", "text", { x: 12.5, y: 33 }, { x: 12.5, y: 33, width: 20, height: 10 }],
    ["text box held at the top-left", "text", { x: -3, y: -1 }, { x: 0, y: 0 }],
    ["text box near the bottom-right", "text", { x: 95, y: 95 }, { x: 80, y: 90 }],
  ])("%s", (_name, tool, at, expected) => {
    const overlay = overlayForClick(tool, at, 3, [stamp], [signature]);
    expect(overlay?.position).toMatchObject({ ...expected, rotation: 0, page: 3 });
  });

  it("copies the first library entry and the text defaults", () => {
    expect(overlayForClick("stamp", { x: 1, y: 1 }, 1, [stamp], [])).toMatchObject({ imageUrl: stamp.imageDataUrl, name: "Logo" });
    expect(overlayForClick("signature", { x: 1, y: 1 }, 1, [], [signature])).toMatchObject({ dataUrl: signature.dataUrl, name: "Me" });
    expect(overlayForClick("text", { x: 1, y: 1 }, 1, [], [])).toMatchObject({
      content: "Text",
      fontSize: 14,
      fontFamily: "Helvetica",
      color: "#000000",
      bold: false,
      italic: false,
    });
  });

  it("places nothing from an empty library", () => {
    expect(overlayForClick("stamp", { x: 1, y: 1 }, 1, [], [signature])).toBeNull();
    expect(overlayForClick("signature", { x: 1, y: 1 }, 1, [stamp], [])).toBeNull();
  });
});

describe("drag and resize", () => {
  const start: OverlayPosition = { x: 60, y: 40, width: 30, height: 10, rotation: 0, page: 2 };
  const display = { width: 400, height: 800 };
  it.each<[string, typeof draggedPosition, { dx: number; dy: number }, Partial<OverlayPosition>]>([
    ["drag moves by per cent of the display", draggedPosition, { dx: 40, dy: -80 }, { x: 70, y: 30 }],
    ["drag to the right stops at the right edge", draggedPosition, { dx: 1000, dy: 0 }, { x: 70, y: 40 }],
    ["drag up-left stops at the corner", draggedPosition, { dx: -1000, dy: -1000 }, { x: 0, y: 0 }],
    ["drag down stops at the bottom", draggedPosition, { dx: 0, dy: 5000 }, { y: 90 }],
    ["resize grows from the top-left", resizedPosition, { dx: 20, dy: 40 }, { x: 60, y: 40, width: 35, height: 15 }],
    ["resize never under 5 %", resizedPosition, { dx: -1000, dy: -1000 }, { width: 5, height: 5 }],
    ["resize stops at the page's edges", resizedPosition, { dx: 1000, dy: 5000 }, { width: 40, height: 60 }],
  ])("%s", (_name, move, delta, expected) => {
    expect(move(start, delta, display)).toMatchObject({ ...expected, rotation: 0, page: 2 });
  });
});

describe("names and labels", () => {
  it.each([
    ["/home/u/report.pdf", "report.pdf"],
    ["C:\\Users\\u\\scan.PDF", "scan.PDF"],
    ["/home/u/", "document.pdf"],
    ["plain.pdf", "plain.pdf"],
  ])("file name of %s", (path, name) => {
    expect(fileNameOfPath(path)).toBe(name);
  });

  it.each<[number, "fit-page" | "fit-width" | "custom", string, string]>([
    [0.8333, "custom", "83", "83%"],
    [1.256, "custom", "126", "126%"],
    [1, "fit-page", "fit-page", "Fit Page"],
    [1, "fit-width", "fit-width", "Fit Width"],
  ])("zoom list for %s %s", (zoom, mode, value, label) => {
    expect(zoomSelectValue(zoom, mode)).toBe(value);
    expect(zoomSelectLabel(value)).toBe(label);
  });
});
