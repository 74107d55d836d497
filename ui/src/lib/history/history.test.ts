import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  HISTORY_KEY,
  type HistorySample,
  load_history,
  MAX_SAMPLES,
  merge_current_samples,
  record_history_sample,
  samples_for_window,
} from "./history";
import { MemoryStorage, overview, provider, RefusingStorage } from "./history_test_fixtures";
import type { UsageState } from "../usage/snapshot";

const NOW = Date.UTC(2026, 5, 1, 12, 0, 0);
const DAY = 86_400_000;
const RESET = "2026-06-01T15:00:00Z";

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal("localStorage", storage);
});
afterEach(() => vi.unstubAllGlobals());

function one_window(state: UsageState, extra = {}) {
  return overview(provider("claude", { "Current session": state }, extra));
}

function sample(timestamp: number, percent = 0.5, extra: Partial<HistorySample> = {}): HistorySample {
  return { providerId: "claude", providerName: "Claude", windowLabel: "5h", timestamp, percent, ...extra };
}

function stored(): unknown {
  return JSON.parse(storage.getItem(HISTORY_KEY) ?? "null");
}

describe("record_history_sample", () => {
  it.each([
    ["same values 30 s apart", { directPercent: 0.5, resetAt: RESET }, 30_000, 1],
    ["same values 60 s apart", { directPercent: 0.5, resetAt: RESET }, 60_000, 2],
    ["same values 30 s earlier", { directPercent: 0.5, resetAt: RESET }, -30_000, 1],
    ["0.5 to 0.501 within the minute", { directPercent: 0.501, resetAt: RESET }, 10_000, 2],
    ["0.5 to 0.5009 within the minute", { directPercent: 0.5009, resetAt: RESET }, 10_000, 1],
    ["a new reset time within the minute", { directPercent: 0.5, resetAt: "2026-06-01T20:00:00Z" }, 10_000, 2],
    ["the reset time disappearing", { directPercent: 0.5 }, 10_000, 2],
  ])("%s after 0.5 stores %i sample(s)", (_name, second, offset, count) => {
    record_history_sample(one_window({ directPercent: 0.5, resetAt: RESET }), NOW);
    expect(record_history_sample(one_window(second), NOW + offset)).toHaveLength(count);
  });

  it("treats a change of exactly 0.001 as a change despite binary rounding", () => {
    record_history_sample(one_window({ directPercent: 0.012 }), NOW); // 0.013 - 0.012 < 0.001 in binary
    expect(record_history_sample(one_window({ directPercent: 0.013 }), NOW + 1_000)).toHaveLength(2);
  });

  it("stores a window without reset time once per minute", () => {
    record_history_sample(one_window({ directPercent: 0.3 }), NOW);
    record_history_sample(one_window({ directPercent: 0.3, resetAt: null }), NOW + 20_000);
    expect(record_history_sample(one_window({ directPercent: 0.3 }), NOW + 40_000)).toHaveLength(1);
  });

  it("samples disabled providers, clamps percents and skips windows without a finite percent", () => {
    const snapshot = overview(
      provider("a", { high: { directPercent: 1.3 }, low: { directPercent: -0.2 }, none: { directPercent: null } }),
      provider("b", { nan: { directPercent: Number.NaN }, ok: { directPercent: 0.25 } }, { enabled: false }),
    );
    const list = record_history_sample(snapshot, NOW);
    expect(list.map((s) => [s.providerId, s.windowLabel, s.percent])).toEqual([
      ["a", "high", 1],
      ["a", "low", 0],
      ["b", "ok", 0.25],
    ]);
  });

  it("writes each sample with its keys in order and resetAt only when it is a text", () => {
    const snapshot = overview(
      provider("claude", { "Weekly · All models": { directPercent: 0.4, resetAt: RESET }, Opus: { directPercent: 0.1 } }),
    );
    record_history_sample(snapshot, NOW);
    expect(storage.getItem(HISTORY_KEY)).toBe(
      `[{"providerId":"claude","providerName":"claude name","windowLabel":"Weekly · All models",` +
        `"timestamp":${NOW},"percent":0.4,"resetAt":"${RESET}"},` +
        `{"providerId":"claude","providerName":"claude name","windowLabel":"Opus","timestamp":${NOW},"percent":0.1}]`,
    );
  });

  it("compares with the last sample of the same window, also one appended in the same call", () => {
    const twice = overview(
      provider("claude", { "5h": { directPercent: 0.2 } }),
      provider("claude", { "5h": { directPercent: 0.2 } }),
    );
    expect(record_history_sample(twice, NOW)).toHaveLength(1);
  });

  it("sorts what storage holds, keeping the order of equal timestamps", () => {
    storage.setItem(
      HISTORY_KEY,
      JSON.stringify([sample(NOW - 1000, 0.3), sample(NOW - 5000, 0.1), sample(NOW - 1000, 0.4)]),
    );
    const list = record_history_sample(overview(), NOW);
    expect(list.map((s) => s.percent)).toEqual([0.1, 0.3, 0.4]);
    expect(stored()).toEqual(list);
  });

  it("keeps the newest 10,000 samples and none older than 370 days", () => {
    const full = Array.from({ length: MAX_SAMPLES }, (_, i) => sample(NOW - (MAX_SAMPLES - i) * 60_000, 0.1, {
      windowLabel: `w${i % 7}`,
    }));
    storage.setItem(HISTORY_KEY, JSON.stringify(full));
    const list = record_history_sample(one_window({ directPercent: 0.9 }), NOW);
    expect(list).toHaveLength(MAX_SAMPLES);
    expect(list[0]).toEqual(full[1]);
    expect(list[list.length - 1]!.percent).toBe(0.9);

    storage.setItem(HISTORY_KEY, JSON.stringify([sample(NOW - 371 * DAY), sample(NOW - 369 * DAY)]));
    expect(record_history_sample(overview(), NOW).map((s) => s.timestamp)).toEqual([NOW - 369 * DAY]);
  });

  it("writes even when nothing was appended and reads storage afresh on every call", () => {
    record_history_sample(one_window({ directPercent: 0.5 }), NOW);
    storage.removeItem(HISTORY_KEY);
    const writes = storage.writes;
    expect(record_history_sample(one_window({ directPercent: 0.5 }), NOW + 1000)).toHaveLength(1);
    expect(storage.writes).toBe(writes + 1);
  });

  it("stores exactly the JSON of the returned list over a run of records", () => {
    const snapshot = (t: number) =>
      overview(
        provider("claude", { "5h": { directPercent: (t % 7) / 10, resetAt: RESET }, weekly: { directPercent: 0.2 } }),
      );
    const check = (list: HistorySample[]) => expect(storage.getItem(HISTORY_KEY)).toBe(JSON.stringify(list));
    // stored by someone else, not in the page's own form: element dropped, text timestamp, spacing
    storage.setItem(HISTORY_KEY, `[ {"providerId":"claude","providerName":"Old","windowLabel":"5h","timestamp":"${
      NOW - 371 * DAY
    }","percent":0.1}, 3, ${JSON.stringify(sample(NOW - 300 * DAY))} ]`);
    let t = NOW - 370 * DAY + 1;
    for (let i = 0; i < 6; i++, t += 100 * DAY) check(record_history_sample(snapshot(i), t));
    storage.setItem(HISTORY_KEY, JSON.stringify([sample(t - 2 * DAY, 0.9)])); // another writer
    check(record_history_sample(snapshot(9), t));
    check(record_history_sample(snapshot(9), t + 1_000)); // unchanged: nothing to append or prune
    check(record_history_sample(snapshot(10), t + 2_000));
    expect(load_history()).toEqual(JSON.parse(storage.getItem(HISTORY_KEY)!));
  });

  it("keeps working on storage that refuses reads and writes", () => {
    vi.stubGlobal("localStorage", new RefusingStorage());
    expect(load_history()).toEqual([]);
    expect(record_history_sample(one_window({ directPercent: 0.5 }), NOW)).toHaveLength(1);
  });

  it("starts again from what storage holds after a failed write", () => {
    record_history_sample(one_window({ directPercent: 0.5 }), NOW);
    storage.setItem = () => {
      throw new Error("QuotaExceededError");
    };
    expect(record_history_sample(one_window({ directPercent: 0.6 }), NOW + 1_000)).toHaveLength(2);
    expect(load_history().map((s) => s.percent)).toEqual([0.5]);
  });
});

describe("load_history", () => {
  it.each([
    ["an absent key", null],
    ["an empty value", ""],
    ["text that is not JSON", "[{oops"],
    ["a JSON object", JSON.stringify({ 0: sample(NOW) })],
    ["JSON null", "null"],
  ])("reads %s as an empty history", (_name, text) => {
    if (text !== null) storage.setItem(HISTORY_KEY, text);
    expect(load_history()).toEqual([]);
  });

  it("drops malformed elements one by one and keeps the stored order", () => {
    const { providerName: _dropped, ...nameless } = sample(NOW);
    storage.setItem(
      HISTORY_KEY,
      JSON.stringify([
        sample(NOW, 0.2),
        null,
        7,
        [sample(NOW)],
        nameless,
        { ...sample(NOW), windowLabel: 5 },
        { ...sample(NOW), timestamp: "0x10" },
        { ...sample(NOW), timestamp: "" },
        { ...sample(NOW), timestamp: true },
        { ...sample(NOW), percent: "1e999" },
        { ...sample(NOW), timestamp: ` ${NOW - 5} `, percent: "0.75" },
        { ...sample(NOW - 9, 1.3), resetAt: 42 },
        { ...sample(NOW - 9, -1), resetAt: RESET },
      ]),
    );
    expect(load_history()).toEqual([
      sample(NOW, 0.2),
      sample(NOW - 5, 0.75),
      sample(NOW - 9, 1),
      sample(NOW - 9, 0, { resetAt: RESET }),
    ]);
  });
});

describe("samples_for_window and merge_current_samples", () => {
  const history = [
    sample(NOW - 1000, 0.3),
    sample(NOW - 9000, 0.1),
    sample(NOW - 5000, 0.9, { windowLabel: "weekly" }),
    sample(NOW - 4000, 0.8, { providerId: "other" }),
  ];

  it("selects one window by exact id and label, oldest first", () => {
    expect(samples_for_window(history, "claude", "5h").map((s) => s.percent)).toEqual([0.1, 0.3]);
    expect(samples_for_window(history, "claude", "5H")).toEqual([]);
  });

  it("appends a current sample only when its window has none within a minute", () => {
    const current = [
      sample(NOW, 0.99), // last 5h sample 1 s before: skipped whatever its percent
      sample(NOW + 55_000, 0.2, { windowLabel: "weekly" }), // 60 s after the last weekly: appended
      sample(NOW, 0.4, { windowLabel: "new" }),
    ];
    const merged = merge_current_samples(history, current);
    expect(merged.slice(history.length)).toEqual([current[1], current[2]]);
    expect(history).toHaveLength(4);
  });
});
