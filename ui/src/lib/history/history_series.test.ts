import { describe, expect, it } from "vitest";
import type { HistorySample } from "./history";
import { range_ms, type StatsSelection } from "./history_selection";
import { bucket_width_ms, build_series, downsample_series } from "./history_series";
import { overview, provider } from "./history_test_fixtures";

const NOW = Date.UTC(2026, 5, 1, 12, 0, 0);
const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 24 * HOUR;

function sample(timestamp: number, percent: number, windowLabel = "5h", providerId = "claude"): HistorySample {
  return { providerId, providerName: `${providerId} then`, windowLabel, timestamp, percent };
}

describe("downsample_series", () => {
  it.each<[StatsSelection, number, number]>([
    [{ granularity: "hourly", range: "12h" }, HOUR, 13],
    [{ granularity: "hourly", range: "24h" }, HOUR, 25],
    [{ granularity: "hourly", range: "48h" }, 64 * MINUTE, 46],
    [{ granularity: "hourly", range: "7d" }, 224 * MINUTE, 46],
    [{ granularity: "daily", range: "7d" }, DAY, 8],
    [{ granularity: "daily", range: "14d" }, DAY, 15],
    [{ granularity: "daily", range: "30d" }, DAY, 31],
    [{ granularity: "daily", range: "90d" }, 2 * DAY, 46],
    [{ granularity: "daily", range: "365d" }, 700_800_000, 46],
    [{ granularity: "monthly", range: "3m" }, 30 * DAY, 4],
    [{ granularity: "monthly", range: "6m" }, 30 * DAY, 7],
    [{ granularity: "monthly", range: "12m" }, 30 * DAY, 13],
  ])("%j uses buckets of %i ms and at most %i points", (selection, width, most) => {
    expect(bucket_width_ms(selection)).toBe(width);
    const start = NOW - range_ms(selection.range);
    const samples: HistorySample[] = [sample(start - 1, 0.9), sample(NOW + MINUTE + 1, 0.9)];
    for (let t = start; t <= NOW + MINUTE; t += width / 4) samples.push(sample(t, 0.5));
    samples.push(sample(NOW + MINUTE, 0.5));
    const points = downsample_series(samples, selection, NOW);
    expect(points).toHaveLength(most);
    expect(points.every((p) => p.percent === 0.5)).toBe(true);
  });

  it("keeps the newest sample of each 64-minute bucket of hourly 48h", () => {
    const selection: StatsSelection = { granularity: "hourly", range: "48h" };
    const start = NOW - 48 * HOUR;
    const samples: HistorySample[] = [];
    for (let t = NOW; t >= start; t -= MINUTE) samples.push(sample(t, ((t - start) / MINUTE) % 97 / 100));
    const points = downsample_series(samples, selection, NOW);
    expect(points.length).toBeLessThanOrEqual(46);
    const width = 64 * MINUTE;
    for (const point of points) {
      const bucket_end = start + (Math.floor((point.timestamp - start) / width) + 1) * width;
      expect(point.timestamp === NOW || point.timestamp + MINUTE >= bucket_end).toBe(true);
    }
    expect(points.map((p) => p.timestamp)).toEqual([...points.map((p) => p.timestamp)].sort((a, b) => a - b));
  });

  it("lets the later of two equal timestamps win and reduces points to time and percent", () => {
    const points = downsample_series([sample(NOW, 0.1), sample(NOW, 0.2)], { granularity: "hourly", range: "24h" }, NOW);
    expect(points).toEqual([{ timestamp: NOW, percent: 0.2 }]);
  });
});

describe("build_series", () => {
  const selection: StatsSelection = { granularity: "hourly", range: "24h" };

  it("gives one series per current window with a finite percent, most used first", () => {
    const snapshot = overview(
      provider("a", { low: { directPercent: 0.2 }, gone: { directPercent: null } }),
      provider("b", { high: { directPercent: 0.9 } }, { enabled: false, displayName: "B now" }),
    );
    const history = [sample(NOW - HOUR, 0.5, "gone", "a"), sample(NOW - 2 * HOUR, 0.7, "high", "b")];
    const series = build_series(snapshot, history, selection, NOW);
    expect(series.map((s) => [s.id, s.providerName, s.windowLabel, s.latestPercent, s.points.length])).toEqual([
      ["b\u0000high", "B now", "high", 0.9, 2],
      ["a\u0000low", "a name", "low", 0.2, 1],
    ]);
  });

  it("draws the history up to a minute after now, and the current value at now", () => {
    const snapshot = overview(provider("claude", { "5h": { directPercent: 0.4 } }));
    const history = [
      sample(NOW - 25 * HOUR, 0.1),
      sample(NOW - 3 * HOUR, 0.2),
      sample(NOW + 30_000, 0.3),
      sample(NOW + 2 * MINUTE, 0.6),
    ];
    const [series] = build_series(snapshot, history, selection, NOW);
    // the current value shares the last bucket with the 30 s sample, which is newer and wins
    expect(series!.points).toEqual([
      { timestamp: NOW - 3 * HOUR, percent: 0.2 },
      { timestamp: NOW + 30_000, percent: 0.3 },
    ]);
    expect(series!.latestPercent).toBe(0.3);

    const later = build_series(snapshot, history, selection, NOW + 10 * MINUTE)[0]!;
    expect(later.points.at(-1)).toEqual({ timestamp: NOW + 10 * MINUTE, percent: 0.4 });
  });

  it("keeps equal latest percents in the order their windows first occur within the range", () => {
    const snapshot = overview(
      provider("a", { x: { directPercent: 0.5 } }),
      provider("b", { y: { directPercent: 0.5 } }),
      provider("c", { z: { directPercent: 0.5 } }),
    );
    const history = [
      sample(NOW - 30 * HOUR, 0.1, "x", "a"), // outside the range: does not count
      sample(NOW - 5 * HOUR, 0.1, "z", "c"),
      sample(NOW - 4 * HOUR, 0.1, "x", "a"),
      sample(NOW - 3 * HOUR, 0.1, "y", "b"),
    ];
    expect(build_series(snapshot, history, selection, NOW).map((s) => s.windowLabel)).toEqual(["z", "x", "y"]);
  });

  it("gives no series for a snapshot without windows", () => {
    expect(build_series(overview(provider("a", {})), [sample(NOW, 0.5)], selection, NOW)).toEqual([]);
    expect(build_series({}, [], selection, NOW)).toEqual([]);
  });
});
