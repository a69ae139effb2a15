import { describe, expect, it } from "vitest";
import { makeRecord } from "../test/records";
import { mapRecord, mapStatistics, readInteger } from "./api";

describe("mapRecord", () => {
  it.each([
    ["0", 100],
    ["", 100],
    ["abc", 100],
    ["95", 95],
    ["99.9", 99],
    [" 45", 45],
    ["-0", 100],
  ])("reads pass level %j as %d", (text, expected) => {
    expect(mapRecord(makeRecord({ pass_level: text })).passLevel).toBe(expected);
  });

  it.each([
    ["200+", 200],
    ["12.9", 12],
    ["", 0],
    [" 45", 45],
    ["\t 7 units", 7],
    ["0", 0],
    ["-3", -3],
    ["+8", 8],
    ["0x1A", 0],
    ["x12", 0],
  ])("reads fit factor %j as %d", (text, expected) => {
    expect(mapRecord(makeRecord({ overall_fit_factor: text })).overallFitFactor).toBe(expected);
    expect(mapRecord(makeRecord({ deep_breathing_fit_factor: text })).exercises[1].fitFactor).toBe(expected);
  });

  it.each([
    ["Y", true],
    ["y", true],
    ["PASS", true],
    ["Pass", true],
    ["YES", false],
    ["TRUE", false],
    ["N", false],
    ["FAIL", false],
    ["", false],
    [" Y", false],
  ])("reads pass mark %j as %s", (text, expected) => {
    expect(mapRecord(makeRecord({ overall_pass: text })).overallPass).toBe(expected);
    expect(mapRecord(makeRecord({ talk_out_loud_pass: text })).exercises[4].pass).toBe(expected);
  });

  it("builds seven exercises in order, the seventh from the second normal breathing", () => {
    const view = mapRecord(
      makeRecord({
        normal_breathing_1_duration: "60",
        normal_breathing_1_fit_factor: "150",
        normal_breathing_1_pass: "Y",
        normal_breathing_2_duration: "61",
        normal_breathing_2_fit_factor: "9.9",
        normal_breathing_2_pass: "N",
      }),
    );
    expect(view.exercises.map((exercise) => exercise.name)).toEqual([
      "Normal Breathing",
      "Deep Breathing",
      "Head Side to Side",
      "Head Up and Down",
      "Talking",
      "Bending Over",
      "Normal Breathing",
    ]);
    expect(view.exercises[0]).toEqual({ name: "Normal Breathing", duration: 60, fitFactor: 150, pass: true });
    expect(view.exercises[6]).toEqual({ name: "Normal Breathing", duration: 61, fitFactor: 9, pass: false });
  });

  it("keeps the ID number as id and the row id as dbId, and drops the bookkeeping", () => {
    const view = mapRecord(
      makeRecord({
        id: 42,
        id_number: "E-1001",
        sync_id: "abc",
        last_name: "<b>Smith</b>",
        mask_style: "Half",
        mask_size: "M",
        approval: "TC-84A",
        note: "line one",
      }),
    );
    expect(view.id).toBe("E-1001");
    expect(view.dbId).toBe(42);
    expect(view.lastName).toBe("<b>Smith</b>");
    expect([view.style, view.size, view.approvalNumber, view.notes]).toEqual(["Half", "M", "TC-84A", "line one"]);
    expect(Object.keys(view)).toEqual([
      "id", "firstName", "lastName", "company", "location", "testDate", "testTime", "dueDate",
      "fitTestOperator", "respirator", "manufacturer", "model", "style", "size", "approvalNumber",
      "protocol", "passLevel", "overallFitFactor", "overallPass", "glasses", "headWear", "filter",
      "mask", "portacountSn", "n95Companion", "efficiency99Percent", "exercises", "notes", "dbId",
    ]);
  });

  it("reads a missing field as empty rather than failing", () => {
    expect(readInteger(undefined)).toBeNull();
    const broken = makeRecord();
    delete (broken as Partial<typeof broken>).overall_pass;
    expect(mapRecord(broken).overallPass).toBe(false);
  });
});

describe("mapStatistics", () => {
  it("copies every field under its interface name", () => {
    expect(
      mapStatistics({
        total_records: 10,
        pass_rate: 80.5,
        passed_tests: 8,
        failed_tests: 2,
        unique_companies: 3,
        unique_respirators: 4,
        date_range: "2025-01-01 - 2026-01-01",
        top_companies: [["Acme", 5]],
        top_respirators: [["3M 6200", 2]],
      }),
    ).toStrictEqual({
      totalRecords: 10,
      passRate: 80.5,
      passedTests: 8,
      failedTests: 2,
      uniqueCompanies: 3,
      uniqueRespirators: 4,
      dateRange: "2025-01-01 - 2026-01-01",
      topCompanies: [["Acme", 5]],
      topRespirators: [["3M 6200", 2]],
    });
  });
});
