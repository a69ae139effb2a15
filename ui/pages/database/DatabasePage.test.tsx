import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FitTestRecord, Statistics } from "../../client/api";
import { deferred, mockCommands, type Handler } from "../../test/commands";
import { makeRecord } from "../../test/records";
import { DatabasePage } from "./DatabasePage";

const smith = makeRecord({ id: 11, id_number: "E1", first_name: "John", last_name: "Smith", company: "Acme", test_date: "3/5/2024", overall_pass: "PASS", note: "" });
const doe = makeRecord({ id: 12, id_number: "E2", first_name: "Jane", last_name: "Doe", company: "Beta", test_date: "2024-02-01", overall_pass: "YES", note: "Wore glasses" });
const lee = makeRecord({ id: 13, id_number: "E3", first_name: "Ann", last_name: "Lee", company: "Acme", test_date: "2024-01-01", overall_pass: "N" });

const statistics = (total: number): Statistics => ({
  total_records: total,
  pass_rate: 66.7,
  passed_tests: 2,
  failed_tests: 1,
  unique_companies: 2,
  unique_respirators: 0,
  date_range: null,
  top_companies: [],
  top_respirators: [],
});

function answers(...list: unknown[]): Handler {
  return () => {
    const next = list.shift();
    if (next instanceof Error) throw next.message;
    return next;
  };
}

let alerts: string[];

function start(table: Record<string, Handler | unknown> = {}, records: FitTestRecord[] = [smith, doe, lee]) {
  const backend = mockCommands({
    get_all_records: records,
    get_statistics: statistics(records.length),
    get_setting: null,
    ...table,
  });
  render(<DatabasePage />);
  return backend;
}

async function loaded() {
  await waitFor(() => expect(screen.queryByTestId("database-loading")).not.toBeInTheDocument());
}

const rows = () => within(screen.getByTestId("record-rows")).queryAllByRole("row");
const rowOf = (lastName: string) => rows().find((row) => row.textContent?.includes(lastName)) as HTMLElement;
const tick = (lastName: string) => fireEvent.click(within(rowOf(lastName)).getByRole("checkbox"));
const found = () => screen.getByTestId("records-found").textContent;
const panel = () => screen.getByTestId("right-panel");

// Keys into a date field from its month on, as the focus moves; "{Tab}" moves on by hand.
function typeDate(label: string, keys: string) {
  const group = screen.getByRole("group", { name: label });
  let box = within(group).getByLabelText(`${label} month`);
  act(() => box.focus());
  for (const key of keys.match(/\{[A-Za-z]+\}|./g) ?? []) {
    box = document.activeElement as HTMLElement;
    if (key === "{Tab}") {
      const boxes = within(group).getAllByRole("textbox");
      act(() => boxes[boxes.indexOf(box as HTMLInputElement) + 1]?.focus());
      continue;
    }
    fireEvent.keyDown(box, { key: key.startsWith("{") ? key.slice(1, -1) : key });
  }
}

beforeEach(() => {
  alerts = [];
  vi.spyOn(window, "alert").mockImplementation((text?: string) => void alerts.push(String(text)));
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("DatabasePage loading and header", () => {
  it("shows the spinner, then the rows, the count and six chips", async () => {
    const records = deferred<FitTestRecord[]>();
    const backend = start({ get_all_records: () => records.promise });
    expect(screen.getByTestId("database-loading")).toBeInTheDocument();
    await act(async () => records.resolve([smith, doe, lee]));
    await loaded();
    expect(found()).toBe("3 records found");
    expect(screen.getByTestId("stat-chips")).toHaveTextContent(
      "Total:3Pass Rate:66.7%Passed:2Failed:1Companies:2Respirators:0",
    );
    expect(rows().map((row) => row.dataset.dbId)).toEqual(["11", "12", "13"]);
    expect(backend.names().sort()).toEqual(["get_all_records", "get_setting", "get_statistics"]);
    expect(backend.calls.find((call) => call.name === "get_setting")?.args).toEqual({ key: "showDeleteButton" });
    expect(screen.queryByTestId("truncation-note")).not.toBeInTheDocument();
  });

  it("groups the totals and says when only the newest records are loaded", async () => {
    start({ get_statistics: { ...statistics(123456), passed_tests: 100000, unique_companies: 1234 } });
    await loaded();
    expect(screen.getByTestId("stat-chips")).toHaveTextContent(`Total:${(123456).toLocaleString()}`);
    expect(screen.getByTestId("stat-chips")).toHaveTextContent("Companies:1234");
    expect(screen.getByTestId("truncation-note")).toHaveTextContent(
      `Showing the newest 3 of ${(123456).toLocaleString()} records`,
    );
  });

  it("an empty store shows the empty state under the header, chips at 0", async () => {
    start({ get_statistics: { ...statistics(0), pass_rate: 0, passed_tests: 0, failed_tests: 0, unique_companies: 0 } }, []);
    await loaded();
    expect(screen.getByText("No records yet")).toBeInTheDocument();
    expect(screen.getByText("Import PDFs to add records to the database")).toBeInTheDocument();
    expect(screen.getByTestId("stat-chips")).toHaveTextContent("Total:0Pass Rate:0%");
    expect(screen.getByPlaceholderText("Search all fields...")).toBeInTheDocument();
  });

  it("a failed load keeps the empty state, shows no chips and logs the cause", async () => {
    start({ get_statistics: () => { throw "Database error: closed"; } });
    await loaded();
    expect(screen.getByText("No records yet")).toBeInTheDocument();
    expect(screen.queryByTestId("stat-chips")).not.toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith("Failed to fetch data:", "Database error: closed");
  });
});

describe("DatabasePage search, filters and sort", () => {
  it("the search follows 300 ms after typing; Clear shows at once and resets every filter", async () => {
    start();
    await loaded();
    vi.useFakeTimers();
    try {
      const box = screen.getByPlaceholderText("Search all fields...");
      fireEvent.change(box, { target: { value: "john smith" } });
      expect(screen.getByRole("button", { name: /Clear/ })).toBeInTheDocument();
      expect(found()).toBe("3 records found");
      act(() => vi.advanceTimersByTime(299));
      expect(found()).toBe("3 records found");
      act(() => vi.advanceTimersByTime(1));
      expect(found()).toBe("1 records found");
      fireEvent.change(screen.getByRole("combobox", { name: "Status" }), { target: { value: "fail" } });
      expect(found()).toBe("0 records found");
      expect(within(screen.getByRole("table")).getByRole("checkbox", { name: "Select all" })).not.toBeChecked();
      fireEvent.click(screen.getByRole("button", { name: /Clear/ }));
      expect(screen.queryByRole("button", { name: /Clear/ })).not.toBeInTheDocument();
      // The old search text still applies until the debounce catches up.
      expect(found()).toBe("1 records found");
      act(() => vi.advanceTimersByTime(300));
      expect(found()).toBe("3 records found");
    } finally {
      vi.useRealTimers();
    }
  });

  it("a date field showing a part of a date offers Clear, which gives both fields afresh", async () => {
    start();
    await loaded();
    const clear = () => screen.queryByRole("button", { name: /Clear/ });
    const shows = (label: string) =>
      ["month", "day", "year"].map((part) => (screen.getByLabelText(`${label} ${part}`) as HTMLInputElement).value).join("/");

    typeDate("From:", "01152024");
    typeDate("To:", "02292024");
    expect(found()).toBe("1 records found");
    expect(shows("From:")).toBe("01/15/2024");
    // Backspace in each month: the bound goes, the day and year stay in sight.
    for (const label of ["To:", "From:"]) typeDate(label, "{Backspace}");
    expect(found()).toBe("3 records found");
    expect(shows("To:")).toBe("/29/2024");
    expect(screen.getByRole("group", { name: "To:" })).toHaveAttribute("data-value", "");
    expect(clear()).toBeInTheDocument();

    // One field emptied to its last part still leaves the other's part to clear.
    typeDate("From:", "{Tab}{Backspace}{Tab}{Backspace}");
    expect(shows("From:")).toBe("//");
    expect(clear()).toBeInTheDocument();
    const before = screen.getByRole("group", { name: "To:" });
    fireEvent.click(clear() as HTMLElement);
    expect(clear()).not.toBeInTheDocument();
    expect(screen.getByRole("group", { name: "To:" })).not.toBe(before);
    expect(shows("To:")).toBe("//");
  });

  it("the company list holds each company once; choosing one narrows the list", async () => {
    start();
    await loaded();
    const select = screen.getByRole("combobox", { name: "Company" });
    expect(within(select).getAllByRole("option").map((option) => option.textContent)).toEqual([
      "All Companies",
      "Acme",
      "Beta",
    ]);
    fireEvent.change(select, { target: { value: "Acme" } });
    expect(found()).toBe("2 records found");
    // Bounds compare as text: "3/5/2024" is after "2024-01-01" character by character.
    typeDate("From:", "01012024");
    expect(rows().map((row) => row.dataset.dbId)).toEqual(["11", "13"]);
    typeDate("From:", "01022024");
    expect(rows().map((row) => row.dataset.dbId)).toEqual(["11"]);
  });

  it("a heading click sorts Z to A, a second A to Z; the chevron follows", async () => {
    start();
    await loaded();
    const name = screen.getByRole("columnheader", { name: /Name/ });
    fireEvent.click(name);
    expect(rows().map((row) => row.dataset.dbId)).toEqual(["11", "13", "12"]);
    expect(within(name).getByLabelText("descending")).toBeInTheDocument();
    fireEvent.click(name);
    expect(rows().map((row) => row.dataset.dbId)).toEqual(["12", "13", "11"]);
    expect(within(name).getByLabelText("ascending")).toBeInTheDocument();
    expect(within(screen.getByRole("columnheader", { name: /Date/ })).queryByLabelText(/scending/)).toBeNull();
  });
});

describe("DatabasePage at the width it is given", () => {
  // The page has no layout here: the split view's measured width is set by hand.
  function withWidth(width: number) {
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
      return this.dataset.laidOutWidth !== undefined ? width : 0;
    });
  }
  const headings = () => within(screen.getByRole("table")).getAllByRole("row")[0].textContent;

  it.each([
    [0, "400px", "NameCompanyLocationDateStatus"],
    [1420, "400px", "NameCompanyLocationDateStatus"],
    [970, "286px", "NameCompanyLocationDateStatus"],
    [820, "280px", "NameDateStatus"],
    [620, "280px", "NameStatus"],
  ])("%i px: a panel of %s and the headings %s, each row with the same cells", async (width, panelWidth, shown) => {
    withWidth(width);
    start();
    await loaded();
    expect(panel().style.width).toBe(panelWidth);
    expect(headings()).toBe(shown);
    const cells = shown.split(/(?=[A-Z])/).length + 1;
    for (const row of rows()) expect(row.children).toHaveLength(cells);
    expect(rowOf("Smith").children[1]).toHaveAttribute("title", "Smith, John");
  });
});

describe("DatabasePage selection and panels", () => {
  it("a row click views the record; one tick keeps the prompt; two show the multi-selection", async () => {
    start();
    await loaded();
    expect(panel()).toHaveTextContent("Select a record to view details");
    tick("Smith");
    expect(found()).toBe("3 records found (1 selected)");
    expect(panel()).toHaveTextContent("Select a record to view details");

    fireEvent.click(rowOf("Doe"));
    expect(found()).toBe("3 records found");
    expect(screen.getByTestId("detail-panel")).toHaveTextContent("Doe, Jane");
    expect(rowOf("Doe").dataset.highlight).toBe("viewed");
    expect(screen.getByText("Wore glasses")).toBeInTheDocument();

    tick("Smith");
    tick("Lee");
    expect(screen.getByTestId("multi-panel")).toHaveTextContent("2 Records Selected");
    expect(screen.getByTestId("multi-panel")).toHaveTextContent("Smith_John_3/5/2024");
    expect(rowOf("Doe").dataset.highlight).toBe("none");
    fireEvent.click(rowOf("Doe"));
    expect(screen.getByTestId("multi-panel")).toBeInTheDocument();

    // Hidden by a filter, still ticked and listed.
    fireEvent.change(screen.getByRole("combobox", { name: "Company" }), { target: { value: "Beta" } });
    expect(found()).toBe("1 records found (2 selected)");
    expect(screen.getByTestId("multi-panel")).toHaveTextContent("Lee_Ann_");
    fireEvent.click(screen.getByRole("checkbox", { name: "Select all" }));
    expect(found()).toBe("1 records found (1 selected)");
    expect(screen.getByTestId("detail-panel")).toHaveTextContent("Doe, Jane");
    fireEvent.click(screen.getByRole("checkbox", { name: "Select all" }));
    expect(found()).toBe("1 records found");
  });

  it("unticking in the multi-selection panel down to one gives way to the detail view", async () => {
    start();
    await loaded();
    fireEvent.click(rowOf("Lee"));
    tick("Smith");
    tick("Doe");
    fireEvent.click(screen.getByRole("checkbox", { name: "Unselect Doe, Jane" }));
    expect(screen.getByTestId("detail-panel")).toHaveTextContent("Lee, Ann");
  });

  it("the detail shows the view's pass rule and no Notes card for an empty note", async () => {
    start();
    await loaded();
    fireEvent.click(rowOf("Doe"));
    expect(within(screen.getByTestId("detail-panel")).getByText("FAIL")).toBeInTheDocument();
    fireEvent.click(rowOf("Smith"));
    expect(within(screen.getByTestId("detail-panel")).getByText("PASS")).toBeInTheDocument();
    expect(within(screen.getByTestId("detail-panel")).queryByText("Notes")).toBeNull();
    expect(within(screen.getByTestId("detail-panel")).getAllByTestId("exercise-row")).toHaveLength(7);
  });
});

describe("DatabasePage exports", () => {
  it.each([
    ["Export to PDF", "export_record_pdf", { recordId: 11, path: "/out/x" }, null, "PDF", "pdf", "PDF exported successfully!"],
    ["CSV", "export_records_csv", { recordIds: [11], path: "/out/x", skipWhenEmpty: true }, 1, "CSV", "csv", "Record exported to CSV!"],
    ["Excel", "export_records_xlsx", { recordIds: [11], path: "/out/x", skipWhenEmpty: true }, 1, "Excel", "xlsx", "Record exported to Excel!"],
  ])("one record via %s: default name, filter, command, message", async (button, command, args, answer, filter, ext, message) => {
    const backend = start({ "plugin:dialog|save": "/out/x", [command]: answer });
    await loaded();
    fireEvent.click(rowOf("Smith"));
    fireEvent.click(screen.getByRole("button", { name: new RegExp(`^${button}$`) }));
    await waitFor(() => expect(alerts).toEqual([message]));
    expect(backend.calls.find((call) => call.name === "plugin:dialog|save")?.args).toEqual({
      options: { filters: [{ name: filter, extensions: [ext] }], defaultPath: `Smith_John_3-5-2024.${ext}` },
    });
    expect(backend.calls.find((call) => call.name === command)?.args).toEqual(args);
  });

  it("the flag covers the chooser: all export buttons disabled and spinning; a cancel calls nothing", async () => {
    const chooser = deferred<string | null>();
    const backend = start({ "plugin:dialog|save": () => chooser.promise });
    await loaded();
    fireEvent.click(rowOf("Smith"));
    fireEvent.click(screen.getByRole("button", { name: /^CSV$/ }));
    await waitFor(() => expect(screen.getByRole("button", { name: /Export to PDF/ })).toBeDisabled());
    expect(screen.getByRole("button", { name: /^Excel$/ })).toBeDisabled();
    expect(screen.getByRole("button", { name: /Export to PDF/ }).querySelector(".animate-spin")).not.toBeNull();
    await act(async () => chooser.resolve(null));
    await waitFor(() => expect(screen.getByRole("button", { name: /Export to PDF/ })).toBeEnabled());
    expect(alerts).toEqual([]);
    expect(backend.names().filter((name) => name.startsWith("export"))).toEqual([]);
  });

  it.each([
    ["Export to PDF", "export_record_pdf", "Failed to export PDF:"],
    ["CSV", "export_records_csv", "Failed to export CSV:"],
    ["Excel", "export_records_xlsx", "Failed to export Excel:"],
  ])("a failing %s export shows the fixed start and the backend's text", async (button, command, context) => {
    start({ "plugin:dialog|save": "/ro/x", [command]: () => { throw "Failed to create file: denied"; } });
    await loaded();
    fireEvent.click(rowOf("Smith"));
    fireEvent.click(screen.getByRole("button", { name: new RegExp(`^${button}$`) }));
    await waitFor(() => expect(alerts).toEqual([`${context} Failed to create file: denied`]));
    expect(console.error).toHaveBeenCalledWith(context, "Failed to create file: denied");
    expect(screen.getByRole("button", { name: /Export to PDF/ })).toBeEnabled();
  });

  it.each([
    ["CSV", "export_records_csv", "Failed to export CSV:"],
    ["Excel", "export_records_xlsx", "Failed to export Excel:"],
  ])("a one-record %s export that wrote no record says the record is gone", async (button, command, context) => {
    start({ "plugin:dialog|save": "/out/x", [command]: 0 });
    await loaded();
    fireEvent.click(rowOf("Smith"));
    fireEvent.click(screen.getByRole("button", { name: new RegExp(`^${button}$`) }));
    await waitFor(() => expect(alerts).toEqual([`${context} the record is no longer in the database`]));
    expect(console.error).toHaveBeenCalledWith(context, new Error("the record is no longer in the database"));
    expect(screen.getByRole("button", { name: /Export to PDF/ })).toBeEnabled();
  });

  it.each([
    ["Export PDF (3)", "export_records_pdf_batch", { recordIds: [12, 11, 13], directory: "/out" }, 3, "3 PDF(s) exported successfully!"],
    ["CSV (3)", "export_records_csv", { recordIds: [12, 11, 13], path: "/out" }, 2, "2 record(s) exported to CSV!"],
    ["Excel (3)", "export_records_xlsx", { recordIds: [12, 11, 13], path: "/out" }, 3, "3 record(s) exported to Excel!"],
  ])("the selection via %s sends every ticked id in tick order, hidden ones too", async (button, command, args, count, message) => {
    const backend = start({ "plugin:dialog|open": "/out", "plugin:dialog|save": "/out", [command]: count });
    await loaded();
    tick("Doe");
    tick("Smith");
    tick("Lee");
    fireEvent.change(screen.getByRole("combobox", { name: "Company" }), { target: { value: "Beta" } });
    fireEvent.click(screen.getByRole("button", { name: button }));
    await waitFor(() => expect(alerts).toEqual([message]));
    expect(backend.calls.find((call) => call.name === command)?.args).toEqual(args);
    const dialog = backend.calls.find((call) => call.name.startsWith("plugin:dialog"));
    expect(dialog?.args).toEqual(
      command === "export_records_pdf_batch"
        ? { options: { directory: true, title: "Select folder for PDF exports" } }
        : command === "export_records_csv"
          ? { options: { filters: [{ name: "CSV", extensions: ["csv"] }], defaultPath: "fit_test_records.csv" } }
          : { options: { filters: [{ name: "Excel", extensions: ["xlsx"] }], defaultPath: "fit_test_records.xlsx" } },
    );
  });

  it("a failing batch PDF export says PDFs", async () => {
    start({ "plugin:dialog|open": "/gone", export_records_pdf_batch: () => { throw "Directory does not exist: /gone"; } });
    await loaded();
    tick("Doe");
    tick("Smith");
    fireEvent.click(screen.getByRole("button", { name: "Export PDF (2)" }));
    await waitFor(() => expect(alerts).toEqual(["Failed to export PDFs: Directory does not exist: /gone"]));
  });
});

describe("DatabasePage deletes", () => {
  it.each([
    ["true", true],
    ["false", false],
    [null, false],
    [new Error("Database error: closed"), false],
  ])("setting %j shows delete buttons: %s", async (setting, shown) => {
    start({ get_setting: answers(setting) });
    await loaded();
    fireEvent.click(rowOf("Smith"));
    await act(async () => {});
    expect(screen.queryByRole("button", { name: /Delete Record/ }) !== null).toBe(shown);
    if (setting instanceof Error) {
      expect(console.error).toHaveBeenCalledWith("Failed to load showDeleteButton setting:", "Database error: closed");
    }
  });

  it("no keeps the record; yes deletes, reloads, clears the view and drops the id from the ticks", async () => {
    const backend = start({
      get_setting: "true",
      "plugin:dialog|ask": answers(false, true),
      delete_record: null,
      get_all_records: answers([smith, doe, lee], [doe, lee]),
    });
    await loaded();
    tick("Smith");
    fireEvent.click(rowOf("Smith"));
    tick("Smith");
    expect(found()).toBe("3 records found (1 selected)");
    expect(screen.getByTestId("detail-panel")).toHaveTextContent("Smith, John");

    fireEvent.click(screen.getByRole("button", { name: /Delete Record/ }));
    await waitFor(() => expect(backend.names()).toContain("plugin:dialog|ask"));
    expect(backend.calls.find((call) => call.name === "plugin:dialog|ask")?.args).toEqual({
      message: "Are you sure you want to delete this record?",
      title: "Confirm Delete",
      kind: "warning",
    });
    await act(async () => {});
    expect(backend.names()).not.toContain("delete_record");
    expect(screen.getByTestId("detail-panel")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: /Delete Record/ }));
    await waitFor(() => expect(found()).toBe("2 records found"));
    expect(backend.calls.find((call) => call.name === "delete_record")?.args).toEqual({ id: 11 });
    expect(panel()).toHaveTextContent("Select a record to view details");
    expect(alerts).toEqual([]);
  });

  it("a failed delete shows the fixed text only and does not reload", async () => {
    const backend = start({ get_setting: "true", "plugin:dialog|ask": true, delete_record: () => { throw "Record not found: Record 11 not found"; } });
    await loaded();
    fireEvent.click(rowOf("Smith"));
    fireEvent.click(screen.getByRole("button", { name: /Delete Record/ }));
    await waitFor(() => expect(alerts).toEqual(["Failed to delete record"]));
    expect(console.error).toHaveBeenCalledWith("Failed to delete record:", "Record not found: Record 11 not found");
    expect(backend.names().filter((name) => name === "get_all_records")).toHaveLength(1);
    expect(screen.getByRole("button", { name: /Delete Record/ })).toBeEnabled();
  });

  it("a batch delete asks with the count, reloads, clears the selection and shows the prompt", async () => {
    const removal = deferred<number>();
    const backend = start({
      get_setting: "true",
      "plugin:dialog|ask": true,
      delete_records: () => removal.promise,
      get_all_records: answers([smith, doe, lee], [lee]),
    });
    await loaded();
    tick("Smith");
    tick("Doe");
    fireEvent.click(screen.getByRole("button", { name: "Delete (2)" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Delete (2)" })).toBeDisabled());
    expect(backend.calls.find((call) => call.name === "plugin:dialog|ask")?.args).toMatchObject({
      message: "Are you sure you want to delete 2 record(s)?",
    });
    await act(async () => removal.resolve(2));
    await waitFor(() => expect(found()).toBe("1 records found"));
    expect(backend.calls.find((call) => call.name === "delete_records")?.args).toEqual({ ids: [11, 12] });
    expect(panel()).toHaveTextContent("Select a record to view details");
  });

  it("a failed batch delete shows the fixed text, reloads and drops the ids already gone", async () => {
    start({
      get_setting: "true",
      "plugin:dialog|ask": true,
      delete_records: () => { throw "Record not found: Record 12 not found"; },
      get_all_records: answers([smith, doe, lee], [doe, lee]),
    });
    await loaded();
    tick("Smith");
    tick("Doe");
    tick("Lee");
    fireEvent.click(screen.getByRole("button", { name: "Delete (3)" }));
    await waitFor(() => expect(alerts).toEqual(["Failed to delete records"]));
    await waitFor(() => expect(found()).toBe("2 records found (2 selected)"));
    expect(screen.getByTestId("multi-panel")).toHaveTextContent("2 Records Selected");
    expect(screen.getByRole("button", { name: "Delete (2)" })).toBeEnabled();
  });
});

describe("DatabasePage with a long list", () => {
  // One record a day from 1 January 2020: the newest test date first is the reverse order.
  const ROWS = 300;
  const ROW_HEIGHT = 53;
  const many = Array.from({ length: ROWS }, (_, i) =>
    makeRecord({
      id: 1000 + i,
      id_number: `L${i}`,
      last_name: `Long${i}`,
      first_name: "Ann",
      test_date: new Date(Date.UTC(2020, 0, 1 + i)).toISOString().slice(0, 10),
    }),
  );
  const newestFirst = many.map((record) => String(record.id)).reverse();
  const list = () => screen.getByTestId("record-rows");
  // Plain selectors: role queries over many rows outlast waitFor's interval.
  const shown = () => [...list().querySelectorAll('[role="row"]')].map((row) => (row as HTMLElement).dataset.dbId);
  const rowAt = (index: number) => list().querySelector(`[data-index="${index}"]`) as HTMLElement | null;
  // There is no layout here: the test moves the scroll position itself, as the wheel would.
  function scrollTo(element: HTMLElement, top: number) {
    Object.defineProperty(element, "scrollTop", { value: top, configurable: true, writable: true });
    fireEvent.scroll(element);
  }

  it("puts only a window of rows in the page, in order, in a box as high as every row", async () => {
    start({}, many);
    await loaded();
    expect(found()).toBe(`${ROWS} records found`);
    const first = shown();
    expect(first.length).toBeGreaterThan(10);
    expect(first.length).toBeLessThan(ROWS / 4);
    expect(first).toEqual(newestFirst.slice(0, first.length));
    const box = list().firstElementChild as HTMLElement;
    expect(box.style.height).toBe(`${ROWS * ROW_HEIGHT}px`);
    expect(screen.getByRole("table")).toHaveAttribute("aria-rowcount", String(ROWS + 1));
    expect(rowAt(3)?.style.transform).toBe(`translateY(${3 * ROW_HEIGHT}px)`);
    expect(rowAt(3)).toHaveAttribute("aria-rowindex", "5");
  });

  it("a scroll brings the rows of its place and takes the far ones out; a focused row stays", async () => {
    start({}, many);
    await loaded();
    const count = shown().length;
    within(rowAt(0) as HTMLElement).getByRole("checkbox").focus();
    scrollTo(list(), 200 * ROW_HEIGHT);
    await waitFor(() => expect(rowAt(200)).not.toBeNull());
    expect(rowAt(200)?.dataset.dbId).toBe(newestFirst[200]);
    expect(rowAt(1)).toBeNull();
    // The focused row is kept, so the keyboard does not lose its place.
    expect(rowAt(0)).not.toBeNull();
    expect(document.activeElement).toBe(within(rowAt(0) as HTMLElement).getByRole("checkbox"));
    const indexes = [...list().querySelectorAll("[data-index]")].map((row) => Number((row as HTMLElement).dataset.index));
    expect(indexes).toEqual([...indexes].sort((a, b) => a - b));
    expect(indexes.length).toBeLessThan(ROWS / 4);
    expect(count).toBeLessThan(indexes.length);
    // Ticks and clicks work on rows that came in by scrolling.
    fireEvent.click(within(rowAt(200) as HTMLElement).getByRole("checkbox"));
    expect(found()).toBe(`${ROWS} records found (1 selected)`);
    fireEvent.click(rowAt(201) as HTMLElement);
    expect(screen.getByTestId("detail-panel")).toHaveTextContent(`Long${ROWS - 1 - 201}`);
    scrollTo(list(), ROWS * ROW_HEIGHT);
    await waitFor(() => expect(rowAt(ROWS - 1)?.dataset.dbId).toBe(newestFirst[ROWS - 1]));
  });

  it("the heading box ticks every listed record; the panel holds only a window of them", async () => {
    start({}, many);
    await loaded();
    fireEvent.click(screen.getByRole("checkbox", { name: "Select all" }));
    expect(found()).toBe(`${ROWS} records found (${ROWS} selected)`);
    const panelList = screen.getByTestId("selected-list");
    expect(screen.getByTestId("multi-panel")).toHaveTextContent(`${ROWS} Records Selected`);
    const boxes = () => within(panelList).getAllByRole("checkbox");
    expect(boxes().length).toBeGreaterThan(5);
    expect(boxes().length).toBeLessThan(ROWS / 4);
    // The panel lists in loaded order (oldest id first here), not in the list's sort.
    expect(boxes()[0]).toHaveAccessibleName("Unselect Long0, Ann");
    scrollTo(panelList, 250 * 70);
    await waitFor(() => expect(within(panelList).getByRole("checkbox", { name: "Unselect Long250, Ann" })).toBeInTheDocument());
    fireEvent.click(within(panelList).getByRole("checkbox", { name: "Unselect Long250, Ann" }));
    expect(found()).toBe(`${ROWS} records found (${ROWS - 1} selected)`);
    fireEvent.click(screen.getByRole("checkbox", { name: "Select all" }));
    expect(found()).toBe(`${ROWS} records found (${ROWS} selected)`);
    fireEvent.click(screen.getByRole("checkbox", { name: "Select all" }));
    expect(found()).toBe(`${ROWS} records found`);
  });

  it("the list takes the focus and answers End, Home, Page Down and Page Up itself", async () => {
    start({}, many);
    await loaded();
    const element = list();
    expect(element).toHaveAttribute("tabindex", "0");
    Object.defineProperty(element, "clientHeight", { value: 530, configurable: true });
    Object.defineProperty(element, "scrollHeight", { value: ROWS * ROW_HEIGHT, configurable: true });
    const bottom = ROWS * ROW_HEIGHT - 530;
    for (const [key, ctrlKey, expected] of [
      ["End", false, bottom],
      ["Home", false, 0],
      ["PageDown", false, 530 - ROW_HEIGHT],
      ["End", true, bottom],
      ["PageUp", false, bottom - 530 + ROW_HEIGHT],
      ["Home", true, 0],
    ] as const) {
      // From a row's box as from the list: the key goes up to the list.
      const from = key === "PageDown" ? within(rowAt(0) as HTMLElement).getByRole("checkbox") : element;
      expect(fireEvent.keyDown(from, { key, ctrlKey })).toBe(false);
      expect(element.scrollTop).toBe(expected);
    }
    expect(fireEvent.keyDown(element, { key: "ArrowDown" })).toBe(true);
  });

  it("a search narrows the long list to its row and clearing it brings the first window back", async () => {
    start({}, many);
    await loaded();
    const first = shown();
    fireEvent.change(screen.getByPlaceholderText("Search all fields..."), { target: { value: `Long${ROWS - 1}` } });
    await waitFor(() => expect(shown()).toEqual([String(1000 + ROWS - 1)]));
    expect((list().firstElementChild as HTMLElement).style.height).toBe(`${ROW_HEIGHT}px`);
    fireEvent.change(screen.getByPlaceholderText("Search all fields..."), { target: { value: "" } });
    await waitFor(() => expect(shown()).toEqual(first));
  });
});
