import { describe, expect, it } from "vitest";
import { pendingLabel, relativeSyncTime, syncDate } from "./syncRules";

const NOW = Date.UTC(2025, 2, 15, 12, 0, 0);
const before = (ms: number) => new Date(NOW - ms).toISOString();
const SECOND = 1_000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

describe("relativeSyncTime", () => {
  it.each([
    [null, "Never"],
    ["", "Never"],
    ["not a time", "Never"],
    [before(30 * SECOND), "Just now"],
    [before(MINUTE - 1), "Just now"],
    [before(MINUTE), "1 minute ago"],
    [before(59 * MINUTE), "59 minutes ago"],
    [before(60 * MINUTE), "1 hour ago"],
    [before(23 * HOUR), "23 hours ago"],
    [before(24 * HOUR - 1), "23 hours ago"],
    [before(24 * HOUR), "1 day ago"],
    [before(6 * DAY), "6 days ago"],
    [before(7 * DAY - 1), "6 days ago"],
    [before(7 * DAY), "Mar 8, 2025"],
    [before(400 * DAY), "Feb 9, 2024"],
    [before(-5 * MINUTE), "Just now"],
    [before(-3 * DAY), "Just now"],
    ["2025-03-15T11:00:00+00:00", "1 hour ago"],
  ])("%j reads %j", (time, want) => {
    expect(relativeSyncTime(NOW, time, "en-US")).toBe(want);
  });

  it("takes a Date as now", () => {
    expect(relativeSyncTime(new Date(NOW), before(2 * HOUR), "en-US")).toBe("2 hours ago");
  });
});

describe("syncDate", () => {
  it.each([
    ["en-US", "Mar 8, 2025"],
    ["en-GB", "8 Mar 2025"],
    ["de-DE", "8. März 2025"],
  ])("in %s", (locale, want) => {
    expect(syncDate(new Date(Date.UTC(2025, 2, 8, 12)), locale)).toBe(want);
  });
});

describe("pendingLabel", () => {
  it.each([
    [0, { isSynced: true, text: "Synced" }],
    [1, { isSynced: false, text: "1 pending changes" }],
    [12, { isSynced: false, text: "12 pending changes" }],
  ])("%i", (count, want) => {
    expect(pendingLabel(count)).toEqual(want);
  });
});
