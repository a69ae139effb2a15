import { describe, expect, it } from "vitest";
import { mapRecord, type FitTestRecord, type RecordView } from "../../client/api";
import { makeRecord } from "../../test/records";
import {
  INITIAL_FILTERS,
  NO_PARTIAL_BOUNDS,
  allVisibleSelected,
  buildSearchIndex,
  clearOffered,
  companyOptions,
  defaultExportName,
  exportFailureContext,
  filterRecords,
  filtersActive,
  keepListedIds,
  nextSort,
  panelKind,
  recordsFoundText,
  rowClick,
  rowHighlight,
  selectAllVisible,
  selectedRecordsOf,
  showDeleteFrom,
  sortRecords,
  toggleSelected,
  truncationText,
  type Filters,
} from "./databaseRules";

let nextId = 1;
function view(overrides: Partial<FitTestRecord> = {}): RecordView {
  return mapRecord(makeRecord({ id: nextId++, ...overrides }));
}

const john = view({
  id_number: "E100",
  first_name: "John",
  last_name: "Smith",
  company: "Acme",
  location: "Leeds Plant",
  respirator: "Half Mask",
  manufacturer: "3M",
  model: "6200X",
  test_date: "2024-01-15",
  overall_pass: "PASS",
});
const jane = view({ id_number: "E200", first_name: "Jane", last_name: "Doe", company: "beta", test_date: "2024-02-01", overall_pass: "YES" });
const noDate = view({ id_number: "E300", first_name: "Ann", last_name: "Lee", company: "Acme", test_date: "", overall_pass: "N" });
const records = [john, jane, noDate];

function filtered(change: Partial<Filters>) {
  return filterRecords(records, { ...INITIAL_FILTERS, ...change }, buildSearchIndex(records)).map((r) => r.id);
}

describe("filterRecords", () => {
  it.each([
    ["john smith", ["E100"]],
    ["smith john", []],
    ["SMITH", ["E100"]],
    ["e100 john", ["E100"]],
    ["3m", ["E100"]],
    ["half mask", ["E100"]],
    ["leeds", []],
    ["6200x", []],
    ["2024", []],
    [" smith", ["E100"]],
    ["smith ", ["E100"]],
    ["  ", ["E200", "E300"]],
    [" ", ["E100", "E200", "E300"]],
    ["", ["E100", "E200", "E300"]],
  ])("search %j finds %j", (search, ids) => {
    expect(filtered({ search })).toEqual(ids);
  });

  it("gives the same answer without a prepared index", () => {
    expect(filterRecords(records, { ...INITIAL_FILTERS, search: "john smith" }).map((r) => r.id)).toEqual(["E100"]);
  });

  it.each([
    [{ dateFrom: "2024-01-15" }, ["E100", "E200"]],
    [{ dateTo: "2024-01-15" }, ["E100", "E300"]],
    [{ dateFrom: "2024-01-15", dateTo: "2024-01-15" }, ["E100"]],
    [{ dateFrom: "2024-01-16" }, ["E200"]],
    [{ dateTo: "2023-12-31" }, ["E300"]],
    [{ status: "pass" as const }, ["E100"]],
    [{ status: "fail" as const }, ["E200", "E300"]],
    [{ company: "Acme" }, ["E100", "E300"]],
    [{ company: "acme" }, []],
    [{ company: "Acme", status: "fail" as const }, ["E300"]],
  ])("filters %j keep %j", (change, ids) => {
    expect(filtered(change)).toEqual(ids);
  });

  it.each([
    [{}, false],
    [{ search: " " }, true],
    [{ dateFrom: "2024-01-01" }, true],
    [{ dateTo: "2024-01-01" }, true],
    [{ status: "fail" as const }, true],
    [{ company: "Acme" }, true],
  ])("filters %j active: %s", (change, active) => {
    expect(filtersActive({ ...INITIAL_FILTERS, ...change })).toBe(active);
  });

  it.each([
    ["nothing set or shown", {}, {}, false],
    ["a part of a To date shown, no bound", {}, { dateTo: true }, true],
    ["a part of a From date shown, no bound", {}, { dateFrom: true }, true],
    ["both parts shown", {}, { dateFrom: true, dateTo: true }, true],
    ["a bound set, the other field showing a part", { dateFrom: "2024-01-15" }, { dateTo: true }, true],
    ["a status set, the fields empty", { status: "pass" as const }, {}, true],
  ])("Clear offered with %s", (_what, change, partial, offered) => {
    expect(clearOffered({ ...INITIAL_FILTERS, ...change }, { ...NO_PARTIAL_BOUNDS, ...partial })).toBe(offered);
  });
});

describe("companyOptions", () => {
  it("lists each non-empty company once, by character codes, capitals first", () => {
    const list = ["beta", "Acme", "", "Zeta", "acme", "Acme", "Émile", "Acme "].map((company) => view({ company }));
    expect(companyOptions(list)).toEqual(["Acme", "Acme ", "Zeta", "acme", "beta", "Émile"]);
  });
});

describe("sortRecords and nextSort", () => {
  const a = view({ id_number: "a", last_name: "Brown", company: "Zed", location: "", test_date: "2024-03-01" });
  const b = view({ id_number: "b", last_name: "adams", company: "Acme", location: "North", test_date: "2024-01-01" });
  const c = view({ id_number: "c", last_name: "Brown", company: "Acme", location: "east", test_date: "3/15/2024" });
  const loaded = [a, b, c];
  const order = (field: "testDate" | "lastName" | "company" | "location", direction: "asc" | "desc") =>
    sortRecords(loaded, { field, direction }).map((r) => r.id);

  it.each([
    ["testDate", "desc", ["c", "a", "b"]],
    ["testDate", "asc", ["b", "a", "c"]],
    ["lastName", "asc", ["b", "a", "c"]],
    ["lastName", "desc", ["a", "c", "b"]],
    ["company", "asc", ["b", "c", "a"]],
    ["company", "desc", ["a", "b", "c"]],
    ["location", "asc", ["a", "c", "b"]],
  ] as const)("%s %s gives %j (equal keys keep the loaded order)", (field, direction, ids) => {
    expect(order(field, direction)).toEqual(ids);
  });

  // Dates that do not read follow every readable one in both directions, in the loaded order.
  const dated = (id: string, test_date: string) => view({ id_number: id, test_date });
  it.each([
    ["slashed dates around an empty one", [["j2", "1/2/2024"], ["e", ""], ["j1", "1/1/2024"]],
     ["j2", "j1", "e"], ["j1", "j2", "e"]],
    ["a month 13 and a word among ISO dates",
     [["bad", "2024-13-03"], ["mar", "2024-03-01"], ["soon", "soon"], ["jan", "2024-01-15"], ["feb", "2024-02-10"]],
     ["mar", "feb", "jan", "bad", "soon"], ["jan", "feb", "mar", "bad", "soon"]],
    ["only unreadable ones", [["x", "soon"], ["y", ""], ["z", "2024-00-01"]], ["x", "y", "z"], ["x", "y", "z"]],
    ["equal dates keep their order ahead of an empty one",
     [["e", ""], ["p", "2024-05-05"], ["q", "2024-05-05"], ["r", "2024-05-06"]],
     ["r", "p", "q", "e"], ["p", "q", "r", "e"]],
  ] as const)("%s", (_, list, desc, asc) => {
    const records = list.map(([id, date]) => dated(id, date));
    expect(sortRecords(records, { field: "testDate", direction: "desc" }).map((r) => r.id)).toEqual(desc);
    expect(sortRecords(records, { field: "testDate", direction: "asc" }).map((r) => r.id)).toEqual(asc);
  });

  it("40 dated records among 3 undated ones come out in date order, the undated last", () => {
    const days = Array.from({ length: 40 }, (_, i) => (i * 17) % 40);  // a shuffle of 0..39
    const records = days.map((day) => dated(`d${day}`, new Date(Date.UTC(2024, 0, 1 + day)).toISOString().slice(0, 10)));
    records.splice(5, 0, dated("u1", ""));
    records.splice(20, 0, dated("u2", "2024-13-03"));
    records.splice(33, 0, dated("u3", ""));
    const byDay = Array.from({ length: 40 }, (_, day) => `d${day}`);
    const undated = ["u1", "u2", "u3"];
    expect(sortRecords(records, { field: "testDate", direction: "asc" }).map((r) => r.id)).toEqual([...byDay, ...undated]);
    expect(sortRecords(records, { field: "testDate", direction: "desc" }).map((r) => r.id))
      .toEqual([...byDay.reverse(), ...undated]);
  });

  it("does not reorder its input", () => {
    sortRecords(loaded, { field: "lastName", direction: "asc" });
    expect(loaded.map((r) => r.id)).toEqual(["a", "b", "c"]);
  });

  it.each([
    [{ field: "testDate", direction: "desc" }, "lastName", { field: "lastName", direction: "desc" }],
    [{ field: "lastName", direction: "desc" }, "lastName", { field: "lastName", direction: "asc" }],
    [{ field: "lastName", direction: "asc" }, "lastName", { field: "lastName", direction: "desc" }],
    [{ field: "company", direction: "asc" }, "location", { field: "location", direction: "desc" }],
  ] as const)("from %j a click on %s gives %j", (current, clicked, next) => {
    expect(nextSort(current, clicked)).toEqual(next);
  });
});

describe("selection", () => {
  it("ticks add in order and unticks remove", () => {
    let ids = toggleSelected([], 5, true);
    ids = toggleSelected(ids, 2, true);
    ids = toggleSelected(ids, 5, true);
    expect(ids).toEqual([2, 5]);
    expect(toggleSelected(ids, 2, false)).toEqual([5]);
  });

  it("the heading box ticks exactly the listed records and unticks everything", () => {
    expect(selectAllVisible([jane, john], true)).toEqual([jane.dbId, john.dbId]);
    expect(selectAllVisible([jane, john], false)).toEqual([]);
    expect(allVisibleSelected([jane, john], [john.dbId, jane.dbId, noDate.dbId])).toBe(true);
    expect(allVisibleSelected([jane, john], [john.dbId])).toBe(false);
    expect(allVisibleSelected([], [john.dbId])).toBe(false);
  });

  it.each([
    [[], true],
    [[jane.dbId], true],
    [[jane.dbId, noDate.dbId], false],
  ])("a row click with ticks %j views the record: %s", (ticks, views) => {
    const next = rowClick(ticks, john);
    expect(next).toEqual(views ? { viewedRecord: john, selectedIds: [] } : null);
  });

  it("selected records follow the loaded order, not the tick order", () => {
    expect(selectedRecordsOf(records, [noDate.dbId, john.dbId]).map((r) => r.id)).toEqual(["E100", "E300"]);
  });

  it.each([
    [0, null, "prompt"],
    [1, null, "prompt"],
    [0, "viewed", "detail"],
    [1, "viewed", "detail"],
    [2, "viewed", "multi"],
    [2, null, "multi"],
  ] as const)("%d ticked with %s viewed shows the %s panel", (count, viewed, kind) => {
    expect(panelKind(count, viewed ? john : null)).toBe(kind);
  });

  it.each([
    [true, false, 0, "viewed"],
    [true, false, 1, "none"],
    [true, true, 1, "ticked"],
    [false, true, 2, "ticked"],
    [false, false, 2, "none"],
  ] as const)("viewed %s, ticked %s, %d ticked in all: %s", (isViewed, isTicked, count, highlight) => {
    expect(rowHighlight(isViewed, isTicked, count)).toBe(highlight);
  });

  it("after a failed batch delete only ids still listed stay ticked, in their order", () => {
    expect(keepListedIds([noDate.dbId, 999, john.dbId], records)).toEqual([noDate.dbId, john.dbId]);
  });
});

describe("header texts", () => {
  it.each([
    [42, 3, "42 records found (3 selected)"],
    [1, 0, "1 records found"],
    [0, 0, "0 records found"],
    [12345, 0, "12345 records found"],
  ])("%d listed, %d selected: %j", (visible, selected, text) => {
    expect(recordsFoundText(visible, selected)).toBe(text);
  });

  it("says how many are loaded only when the store holds more", () => {
    expect(truncationText(10000, 100000)).toBe(
      `Showing the newest ${(10000).toLocaleString()} of ${(100000).toLocaleString()} records`,
    );
    expect(truncationText(10000, 10000)).toBeNull();
    expect(truncationText(3, 2)).toBeNull();
    expect(truncationText(0, undefined)).toBeNull();
  });
});

describe("exports and the delete setting", () => {
  it.each([
    [{ last_name: "Smith", first_name: "John", test_date: "3/5/2024" }, "Smith_John_3-5-2024"],
    [{ last_name: "Smith", first_name: "John", test_date: "2024-03-05" }, "Smith_John_2024-03-05"],
    [{ last_name: "O/Brien", first_name: "A\\B", test_date: "" }, "O-Brien_A-B_"],
    [{ last_name: "", first_name: "", test_date: "" }, "__"],
  ])("%j exports as %s.<ext>", (fields, stem) => {
    const record = view(fields);
    expect(["pdf", "csv", "xlsx"].map((format) => defaultExportName(record, format as "pdf"))).toEqual([
      `${stem}.pdf`,
      `${stem}.csv`,
      `${stem}.xlsx`,
    ]);
  });

  it.each([
    ["pdf", false, "Failed to export PDF:"],
    ["pdf", true, "Failed to export PDFs:"],
    ["csv", false, "Failed to export CSV:"],
    ["csv", true, "Failed to export CSV:"],
    ["xlsx", true, "Failed to export Excel:"],
  ] as const)("a failed %s export (batch %s) says %j", (format, batch, text) => {
    expect(exportFailureContext(format, batch)).toBe(text);
  });

  it.each([
    ["true", true],
    ["false", false],
    [null, false],
    ["TRUE", false],
    ["", false],
  ])("setting %j shows delete buttons: %s", (value, shown) => {
    expect(showDeleteFrom(value)).toBe(shown);
  });
});
