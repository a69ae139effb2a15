import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { CsvImportResult, CsvPreview, PdfImportResult } from "../../client/api";
import { deferred, mockCommands, type Handler } from "../../test/commands";
import { NATIVE_EVENT } from "../../client/events";
import { ImportPage } from "./ImportPage";
import { PdfImportProvider } from "./pdfRun";

// Each call to a dialog takes the next scripted answer; a thrown string fails it.
function answers(...list: unknown[]): Handler {
  return () => {
    const next = list.shift();
    if (next instanceof Error) throw next.message;
    return next;
  };
}

const stored = (name: string): PdfImportResult => ({
  success: true,
  message: `Successfully processed: ${name}`,
  record_id: 1,
  is_duplicate: false,
});
const duplicate: PdfImportResult = { success: false, message: "Duplicate record", record_id: null, is_duplicate: true };

function logTexts(): string[] {
  return within(screen.getByTestId("status-log"))
    .getAllByText(/./)
    .map((line) => line.textContent ?? "");
}

function lastLog(): string {
  return logTexts().at(-1) ?? "";
}

function queueRows() {
  const list = screen.queryByTestId("queue-list");
  if (!list) return [];
  return within(list)
    .getAllByRole("listitem")
    .map((item) => [item.dataset.status, item.textContent]);
}

const processButton = () => screen.getByRole("button", { name: /Process All Files/ });
const clearButton = () => screen.getByRole("button", { name: /Clear Queue/ });

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("ImportPage, PDF mode", () => {
  it("starts with the two untimed log lines, an empty queue and disabled run buttons", () => {
    mockCommands({});
    render(<ImportPage />);
    expect(logTexts()).toEqual(["Ready to import PDF files...", "Drop files above or use the browse buttons."]);
    expect(screen.getByText("0 files")).toBeInTheDocument();
    expect(screen.getByText("No files in queue. Browse or drop files above.")).toBeInTheDocument();
    expect(processButton()).toBeDisabled();
    expect(clearButton()).toBeDisabled();
    expect(screen.getByRole("button", { name: /PDF Import/ })).toHaveAttribute("aria-pressed", "true");
  });

  it("adds chosen files (one twice) with the PDF filter and logs the count; a cancel adds nothing", async () => {
    const backend = mockCommands({ "plugin:dialog|open": answers(["/r/a.pdf", "/r/a.pdf"], null, "C:\\r\\b.pdf") });
    render(<ImportPage />);
    fireEvent.click(screen.getByRole("button", { name: /Browse Files/ }));
    await waitFor(() => expect(screen.getByText("2 files")).toBeInTheDocument());
    expect(lastLog()).toMatch(/^\[.+\] Added 2 file\(s\) to queue$/);
    expect(backend.calls[0].args).toEqual({
      options: { multiple: true, filters: [{ name: "PDF Files", extensions: ["pdf"] }] },
    });

    fireEvent.click(screen.getByTestId("drop-zone"));
    await waitFor(() => expect(backend.calls).toHaveLength(2));
    expect(logTexts()).toHaveLength(3);

    fireEvent.click(screen.getByRole("button", { name: /Browse Files/ }));
    await waitFor(() => expect(screen.getByText("3 files")).toBeInTheDocument());
    expect(queueRows()).toEqual([
      ["pending", "a.pdf"],
      ["pending", "a.pdf"],
      ["pending", "b.pdf"],
    ]);
    expect(lastLog()).toMatch(/Added 1 file\(s\) to queue$/);
  });

  it("a failing file dialog logs the error and changes nothing else", async () => {
    mockCommands({ "plugin:dialog|open": answers(new Error("dialog refused")) });
    render(<ImportPage />);
    fireEvent.click(screen.getByRole("button", { name: /Browse Files/ }));
    await waitFor(() => expect(lastLog()).toMatch(/Error selecting files: dialog refused$/));
    expect(screen.getByText("0 files")).toBeInTheDocument();
  });

  it.each([
    {
      name: "a folder with PDFs adds the direct ones",
      listing: [
        { name: "REPORT.PDF", isFile: true, isDirectory: false, isSymlink: false },
        { name: "sub", isFile: false, isDirectory: true, isSymlink: false },
        { name: "notes.txt", isFile: true, isDirectory: false, isSymlink: false },
      ],
      logs: ["Scanning folder: /in", "Added 1 PDF file(s) from folder"],
      files: "1 file",
    },
    {
      name: "a folder without PDFs adds nothing",
      listing: [{ name: "notes.txt", isFile: true, isDirectory: false, isSymlink: false }],
      logs: ["Scanning folder: /in", "No PDF files found in selected folder"],
      files: "0 files",
    },
    {
      name: "a failing listing logs the error",
      listing: new Error("forbidden path: /in"),
      logs: ["Scanning folder: /in", "Error scanning folder: forbidden path: /in"],
      files: "0 files",
    },
  ])("$name", async ({ listing, logs, files }) => {
    const backend = mockCommands({ "plugin:dialog|open": "/in", "plugin:fs|read_dir": answers(listing) });
    render(<ImportPage />);
    fireEvent.click(screen.getByRole("button", { name: /Browse Folder/ }));
    await waitFor(() => expect(logTexts()).toHaveLength(4));
    expect(logTexts().slice(2).map((line) => line.replace(/^\[[^\]]+\] /, ""))).toEqual(logs);
    expect(screen.getByText(files)).toBeInTheDocument();
    expect(backend.calls[0].args).toEqual({ options: { directory: true, multiple: false } });
    expect(backend.calls[1].args).toEqual({ path: "/in" });
  });

  it("a cancelled folder dialog logs nothing", async () => {
    const backend = mockCommands({ "plugin:dialog|open": null });
    render(<ImportPage />);
    fireEvent.click(screen.getByRole("button", { name: /Browse Folder/ }));
    await waitFor(() => expect(backend.calls).toHaveLength(1));
    await act(async () => {});
    expect(logTexts()).toHaveLength(2);
  });

  it("runs one file at a time: 33, 67, 100 per cent, late additions stay pending, a second run resends all", async () => {
    const pending: ReturnType<typeof deferred<PdfImportResult>>[] = [];
    const backend = mockCommands({
      "plugin:dialog|open": answers(["/r/a.pdf", "/r/b.pdf", "/r/c.pdf"], ["/r/late.pdf"]),
      process_pdf: () => {
        const answer = deferred<PdfImportResult>();
        pending.push(answer);
        return answer.promise;
      },
    });
    render(<ImportPage />);
    fireEvent.click(screen.getByRole("button", { name: /Browse Files/ }));
    await waitFor(() => expect(screen.getByText("3 files")).toBeInTheDocument());

    fireEvent.click(processButton());
    await waitFor(() => expect(pending).toHaveLength(1));
    expect(screen.getByText("Processing files...")).toBeInTheDocument();
    expect(screen.getByTestId("progress-value")).toHaveTextContent("0%");
    expect(processButton()).toBeDisabled();
    expect(clearButton()).toBeDisabled();
    expect(queueRows()[0]).toEqual(["processing", "a.pdf"]);

    // Added during the run: not part of it.
    fireEvent.click(screen.getByRole("button", { name: /Browse Files/ }));
    await waitFor(() => expect(screen.getByText("4 files")).toBeInTheDocument());

    await act(async () => pending[0].resolve(stored("A")));
    await waitFor(() => expect(screen.getByTestId("progress-value")).toHaveTextContent("33%"));
    expect(pending).toHaveLength(2);
    await act(async () => pending[1].resolve(duplicate));
    await waitFor(() => expect(screen.getByTestId("progress-value")).toHaveTextContent("67%"));
    await act(async () => pending[2].reject("PDF extraction failed: nothing"));
    await waitFor(() => expect(screen.queryByText("Processing files...")).not.toBeInTheDocument());

    expect(queueRows()).toEqual([
      ["completed", "a.pdfSuccessfully processed: A"],
      ["completed", "b.pdfDuplicate"],
      ["error", "c.pdfPDF extraction failed: nothing"],
      ["pending", "late.pdf"],
    ]);
    const run = logTexts().map((line) => line.replace(/^\[[^\]]+\] /, ""));
    expect(run.slice(3)).toEqual([
      "Starting batch processing...",
      "Processing: a.pdf",
      "Added 1 file(s) to queue",
      "Success: Successfully processed: A",
      "Processing: b.pdf",
      "Duplicate: b.pdf - already in database",
      "Processing: c.pdf",
      "Error: c.pdf - PDF extraction failed: nothing",
      "Processing complete! 1 imported, 1 duplicates, 1 failed.",
    ]);
    expect(processButton()).toBeEnabled();

    fireEvent.click(processButton());
    await waitFor(() => expect(pending).toHaveLength(4));
    for (let index = 3; index < 7; index += 1) {
      await waitFor(() => expect(pending).toHaveLength(index + 1));
      await act(async () => pending[index].resolve(duplicate));
    }
    await waitFor(() => expect(lastLog()).toMatch(/Processing complete! 0 imported, 4 duplicates, 0 failed\.$/));
    const sent = backend.calls.filter((call) => call.name === "process_pdf").map((call) => call.args);
    expect(sent).toEqual(
      ["a", "b", "c", "a", "b", "c", "late"].map((name) => ({
        path: `/r/${name}.pdf`,
        onProgress: expect.stringMatching(/^__CHANNEL__:\d+$/),
      })),
    );
  });

  it("an answer that is neither stored nor duplicate marks the entry as an error with the backend's text", async () => {
    mockCommands({
      "plugin:dialog|open": ["/r/x.pdf"],
      process_pdf: { success: false, message: "Not a report", record_id: null, is_duplicate: false },
    });
    render(<ImportPage />);
    fireEvent.click(screen.getByRole("button", { name: /Browse Files/ }));
    await waitFor(() => expect(processButton()).toBeEnabled());
    fireEvent.click(processButton());
    await waitFor(() => expect(lastLog()).toMatch(/0 imported, 0 duplicates, 1 failed\.$/));
    expect(logTexts().some((line) => line.endsWith("Failed: Not a report"))).toBe(true);
    expect(queueRows()).toEqual([["error", "x.pdfNot a report"]]);
  });

  it("Clear Queue empties the queue and keeps the log", async () => {
    mockCommands({ "plugin:dialog|open": ["/r/x.pdf"] });
    render(<ImportPage />);
    fireEvent.click(screen.getByRole("button", { name: /Browse Files/ }));
    await waitFor(() => expect(clearButton()).toBeEnabled());
    fireEvent.click(clearButton());
    expect(screen.getByText("0 files")).toBeInTheDocument();
    expect(logTexts()).toHaveLength(4);
    expect(lastLog()).toMatch(/Queue cleared\.$/);
  });

  it("a drop counts PDFs, adds nothing and clears the drag highlight", () => {
    mockCommands({});
    render(<ImportPage />);
    const zone = screen.getByTestId("drop-zone");
    fireEvent.dragOver(zone);
    expect(zone.className).toContain("border-primary");
    const files = [new File([""], "a.pdf"), new File([""], "B.PDF"), new File([""], "pic.png")];
    fireEvent.drop(zone, { dataTransfer: { files } });
    expect(zone.className).not.toContain("border-primary bg-primary/5");
    expect(lastLog()).toMatch(/2 PDF file\(s\) detected - use Browse Files for full path support$/);
    expect(screen.getByText("0 files")).toBeInTheDocument();
    fireEvent.drop(zone, { dataTransfer: { files: [files[2]] } });
    expect(lastLog()).toMatch(/No PDF files found in dropped items$/);
  });

  it("the queue and log survive a switch to the other mode and back", async () => {
    mockCommands({ "plugin:dialog|open": ["/r/x.pdf"] });
    render(<ImportPage />);
    fireEvent.click(screen.getByRole("button", { name: /Browse Files/ }));
    await waitFor(() => expect(screen.getByText("1 file")).toBeInTheDocument());
    fireEvent.click(screen.getByRole("button", { name: /PortaCount Import/ }));
    expect(screen.getByText("How to Export from PortaCount")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: /PDF Import/ }));
    expect(screen.getByText("1 file")).toBeInTheDocument();
    expect(logTexts()).toHaveLength(3);
  });
});

// The page's run told through each file's channel, and the run held above the page.
describe("ImportPage, a run in progress", () => {
  // process_pdf calls wait for the test; each one's channel is kept to tell its pages.
  function heldRun(paths: string[]) {
    const pending: { answer: ReturnType<typeof deferred<PdfImportResult>>; channel: string }[] = [];
    const backend = mockCommands({
      "plugin:dialog|open": answers(paths),
      process_pdf: (args: unknown) => {
        const answer = deferred<PdfImportResult>();
        pending.push({ answer, channel: (args as { onProgress: string }).onProgress });
        return answer.promise;
      },
    });
    const tellPage = (index: number, page: number, pages: number) =>
      act(async () => {
        const id = pending[index].channel.replace("__CHANNEL__:", "");
        window.dispatchEvent(new CustomEvent(NATIVE_EVENT, { detail: { event: `__channel:${id}`, payload: { page, pages } } }));
      });
    return { backend, pending, tellPage };
  }

  const progressText = () => screen.getByTestId("progress-text").textContent;
  const progressValue = () => screen.getByTestId("progress-value").textContent;

  it("tells the page in hand of the file in hand, and the per cent counts its pages", async () => {
    const { pending, tellPage } = heldRun(["/r/a.pdf", "/r/scan.pdf", "/r/c.pdf"]);
    render(<ImportPage />);
    fireEvent.click(screen.getByRole("button", { name: /Browse Files/ }));
    await waitFor(() => expect(screen.getByText("3 files")).toBeInTheDocument());
    fireEvent.click(processButton());
    await waitFor(() => expect(pending).toHaveLength(1));
    expect(progressText()).toBe("0 of 3 files");
    await act(async () => pending[0].answer.resolve(stored("A")));
    await waitFor(() => expect(pending).toHaveLength(2));

    const steps: [number, number, string, string][] = [
      [0, 60, "file 2 of 3, page 1 of 60", "33%"],
      [1, 60, "file 2 of 3, page 2 of 60", "34%"],
      [30, 60, "file 2 of 3, page 31 of 60", "50%"],
      // A late message of an earlier page does not go back.
      [12, 60, "file 2 of 3, page 31 of 60", "50%"],
      [60, 60, "file 2 of 3, page 60 of 60", "67%"],
    ];
    for (const [page, pages, text, percent] of steps) {
      await tellPage(1, page, pages);
      expect([progressText(), progressValue()]).toEqual([text, percent]);
    }
    await act(async () => pending[1].answer.resolve(stored("B")));
    await waitFor(() => expect(pending).toHaveLength(3));
    expect([progressText(), progressValue()]).toEqual(["2 of 3 files", "67%"]);
    // The finished file's channel is closed: what it still sends changes nothing.
    await tellPage(1, 5, 9);
    expect(progressText()).toBe("2 of 3 files");
    await act(async () => pending[2].answer.resolve(duplicate));
    await waitFor(() => expect(screen.queryByText("Processing files...")).not.toBeInTheDocument());
  });

  it("a run goes on while another page is shown and is found as it stands on return; an idle page starts afresh", async () => {
    const { pending, tellPage } = heldRun(["/r/a.pdf", "/r/b.pdf"]);
    function Pages({ showImport }: { showImport: boolean }) {
      return <PdfImportProvider>{showImport ? <ImportPage /> : <p>Another page</p>}</PdfImportProvider>;
    }
    const view = render(<Pages showImport />);
    fireEvent.click(screen.getByRole("button", { name: /Browse Files/ }));
    await waitFor(() => expect(screen.getByText("2 files")).toBeInTheDocument());
    fireEvent.click(processButton());
    await waitFor(() => expect(pending).toHaveLength(1));

    view.rerender(<Pages showImport={false} />);
    await tellPage(0, 3, 8);
    await act(async () => pending[0].answer.resolve(stored("A")));
    await waitFor(() => expect(pending).toHaveLength(2));
    await tellPage(1, 0, 4);

    view.rerender(<Pages showImport />);
    expect(screen.getByText("2 files")).toBeInTheDocument();
    expect(queueRows()).toEqual([
      ["completed", "a.pdfSuccessfully processed: A"],
      ["processing", "b.pdf"],
    ]);
    expect([progressText(), progressValue()]).toEqual(["file 2 of 2, page 1 of 4", "50%"]);
    expect(processButton()).toBeDisabled();
    expect(logTexts().map((line) => line.replace(/^\[[^\]]+\] /, "")).slice(-2)).toEqual([
      "Success: Successfully processed: A",
      "Processing: b.pdf",
    ]);

    // The run ends unseen: its end is shown on return.
    view.rerender(<Pages showImport={false} />);
    await act(async () => pending[1].answer.resolve(duplicate));
    view.rerender(<Pages showImport />);
    expect(lastLog()).toMatch(/Processing complete! 1 imported, 1 duplicates, 0 failed\.$/);
    expect(queueRows().map(([status]) => status)).toEqual(["completed", "completed"]);

    // Left with no run under way, the page starts as on a first visit.
    view.rerender(<Pages showImport={false} />);
    view.rerender(<Pages showImport />);
    expect(logTexts()).toEqual(["Ready to import PDF files...", "Drop files above or use the browse buttons."]);
    expect(screen.getByText("0 files")).toBeInTheDocument();
  });
});

const preview = (overrides: Partial<CsvPreview> = {}): CsvPreview => ({
  success: true,
  message: "Found 2 records in PortaCount format",
  format: "PortaCount",
  total_rows: 2,
  preview_records: [
    { row_number: 1, name: "Smith, John", company: "Acme", test_date: "2024-03-05", respirator: "3M 6000", overall_pass: "PASS" },
    { row_number: 2, name: "Doe, Jane", company: "Beta", test_date: "2024-03-06", respirator: "3M 7500", overall_pass: "maybe" },
  ],
  headers: [],
  ...overrides,
});

const result = (overrides: Partial<CsvImportResult> = {}): CsvImportResult => ({
  success: true,
  message: "Successfully imported 2 records",
  total_rows: 2,
  imported: 2,
  duplicates: 0,
  errors: 0,
  error_details: [],
  ...overrides,
});

function openCsvMode() {
  render(<ImportPage />);
  fireEvent.click(screen.getByRole("button", { name: /PortaCount Import/ }));
}

const selectButton = () => screen.getByRole("button", { name: /Select CSV File/ });

describe("ImportPage, PortaCount mode", () => {
  it("previews the chosen file, imports it, then reports duplicates on a second import", async () => {
    const importAnswer = deferred<CsvImportResult>();
    const backend = mockCommands({
      "plugin:dialog|open": "/exports/fit.csv",
      preview_csv: preview(),
      import_csv: answers(importAnswer.promise, result({ message: "Imported 0 records, 2 duplicates skipped", imported: 0, duplicates: 2 })),
    });
    openCsvMode();
    fireEvent.click(selectButton());
    await waitFor(() => expect(screen.getByText("fit.csv")).toBeInTheDocument());
    expect(backend.calls[0].args).toEqual({
      options: { multiple: false, filters: [{ name: "CSV Files", extensions: ["csv"] }] },
    });
    expect(backend.calls[1]).toMatchObject({ name: "preview_csv", args: { path: "/exports/fit.csv" } });
    expect(screen.getByText("PortaCount")).toBeInTheDocument();
    expect(screen.getByText("Preview (first 5 rows):")).toBeInTheDocument();
    expect(screen.getByText("PASS").className).toContain("text-success");
    expect(screen.getByText("maybe").className).toContain("bg-destructive");
    expect(screen.getByText(/Ready to import 2 records from your PortaCount export\./)).toBeInTheDocument();
    expect(screen.queryByText("How to Export from PortaCount")).not.toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: /Start Import/ }));
    await waitFor(() => expect(screen.getByRole("button", { name: /Importing\.\.\./ })).toBeDisabled());
    await act(async () => importAnswer.resolve(result()));
    await waitFor(() => expect(screen.getByTestId("import-message")).toHaveTextContent("Successfully imported 2 records"));
    expect(screen.getByTestId("count-imported")).toHaveTextContent("2");
    expect(screen.getByLabelText("succeeded")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: /Start Import/ }));
    await waitFor(() => expect(screen.getByTestId("count-duplicates")).toHaveTextContent("2"));
    expect(screen.getByText("fit.csv")).toBeInTheDocument();
  });

  it("a failed preview shows the error on the substitute and offers no import", async () => {
    mockCommands({ "plugin:dialog|open": "/x.csv", preview_csv: () => { throw "File not found: /x.csv"; } });
    openCsvMode();
    fireEvent.click(selectButton());
    await waitFor(() => expect(screen.getByTestId("preview-error")).toHaveTextContent("File not found: /x.csv"));
    expect(screen.getByText("Unknown")).toBeInTheDocument();
    expect(screen.queryByText("Preview (first 5 rows):")).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Start Import/ })).not.toBeInTheDocument();
  });

  it("an unknown layout previews, says that nothing would be imported and offers no import", async () => {
    const backend = mockCommands({
      "plugin:dialog|open": "/x.csv",
      preview_csv: preview({ format: "Unknown CSV Format", preview_records: [], total_rows: 3 }),
    });
    openCsvMode();
    fireEvent.click(selectButton());
    await waitFor(() => expect(screen.getByText("Unknown CSV Format")).toBeInTheDocument());
    expect(screen.getByTestId("preview-error")).toHaveTextContent("Unknown CSV format: no records were imported");
    expect(screen.getByText("3")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Start Import/ })).not.toBeInTheDocument();
    expect(screen.queryByText(/Ready to import/)).not.toBeInTheDocument();
    expect(backend.names()).not.toContain("import_csv");
  });

  it("a failed import shows one error whose detail is the text; more than ten bad rows show the count and the ten texts", async () => {
    const details = Array.from({ length: 10 }, (_, index) => `Row ${index + 2}: CSV read error - bad`);
    mockCommands({
      "plugin:dialog|open": "/x.csv",
      preview_csv: preview(),
      import_csv: answers(
        new Error("Database error: Database error: closed"),
        result({ success: false, message: "Imported 0 records, 0 duplicates skipped, 14 errors", imported: 0, errors: 14, error_details: details }),
      ),
    });
    openCsvMode();
    fireEvent.click(selectButton());
    await waitFor(() => expect(screen.getByRole("button", { name: /Start Import/ })).toBeEnabled());
    fireEvent.click(screen.getByRole("button", { name: /Start Import/ }));
    await waitFor(() => expect(screen.getByTestId("count-errors")).toHaveTextContent("1"));
    expect(screen.getByLabelText("failed")).toBeInTheDocument();
    expect(within(screen.getByTestId("error-details")).getByText("Database error: Database error: closed")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: /Start Import/ }));
    await waitFor(() => expect(screen.getByTestId("count-errors")).toHaveTextContent("14"));
    expect(within(screen.getByTestId("error-details")).getAllByText(/^Row \d+: CSV read error - bad$/)).toHaveLength(10);
  });

  it("a late preview of an earlier choice is dropped, and so is a late import", async () => {
    const firstPreview = deferred<CsvPreview>();
    const slowImport = deferred<CsvImportResult>();
    mockCommands({
      "plugin:dialog|open": answers("/first.csv", "/second.csv", "/third.csv"),
      preview_csv: answers(firstPreview.promise, preview({ format: "Second format" }), preview({ format: "Third format" })),
      import_csv: () => slowImport.promise,
    });
    openCsvMode();
    fireEvent.click(selectButton());
    await waitFor(() => expect(screen.getByLabelText("previewing")).toBeInTheDocument());
    fireEvent.click(selectButton());
    await waitFor(() => expect(screen.getByText("Second format")).toBeInTheDocument());
    await act(async () => firstPreview.resolve(preview({ format: "First format" })));
    expect(screen.queryByText("First format")).not.toBeInTheDocument();
    expect(screen.getByText("second.csv")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: /Start Import/ }));
    await waitFor(() => expect(screen.getByRole("button", { name: /Importing/ })).toBeDisabled());
    fireEvent.click(selectButton());
    await waitFor(() => expect(screen.getByText("Third format")).toBeInTheDocument());
    await act(async () => slowImport.resolve(result({ message: "for the second file" })));
    expect(screen.queryByText("for the second file")).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Start Import/ })).toBeEnabled();
  });

  it("the waste-bin button clears the choice and brings the help card back", async () => {
    mockCommands({ "plugin:dialog|open": "/x.csv", preview_csv: preview(), import_csv: result() });
    openCsvMode();
    fireEvent.click(selectButton());
    await waitFor(() => expect(screen.getByRole("button", { name: /Start Import/ })).toBeEnabled());
    fireEvent.click(screen.getByRole("button", { name: /Start Import/ }));
    await waitFor(() => expect(screen.getByTestId("import-results")).toBeInTheDocument());
    fireEvent.click(screen.getByRole("button", { name: "Clear file" }));
    expect(screen.getByText("How to Export from PortaCount")).toBeInTheDocument();
    expect(screen.queryByTestId("import-results")).not.toBeInTheDocument();
    expect(screen.queryByTestId("file-preview")).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Start Import/ })).not.toBeInTheDocument();
  });

  it("a cancelled dialog changes nothing; a failing one goes to the console only", async () => {
    mockCommands({ "plugin:dialog|open": answers(null, new Error("no dialog")) });
    openCsvMode();
    fireEvent.click(selectButton());
    await act(async () => {});
    fireEvent.click(selectButton());
    await waitFor(() => expect(console.error).toHaveBeenCalledWith("Error selecting CSV:", "no dialog"));
    expect(screen.getByText("How to Export from PortaCount")).toBeInTheDocument();
  });
});
