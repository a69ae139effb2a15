import { PDFDocument, PDFName, PDFDict, PDFPage, degrees } from "pdf-lib";
import { describe, expect, it, vi } from "vitest";
import {
  ENCRYPTED_TEXT,
  applyOverlaysToPdf,
  fittedImage,
  normalisedRotation,
  overlayBox,
  parseHexColor,
  proposedSaveName,
  saveEditedCopy,
  shownSize,
  shownToUser,
  type PageFrame,
} from "./saving";
import { pngDataUrl } from "../../test/images";
import type { Overlay, OverlayPosition } from "./types";

function at(x: number, y: number, width: number, height: number, page = 1): OverlayPosition {
  return { x, y, width, height, rotation: 0, page };
}

function stamp(position: OverlayPosition, imageUrl = pngDataUrl(4, 4)): Overlay {
  return { id: `s${Math.random()}`, type: "stamp", position, createdAt: "", imageUrl, name: "S" };
}

function text(position: OverlayPosition, content = "Checked"): Overlay {
  return {
    id: `t${Math.random()}`,
    type: "text",
    position,
    createdAt: "",
    content,
    fontSize: 14,
    fontFamily: "Helvetica",
    color: "#336699",
    bold: true,
    italic: false,
  };
}

async function letterPdf(pages = 3, setup?: (page: PDFPage, index: number) => void): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  for (let i = 0; i < pages; i++) {
    const page = doc.addPage([612, 792]);
    setup?.(page, i);
  }
  return doc.save();
}

function imageCount(page: PDFPage): number {
  const resources = page.node.Resources();
  const xobjects = resources?.lookupMaybe(PDFName.of("XObject"), PDFDict);
  return xobjects ? xobjects.keys().length : 0;
}

describe("proposedSaveName", () => {
  it.each<[string | null, string]>([
    ["report.pdf", "report_edited.pdf"],
    ["REPORT.PDF", "REPORT.PDF"],
    ["a.pdf.pdf", "a_edited.pdf.pdf"],
    ["notes", "notes"],
    [null, "edited_document.pdf"],
    ["", "edited_document.pdf"],
  ])("%s → %s", (name, proposed) => {
    expect(proposedSaveName(name)).toBe(proposed);
  });
});

describe("parseHexColor", () => {
  it.each([
    ["#000000", [0, 0, 0]],
    ["#FF8000", [255, 128, 0]],
    ["#a0b1c2", [160, 177, 194]],
    ["336699", [51, 102, 153]],
    ["#abcd", [0, 0, 0]],
    ["#12345g", [0, 0, 0]],
    ["red", [0, 0, 0]],
    ["", [0, 0, 0]],
  ])("%s", (colour, [r, g, b]) => {
    expect(parseHexColor(colour)).toEqual({ r, g, b });
  });
});

describe("box maths", () => {
  it("puts a 20 % stamp at 40, 40 on a Letter page into (244.8, 316.8)-(367.2, 475.2)", () => {
    const box = overlayBox(stamp(at(40, 40, 20, 20)), 612, 792);
    expect(box.left).toBeCloseTo(244.8);
    expect(box.bottom).toBeCloseTo(316.8);
    expect(box.left + box.width).toBeCloseTo(367.2);
    expect(box.bottom + box.height).toBeCloseTo(475.2);
    const drawn = fittedImage(box, 10, 10);
    expect(drawn.width).toBeCloseTo(122.4);
    expect(drawn.height).toBeCloseTo(122.4);
    expect(drawn.left).toBeCloseTo(244.8);
    expect(drawn.bottom).toBeCloseTo(316.8 + (158.4 - 122.4) / 2);
  });

  it("keeps a wide image's aspect, centred across the box", () => {
    const drawn = fittedImage({ left: 0, bottom: 0, width: 100, height: 100 }, 200, 50);
    expect(drawn).toEqual({ left: 0, bottom: 37.5, width: 100, height: 25 });
  });

  const letter = { x: 0, y: 0, width: 612, height: 792 };
  it.each<[string, PageFrame, [number, number], [number, number], { width: number; height: number }]>([
    ["upright", { cropBox: letter, rotation: 0 }, [10, 20], [10, 20], { width: 612, height: 792 }],
    ["turned 90", { cropBox: letter, rotation: 90 }, [10, 20], [592, 10], { width: 792, height: 612 }],
    ["turned 180", { cropBox: letter, rotation: 180 }, [10, 20], [602, 772], { width: 612, height: 792 }],
    ["turned 270", { cropBox: letter, rotation: 270 }, [10, 20], [20, 782], { width: 792, height: 612 }],
    ["crop box off the origin", { cropBox: { x: 50, y: 100, width: 500, height: 600 }, rotation: 0 }, [0, 0], [50, 100], { width: 500, height: 600 }],
    ["off the origin, turned 90", { cropBox: { x: 50, y: 100, width: 500, height: 600 }, rotation: 90 }, [0, 0], [550, 100], { width: 600, height: 500 }],
  ])("%s", (_name, frame, [u, v], [x, y], size) => {
    expect(shownToUser(frame, u, v)).toEqual({ x, y });
    expect(shownSize(frame)).toEqual(size);
  });

  it.each([
    [0, 0],
    [90, 90],
    [-90, 270],
    [450, 90],
    [180, 180],
  ])("rotation %s reads as %s", (angle, expected) => {
    expect(normalisedRotation(angle)).toBe(expected);
  });
});

describe("applyOverlaysToPdf", () => {
  it("draws the Part's boxes and baseline on an upright page", async () => {
    const drawImage = vi.spyOn(PDFPage.prototype, "drawImage");
    const drawText = vi.spyOn(PDFPage.prototype, "drawText");
    await applyOverlaysToPdf(await letterPdf(1), [stamp(at(40, 40, 20, 20)), text(at(10, 10, 30, 5))]);
    const image = drawImage.mock.calls[0][1]!;
    expect(image.x).toBeCloseTo(244.8);
    expect(image.y).toBeCloseTo(334.8);
    expect(image.width).toBeCloseTo(122.4);
    expect(image.rotate).toEqual(degrees(0));
    const [content, options] = drawText.mock.calls[0];
    expect(content).toBe("Checked");
    expect(options!.x).toBeCloseTo(61.2);
    expect(options!.y).toBeCloseTo(698.8);
    expect(options!.size).toBe(14);
  });

  it("turns a stamp with a /Rotate 90 page so it lands where it was shown", async () => {
    const drawImage = vi.spyOn(PDFPage.prototype, "drawImage");
    const source = await letterPdf(1, (page) => page.setRotation(degrees(90)));
    // The shown page is 792 × 612: a 20 % square box at its top-left is 158.4 × 122.4.
    await applyOverlaysToPdf(source, [stamp(at(0, 0, 20, 20))]);
    const image = drawImage.mock.calls[0][1]!;
    expect(image.width).toBeCloseTo(122.4);
    expect(image.x).toBeCloseTo(122.4);
    expect(image.y).toBeCloseTo(18);
    expect(image.rotate).toEqual(degrees(90));
  });

  it("leaves out overlays on pages the document lacks and embeds each image again", async () => {
    const source = await letterPdf(3);
    const overlays = [stamp(at(1, 1, 10, 10), pngDataUrl(2, 2)), stamp(at(50, 50, 10, 10), pngDataUrl(2, 2)), stamp(at(1, 1, 10, 10, 5))];
    const first = await PDFDocument.load(await applyOverlaysToPdf(source, overlays));
    expect(first.getPageCount()).toBe(3);
    expect(first.getPages().map(imageCount)).toEqual([2, 0, 0]);
    // A second save starts from the source again: never twice the overlays.
    const second = await PDFDocument.load(await applyOverlaysToPdf(source, overlays.slice(0, 1)));
    expect(second.getPages().map(imageCount)).toEqual([1, 0, 0]);
  });

  it.each<[string, () => Promise<Uint8Array>, Overlay[], string | RegExp]>([
    [
      "an encrypted document",
      async () => {
        const doc = await PDFDocument.create();
        doc.addPage([612, 792]);
        doc.context.trailerInfo.Encrypt = doc.context.obj({ Filter: PDFName.of("Standard") });
        return doc.save();
      },
      [],
      ENCRYPTED_TEXT,
    ],
    ["a character outside WinAnsi", () => letterPdf(1), [text(at(1, 1, 10, 10), "Zażółć ł")], /WinAnsi cannot encode/],
    ["an image that is neither PNG nor JPEG", () => letterPdf(1), [stamp(at(1, 1, 10, 10), "data:image/gif;base64,R0lGODlhAQABAAAAACw=")], /./],
    ["bytes that are no PDF", async () => new TextEncoder().encode("hello, not a pdf"), [], /./],
  ])("fails on %s", async (_name, source, overlays, message) => {
    await expect(applyOverlaysToPdf(await source(), overlays)).rejects.toThrow(message);
  });
});

describe("saveEditedCopy", () => {
  function deps(overrides: Partial<Parameters<typeof saveEditedCopy>[3]> = {}) {
    return {
      saveDialog: vi.fn(async () => "/out/report_edited.pdf" as string | null),
      readFile: vi.fn(async () => new Uint8Array([1, 2, 3])),
      writeFile: vi.fn(async () => null),
      compose: vi.fn(async () => new Uint8Array([9])),
      alert: vi.fn(),
      ...overrides,
    };
  }

  it("proposes the name, composes the overlays and writes the result, showing nothing", async () => {
    const d = deps();
    const overlays = [text(at(1, 1, 1, 1))];
    await saveEditedCopy("/in/report.pdf", "report.pdf", overlays, d);
    expect(d.saveDialog).toHaveBeenCalledWith({
      defaultPath: "report_edited.pdf",
      filters: [{ name: "PDF Files", extensions: ["pdf"] }],
    });
    expect(d.readFile).toHaveBeenCalledWith("/in/report.pdf");
    expect(d.compose).toHaveBeenCalledWith(new Uint8Array([1, 2, 3]), overlays);
    expect(d.writeFile).toHaveBeenCalledWith("/out/report_edited.pdf", new Uint8Array([9]));
    expect(d.alert).not.toHaveBeenCalled();
  });

  it("does nothing when the dialog is cancelled", async () => {
    const d = deps({ saveDialog: vi.fn(async () => null) });
    await saveEditedCopy("/in/a.pdf", "a.pdf", [], d);
    expect(d.readFile).not.toHaveBeenCalled();
    expect(d.alert).not.toHaveBeenCalled();
  });

  it.each<[string, Partial<ReturnType<typeof deps>>, string, boolean]>([
    ["a failing dialog", { saveDialog: vi.fn(async () => Promise.reject("dialog gone")) }, "dialog gone", false],
    ["a source removed after opening", { readFile: vi.fn(async () => Promise.reject("failed to read file /in/a.pdf: No such file or directory")) }, "failed to read file /in/a.pdf: No such file or directory", false],
    ["a composition failure", { compose: vi.fn(async () => Promise.reject(new Error(ENCRYPTED_TEXT))) }, ENCRYPTED_TEXT, false],
    ["a failing write", { writeFile: vi.fn(async () => Promise.reject("failed to write file /x/y.pdf: No such file or directory")) }, "failed to write file /x/y.pdf: No such file or directory", true],
  ])("shows %s in the message box after the console line", async (_name, overrides, reason, wrote) => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const d = deps(overrides);
    await saveEditedCopy("/in/a.pdf", "a.pdf", [], d);
    expect(consoleError).toHaveBeenCalledWith("Failed to save PDF:", expect.anything());
    expect(d.alert).toHaveBeenCalledWith(`Failed to save PDF: ${reason}`);
    expect(d.writeFile).toHaveBeenCalledTimes(wrote ? 1 : 0);
  });
});
