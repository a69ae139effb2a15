import { describe, expect, it } from "vitest";
import type { DueDateRecord } from "../../client/types";
import {
  calendarDaysBetween,
  companyCell,
  dueRows,
  dueRowsForToday,
  dueStatus,
  exercisePoints,
  exerciseTooltipLabel,
  fadePercent,
  failureTooltipValue,
  fitFactorBarColour,
  formatDueDate,
  formatMonthLabel,
  hasPassMarkBucket,
  heatColour,
  heatMonths,
  heatTitle,
  orderTooltipLines,
  performanceColour,
  performanceTooltipValue,
  readLocalDay,
  rememberLast,
  respiratorUsagePoints,
  ringLabel,
  shortName,
  showingFootnote,
  testsOverTimePoints,
  topCompaniesPoints,
  usageLegend,
  colourAt,
  chartSeriesColours,
  usageSliceColours,
} from "./chartRules";

describe("month labels", () => {
  it.each([
    ["2024-03", "Mar 24"],
    ["2023-12", "Dec 23"],
    ["2024-01", "Jan 24"],
    ["1999-09", "Sep 99"],
    // A day-first date read month first, and other odd months, stay as they came.
    ["2024-13", "2024-13"],
    ["2024-00", "2024-00"],
    ["2024-xx", "2024-xx"],
    ["2024", "2024"],
  ])("%s gives %s", (month, label) => {
    expect(formatMonthLabel(month)).toBe(label);
  });
});

describe("short names", () => {
  const of = (length: number) => "x".repeat(length);
  it.each([
    // (longest, kept): company 20/17, usage 25/22, failure 15/12
    [20, 17, 20, of(20)],
    [20, 17, 21, of(17) + "..."],
    [25, 22, 25, of(25)],
    [25, 22, 26, of(22) + "..."],
    [15, 12, 15, of(15)],
    [15, 12, 16, of(12) + "..."],
  ])("(%i/%i) of %i characters", (longest, kept, length, expected) => {
    expect(shortName(of(length), longest, kept)).toBe(expected);
  });

  it("counts characters, so a pair of UTF-16 units is never split", () => {
    const name = "😀".repeat(21);
    expect(shortName(name, 20, 17)).toBe("😀".repeat(17) + "...");
    expect(shortName("😀".repeat(20), 20, 17)).toBe("😀".repeat(20));
  });

  it("keeps markup as text and the whole name beside the short one", () => {
    const markup = "<b>Acme & Sons</b> <script>x</script>";
    const [point] = topCompaniesPoints([[markup, 3]]);
    expect(point).toEqual({ name: "<b>Acme & Sons</b...", fullName: markup, tests: 3 });
    const long = "L".repeat(200);
    expect(respiratorUsagePoints([[long, 1]])[0]).toEqual({ name: "L".repeat(22) + "...", fullName: long, value: 1 });
  });

  it("cuts the company cell at 25/22", () => {
    expect(companyCell("C".repeat(25))).toBe("C".repeat(25));
    expect(companyCell("C".repeat(26))).toBe("C".repeat(22) + "...");
  });
});

describe("colours", () => {
  it("fades seven failure bars from full to 49 %", () => {
    expect([0, 1, 2, 3, 4, 5, 6].map((i) => fadePercent(i, 7))).toEqual([100, 91, 83, 74, 66, 57, 49]);
  });

  it.each([
    [100, "var(--color-success)"],
    [90, "var(--color-success)"],
    [89.9, "var(--color-warning)"],
    [70, "var(--color-warning)"],
    [69.9, "var(--color-chart-destructive)"],
    [0, "var(--color-chart-destructive)"],
  ])("pass rate %s is %s", (rate, colour) => {
    expect(performanceColour(rate)).toBe(colour);
  });

  it("takes sequence colours by position, modulo ten", () => {
    expect(colourAt(chartSeriesColours, 6)).toBe("var(--color-chart-1)");
    expect(colourAt(chartSeriesColours, 10)).toBe("var(--color-chart-1)");
    expect(colourAt(usageSliceColours, 11)).toBe("#10b981");
  });

  it("draws the lowest fit-factor bucket red and the others in the first chart colour", () => {
    expect(fitFactorBarColour("0-99")).toBe("var(--color-chart-destructive)");
    expect(fitFactorBarColour("2000+")).toBe("var(--color-chart-1)");
  });

  it.each([
    [0, "var(--color-muted)"],
    [1, "color-mix(in srgb, var(--color-warning) 30%, transparent)"],
    [2, "color-mix(in srgb, var(--color-warning) 30%, transparent)"],
    [3, "color-mix(in srgb, var(--color-warning) 60%, transparent)"],
    [5, "color-mix(in srgb, var(--color-warning) 60%, transparent)"],
    [6, "var(--color-warning)"],
  ])("a day with %i due is %s", (count, colour) => {
    expect(heatColour(count)).toBe(colour);
  });
});

describe("the ring", () => {
  it.each([
    [12, 12, "100%"],
    [5, 100, null], // exactly 5 % carries no label
    [6, 100, "6%"],
    [1, 3, "33%"],
    [2, 3, "67%"],
    [0, 0, null],
  ])("%i of %i is labelled %s", (value, total, label) => {
    expect(ringLabel(value, total)).toBe(label);
  });

  it("orders the legend by short name, each entry in its slice's colour", () => {
    const points = respiratorUsagePoints([["Zeta", 9], ["alpha", 4], ["Mid", 2]]);
    expect(usageLegend(points)).toEqual([
      { name: "alpha", colour: "#10b981" },
      { name: "Mid", colour: "#f59e0b" },
      { name: "Zeta", colour: "#3b82f6" },
    ]);
  });
});

describe("points and tooltips", () => {
  it("maps months and exercise rows", () => {
    expect(testsOverTimePoints([{ month: "2024-03", count: 12 }])).toEqual([{ month: "Mar 24", tests: 12 }]);
    const [point] = exercisePoints([{ exercise: "Deep Breathing", total: 21, passed: 20, rate: 95.2 }]);
    expect(point).toEqual({ name: "Deep Breathing", passed: 20, failed: 1, rate: 95.2, total: 21 });
    expect(exerciseTooltipLabel(point)).toBe("Deep Breathing (95.2% pass rate)");
  });

  it("writes the failure and performance values, zeros for missing parts", () => {
    expect(failureTooltipValue({ failures: 5, percentage: 41.7 })).toBe("5 (41.7%)");
    expect(failureTooltipValue({ failures: 5 })).toBe("5 (0%)");
    expect(performanceTooltipValue({ passRate: 80, passed: 8, total: 10 })).toBe("80% (8/10)");
    expect(performanceTooltipValue({ passRate: 80 })).toBe("80% (0/0)");
  });

  it("orders series lines by key", () => {
    const lines = [
      { key: "passed", name: "Passed", value: "3" },
      { key: "failed", name: "Failed", value: "1" },
    ];
    expect(orderTooltipLines(lines).map((line) => line.name)).toEqual(["Failed", "Passed"]);
  });

  it("draws the pass mark only with a 100-199 bucket", () => {
    expect(hasPassMarkBucket([{ range: "0-99", count: 1 }])).toBe(false);
    expect(hasPassMarkBucket([{ range: "100-199", count: 1 }])).toBe(true);
  });

  it("computes again only for a new input", () => {
    let runs = 0;
    const derive = rememberLast((rows: readonly number[]) => {
      runs++;
      return rows.map((n) => n * 2);
    });
    const rows = [1, 2];
    const first = derive(rows);
    expect(derive(rows)).toBe(first);
    expect(runs).toBe(1);
    derive([1, 2]);
    expect(runs).toBe(2);
  });
});

describe("reading due dates", () => {
  it.each([
    ["2025-03-07", { year: 2025, month: 3, day: 7 }],
    ["2024-02-29", { year: 2024, month: 2, day: 29 }],
    ["2025-02-29", null],
    ["2025-13-45", null],
    ["2025-1-5", null],
    ["N/A", null],
    ["", null],
    ["2025-03-07T00:00", null],
  ])("%j reads as %j", (text, day) => {
    expect(readLocalDay(text)).toEqual(day);
  });

  it("formats days for en-GB and leaves other texts as stored", () => {
    expect(formatDueDate("2025-03-07")).toBe("7 Mar 2025");
    expect(formatDueDate("N/A")).toBe("N/A");
    expect(heatTitle({ key: "2025-03-07", count: 2 })).toBe("7 Mar 2025: 2 due");
  });

  it("counts calendar days across a clock change", () => {
    // 14 March 2027 is 23 hours long where the clock springs forward that day.
    expect(calendarDaysBetween({ year: 2027, month: 3, day: 10 }, { year: 2027, month: 3, day: 18 })).toBe(8);
    expect(calendarDaysBetween({ year: 2026, month: 12, day: 31 }, { year: 2027, month: 1, day: 1 })).toBe(1);
  });
});

describe("due-date table rows", () => {
  const today = { year: 2027, month: 1, day: 31 };
  const record = (id: number, due_date: string): DueDateRecord => ({
    id,
    first_name: "F" + id,
    last_name: "L" + id,
    company: "C",
    due_date,
  });

  it.each([
    [-1, "overdue"],
    [0, "due-soon"],
    [7, "due-soon"],
    [8, "upcoming"],
  ])("%i days is %s", (days, status) => {
    expect(dueStatus(days)).toBe(status);
  });

  it("sorts most overdue first, ties and unreadable dates in input order", () => {
    const rows = dueRows(
      [
        record(1, "2027-02-08"),
        record(2, "N/A"),
        record(3, "2027-01-30"),
        record(4, "2025-1-5"),
        record(5, "2027-02-07"),
        record(6, "2027-01-31"),
        record(7, "2027-02-07"),
        record(8, "2025-13-45"),
      ],
      today,
    );
    expect(rows.map((row) => [row.id, row.daysUntil, row.status])).toEqual([
      [3, -1, "overdue"],
      [6, 0, "due-soon"],
      [5, 7, "due-soon"],
      [7, 7, "due-soon"],
      [1, 8, "upcoming"],
      [2, null, null],
      [4, null, null],
      [8, null, null],
    ]);
  });

  it("tells how many rows there are beyond the fifty shown", () => {
    expect(showingFootnote(50)).toBeNull();
    expect(showingFootnote(51)).toBe("Showing 50 of 51 records");
    expect(showingFootnote(12345)).toBe("Showing 50 of 12345 records");
  });

  it("reads today from the local clock and sorts once per list and day", () => {
    const list = [record(1, "2027-01-31")];
    const morning = dueRowsForToday(list, new Date(2027, 0, 31, 0, 5));
    expect(dueRowsForToday(list, new Date(2027, 0, 31, 23, 30))).toBe(morning);
    expect(morning[0].status).toBe("due-soon");
    expect(dueRowsForToday(list, new Date(2027, 1, 1, 0, 0))[0].status).toBe("overdue");
  });
});

describe("heat-map months", () => {
  it("from 31 January: twelve months from day 1, February with 28 or 29 days", () => {
    const months = heatMonths([{ date: "2027-02-28", count: 4 }, { date: "N/A", count: 9 }], {
      year: 2027,
      month: 1,
      day: 31,
    });
    expect(months.map((m) => `${m.name} ${m.year}`)).toEqual([
      "Jan 2027", "Feb 2027", "Mar 2027", "Apr 2027", "May 2027", "Jun 2027",
      "Jul 2027", "Aug 2027", "Sept 2027", "Oct 2027", "Nov 2027", "Dec 2027",
    ]);
    expect(months[1].days).toHaveLength(28);
    expect(months[1].days[27]).toEqual({ key: "2027-02-28", count: 4 });
    expect(months.flatMap((m) => m.days).reduce((sum, d) => sum + d.count, 0)).toBe(4);
    expect(heatMonths([], { year: 2024, month: 1, day: 31 })[1].days).toHaveLength(29);
  });

  it("from November: across the year end, the year in each caption", () => {
    const months = heatMonths([], { year: 2026, month: 11, day: 15 });
    expect(months.slice(0, 6).map((m) => `${m.name} ${m.year}`)).toEqual([
      "Nov 2026", "Dec 2026", "Jan 2027", "Feb 2027", "Mar 2027", "Apr 2027",
    ]);
    expect(months[0].days[0].key).toBe("2026-11-01");
    expect(months[1].days).toHaveLength(31);
  });

  it("lets a later row with the same date replace an earlier one", () => {
    const months = heatMonths(
      [
        { date: "2026-11-02", count: 1 },
        { date: "2026-11-02", count: 7 },
      ],
      { year: 2026, month: 11, day: 1 },
    );
    expect(months[0].days[1].count).toBe(7);
  });
});
