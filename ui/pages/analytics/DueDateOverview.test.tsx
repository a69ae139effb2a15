import { render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DueDateRecord } from "../../client/types";
import { DueDateHeatmap, DueDateOverview, DueDateTable } from "./DueDateOverview";

const record = (id: number, due_date: string, company = "Acme"): DueDateRecord => ({
  id,
  first_name: `First${id}`,
  last_name: `Last${id}`,
  company,
  due_date,
});

const bodyRows = () => within(screen.getAllByRole("rowgroup")[1]).queryAllByRole("row");

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2027, 0, 31, 23, 30));
});

afterEach(() => {
  vi.useRealTimers();
});

describe("DueDateTable", () => {
  it("shows badges by days from today, tints overdue rows, and leaves unreadable dates bare", () => {
    render(
      <DueDateTable
        records={[
          record(1, "2027-02-08"),
          record(2, "N/A"),
          record(3, "2027-01-30"),
          record(4, "2027-01-31"),
        ]}
      />,
    );
    const rows = bodyRows().map((row) => within(row).getAllByRole("cell").map((cell) => cell.textContent));
    expect(rows).toEqual([
      ["First3 Last3", "Acme", "30 Jan 2027", "Overdue"],
      ["First4 Last4", "Acme", "31 Jan 2027", "Due Soon"],
      ["First1 Last1", "Acme", "8 Feb 2027", "Upcoming"],
      ["First2 Last2", "Acme", "N/A", ""],
    ]);
    expect(bodyRows().map((row) => row.className.includes("bg-destructive/10"))).toEqual([true, false, false, false]);
  });

  it("draws fifty rows of fifty-one and says so", () => {
    const records = Array.from({ length: 51 }, (_, i) => record(i + 1, "2027-03-01"));
    render(<DueDateTable records={records} />);
    expect(bodyRows()).toHaveLength(50);
    expect(screen.getByText("Showing 50 of 51 records")).toBeInTheDocument();
  });

  it("draws fifty rows without a footnote", () => {
    render(<DueDateTable records={Array.from({ length: 50 }, (_, i) => record(i, "2027-03-01"))} />);
    expect(bodyRows()).toHaveLength(50);
    expect(screen.queryByText(/^Showing/)).not.toBeInTheDocument();
  });

  it("shows markup as text and cuts long companies", () => {
    const markup = "<img src=x onerror=alert(1)>";
    render(<DueDateTable records={[{ ...record(1, "2027-03-01", "C".repeat(200)), first_name: markup }]} />);
    expect(screen.getByText(`${markup} Last1`)).toBeInTheDocument();
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByText("C".repeat(22) + "...")).toBeInTheDocument();
  });
});

describe("DueDateHeatmap", () => {
  it("shows six months from the current one, colours days by count and titles them", () => {
    render(
      <DueDateHeatmap
        dueDates={[
          { date: "2027-01-31", count: 1 },
          { date: "2027-02-28", count: 6 },
          { date: "N/A", count: 4 },
        ]}
      />,
    );
    const months = screen.getAllByTestId("heat-month");
    expect(months.map((month) => month.firstChild?.textContent)).toEqual([
      "Jan 2027", "Feb 2027", "Mar 2027", "Apr 2027", "May 2027", "Jun 2027",
    ]);
    const februaryDays = months[1].querySelectorAll("[title]");
    expect(februaryDays).toHaveLength(28);
    expect(februaryDays[27]).toHaveAttribute("title", "28 Feb 2027: 6 due");
    expect((februaryDays[27] as HTMLElement).style.background).toBe("var(--color-warning)");
    expect(screen.getByTitle("31 Jan 2027: 1 due")).toBeInTheDocument();
    expect(screen.getByText("Less")).toBeInTheDocument();
    expect(screen.getByText("More")).toBeInTheDocument();
  });

  it("shows the empty states of both views for no due dates", () => {
    render(<DueDateOverview dueDates={[]} records={[]} />);
    expect(screen.getAllByText("No due dates available")).toHaveLength(2);
  });
});
