// A date typed part by part (month, day, year), the way Chromium's own date field takes it:
// digits fill a part and move on once no further digit could fit, so "01152024" is
// 01/15/2024; a separator ends a part early; Backspace empties the part. No part is ever
// filled in from today: what the field shows is what was typed. The field's value is a date
// (year-month-day) only once every part is typed and the day exists in its month.

export type DatePart = "month" | "day" | "year";
export const DATE_PARTS: readonly DatePart[] = ["month", "day", "year"];

// The digits shown in each part; "" when the part is empty.
export interface DateParts {
  month: string;
  day: string;
  year: string;
}

export const NO_DATE_PARTS: DateParts = { month: "", day: "", year: "" };

// The parts after a key, and the part that has the focus after it.
export interface DateEntry {
  parts: DateParts;
  focus: DatePart;
}

const WIDTH: Readonly<Record<DatePart, number>> = { month: 2, day: 2, year: 4 };
const LEAST: Readonly<Record<DatePart, number>> = { month: 1, day: 1, year: 1 };
// The day's greatest before the month is known; the whole date is checked once it is typed.
const MOST: Readonly<Record<DatePart, number>> = { month: 12, day: 31, year: 9999 };

const SEPARATORS = new Set(["/", "-", ".", ",", " "]);

export function nextPart(part: DatePart): DatePart {
  return DATE_PARTS[Math.min(DATE_PARTS.indexOf(part) + 1, DATE_PARTS.length - 1)];
}

export function previousPart(part: DatePart): DatePart {
  return DATE_PARTS[Math.max(DATE_PARTS.indexOf(part) - 1, 0)];
}

const isDigit = (key: string) => key.length === 1 && key >= "0" && key <= "9";

// One digit typed into `part`. A full part starts afresh; a part moves on once it holds its
// width or a further digit could only overflow it ("4" in the day is 04).
export function typeDigit(parts: DateParts, part: DatePart, digit: string): DateEntry {
  const held = parts[part];
  let text = held.length < WIDTH[part] ? held + digit : digit;
  if (part === "year") return { parts: { ...parts, year: text }, focus: "year" };
  if (Number(text) > MOST[part]) text = digit;
  // "00" is no month or day: the second zero is dropped.
  if (text.length === WIDTH[part] && Number(text) < LEAST[part]) text = held;
  const complete = text.length === WIDTH[part] || Number(text) * 10 > MOST[part];
  if (!complete) return { parts: { ...parts, [part]: text }, focus: part };
  return { parts: { ...parts, [part]: text.padStart(WIDTH[part], "0") }, focus: nextPart(part) };
}

// A part that the focus leaves: a lone digit of a month or day is that number ("1" is 01), a
// lone zero is nothing.
export function settlePart(parts: DateParts, part: DatePart): DateParts {
  const held = parts[part];
  if (part === "year" || held.length !== 1) return parts;
  return { ...parts, [part]: held === "0" ? "" : held.padStart(WIDTH[part], "0") };
}

// One key pressed in `part`, or null when the key is not the field's (Tab, a letter, ...) and
// should do what it does elsewhere. `currentYear` is where the arrows start in an empty year.
export function pressKey(parts: DateParts, part: DatePart, key: string, currentYear: number): DateEntry | null {
  if (isDigit(key)) return typeDigit(parts, part, key);
  if (SEPARATORS.has(key)) {
    if (parts[part] === "" || part === "year") return { parts, focus: part };
    return { parts: settlePart(parts, part), focus: nextPart(part) };
  }
  switch (key) {
    case "Backspace":
      // An empty part hands the key to the one before it, as the caret would move there.
      if (parts[part] === "") return { parts, focus: previousPart(part) };
      return { parts: { ...parts, [part]: "" }, focus: part };
    case "Delete":
      return { parts: { ...parts, [part]: "" }, focus: part };
    case "ArrowLeft":
      return { parts: settlePart(parts, part), focus: previousPart(part) };
    case "ArrowRight":
      return { parts: settlePart(parts, part), focus: nextPart(part) };
    case "ArrowUp":
    case "ArrowDown":
      return { parts: { ...parts, [part]: stepPart(parts[part], part, key === "ArrowUp" ? 1 : -1, currentYear) }, focus: part };
    default:
      return null;
  }
}

// The arrows: a month or day goes round its range; an empty one starts at its first (up) or
// last (down) value; an empty year starts at the current one.
function stepPart(held: string, part: DatePart, step: 1 | -1, currentYear: number): string {
  let value: number;
  if (held === "") value = part === "year" ? currentYear : step > 0 ? LEAST[part] : MOST[part];
  else if (part === "year") value = Math.min(MOST.year, Math.max(LEAST.year, Number(held) + step));
  else value = ((Number(held) - LEAST[part] + step + MOST[part]) % MOST[part]) + LEAST[part];
  return String(value).padStart(WIDTH[part], "0");
}

function daysIn(year: number, month: number): number {
  // Day 0 of the next month; set through setUTCFullYear, as Date.UTC reads years below 100 as 19xx.
  const last = new Date(0);
  last.setUTCFullYear(year, month, 0);
  return last.getUTCDate();
}

// The date the parts hold, as year-month-day, or "" while any part is missing or the day is not
// in its month (02/30/2024).
export function wholeDate(parts: DateParts): string {
  if (parts.month.length !== 2 || parts.day.length !== 2 || parts.year.length !== 4) return "";
  const [month, day, year] = [Number(parts.month), Number(parts.day), Number(parts.year)];
  if (month < 1 || month > 12 || year < 1 || day < 1 || day > daysIn(year, month)) return "";
  return `${parts.year}-${parts.month}-${parts.day}`;
}

export function holdsEntry(parts: DateParts): boolean {
  return parts.month !== "" || parts.day !== "" || parts.year !== "";
}

// Every part typed, yet no date (02/30/2024): the field says so.
export function isImpossibleDate(parts: DateParts): boolean {
  return parts.month.length === 2 && parts.day.length === 2 && parts.year.length === 4 && wholeDate(parts) === "";
}

// A date's parts from year-month-day; anything else gives no parts.
export function partsOfDate(date: string): DateParts {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return NO_DATE_PARTS;
  const parts = { year: match[1], month: match[2], day: match[3] };
  return wholeDate(parts) === "" ? NO_DATE_PARTS : parts;
}

// Text put into a part at once (pasted, dropped, filled in by a tool): a whole date as
// year-month-day or month/day/year fills every part; other text is taken as typed keys, from
// an empty part on.
export function enterText(parts: DateParts, part: DatePart, text: string, currentYear: number): DateEntry {
  const trimmed = text.trim();
  const read = readWholeText(trimmed);
  if (read) return { parts: read, focus: "year" };
  let entry: DateEntry = { parts: { ...parts, [part]: "" }, focus: part };
  for (const key of trimmed) entry = pressKey(entry.parts, entry.focus, key, currentYear) ?? entry;
  return entry;
}

// Year-month-day or month/day/year, its day in 1 to 31 and its month in 1 to 12; a day the month
// lacks is kept, for the field to say that there is no such date.
function readWholeText(text: string): DateParts | null {
  const iso = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(text);
  const usual = /^(\d{1,2})[/.-](\d{1,2})[/.-](\d{4})$/.exec(text);
  const [year, month, day] = iso ? [iso[1], iso[2], iso[3]] : usual ? [usual[3], usual[1], usual[2]] : [];
  if (year === undefined || month === undefined || day === undefined) return null;
  if (Number(month) < 1 || Number(month) > 12 || Number(day) < 1 || Number(day) > 31) return null;
  return { year, month: month.padStart(2, "0"), day: day.padStart(2, "0") };
}

// The days of a month for a calendar, a week a row from Sunday, with null before the first
// and after the last day. `month` is 1 to 12.
export function calendarWeeks(year: number, month: number): (number | null)[][] {
  const first = new Date(0);
  first.setUTCFullYear(year, month - 1, 1);
  const lead = first.getUTCDay();
  const cells: (number | null)[] = Array.from({ length: lead }, () => null);
  const count = daysIn(year, month);
  for (let day = 1; day <= count; day += 1) cells.push(day);
  while (cells.length % 7 !== 0) cells.push(null);
  const weeks: (number | null)[][] = [];
  for (let start = 0; start < cells.length; start += 7) weeks.push(cells.slice(start, start + 7));
  return weeks;
}
