import { afterEach, describe, expect, it, vi } from "vitest";
import { changingStore, isStoredResult, noteStoreChange, onStoreChange } from "../client/storeChanges";
import { refreshDelay } from "./storeRefresh";

describe("refreshDelay", () => {
  it.each([
    ["no read yet: at once", null, 10_000, 0],
    ["the last read a gap ago: at once", 8_000, 10_000, 0],
    ["long ago: at once", 0, 10_000, 0],
    ["just read: the whole gap", 10_000, 10_000, 2_000],
    ["half a gap ago: the rest of it", 9_000, 10_000, 1_000],
    ["a clock set back: never more than the gap", 50_000, 10_000, 2_000],
  ])("%s", (_label, lastReadAt, now, delay) => {
    expect(refreshDelay(lastReadAt, now, 2_000)).toBe(delay);
  });
});

describe("store changes", () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it.each([
    [{ success: true, is_duplicate: false }, true],
    [{ success: false, is_duplicate: true }, false],
    [{ success: false, is_duplicate: false }, false],
    [{ success: "true" }, false],
    [null, false],
    ["stored", false],
  ])("a watcher result %j stored a record: %s", (payload, stored) => {
    expect(isStoredResult(payload)).toBe(stored);
  });

  it("a writing command tells its listeners when it settles, answered or failed, and gives its own outcome", async () => {
    const heard = vi.fn();
    const stop = onStoreChange(heard);
    const answered = changingStore(Promise.resolve(3));
    expect(heard).not.toHaveBeenCalled();
    await expect(answered).resolves.toBe(3);
    expect(heard).toHaveBeenCalledTimes(1);
    await expect(changingStore(Promise.reject("Database error: locked"))).rejects.toBe("Database error: locked");
    expect(heard).toHaveBeenCalledTimes(2);
    stop();
    noteStoreChange();
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it("a listener that fails does not keep the change from the others", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const heard = vi.fn();
    const stops = [onStoreChange(() => { throw new Error("broken"); }), onStoreChange(heard)];
    noteStoreChange();
    expect(heard).toHaveBeenCalledTimes(1);
    stops.forEach((stop) => stop());
  });
});
