// The six figures of the Dashboard, in their order, and how each value is written.
import type { StatisticsView } from "../../client/api";

export type FigureKey =
  | "totalRecords"
  | "passRate"
  | "passedTests"
  | "failedTests"
  | "uniqueCompanies"
  | "uniqueRespirators";

export type FigureFormat = "grouped" | "percent" | "digits";

export interface Figure {
  title: string;
  key: FigureKey;
  format: FigureFormat;
}

export const FIGURES: readonly Figure[] = [
  { title: "Total Records", key: "totalRecords", format: "grouped" },
  { title: "Pass Rate", key: "passRate", format: "percent" },
  { title: "Passed Tests", key: "passedTests", format: "grouped" },
  { title: "Failed Tests", key: "failedTests", format: "grouped" },
  { title: "Companies", key: "uniqueCompanies", format: "digits" },
  { title: "Respirators", key: "uniqueRespirators", format: "digits" },
];

// Grouped digits follow the web view's own locale (1,234 in English); the pass
// rate is the number as received in its shortest form (100.0 shows as 100%).
export function formatFigure(value: number, format: FigureFormat, locale?: string): string {
  if (format === "grouped") return value.toLocaleString(locale);
  if (format === "percent") return `${String(value)}%`;
  return String(value);
}

export type DashboardFigures = Pick<StatisticsView, FigureKey>;

export const ZERO_FIGURES: DashboardFigures = {
  totalRecords: 0,
  passRate: 0,
  passedTests: 0,
  failedTests: 0,
  uniqueCompanies: 0,
  uniqueRespirators: 0,
};
