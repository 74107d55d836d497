import { describe, expect, it } from "vitest";
import { chart_points, pick_ticks, tick_label } from "./history_chart";

describe("chart_points", () => {
  it("spans the plot from the first point to the last, 100 % on the top line and 0 % on the bottom", () => {
    const points = [
      { timestamp: 1_000, percent: 1 },
      { timestamp: 1_250, percent: 0.5 },
      { timestamp: 2_000, percent: 0 },
    ];
    expect(chart_points(points)).toBe("28,18 174,82 612,146");
  });

  it("rounds to one decimal and keeps a span of at least 1 ms", () => {
    expect(chart_points([{ timestamp: 0, percent: 0.333 }, { timestamp: 3, percent: 0.001 }])).toBe(
      "28,103.4 612,145.9",
    );
    expect(chart_points([{ timestamp: 5, percent: 0 }, { timestamp: 5, percent: 1 }])).toBe("28,146 28,18");
  });
});

describe("pick_ticks", () => {
  const indices = (n: number) => pick_ticks([...Array(n).keys()]);
  it.each([
    [4, [0, 1, 2, 3]],
    [5, [0, 1, 2, 3, 4]],
    [7, [0, 1, 2, 4, 5, 6]],
    [25, [0, 5, 10, 14, 19, 24]],
  ])("%j points label %j", (n, expected) => expect(indices(n)).toEqual(expected));
});

describe("tick_label", () => {
  // 2026-01-05 14:30 in the tests' time zone (UTC+05:30)
  const time = Date.UTC(2026, 0, 5, 9, 0);
  it.each([
    ["hourly", "24h", "14"],
    ["hourly", "12h", "14"],
    ["hourly", "7d", "Jan 5"],
    ["daily", "30d", "Jan 5"],
    ["monthly", "6m", "Jan"],
  ] as const)("%s %s reads %j", (granularity, range, expected) =>
    expect(tick_label(time, { granularity, range })).toBe(expected),
  );
});
