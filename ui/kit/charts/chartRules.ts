// chartRules.ts holds every derivation the charts and due-date views draw from:
// labels, short names, points, colours, ring labels, legend order, days and
// status, heat-map months. All pure; the exported derivations of whole lists
// remember their last input, so a redraw with the same list costs nothing.
//
// Dates: a yyyy-mm-dd text is read by its parts as a day of the local calendar,
// never with Date.parse (which reads it as UTC midnight). Day differences are
// counted on the calendar, so neither the hour nor a clock change moves them.

import type {
  DueDateCount,
  DueDateRecord,
  ExerciseStat,
  FailureBreakdown,
  FitFactorBucket,
  MonthlyCount,
  MonthlyPassRate,
  NameCount,
  OperatorStat,
  RespiratorPerformance,
} from "../../client/types";

// ---- Remembering the last input ----

// Wraps a derivation so that a call with the same arguments (compared by
// identity) returns the same result without computing it again.
export function rememberLast<A extends unknown[], R>(derive: (...args: A) => R): (...args: A) => R {
  let lastArgs: A | null = null;
  let lastResult: R;
  return (...args: A) => {
    if (lastArgs && lastArgs.length === args.length && lastArgs.every((value, i) => Object.is(value, args[i]))) {
      return lastResult;
    }
    lastResult = derive(...args);
    lastArgs = args;
    return lastResult;
  };
}

// ---- Labels and names ----

const MONTH_NAMES = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// "2024-03" gives "Mar 24". A month number outside 1 to 12 (a day-first date
// read month first) leaves the text as it came.
export function formatMonthLabel(month: string): string {
  const [year = "", number = ""] = month.split("-");
  const name = /^\d+$/.test(number) ? MONTH_NAMES[Number.parseInt(number, 10) - 1] : undefined;
  return name === undefined ? month : `${name} ${year.slice(2)}`;
}

// A text longer than `longest` characters becomes its first `kept` characters
// and "...". Counted in characters, not UTF-16 units, so no pair is split.
export function shortName(text: string, longest: number, kept: number): string {
  const characters = Array.from(text);
  return characters.length > longest ? characters.slice(0, kept).join("") + "..." : text;
}

// ---- Colours ----

export const chartSeriesColours = [
  "var(--color-chart-1)",
  "var(--color-chart-2)",
  "var(--color-chart-3)",
  "var(--color-chart-4)",
  "var(--color-chart-5)",
  "var(--color-chart-6)",
  "var(--color-chart-1)",
  "var(--color-chart-2)",
  "var(--color-chart-3)",
  "var(--color-chart-4)",
] as const;

export const usageSliceColours = [
  "#3b82f6", "#10b981", "#f59e0b", "#ef4444", "#8b5cf6",
  "#ec4899", "#06b6d4", "#84cc16", "#f97316", "#6366f1",
] as const;

export function colourAt(colours: readonly string[], index: number): string {
  return colours[index % colours.length];
}

// Bar i of n keeps this share (per cent) of the charts' destructive colour.
export function fadePercent(index: number, count: number): number {
  return Math.round((1 - (index / count) * 0.6) * 100);
}

export function fadedDestructive(index: number, count: number): string {
  return `color-mix(in srgb, var(--color-chart-destructive) ${fadePercent(index, count)}%, transparent)`;
}

export function performanceColour(passRate: number): string {
  if (passRate >= 90) return "var(--color-success)";
  if (passRate >= 70) return "var(--color-warning)";
  return "var(--color-chart-destructive)";
}

export function fitFactorBarColour(range: string): string {
  return range === "0-99" ? "var(--color-chart-destructive)" : "var(--color-chart-1)";
}

// ---- Points of the charts ----

export interface MonthPoint { month: string; tests: number }
export interface PassRatePoint { month: string; rate: number; passed: number; failed: number }
export interface NamedTestsPoint { name: string; fullName: string; tests: number }
export interface UsagePoint { name: string; fullName: string; value: number }
export interface ExercisePoint { name: string; passed: number; failed: number; rate: number; total: number }
export interface FailurePoint { name: string; fullName: string; failures: number; percentage: number }
export interface PerformancePoint { name: string; fullName: string; passRate: number; total: number; passed: number }

export const testsOverTimePoints = rememberLast((rows: readonly MonthlyCount[]): MonthPoint[] =>
  rows.map((row) => ({ month: formatMonthLabel(row.month), tests: row.count })),
);

export const passRateTrendPoints = rememberLast((rows: readonly MonthlyPassRate[]): PassRatePoint[] =>
  rows.map((row) => ({ month: formatMonthLabel(row.month), rate: row.rate, passed: row.passed, failed: row.failed })),
);

export const topCompaniesPoints = rememberLast((rows: readonly NameCount[]): NamedTestsPoint[] =>
  rows.map(([name, count]) => ({ name: shortName(name, 20, 17), fullName: name, tests: count })),
);

export const respiratorUsagePoints = rememberLast((rows: readonly NameCount[]): UsagePoint[] =>
  rows.map(([name, count]) => ({ name: shortName(name, 25, 22), fullName: name, value: count })),
);

export const exercisePoints = rememberLast((rows: readonly ExerciseStat[]): ExercisePoint[] =>
  rows.map((row) => ({
    name: row.exercise,
    passed: row.passed,
    failed: row.total - row.passed,
    rate: row.rate,
    total: row.total,
  })),
);

export const topOperatorsPoints = rememberLast((rows: readonly OperatorStat[]): NamedTestsPoint[] =>
  rows.map((row) => ({ name: shortName(row.operator, 20, 17), fullName: row.operator, tests: row.test_count })),
);

export const failurePoints = rememberLast((rows: readonly FailureBreakdown[]): FailurePoint[] =>
  rows.map((row) => ({
    name: shortName(row.exercise, 15, 12),
    fullName: row.exercise,
    failures: row.failure_count,
    percentage: row.percentage,
  })),
);

export const performancePoints = rememberLast((rows: readonly RespiratorPerformance[]): PerformancePoint[] =>
  rows.map((row) => ({
    name: shortName(row.respirator, 20, 17),
    fullName: row.respirator,
    passRate: row.pass_rate,
    total: row.total,
    passed: row.passed,
  })),
);

// The reference line marks "100-199" only when that bucket is drawn.
export function hasPassMarkBucket(rows: readonly FitFactorBucket[]): boolean {
  return rows.some((row) => row.range === "100-199");
}

// ---- Tooltip texts ----

export interface TooltipLine { key: string; name: string; value: string }

// Series lines come ordered by series key, alphabetically.
export function orderTooltipLines(lines: readonly TooltipLine[]): TooltipLine[] {
  return [...lines].sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

export function exerciseTooltipLabel(point: ExercisePoint): string {
  return `${point.name} (${point.rate}% pass rate)`;
}

export function failureTooltipValue(point: Partial<FailurePoint>): string {
  return `${point.failures ?? 0} (${point.percentage ?? 0}%)`;
}

export function performanceTooltipValue(point: Partial<PerformancePoint>): string {
  return `${point.passRate ?? 0}% (${point.passed ?? 0}/${point.total ?? 0})`;
}

// ---- The ring ----

// A slice above 5 % of the whole carries its share as a whole per cent.
export function ringLabel(value: number, total: number): string | null {
  if (total <= 0) return null;
  const share = value / total;
  return share > 0.05 ? `${Math.round(share * 100)}%` : null;
}

export interface LegendEntry { name: string; colour: string }

// The legend lists short names alphabetically, each in its slice's colour.
export const usageLegend = rememberLast((points: readonly UsagePoint[]): LegendEntry[] =>
  points
    .map((point, index) => ({ name: point.name, colour: colourAt(usageSliceColours, index) }))
    .sort((a, b) => a.name.localeCompare(b.name)),
);

// ---- Days and due dates ----

export interface LocalDay { year: number; month: number; day: number }

export function daysInMonth(year: number, month: number): number {
  // Day 0 of the next month is the last day of this one.
  return new Date(year, month, 0).getDate();
}

// Reads "yyyy-mm-dd" when it names a real day; anything else gives null.
export function readLocalDay(text: string): LocalDay | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  return { year, month, day };
}

export function localToday(now: Date): LocalDay {
  return { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
}

export function dayKey({ year, month, day }: LocalDay): string {
  return `${String(year).padStart(4, "0")}-${String(month).padStart(2, "0")}-${String(day).padStart(2, "0")}`;
}

const MS_PER_DAY = 86_400_000;

// Calendar days from `from` to `to`: both taken as UTC midnights, so a day
// that is 23 or 25 hours long locally still counts as one.
export function calendarDaysBetween(from: LocalDay, to: LocalDay): number {
  return Math.round(
    (Date.UTC(to.year, to.month - 1, to.day) - Date.UTC(from.year, from.month - 1, from.day)) / MS_PER_DAY,
  );
}

export type DueStatus = "overdue" | "due-soon" | "upcoming";

export function dueStatus(daysUntil: number): DueStatus {
  if (daysUntil < 0) return "overdue";
  if (daysUntil <= 7) return "due-soon";
  return "upcoming";
}

const enGbDay = new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "short", year: "numeric" });
const enGbMonth = new Intl.DateTimeFormat("en-GB", { month: "short" });

// "2025-09-05" shows as "5 Sept 2025" (en-GB); a text that names no day shows as stored.
export function formatDueDate(text: string): string {
  const day = readLocalDay(text);
  return day ? enGbDay.format(new Date(day.year, day.month - 1, day.day)) : text;
}

export interface DueRow extends DueDateRecord {
  // Both null for a due date that names no day: such rows get no badge or tint.
  daysUntil: number | null;
  status: DueStatus | null;
}

export const TABLE_ROW_LIMIT = 50;

// Rows with their days and status, most overdue first. Equal days keep their
// input order; dates that cannot be read follow all others, in input order.
export function dueRows(records: readonly DueDateRecord[], today: LocalDay): DueRow[] {
  // A large store has many records per due date: each distinct text is read once.
  const daysOf = new Map<string, number | null>();
  const readable: DueRow[] = [];
  const unreadable: DueRow[] = [];
  for (const record of records) {
    let daysUntil = daysOf.get(record.due_date);
    if (daysUntil === undefined) {
      const day = readLocalDay(record.due_date);
      daysUntil = day ? calendarDaysBetween(today, day) : null;
      daysOf.set(record.due_date, daysUntil);
    }
    const row: DueRow = { ...record, daysUntil, status: daysUntil === null ? null : dueStatus(daysUntil) };
    (daysUntil === null ? unreadable : readable).push(row);
  }
  readable.sort((a, b) => (a.daysUntil as number) - (b.daysUntil as number));
  return readable.concat(unreadable);
}

// Remembered per input list and per day, so the table sorts once a day at most.
const rememberedDueRows = rememberLast((records: readonly DueDateRecord[], todayKey: string) => {
  const [year, month, day] = todayKey.split("-").map(Number);
  return dueRows(records, { year, month, day });
});

export function dueRowsForToday(records: readonly DueDateRecord[], now: Date): DueRow[] {
  return rememberedDueRows(records, dayKey(localToday(now)));
}

export function companyCell(company: string): string {
  return shortName(company, 25, 22);
}

export function showingFootnote(rowCount: number): string | null {
  return rowCount > TABLE_ROW_LIMIT ? `Showing ${TABLE_ROW_LIMIT} of ${rowCount} records` : null;
}

// ---- The heat map ----

export interface HeatDay { key: string; count: number }
export interface HeatMonth { name: string; year: number; days: HeatDay[] }

export const HEAT_MONTHS_SHOWN = 6;

// Twelve months from the current one; each month is stepped from its day 1,
// so 31 January leads to February, not to 3 March.
export function heatMonths(rows: readonly DueDateCount[], today: LocalDay): HeatMonth[] {
  const counts = new Map<string, number>();
  for (const row of rows) counts.set(row.date, row.count);
  const months: HeatMonth[] = [];
  for (let k = 0; k < 12; k++) {
    const first = new Date(today.year, today.month - 1 + k, 1);
    const year = first.getFullYear();
    const month = first.getMonth() + 1;
    const days: HeatDay[] = [];
    for (let day = 1; day <= daysInMonth(year, month); day++) {
      const key = dayKey({ year, month, day });
      days.push({ key, count: counts.get(key) ?? 0 });
    }
    months.push({ name: enGbMonth.format(first), year, days });
  }
  return months;
}

const rememberedHeatMonths = rememberLast((rows: readonly DueDateCount[], todayKey: string) => {
  const [year, month, day] = todayKey.split("-").map(Number);
  return heatMonths(rows, { year, month, day });
});

export function heatMonthsForToday(rows: readonly DueDateCount[], now: Date): HeatMonth[] {
  return rememberedHeatMonths(rows, dayKey(localToday(now)));
}

export const HEAT_COLOURS = [
  "var(--color-muted)",
  "color-mix(in srgb, var(--color-warning) 30%, transparent)",
  "color-mix(in srgb, var(--color-warning) 60%, transparent)",
  "var(--color-warning)",
] as const;

export function heatColour(count: number): string {
  if (count <= 0) return HEAT_COLOURS[0];
  if (count <= 2) return HEAT_COLOURS[1];
  if (count <= 5) return HEAT_COLOURS[2];
  return HEAT_COLOURS[3];
}

export function heatTitle(day: HeatDay): string {
  return `${formatDueDate(day.key)}: ${day.count} due`;
}

// ---- Time ranges ----

export interface TimeRangeOption { label: string; value: number | null }

export const TIME_RANGES: readonly TimeRangeOption[] = [
  { label: "7d", value: 7 },
  { label: "30d", value: 30 },
  { label: "90d", value: 90 },
  { label: "12mo", value: 365 },
  { label: "All", value: null },
];
