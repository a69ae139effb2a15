// Saving an edited copy: every overlay drawn into its page with pdf-lib (loaded at the
// first save), the result written whole where the user chose. The source is only read.
import type { PDFDocument, PDFImage, PDFPage } from "pdf-lib";
import type { Overlay, TextOverlay } from "./types";

// ---- Names ----

// The first lower-case ".pdf" becomes "_edited.pdf"; other names are proposed unchanged.
export function proposedSaveName(fileName: string | null): string {
  if (!fileName) return "edited_document.pdf";
  return fileName.replace(".pdf", "_edited.pdf");
}

// ---- Colours ----

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

export function parseHexColor(color: string): Rgb {
  const digits = color.replace("#", "");
  if (!/^[0-9a-fA-F]{6}$/.test(digits)) return { r: 0, g: 0, b: 0 };
  return {
    r: parseInt(digits.slice(0, 2), 16),
    g: parseInt(digits.slice(2, 4), 16),
    b: parseInt(digits.slice(4, 6), 16),
  };
}

// ---- Boxes ----

// A box in PDF points, origin at the lower-left of the shown page.
export interface Box {
  left: number;
  bottom: number;
  width: number;
  height: number;
}

// The overlay's box on a page of W × H points as the page is shown.
export function overlayBox(overlay: Overlay, pageWidth: number, pageHeight: number): Box {
  const { x, y, width, height } = overlay.position;
  const boxHeight = (height / 100) * pageHeight;
  return {
    left: (x / 100) * pageWidth,
    width: (width / 100) * pageWidth,
    height: boxHeight,
    bottom: pageHeight - (y / 100) * pageHeight - boxHeight,
  };
}

// How a page is shown: its crop box in user space and its /Rotate (0, 90, 180, 270).
export interface PageFrame {
  cropBox: { x: number; y: number; width: number; height: number };
  rotation: number;
}

export function normalisedRotation(angle: number): number {
  const quarter = Math.round(angle / 90);
  return (((quarter % 4) + 4) % 4) * 90;
}

// The shown page's size: the crop box, turned by the rotation.
export function shownSize(frame: PageFrame): { width: number; height: number } {
  const { width, height } = frame.cropBox;
  return frame.rotation % 180 === 0 ? { width, height } : { width: height, height: width };
}

// A point of the shown page (origin lower-left, y up) in the page's user space.
export function shownToUser(frame: PageFrame, u: number, v: number): { x: number; y: number } {
  const { x, y, width, height } = frame.cropBox;
  switch (frame.rotation) {
    case 90:
      return { x: x + width - v, y: y + u };
    case 180:
      return { x: x + width - u, y: y + height - v };
    case 270:
      return { x: x + v, y: y + height - u };
    default:
      return { x: x + u, y: y + v };
  }
}

// The image's drawn size and lower-left corner: fitted into the box, aspect kept, centred.
export function fittedImage(box: Box, imageWidth: number, imageHeight: number): Box {
  const scale = Math.min(box.width / imageWidth, box.height / imageHeight);
  const width = scale * imageWidth;
  const height = scale * imageHeight;
  return {
    left: box.left + (box.width - width) / 2,
    bottom: box.bottom + (box.height - height) / 2,
    width,
    height,
  };
}

// ---- Images ----

export function dataUrlBytes(dataUrl: string): Uint8Array {
  const comma = dataUrl.indexOf(",");
  const binary = atob(comma >= 0 ? dataUrl.slice(comma + 1) : "");
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function embedImage(doc: PDFDocument, dataUrl: string): Promise<PDFImage> {
  const bytes = dataUrlBytes(dataUrl);
  if (dataUrl.startsWith("data:image/png")) return doc.embedPng(bytes);
  if (dataUrl.startsWith("data:image/jpeg") || dataUrl.startsWith("data:image/jpg")) return doc.embedJpg(bytes);
  try {
    return await doc.embedPng(bytes);
  } catch {
    return doc.embedJpg(bytes);
  }
}

type PdfLib = typeof import("pdf-lib");

let pdfLibLoad: Promise<PdfLib> | null = null;

// pdf-lib is large and only a save needs it.
function loadPdfLib(): Promise<PdfLib> {
  pdfLibLoad ??= import("pdf-lib");
  return pdfLibLoad;
}

export async function drawImageOverlay(
  lib: PdfLib,
  doc: PDFDocument,
  page: PDFPage,
  overlay: Overlay,
  box: Box,
  frame: PageFrame,
): Promise<void> {
  if (overlay.type === "text") return;
  // Every overlay embeds its own copy, also of the same stamp.
  const image = await embedImage(doc, overlay.type === "signature" ? overlay.dataUrl : overlay.imageUrl);
  const drawn = fittedImage(box, image.width, image.height);
  const corner = shownToUser(frame, drawn.left, drawn.bottom);
  page.drawImage(image, {
    x: corner.x,
    y: corner.y,
    width: drawn.width,
    height: drawn.height,
    rotate: lib.degrees(frame.rotation + overlay.position.rotation),
  });
}

export function drawTextOverlay(
  lib: PdfLib,
  page: PDFPage,
  overlay: TextOverlay,
  box: Box,
  frame: PageFrame,
  font: import("pdf-lib").PDFFont,
): void {
  const { r, g, b } = parseHexColor(overlay.color);
  // The baseline sits one font size below the box's top edge; no wrapping, no clipping.
  const baseline = shownToUser(frame, box.left, box.bottom + box.height - overlay.fontSize);
  page.drawText(overlay.content, {
    x: baseline.x,
    y: baseline.y,
    size: overlay.fontSize,
    font,
    color: lib.rgb(r / 255, g / 255, b / 255),
    rotate: lib.degrees(frame.rotation + overlay.position.rotation),
  });
}

export const ENCRYPTED_TEXT = "the document is encrypted and cannot be edited";

function isEncryptedRefusal(lib: PdfLib, failure: unknown): boolean {
  // The library's ES5 error classes lose their prototype when thrown: match the text.
  return failure instanceof Error && failure.message === new lib.EncryptedPDFError().message;
}

function frameOf(page: PDFPage): PageFrame {
  return { cropBox: page.getCropBox(), rotation: normalisedRotation(page.getRotation().angle) };
}

// The bytes of a new document: the source with every overlay drawn into its page, later
// overlays over earlier ones. Overlays on pages the document lacks are left out.
export async function applyOverlaysToPdf(source: Uint8Array, overlays: Overlay[]): Promise<Uint8Array> {
  const lib = await loadPdfLib();
  let doc: PDFDocument;
  try {
    doc = await lib.PDFDocument.load(source);
  } catch (failure) {
    // Loading anyway would write a broken file; the refusal is told in plain words.
    if (isEncryptedRefusal(lib, failure)) throw new Error(ENCRYPTED_TEXT);
    throw failure;
  }
  const pages = doc.getPages();
  const groups = new Map<number, Overlay[]>();
  for (const overlay of overlays) {
    const index = overlay.position.page - 1;
    groups.set(index, [...(groups.get(index) ?? []), overlay]);
  }
  let font: import("pdf-lib").PDFFont | null = null;
  for (const index of [...groups.keys()].sort((a, b) => a - b)) {
    const page = pages[index];
    if (!page) continue;
    const frame = frameOf(page);
    const size = shownSize(frame);
    for (const overlay of groups.get(index) ?? []) {
      const box = overlayBox(overlay, size.width, size.height);
      if (overlay.type === "text") {
        font ??= await doc.embedFont(lib.StandardFonts.Helvetica);
        drawTextOverlay(lib, page, overlay, box, frame, font);
      } else {
        await drawImageOverlay(lib, doc, page, overlay, box, frame);
      }
    }
  }
  return doc.save();
}

// ---- The Save button ----

export interface SaveDeps {
  saveDialog: (options: { defaultPath: string; filters: { name: string; extensions: string[] }[] }) => Promise<
    string | null
  >;
  readFile: (path: string) => Promise<Uint8Array>;
  writeFile: (path: string, bytes: Uint8Array) => Promise<unknown>;
  compose?: (source: Uint8Array, overlays: Overlay[]) => Promise<Uint8Array>;
  alert: (text: string) => void;
  // Called once the file is written (or a failure shown); for timings.
  onDone?: (outcome: "saved" | "failed" | "cancelled") => void;
}

export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

// Composes the overlays as they are when Save is pressed. Success shows nothing; a
// failure goes to the console and to a message box, and nothing is written unless the
// write itself failed.
export async function saveEditedCopy(
  sourcePath: string,
  fileName: string | null,
  overlays: Overlay[],
  deps: SaveDeps,
): Promise<void> {
  const compose = deps.compose ?? applyOverlaysToPdf;
  try {
    const target = await deps.saveDialog({
      defaultPath: proposedSaveName(fileName),
      filters: [{ name: "PDF Files", extensions: ["pdf"] }],
    });
    if (!target) {
      deps.onDone?.("cancelled");
      return;
    }
    const source = await deps.readFile(sourcePath);
    const result = await compose(source, overlays);
    await deps.writeFile(target, result);
    deps.onDone?.("saved");
  } catch (failure) {
    console.error("Failed to save PDF:", failure);
    deps.alert(`Failed to save PDF: ${failureText(failure)}`);
    deps.onDone?.("failed");
  }
}
