import { describe, expect, it } from "vitest";
import { cropPlan, isStorableImage, usableRegion } from "./crop";

describe("crop region", () => {
  it.each([
    [{ x: 3, y: 4, width: 10, height: 20 }, true],
    [{ x: 3, y: 4, width: 0.6, height: 20 }, false],
    [{ x: 3, y: 4, width: 10, height: 0.99 }, false],
    [{ x: 0, y: 0, width: 1, height: 1 }, true],
    [null, false],
  ])("%o counts: %s", (region, counts) => {
    expect(usableRegion(region) !== null).toBe(counts);
  });

  it("names the full image's pixels but keeps the displayed size", () => {
    // An 800 × 400 image shown at 400 × 200: twice as many natural pixels each way.
    const plan = cropPlan({ x: 10, y: 20, width: 100.4, height: 50.6 }, { width: 800, height: 400 }, { width: 400, height: 200 });
    expect(plan.surface).toEqual({ width: 100, height: 51 });
    expect(plan.source).toEqual({ x: 20, y: 40, width: 200.8, height: 101.2 });
  });

  it.each([
    ["data:image/png;base64,AAA", true],
    ["data:image/jpeg;base64,AAA", true],
    ["data:image/jpg;base64,AAA", true],
    ["data:image/gif;base64,AAA", false],
    ["data:image/webp;base64,AAA", false],
    ["data:image/svg+xml;base64,AAA", false],
  ])("%s is stored as chosen: %s", (url, storable) => {
    expect(isStorableImage(url)).toBe(storable);
  });
});
