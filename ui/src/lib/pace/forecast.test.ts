import { describe, expect, it } from "vitest";
import { burn_forecast, format_rate, normalize_samples } from "./forecast";

// Tests run in Asia/Kolkata (UTC+05:30).
const NOW = Date.UTC(2026, 5, 1, 12, 0, 0);
const MINUTE = 60_000;
const HOUR = 3_600_000;
const iso = (ms: number) => new Date(ms).toISOString();
const at = (offset: number, percent: number) => ({ timestamp: NOW + offset, percent });

const SESSION = "Current session";
const steady_rise = [at(-2 * HOUR, 0.25), at(-HOUR, 0.375), at(0, 0.5)]; // 0.125 per hour

describe("burn_forecast verdicts", () => {
  it("has nothing to say without a finite percent", () => {
    for (const percent of [null, undefined, Number.NaN, Number.POSITIVE_INFINITY]) {
      expect(burn_forecast(percent, iso(NOW + HOUR), SESSION, steady_rise, NOW)).toEqual({
        verdict: "unavailable",
        text: "Forecast pending",
        tone: "calm",
      });
    }
  });

  it.each([
    ["use 1 whatever the samples", 1, [at(-HOUR, 0.9)], "alreadyExhausted", "100% used · at limit", "critical"],
    ["use above 1", 1.3, [], "alreadyExhausted", "100% used · at limit", "critical"],
    ["a drop from 0.80 to 0.05", 0.05, [at(-HOUR, 0.8)], "resetObserved", "Reset detected · forecast pending", "calm"],
    ["a drop from 0.2 to 0.1", 0.1, [at(-HOUR, 0.2)], "resetObserved", "Reset detected · forecast pending", "calm"],
    ["a drop from 0.3 to 0.2", 0.25, [at(-HOUR, 0.3), at(-30 * MINUTE, 0.2)], "resetObserved", "Reset detected · forecast pending", "calm"],
    ["a drop older than 2 h", 0.05, [at(-3 * HOUR, 0.8)], "unavailable", "Not enough data for forecast", "calm"],
    ["a drop between samples after now + 1 min", 0.05, [at(2 * MINUTE, 0.8)], "unavailable", "Not enough data for forecast", "calm"],
    ["two samples 10 min apart", 0.5, [at(-10 * MINUTE, 0.1), at(0, 0.5)], "unavailable", "Not enough data for forecast", "calm"],
  ])("%s", (_name, percent, samples, verdict, text, tone) => {
    const forecast = burn_forecast(percent, null, "Monthly", samples, NOW);
    expect([forecast.verdict, forecast.text, forecast.tone]).toEqual([verdict, text, tone]);
  });

  it("takes the trend from the oldest clearly lower sample up to the current use", () => {
    expect(burn_forecast(0.5, null, "Monthly", steady_rise, NOW)).toEqual({
      verdict: "unknownReset",
      ratePercentPerHour: 12.5,
      source: "trend",
      resetAt: Number.NaN,
      runwayMs: 4 * HOUR,
      projectedAt: NOW + 4 * HOUR,
      text: "13%/h · ~4h left · reset time unavailable",
      tone: "warning",
    });
  });

  it("warns of running out before the reset, with the local clock time", () => {
    const forecast = burn_forecast(0.5, iso(NOW + 10 * HOUR), "Monthly", steady_rise, NOW);
    expect(forecast.verdict).toBe("willExhaustEarly");
    expect(forecast.text).toBe("13%/h · ~4h left · runs out 21:30, 6h before reset");
    expect(forecast.tone).toBe("critical");
    expect(forecast.resetAt).toBe(NOW + 10 * HOUR);
  });

  it("dates a run-out that falls on another day", () => {
    const slow_rise = [at(-5 * HOUR, 0.45), at(0, 0.5)]; // 0.01 per hour
    const forecast = burn_forecast(0.5, iso(NOW + 72 * HOUR), "Weekly", slow_rise, NOW);
    expect(forecast.verdict).toBe("willExhaustEarly");
    expect(forecast.text).toBe("1%/h · ~2d 2h left · runs out Jun 3, 19:30, 22h before reset");
  });

  it("falls back to the average over the elapsed window time", () => {
    // a 5-hour window one hour in: 20 %/h runs out exactly at the reset
    expect(burn_forecast(0.2, iso(NOW + 4 * HOUR), SESSION, [], NOW)).toMatchObject({
      verdict: "tight",
      ratePercentPerHour: 20,
      source: "average",
      runwayMs: 4 * HOUR,
      text: "20%/h · ~4h left · close to reset",
      tone: "warning",
    });
  });

  it.each([
    ["4 min into the window", 0.2, iso(NOW + 5 * HOUR - 4 * MINUTE), SESSION],
    ["use 0", 0, iso(NOW + 4 * HOUR), SESSION],
    ["a reset passed more than a minute ago", 0.2, iso(NOW - 2 * MINUTE), SESSION],
    ["a window without length", 0.2, iso(NOW + 4 * HOUR), "Monthly"],
  ])("has not enough data %s", (_name, percent, resetAt, label) => {
    expect(burn_forecast(percent, resetAt, label, [], NOW).text).toBe("Not enough data for forecast");
  });

  it("calls a rate below 0.001 per hour idle", () => {
    // a 7-day window 100 h in
    const reset = iso(NOW + 68 * HOUR);
    expect(burn_forecast(0.09, reset, "Weekly", [], NOW)).toEqual({
      verdict: "idle",
      ratePercentPerHour: 0.1,
      source: "average",
      resetAt: NOW + 68 * HOUR,
      text: "Idle · no meaningful burn",
      tone: "calm",
    });
    expect(burn_forecast(0.1, reset, "Weekly", [], NOW)).toMatchObject({
      verdict: "comfortable",
      text: "0.1%/h · ~37d 12h left · reset in 2d 20h",
      tone: "calm",
    });
  });

  it.each([
    ["50 min after a reset 10 h away is tight", 10 * HOUR, 50 * MINUTE, "tight", "close to reset"],
    ["70 min after a reset 10 h away is comfortable", 10 * HOUR, 70 * MINUTE, "comfortable", "reset in 10h"],
    ["40 min after a reset 2 h away is comfortable", 2 * HOUR, 40 * MINUTE, "comfortable", "reset in 2h"],
    ["20 min after a reset 2 h away is tight", 2 * HOUR, 20 * MINUTE, "tight", "close to reset"],
  ])("running out %s", (_name, to_reset, after_reset, verdict, ending) => {
    const p = 0.5;
    const rate = (1 - p) / ((to_reset + after_reset) / HOUR);
    const samples = [at(-HOUR, p - rate), at(0, p)];
    const forecast = burn_forecast(p, iso(NOW + to_reset), "Monthly", samples, NOW);
    expect(forecast.verdict).toBe(verdict);
    expect(forecast.text.endsWith(ending)).toBe(true);
  });

  it("ends with reset in 1m when the reset has passed", () => {
    const forecast = burn_forecast(0.5, iso(NOW - 10 * MINUTE), "Monthly", steady_rise, NOW);
    expect(forecast.text).toBe("13%/h · ~4h left · reset in 1m");
    expect(forecast.verdict).toBe("comfortable");
  });
});

describe("forecast helpers", () => {
  it.each([
    [12.5, "13%"],
    [10, "10%"],
    [9.9, "9.9%"],
    [2.5, "2.5%"],
    [2, "2%"],
    [1, "1%"],
    [0.4, "0.4%"],
    [0.1, "0.1%"],
    [0, "0.1%"],
  ])("rate %d reads %s", (rate, text) => {
    expect(format_rate(rate)).toBe(text);
  });

  it("normalises samples: finite, clamped, not after now + 1 min, oldest first", () => {
    const samples = [
      at(0, 1.4),
      at(-HOUR, -0.1),
      at(MINUTE, 0.3),
      at(MINUTE + 1, 0.3),
      { timestamp: Number.NaN, percent: 0.2 },
      at(-HOUR, Number.NaN),
    ];
    expect(normalize_samples(samples, NOW)).toEqual([at(-HOUR, 0), at(0, 1), at(MINUTE, 0.3)]);
  });
});
