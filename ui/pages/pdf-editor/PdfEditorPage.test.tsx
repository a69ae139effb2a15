import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mockCommands, type Handler } from "../../test/commands";
import { PdfEditorPage } from "./PdfEditorPage";

const PNG = "data:image/png;base64,iVBORw0KGgo=";
const stamps = JSON.stringify([{ id: "s1", name: "Logo", imageDataUrl: PNG, createdAt: "" }]);

// jsdom lays nothing out: give the page view a size and the page box a place.
const VIEW = { width: 354, height: 444 }; // inner 306 × 396: a Letter page fits at 0.5
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
    return this.dataset.part === "page-view" ? VIEW.width : 0;
  });
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.dataset.part === "page-view" ? VIEW.height : 0;
  });
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const width = parseFloat(this.style.width) || 0;
    const height = parseFloat(this.style.height) || 0;
    return { left: 100, top: 50, width, height, right: 100 + width, bottom: 50 + height, x: 100, y: 50, toJSON: () => ({}) };
  });
});

afterEach(() => vi.useRealTimers());

function commands(extra: Record<string, Handler | unknown> = {}) {
  return mockCommands({
    get_setting: (args: unknown) => ((args as { key: string }).key === "pdfEditor_stamps" ? stamps : null),
    save_setting: null,
    "plugin:dialog|open": "/docs/report.pdf",
    get_pdf_page_count: 2,
    get_pdf_page_size: { width: 612, height: 792 },
    render_pdf_page: (args: unknown) => `data:image/png;base64,${(args as { scale: number }).scale}`,
    ...extra,
  });
}

async function openReport() {
  render(<PdfEditorPage />);
  fireEvent.click(screen.getByRole("button", { name: /Open PDF/ }));
  await screen.findByText("Page 1 of 2");
  await screen.findByAltText("Page 1");
}

function renderScales(calls: { name: string; args: unknown }[]) {
  return calls.filter((c) => c.name === "render_pdf_page").map((c) => (c.args as { scale: number }).scale);
}

function pageBox(): HTMLElement {
  return document.querySelector('[data-part="page-box"]') as HTMLElement;
}

// Generous: the first render pays for loading the page's modules on a busy machine.
describe("PdfEditorPage", { timeout: 30000 }, () => {
  it("shows the empty view and a disabled toolbar without a document", async () => {
    commands();
    render(<PdfEditorPage />);
    expect(screen.getByText("No PDF loaded")).toBeInTheDocument();
    expect(screen.getByText("Open a PDF or drag and drop here")).toBeInTheDocument();
    expect(screen.getByText("No document")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Save/ })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Zoom in" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Add Text Box" })).toBeDisabled();
    expect(await screen.findByText("Logo")).toBeInTheDocument();
    expect(screen.getByText("No signatures saved yet")).toBeInTheDocument();
  });

  it("fits the first page, then renders sharper only past 1.3 times the last scale", async () => {
    const mock = commands();
    await openReport();
    expect(screen.getByRole("button", { name: "Zoom" })).toHaveTextContent("50%");
    expect(screen.getByText("report.pdf")).toBeInTheDocument();
    const image = screen.getByAltText("Page 1");
    expect(image.style.width).toBe("306px");
    expect(renderScales(mock.calls)).toEqual([1.5]);
    for (let i = 0; i < 10; i++) {
      // Each step waits for the render it may start, as a person clicking would.
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: "Zoom in" }));
      });
    }
    expect(renderScales(mock.calls)).toEqual([1.5, 2, 2.75]);
    expect(screen.getByRole("button", { name: "Zoom" })).toHaveTextContent("300%");
    expect(screen.getByRole("button", { name: "Zoom in" })).toBeDisabled();
    // A new page starts again at the zoom, which needs a sharper image at once.
    fireEvent.click(screen.getByRole("button", { name: "Next page" }));
    await screen.findByAltText("Page 2");
    expect(renderScales(mock.calls).at(-1)).toBe(3);
  });

  it("keeps the open document and says why when another fails to open", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    let path = "/docs/report.pdf";
    commands({
      "plugin:dialog|open": () => path,
      get_pdf_page_count: (args: unknown) => {
        if ((args as { path: string }).path !== "/docs/report.pdf") throw "Failed to load PDF: Incorrect password";
        return 2;
      },
    });
    await openReport();
    path = "/docs/locked.pdf";
    fireEvent.click(screen.getByRole("button", { name: /Open PDF/ }));
    await waitFor(() => expect(alert).toHaveBeenCalledWith("Failed to open PDF: Failed to load PDF: Incorrect password"));
    expect(screen.getByText("report.pdf")).toBeInTheDocument();
    expect(screen.getByText("Page 1 of 2")).toBeInTheDocument();
  });

  it("places a stamp with the tool held on the page, the tool staying on", async () => {
    commands();
    await openReport();
    const stampsPanel = document.querySelector('[data-part="stamps-panel"]') as HTMLElement;
    fireEvent.click(within(stampsPanel).getByRole("button", { name: "Place" }));
    expect(screen.getByRole("button", { name: "Active" })).toBeInTheDocument();
    // The displayed page is 306 × 396 at (100, 50): a click near its bottom-right corner.
    fireEvent.click(document.querySelector('[data-part="tool-layer"]')!, { clientX: 100 + 300, clientY: 50 + 390 });
    const stamp = document.querySelector('[data-overlay-type="stamp"]') as HTMLElement;
    expect(stamp.style.left).toBe(`${0.8 * 306}px`);
    expect(stamp.style.top).toBe(`${0.8 * 396}px`);
    expect(screen.getByRole("button", { name: "Active" })).toBeInTheDocument();
    expect(screen.getByText("*")).toBeInTheDocument();
    // With a tool on, an overlay cannot be selected: the layer takes the click.
    expect(screen.queryByRole("button", { name: "Delete overlay" })).toBeInTheDocument();
    fireEvent.click(pageBox());
    expect(document.querySelectorAll('[data-overlay-type="stamp"]')).toHaveLength(2);
  });

  it("edits a text box: Escape keeps the old text, Enter stores the new", async () => {
    commands();
    await openReport();
    fireEvent.click(screen.getByRole("button", { name: "Add Text Box" }));
    const box = () => document.querySelector('[data-overlay-type="text"]') as HTMLElement;
    expect(box()).toHaveTextContent("Double-click to edit");
    fireEvent.doubleClick(box());
    const input = within(box()).getByRole("textbox");
    expect(input).toHaveFocus();
    fireEvent.change(input, { target: { value: "Discarded" } });
    fireEvent.keyDown(input, { key: "Escape" });
    expect(box()).toHaveTextContent("Double-click to edit");
    fireEvent.doubleClick(box());
    fireEvent.change(within(box()).getByRole("textbox"), { target: { value: "Checked by QA" } });
    fireEvent.keyDown(within(box()).getByRole("textbox"), { key: "Enter" });
    expect(box()).toHaveTextContent("Checked by QA");
    expect(within(box()).queryByRole("textbox")).toBeNull();
  });

  it("a double click on a stamp does not edit; the delete button removes it", async () => {
    commands();
    await openReport();
    fireEvent.click(await screen.findByAltText("Logo"));
    const stamp = document.querySelector('[data-overlay-type="stamp"]') as HTMLElement;
    expect(stamp.style.left).toBe(`${0.4 * 306}px`);
    fireEvent.doubleClick(stamp);
    expect(within(stamp).queryByRole("textbox")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Delete overlay" }));
    expect(document.querySelector('[data-overlay-type="stamp"]')).toBeNull();
  });

  it("drags an overlay inside the page and stops at its right edge", async () => {
    commands();
    await openReport();
    fireEvent.click(screen.getByRole("button", { name: "Add Text Box" }));
    const box = document.querySelector('[data-overlay-type="text"]') as HTMLElement;
    fireEvent.mouseDown(box, { clientX: 10, clientY: 10 });
    fireEvent.mouseMove(window, { clientX: 5000, clientY: 10 });
    fireEvent.mouseUp(window);
    const moved = document.querySelector('[data-overlay-type="text"]') as HTMLElement;
    expect(parseFloat(moved.style.left) + parseFloat(moved.style.width)).toBeCloseTo(306);
  });

  it("shows a render failure on the page", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    commands({
      render_pdf_page: () => {
        throw "Failed to render page: broken";
      },
    });
    render(<PdfEditorPage />);
    fireEvent.click(screen.getByRole("button", { name: /Open PDF/ }));
    expect(await screen.findByText("Failed to render PDF")).toBeInTheDocument();
    expect(screen.getByText("Failed to render page")).toBeInTheDocument();
  });

  it("a failed save shows its reason in the message box", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    const mock = commands({
      "plugin:dialog|save": "/out/report_edited.pdf",
      "plugin:fs|read_file": () => {
        throw "failed to read file /docs/report.pdf: No such file or directory";
      },
    });
    await openReport();
    expect(screen.getByRole("button", { name: /Save/ })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Add Text Box" }));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: /Save/ }));
    });
    await waitFor(() =>
      expect(alert).toHaveBeenCalledWith("Failed to save PDF: failed to read file /docs/report.pdf: No such file or directory"),
    );
    const dialog = mock.calls.find((c) => c.name === "plugin:dialog|save");
    expect(dialog?.args).toEqual({
      options: { defaultPath: "report_edited.pdf", filters: [{ name: "PDF Files", extensions: ["pdf"] }] },
    });
    expect(mock.names()).not.toContain("plugin:fs|write_file");
  });
});
