import { act, render, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { deferred, mockCommands, type Handler } from "../../test/commands";
import { PdfEditorProvider, usePdfEditor, type PdfEditorValue } from "./PdfEditorProvider";

const PNG = "data:image/png;base64,iVBORw0KGgo=";
const JPEG = "data:image/jpeg;base64,/9j/4AAQ";

function wrapper({ children }: { children?: ReactNode }) {
  return <PdfEditorProvider>{children}</PdfEditorProvider>;
}

async function renderEditor() {
  const hook = renderHook(() => usePdfEditor(), { wrapper });
  // Let the two library reads settle.
  await act(async () => {});
  return hook;
}

function settings(stamps: unknown, signatures: unknown) {
  return (args: unknown) => {
    const { key } = args as { key: string };
    const value = key === "pdfEditor_stamps" ? stamps : signatures;
    if (value instanceof Error) throw value.message;
    return value;
  };
}

const stampsText = JSON.stringify([{ id: "s1", name: "Logo", imageDataUrl: PNG, createdAt: "2026-01-01T00:00:00.000Z" }]);
const signaturesText = JSON.stringify([{ id: "g1", name: "Me", dataUrl: JPEG, createdAt: "2026-01-02T00:00:00.000Z" }]);

describe("usePdfEditor", () => {
  it("fails outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Bare() {
      usePdfEditor();
      return null;
    }
    expect(() => render(<Bare />)).toThrow("usePdfEditor must be used within a PdfEditorProvider");
  });
});

describe("loading the libraries", () => {
  it.each<[string, unknown, unknown, number, number, boolean]>([
    ["both lists", stampsText, signaturesText, 1, 1, false],
    ["nothing stored", null, null, 0, 0, false],
    ["empty text loads as empty, without a message", "", "", 0, 0, false],
    ["damaged stamps still load the signatures", "{not json", signaturesText, 0, 1, true],
    ["stamps that are no list", '{"id":"s1"}', signaturesText, 0, 1, true],
    ["a failing read of the stamps", new Error("Database error: locked"), signaturesText, 0, 1, true],
    ["damaged signatures keep the stamps", stampsText, "[", 1, 0, true],
  ])("%s", async (_name, stamps, signatures, stampCount, signatureCount, logged) => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    mockCommands({ get_setting: settings(stamps, signatures) });
    const { result } = await renderEditor();
    expect(result.current.state.savedStamps).toHaveLength(stampCount);
    expect(result.current.state.savedSignatures).toHaveLength(signatureCount);
    if (logged) expect(consoleError).toHaveBeenCalledWith("Failed to load PDF editor libraries:", expect.anything());
    else expect(consoleError).not.toHaveBeenCalled();
  });

  it("drops entries without a text id and name and an image data URL", async () => {
    const stored = JSON.stringify([
      { id: "ok", name: "Fine", imageDataUrl: PNG, createdAt: "" },
      { id: 7, name: "Number id", imageDataUrl: PNG },
      { id: "n", imageDataUrl: PNG },
      { id: "u", name: "No image", imageDataUrl: "https://example.com/a.png" },
      null,
      "text",
      { id: "j", name: "Jpeg", imageDataUrl: JPEG },
    ]);
    mockCommands({ get_setting: settings(stored, null) });
    const { result } = await renderEditor();
    expect(result.current.state.savedStamps.map((s) => s.id)).toEqual(["ok", "j"]);
    expect(result.current.state.savedStamps[1].createdAt).toBe("");
  });
});

describe("changing the libraries", () => {
  it("stores the whole list with its keys in order, also for two quick additions", async () => {
    const commands = mockCommands({ get_setting: settings(stampsText, null), save_setting: null });
    const { result } = await renderEditor();
    await act(async () => {
      await Promise.all([result.current.addSavedStamp("A", PNG), result.current.addSavedStamp("B", JPEG)]);
    });
    const saves = commands.calls.filter((c) => c.name === "save_setting").map((c) => c.args as { key: string; value: string });
    expect(saves.map((s) => s.key)).toEqual(["pdfEditor_stamps", "pdfEditor_stamps"]);
    const last = JSON.parse(saves[1].value) as Record<string, string>[];
    expect(last.map((s) => s.name)).toEqual(["Logo", "A", "B"]);
    for (const entry of last) expect(Object.keys(entry)).toEqual(["id", "name", "imageDataUrl", "createdAt"]);
    expect(last[1].createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(result.current.state.savedStamps).toHaveLength(3);
  });

  it("deletes a signature and rewrites its list", async () => {
    const commands = mockCommands({ get_setting: settings(null, signaturesText), save_setting: null });
    const { result } = await renderEditor();
    await act(async () => {
      await result.current.addSavedSignature("Two", PNG);
    });
    await act(async () => {
      await result.current.deleteSavedSignature("g1");
    });
    const last = commands.calls.filter((c) => c.name === "save_setting").at(-1)!.args as { key: string; value: string };
    expect(last.key).toBe("pdfEditor_signatures");
    const stored = JSON.parse(last.value) as Record<string, string>[];
    expect(stored.map((s) => s.name)).toEqual(["Two"]);
    expect(Object.keys(stored[0])).toEqual(["id", "name", "dataUrl", "createdAt"]);
  });

  it("keeps the list and rejects with the command's text when storing fails", async () => {
    mockCommands({
      get_setting: null,
      save_setting: () => {
        throw "Database error: disk full";
      },
    });
    const { result } = await renderEditor();
    let failure: unknown;
    await act(async () => {
      await result.current.addSavedStamp("A", PNG).catch((e: unknown) => (failure = e));
    });
    expect(failure).toBe("Database error: disk full");
    expect(result.current.state.savedStamps.map((s) => s.name)).toEqual(["A"]);
  });
});

describe("loadPdf", () => {
  it("opens with the page count and shows loading meanwhile", async () => {
    const count = deferred<number>();
    const commands = mockCommands({ get_setting: null, get_pdf_page_count: () => count.promise });
    const { result } = await renderEditor();
    let done!: Promise<void>;
    act(() => {
      done = result.current.loadPdf("/d/report.pdf", "report.pdf");
    });
    await waitFor(() => expect(result.current.state.isLoading).toBe(true));
    await act(async () => {
      count.resolve(4);
      await done;
    });
    expect(result.current.state).toMatchObject({ pdfFilePath: "/d/report.pdf", pdfFileName: "report.pdf", totalPages: 4, isLoading: false });
    expect(commands.calls.find((c) => c.name === "get_pdf_page_count")?.args).toEqual({ path: "/d/report.pdf" });
  });

  it.each<[string, Handler | unknown, string]>([
    ["a failing count", () => Promise.reject("Failed to load PDF: Incorrect password"), "Failed to load PDF: Incorrect password"],
    ["a file that reads as no pages", 0, "the document has no pages"],
  ])("keeps the previous document, page and overlays on %s", async (_name, badCount, reason) => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    mockCommands({
      get_setting: null,
      get_pdf_page_count: (args: unknown) => {
        if ((args as { path: string }).path === "/d/bad.pdf") return typeof badCount === "function" ? badCount(args) : badCount;
        return 3;
      },
    });
    const { result } = await renderEditor();
    await act(async () => {
      await result.current.loadPdf("/d/good.pdf", "good.pdf");
    });
    act(() => {
      result.current.goToPage(2);
      result.current.addOverlay(textBox(2));
    });
    const before = result.current.state;
    let failure: unknown;
    await act(async () => {
      await result.current.loadPdf("/d/bad.pdf", "bad.pdf").catch((e: unknown) => (failure = e));
    });
    expect(failure).toBe(reason);
    expect(consoleError).toHaveBeenCalledWith("Failed to load PDF:", reason);
    expect(result.current.state).toEqual({ ...before, isLoading: false });
  });
});

function textBox(page: number) {
  return {
    type: "text" as const,
    position: { x: 1, y: 1, width: 10, height: 5, rotation: 0, page },
    content: "T",
    fontSize: 14,
    fontFamily: "Helvetica",
    color: "#000000",
    bold: false,
    italic: false,
  };
}

describe("operations", () => {
  async function opened(): Promise<{ current: PdfEditorValue }> {
    mockCommands({ get_setting: null, get_pdf_page_count: 3 });
    const { result } = await renderEditor();
    await act(async () => {
      await result.current.loadPdf("/d/a.pdf", "a.pdf");
    });
    return result;
  }

  it.each<[string, (e: PdfEditorValue) => void, number]>([
    ["setZoom 5 gives 3", (e) => e.setZoom(5), 3],
    ["setZoom 0.1 gives 0.25", (e) => e.setZoom(0.1), 0.25],
    ["zoomIn at 2.9 gives 3", (e) => e.setZoom(2.9), 3],
    ["zoomIn from a fitted 0.83 gives 1.08", (e) => e.setZoom(0.83), 1.08],
  ])("%s", async (name, first, expected) => {
    const result = await opened();
    act(() => first(result.current));
    if (name.startsWith("zoomIn")) act(() => result.current.zoomIn());
    expect(result.current.state.zoom).toBeCloseTo(expected, 10);
    expect(result.current.state.zoomMode).toBe("custom");
  });

  it("zoomOut turns a fitted mode into custom", async () => {
    const result = await opened();
    act(() => result.current.zoomOut());
    expect(result.current.state).toMatchObject({ zoom: 0.75, zoomMode: "custom" });
  });

  it("adds an overlay with a new id and creation time, selected", async () => {
    const result = await opened();
    act(() => result.current.addOverlay(textBox(1)));
    const [overlay] = result.current.state.overlays;
    expect(overlay.id).toMatch(/^\d+-[0-9a-z]{1,9}$/);
    expect(overlay.createdAt).toMatch(/Z$/);
    expect(result.current.state).toMatchObject({ selectedOverlayId: overlay.id, isDirty: true });
  });

  it("pages forward and back within the document", async () => {
    const result = await opened();
    act(() => result.current.prevPage());
    expect(result.current.state.currentPage).toBe(1);
    act(() => result.current.nextPage());
    act(() => result.current.nextPage());
    act(() => result.current.nextPage());
    expect(result.current.state.currentPage).toBe(3);
  });

  it("a second document keeps the zoom and mode of the first", async () => {
    const result = await opened();
    act(() => result.current.setZoom(1.75));
    await act(async () => {
      await result.current.loadPdf("/d/b.pdf", "b.pdf");
    });
    expect(result.current.state).toMatchObject({ pdfFileName: "b.pdf", zoom: 1.75, zoomMode: "custom" });
  });
});
