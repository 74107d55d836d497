import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  GRANULARITY_KEY,
  load_stats_selection,
  normalize_granularity,
  range_key,
  save_stats_selection,
  valid_range,
} from "./history_selection";
import { MemoryStorage, RefusingStorage } from "./history_test_fixtures";

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal("localStorage", storage);
});
afterEach(() => vi.unstubAllGlobals());

describe("stats selection", () => {
  it.each([
    [{}, { granularity: "hourly", range: "24h" }],
    [{ [GRANULARITY_KEY]: "daily", "zemvari.stats.range.daily": "90d" }, { granularity: "daily", range: "90d" }],
    [{ [GRANULARITY_KEY]: "monthly", "zemvari.stats.range.monthly": "24h" }, { granularity: "monthly", range: "6m" }],
    [{ [GRANULARITY_KEY]: "weekly", "zemvari.stats.range.hourly": "7d" }, { granularity: "hourly", range: "7d" }],
    [{ [GRANULARITY_KEY]: "weekly", "zemvari.stats.range.weekly": "48h" }, { granularity: "hourly", range: "24h" }],
    [{ [GRANULARITY_KEY]: "Daily" }, { granularity: "hourly", range: "24h" }],
  ])("stored %j reads as %j", (entries, expected) => {
    vi.stubGlobal("localStorage", new MemoryStorage(entries));
    expect(load_stats_selection()).toEqual(expected);
  });

  it("falls back to the defaults when storage refuses", () => {
    vi.stubGlobal("localStorage", new RefusingStorage());
    expect(load_stats_selection()).toEqual({ granularity: "hourly", range: "24h" });
    expect(save_stats_selection({ granularity: "daily", range: "7d" })).toEqual({ granularity: "daily", range: "7d" });
  });

  it.each([
    ["hourly 7d to daily keeps 7d", "daily", "7d", "7d"],
    ["hourly 12h to daily gives 30d", "daily", "12h", "30d"],
    ["hourly 48h to monthly gives 6m", "monthly", "48h", "6m"],
    ["monthly 6m to hourly gives 24h", "hourly", "6m", "24h"],
  ])("switching %s and stores both", (_name, granularity, current, expected) => {
    const selection = save_stats_selection({ granularity, range: valid_range(normalize_granularity(granularity), current) });
    expect(selection).toEqual({ granularity, range: expected });
    expect(storage.getItem(GRANULARITY_KEY)).toBe(granularity);
    expect(storage.getItem(range_key(selection.granularity))).toBe(expected);
  });

  it("normalises what it saves", () => {
    expect(save_stats_selection({ granularity: "yearly", range: "365d" })).toEqual({
      granularity: "hourly",
      range: "24h",
    });
    expect([...storage.entries]).toEqual([
      [GRANULARITY_KEY, "hourly"],
      ["zemvari.stats.range.hourly", "24h"],
    ]);
  });
});
