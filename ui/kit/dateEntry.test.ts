import { describe, expect, it } from "vitest";
import {
  NO_DATE_PARTS,
  calendarWeeks,
  enterText,
  isImpossibleDate,
  partsOfDate,
  pressKey,
  settlePart,
  wholeDate,
} from "./dateEntry";
import type { DateEntry, DatePart, DateParts } from "./dateEntry";

const YEAR_NOW = 2026;

// Keys pressed one after another from `start`, the focus following the field's moves; a key
// that is not the field's changes nothing. "{Backspace}" and the like name the other keys.
function press(keys: string, start: DateEntry = { parts: NO_DATE_PARTS, focus: "month" }): DateEntry {
  let entry = start;
  for (const key of keys.match(/\{[A-Za-z]+\}|./g) ?? []) {
    const name = key.startsWith("{") ? key.slice(1, -1) : key;
    entry = pressKey(entry.parts, entry.focus, name, YEAR_NOW) ?? entry;
  }
  return entry;
}

const shown = ({ month, day, year }: DateParts) => `${month || "mm"}/${day || "dd"}/${year || "yyyy"}`;
const at = (date: string, focus: DatePart): DateEntry => ({ parts: partsOfDate(date), focus });

describe("typing into an empty field", () => {
  it.each([
    ["digits without separators", "01152024", "01/15/2024", "2024-01-15", "year"],
    ["a month of one digit that could take no other", "3152024", "03/15/2024", "2024-03-15", "year"],
    ["a day that could take no other digit", "0142024", "01/04/2024", "2024-01-04", "year"],
    ["separators end a part early", "1/5/2024", "01/05/2024", "2024-01-05", "year"],
    ["dashes and dots too", "12-3.2024", "12/03/2024", "2024-12-03", "year"],
    ["a month past 12 starts again from its last digit", "13", "03/dd/yyyy", "", "day"],
    ["a day past 31 starts again from its last digit", "0135", "01/05/yyyy", "", "year"],
    ["a second zero makes no month", "001", "01/dd/yyyy", "", "day"],
    ["a held first digit waits for its second", "1", "1/dd/yyyy", "", "month"],
    ["a short year is no date", "0115202", "01/15/202", "", "year"],
    ["a separator in an empty part moves nowhere", "/", "mm/dd/yyyy", "", "month"],
    ["a day the month lacks", "02302024", "02/30/2024", "", "year"],
    ["the leap day of a leap year", "02292024", "02/29/2024", "2024-02-29", "year"],
    ["the leap day of another year", "02292023", "02/29/2023", "", "year"],
    ["letters are not the field's", "a0b1c", "01/dd/yyyy", "", "day"],
  ])("%s: %s shows %s", (_what, keys, expected, date, focus) => {
    const entry = press(keys);
    expect(shown(entry.parts)).toBe(expected);
    expect(wholeDate(entry.parts)).toBe(date);
    expect(entry.focus).toBe(focus);
  });

  it("a key that is not the field's is left to the page", () => {
    for (const key of ["Tab", "Enter", "x", "Escape"]) expect(pressKey(NO_DATE_PARTS, "month", key, YEAR_NOW)).toBeNull();
  });
});

describe("changing a date", () => {
  it.each([
    ["Backspace empties the month, the rest stays", at("2024-02-29", "month"), "{Backspace}", "mm/29/2024", "month"],
    ["Backspace in an empty part goes to the one before", { ...at("2024-02-29", "day"), parts: { month: "02", day: "", year: "2024" } }, "{Backspace}", "02/dd/2024", "month"],
    ["Delete empties the part", at("2024-02-29", "year"), "{Delete}", "02/29/yyyy", "year"],
    ["a full part typed into starts afresh", at("2024-02-29", "day"), "1", "02/1/2024", "day"],
    ["the arrows go round a month", at("2024-12-05", "month"), "{ArrowUp}", "01/05/2024", "month"],
    ["and round a day", at("2024-12-01", "day"), "{ArrowDown}", "12/31/2024", "day"],
    ["an empty year starts at the current one", { parts: NO_DATE_PARTS, focus: "year" as DatePart }, "{ArrowUp}", "mm/dd/2026", "year"],
    ["left and right move between parts", at("2024-12-01", "day"), "{ArrowLeft}{ArrowLeft}{ArrowRight}", "12/01/2024", "day"],
  ])("%s", (_what, start, keys, expected, focus) => {
    const entry = press(keys, start);
    expect(shown(entry.parts)).toBe(expected);
    expect(entry.focus).toBe(focus);
  });

  it("a part left with one digit is that number, a lone zero nothing", () => {
    expect(shown(settlePart({ month: "1", day: "", year: "" }, "month"))).toBe("01/dd/yyyy");
    expect(shown(settlePart({ month: "", day: "0", year: "" }, "day"))).toBe("mm/dd/yyyy");
    expect(shown(settlePart({ month: "", day: "", year: "24" }, "year"))).toBe("mm/dd/24");
  });

  it("every part typed with no such day is told apart from a part missing", () => {
    expect(isImpossibleDate(press("02302024").parts)).toBe(true);
    expect(isImpossibleDate(press("0230202").parts)).toBe(false);
    expect(isImpossibleDate(press("02282024").parts)).toBe(false);
  });
});

describe("text put in at once", () => {
  it.each([
    ["year-month-day", "2024-01-15", "01/15/2024"],
    ["month/day/year", "1/15/2024", "01/15/2024"],
    ["digits, as typed", "01152024", "01/15/2024"],
    ["a month and day only", "0115", "01/15/yyyy"],
    ["a day the month lacks, kept to be told", "2024-02-30", "02/30/2024"],
    ["a month past 12 is typed digits", "13/01/2024", "03/01/2024"],
  ])("%s: %s", (_what, text, expected) => {
    expect(shown(enterText(NO_DATE_PARTS, "month", text, YEAR_NOW).parts)).toBe(expected);
  });

  it("a date the page holds reads back into its parts; anything else gives none", () => {
    expect(partsOfDate("0024-02-29")).toEqual({ month: "02", day: "29", year: "0024" });
    for (const text of ["", "2024-2-29", "2023-02-29", "garbage"]) expect(partsOfDate(text)).toEqual(NO_DATE_PARTS);
  });
});

describe("calendarWeeks", () => {
  it.each([
    // February 2024 starts on a Thursday and has 29 days.
    [2024, 2, 5, [null, null, null, null, 1, 2, 3], [25, 26, 27, 28, 29, null, null]],
    // September 2024 starts on a Sunday.
    [2024, 9, 5, [1, 2, 3, 4, 5, 6, 7], [29, 30, null, null, null, null, null]],
    // Year 24, not 1924 (a Tuesday): a Monday, as 2024, 2000 years (five whole cycles) later.
    [24, 1, 5, [null, 1, 2, 3, 4, 5, 6], [28, 29, 30, 31, null, null, null]],
  ])("%i-%i", (year, month, rows, first, last) => {
    const weeks = calendarWeeks(year, month);
    expect(weeks).toHaveLength(rows);
    expect(weeks[0]).toEqual(first);
    expect(weeks[weeks.length - 1]).toEqual(last);
  });
});
