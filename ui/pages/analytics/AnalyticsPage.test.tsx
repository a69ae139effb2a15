import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Analytics } from "../../client/types";
import { deferred, mockCommands, type Handler } from "../../test/commands";
import { makeAnalytics } from "../../test/analytics";
import { AnalyticsPage } from "./AnalyticsPage";

// jsdom has no layout for the chart library: each chart names itself and its list's length.
vi.mock("../../kit/charts/charts", () => {
  const stub = (name: string) => ({ data }: { data: unknown[] }) => (
    <div data-testid="chart">
      {name}:{data.length}
    </div>
  );
  return {
    TestsOverTimeChart: stub("tests"),
    PassRateTrendChart: stub("rate"),
    ExercisePassRatesChart: stub("exercises"),
    FailureAnalysisChart: stub("failures"),
    FitFactorDistributionChart: stub("fit-factors"),
    TopCompaniesChart: stub("companies"),
    TopOperatorsChart: stub("operators"),
    RespiratorUsageChart: stub("usage"),
    RespiratorPerformanceChart: stub("performance"),
  };
});

function open(getAnalytics: Handler) {
  const backend = mockCommands({ get_analytics: getAnalytics });
  render(<AnalyticsPage />);
  return { backend, days: () => backend.calls.map((call) => (call.args as { days: number | null }).days) };
}

const rangeButton = (label: string) => screen.getByRole("button", { name: label });
const isSelected = (label: string) => rangeButton(label).getAttribute("aria-pressed") === "true";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("AnalyticsPage", () => {
  it("opens on All with days null and lays out the five sections in order", async () => {
    const { days } = open(() => makeAnalytics({ top_companies: [["Acme", 3]] }));
    expect(screen.getByTestId("analytics-loading")).toBeInTheDocument();
    expect(days()).toEqual([null]);
    expect(isSelected("All")).toBe(true);
    expect(isSelected("7d")).toBe(false);
    await screen.findByText("Trends");
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual([
      "Trends", "Performance", "Distribution", "Equipment", "Scheduling",
    ]);
    expect(screen.getAllByTestId("chart").map((c) => c.textContent)).toEqual([
      "tests:0", "rate:0", "exercises:7", "failures:0", "fit-factors:0", "companies:1", "operators:0", "usage:0",
      "performance:0",
    ]);
    // The due-date overview is drawn by the page itself, not mocked.
    expect(screen.getAllByText("No due dates available")).toHaveLength(2);
  });

  it("sends the chosen range's days; the selected button sends nothing", async () => {
    const user = userEvent.setup();
    const { days } = open(() => makeAnalytics());
    await screen.findByText("Trends");
    await user.click(rangeButton("12mo"));
    await screen.findByText("Trends");
    expect(isSelected("12mo")).toBe(true);
    await user.click(rangeButton("12mo"));
    await user.click(rangeButton("7d"));
    await screen.findByText("Trends");
    expect(days()).toEqual([null, 365, 7]);
  });

  it("applies only the latest range's answer and keeps the spinner until it comes", async () => {
    const user = userEvent.setup();
    const answers = new Map<number | null, ReturnType<typeof deferred<Analytics>>>();
    open((args) => {
      const { days } = args as { days: number | null };
      const answer = deferred<Analytics>();
      answers.set(days, answer);
      return answer.promise;
    });
    await act(async () => answers.get(null)!.resolve(makeAnalytics()));
    await user.click(rangeButton("30d"));
    await user.click(rangeButton("90d"));
    await act(async () => answers.get(30)!.resolve(makeAnalytics({ top_companies: [["Thirty", 1]] })));
    expect(screen.getByTestId("analytics-loading")).toBeInTheDocument();
    expect(screen.queryByText("Trends")).not.toBeInTheDocument();
    await act(async () => answers.get(90)!.resolve(makeAnalytics({ top_companies: [["A", 1], ["B", 2]] })));
    expect(screen.queryByTestId("analytics-loading")).not.toBeInTheDocument();
    expect(screen.getByText("companies:2")).toBeInTheDocument();
  });

  it("a superseded failure shows no banner", async () => {
    const user = userEvent.setup();
    const seven = deferred<Analytics>();
    open((args) => ((args as { days: number | null }).days === 7 ? seven.promise : makeAnalytics()));
    await screen.findByText("Trends");
    await user.click(rangeButton("7d"));
    await user.click(rangeButton("All"));
    await screen.findByText("Trends");
    await act(async () => seven.reject("Database error: late"));
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(screen.getByText("Trends")).toBeInTheDocument();
  });

  it("failure: banner, no sections and no empty state; another range tries again and clears it", async () => {
    const user = userEvent.setup();
    let fail = true;
    open(() => (fail ? Promise.reject("Database error: disk I/O error") : makeAnalytics()));
    const banner = await screen.findByRole("alert");
    expect(banner).toHaveTextContent("Failed to load analytics data");
    expect(screen.queryByText("Trends")).not.toBeInTheDocument();
    expect(screen.queryByText("No analytics data available")).not.toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith("Failed to fetch analytics:", "Database error: disk I/O error");
    fail = false;
    await user.click(rangeButton("90d"));
    await screen.findByText("Trends");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("an answer that is no analytics object shows the page's empty state", async () => {
    open(() => null);
    const empty = await screen.findByText("No analytics data available");
    expect(within(empty.parentElement!).getByText("Import some records to see analytics")).toBeInTheDocument();
  });
});
