import { describe, expect, it } from "vitest";
import { whole_percent } from "./usage_fraction";

describe("whole_percent", () => {
  // Half-way values, most of which floating point stores just below or above the half.
  it.each([
    [0.645 - 0.5, 15],
    [0.225 - 0.5, -27],
    [1.005, 101],
    [0.005, 1],
    [0.285, 29],
    [0.575, 58],
    [1 - 0.555, 45],
    [-0.005, -0],
    [-0.015, -1],
    [0.125, 13],
    [0.994, 99],
    [0, 0],
  ])("%d is %d %", (fraction, percent) => {
    expect(whole_percent(fraction)).toBe(percent);
  });
});
