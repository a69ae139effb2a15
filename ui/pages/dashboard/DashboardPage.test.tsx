import { act, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, mockCommands, type Handler } from "../../test/commands";
import { makeAnalytics, makeStatistics } from "../../test/analytics";
import { NATIVE_EVENT } from "../../client/events";
import { AutoScanProvider } from "../../services/startup";
import { DashboardPage } from "./DashboardPage";
import { formatFigure } from "./figures";

// jsdom has no layout for the chart library: each chart shows what it was given.
vi.mock("../../kit/charts/charts", () => ({
  TestsOverTimeChart: ({ data }: { data: unknown[] }) => <div data-testid="tests-chart">{data.length} months</div>,
  PassRateTrendChart: ({ data }: { data: unknown[] }) => <div data-testid="rate-chart">{data.length} months</div>,
}));

function open(table: Record<string, Handler | unknown>) {
  const backend = mockCommands(table);
  render(
    <MemoryRouter>
      <DashboardPage />
    </MemoryRouter>,
  );
  return backend;
}

const figure = (key: string) => screen.getByTestId(`figure-${key}`);

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("figure formats", () => {
  it.each([
    [12345, "grouped", "12,345"],
    [1200, "digits", "1200"],
    [87.5, "percent", "87.5%"],
    [100.0, "percent", "100%"],
    [0, "percent", "0%"],
    [0, "grouped", "0"],
  ] as const)("%s as %s is %s", (value, format, text) => {
    expect(formatFigure(value, format, "en-US")).toBe(text);
  });
});

describe("DashboardPage", () => {
  it("sends both requests before either settles, each settling its own part", async () => {
    const stats = deferred<unknown>();
    const analytics = deferred<unknown>();
    const backend = open({ get_statistics: () => stats.promise, get_analytics: () => analytics.promise });
    await act(async () => {});
    expect(backend.names().sort()).toEqual(["get_analytics", "get_statistics"]);
    expect(backend.calls.find((call) => call.name === "get_analytics")?.args).toEqual({ days: null });
    // While the figures load, spinners stand beside Quick Actions: loading is not an empty store.
    expect(screen.getByTestId("figures-loading")).toBeInTheDocument();
    expect(screen.getAllByRole("status", { name: "Loading" })).toHaveLength(2);
    expect(screen.queryByText("Getting Started")).not.toBeInTheDocument();
    expect(screen.queryByText("No records yet!")).not.toBeInTheDocument();
    expect(screen.getByText("Quick Actions")).toBeInTheDocument();

    await act(async () => stats.resolve(makeStatistics({ total_records: 12345, unique_companies: 1200, pass_rate: 87.5 })));
    expect(within(figure("totalRecords")).getByText("12,345")).toBeInTheDocument();
    expect(within(figure("uniqueCompanies")).getByText("1200")).toBeInTheDocument();
    expect(within(figure("passRate")).getByText("87.5%")).toBeInTheDocument();
    expect(screen.queryByText("Getting Started")).not.toBeInTheDocument();
    expect(screen.getByText("Tests Over Time")).toBeInTheDocument();
    expect(screen.queryByTestId("tests-chart")).not.toBeInTheDocument();

    await act(async () =>
      analytics.resolve(makeAnalytics({ tests_by_month: [{ month: "2026-01", count: 3 }] })),
    );
    expect(screen.getByTestId("tests-chart")).toHaveTextContent("1 months");
    expect(screen.getByTestId("rate-chart")).toHaveTextContent("0 months");
  });

  it("statistics failure: banner, zero figures, Getting Started; the error only in the console", async () => {
    open({ get_statistics: () => Promise.reject("Database error: not open"), get_analytics: makeAnalytics() });
    expect(await screen.findByText("Failed to load statistics")).toBeInTheDocument();
    expect(within(figure("totalRecords")).getByText("0")).toBeInTheDocument();
    expect(within(figure("passRate")).getByText("0%")).toBeInTheDocument();
    expect(screen.getByText("Getting Started")).toBeInTheDocument();
    expect(screen.queryByText(/Database error/)).not.toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith("Failed to fetch statistics:", "Database error: not open");
  });

  it("analytics failure with records: both chart cards say so, the figures stand", async () => {
    open({
      get_statistics: makeStatistics({ total_records: 4, passed_tests: 3, failed_tests: 1, pass_rate: 75 }),
      get_analytics: () => Promise.reject("Database error: busy"),
    });
    expect(await screen.findAllByText("Failed to load data")).toHaveLength(2);
    expect(within(figure("failedTests")).getByText("1")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith("Failed to fetch analytics:", "Database error: busy");
  });

  it("an empty store: the spinners until the empty answer, then zero figures and Getting Started, no chart cards", async () => {
    const stats = deferred<unknown>();
    open({ get_statistics: () => stats.promise, get_analytics: makeAnalytics() });
    await act(async () => {});
    expect(screen.queryByText("No records yet!")).not.toBeInTheDocument();
    await act(async () => stats.resolve(makeStatistics()));
    expect(screen.getByTestId("figure-uniqueRespirators")).toHaveTextContent("0");
    expect(screen.getByText("No records yet!")).toBeInTheDocument();
    expect(screen.queryByRole("status", { name: "Loading" })).not.toBeInTheDocument();
    expect(screen.queryByText("Tests Over Time")).not.toBeInTheDocument();
  });

  it("links to the three working pages", async () => {
    open({ get_statistics: makeStatistics(), get_analytics: makeAnalytics() });
    const links = await screen.findAllByRole("link");
    expect(links.map((link) => [link.textContent, link.getAttribute("href")])).toEqual([
      ["Import PDFs", "/import"],
      ["View Database", "/database"],
      ["View Analytics", "/analytics"],
    ]);
  });
});

describe("DashboardPage while records arrive", () => {
  const tell = (event: string, payload: unknown) =>
    act(async () => {
      window.dispatchEvent(new CustomEvent(NATIVE_EVENT, { detail: { event, payload } }));
    });

  it("says that the scan imports and how far it is, follows the records it stores, and reads again when it ends", async () => {
    const scan = deferred<unknown>();
    let channel = "";
    let total = 0;
    const backend = mockCommands({
      load_settings: { autoScanEnabled: "true", autoScanPath: "/reports" },
      scan_folder_now: (args: unknown) => {
        channel = (args as { onProgress: string }).onProgress;
        return scan.promise;
      },
      get_statistics: () => makeStatistics({ total_records: total, passed_tests: total }),
      get_analytics: () => makeAnalytics(),
    });
    render(
      <AutoScanProvider>
        <MemoryRouter>
          <DashboardPage />
        </MemoryRouter>
      </AutoScanProvider>,
    );
    const box = await screen.findByTestId("dashboard-scan");
    const scanEvent = () => `__channel:${channel.replace("__CHANNEL__:", "")}`;
    expect(screen.queryByText("No records yet!")).not.toBeInTheDocument();
    // Told the folder's count and a file's pages: nothing is stored yet, nothing read again.
    await tell(scanEvent(), { done: 0, total: 150 });
    await tell(scanEvent(), { done: 0, total: 150, page: 3, pages: 60 });
    expect(box).toHaveTextContent("file 1 of 150, page 4 of 60");
    expect(backend.names().filter((name) => name === "get_statistics")).toHaveLength(1);

    // Files done while the scan runs: the figures follow without a spinner.
    total = 37;
    await tell(scanEvent(), { done: 37, total: 150 });
    await waitFor(() => expect(figure("totalRecords")).toHaveTextContent("Total Records37"));
    expect(screen.queryByTestId("figures-loading")).not.toBeInTheDocument();
    expect(screen.queryByText("Getting Started")).not.toBeInTheDocument();
    expect(screen.getByRole("status", { name: "" })).toHaveTextContent("37 of 150 files");

    total = 150;
    await act(async () => scan.resolve([]));
    await waitFor(() => expect(figure("totalRecords")).toHaveTextContent("Total Records150"));
    expect(screen.queryByTestId("dashboard-scan")).not.toBeInTheDocument();
  });

  it("follows the reports that the folder watcher stores, not its duplicates or failures", async () => {
    let total = 2;
    const backend = open({
      get_statistics: () => makeStatistics({ total_records: total, passed_tests: total }),
      get_analytics: () => makeAnalytics(),
    });
    await waitFor(() => expect(figure("totalRecords")).toHaveTextContent("Total Records2"));
    const reads = () => backend.names().filter((name) => name === "get_statistics").length;
    expect(reads()).toBe(1);

    await tell("auto-scan-result", { path: "/in/a.pdf", success: false, is_duplicate: true, message: "Duplicate record" });
    await tell("auto-scan-result", { path: "/in/b.pdf", success: false, is_duplicate: false, message: "Failed" });
    await act(async () => {});
    expect(reads()).toBe(1);

    total = 3;
    await tell("auto-scan-result", { path: "/in/c.pdf", success: true, is_duplicate: false, message: "Successfully imported" });
    await waitFor(() => expect(figure("totalRecords")).toHaveTextContent("Total Records3"));
    expect(reads()).toBe(2);
    expect(screen.queryByTestId("figures-loading")).not.toBeInTheDocument();
  });
});
