import { describe, expect, it } from "vitest";
import {
  format_clock,
  format_clock_with_date,
  format_duration,
  format_hour,
  format_month,
  format_month_day,
  format_month_day_time,
  parse_date_time,
} from "./time_format";

// Tests run in Asia/Kolkata (UTC+05:30): NOON_UTC reads 17:30 locally.
const NOON_UTC = Date.UTC(2026, 5, 1, 12, 0, 0);
const MINUTE = 60_000;

describe("format_duration", () => {
  it.each([
    [0, "1m"],
    [-5 * MINUTE, "1m"],
    [Number.NaN, "1m"],
    [30_000, "1m"],
    [2 * MINUTE - 1, "1m"],
    [2 * MINUTE, "2m"],
    [45 * MINUTE + 59_999, "45m"],
    [60 * MINUTE, "1h"],
    [90 * MINUTE, "1h 30m"],
    [24 * 60 * MINUTE - 1, "23h 59m"],
    [(24 + 4) * 60 * MINUTE + 59 * MINUTE, "1d 4h"],
    [48 * 60 * MINUTE + 59 * MINUTE, "2d"],
  ])("%i ms reads %s", (ms, text) => {
    expect(format_duration(ms)).toBe(text);
  });
});

describe("date and time texts in the local zone", () => {
  it.each([
    [format_clock, NOON_UTC, "17:30"],
    [format_clock, Date.UTC(2026, 5, 1, 18, 31), "00:01"],
    [format_clock, Date.UTC(2026, 5, 1, 3, 35), "09:05"],
    [format_month_day_time, NOON_UTC, "Jun 1, 17:30"],
    [format_month_day_time, Date.UTC(2026, 0, 31, 20, 0), "Feb 1, 01:30"],
    [format_hour, Date.UTC(2026, 5, 1, 18, 45), "00"],
    [format_hour, NOON_UTC, "17"],
    [format_month, Date.UTC(2026, 0, 31, 20, 0), "Feb"],
    [format_month_day, Date.UTC(2026, 0, 4, 19, 0), "Jan 5"],
    [format_month_day_time, Date.UTC(2026, 8, 30, 18, 29), "Sep 30, 23:59"],
    [format_month_day_time, Date.UTC(2026, 11, 31, 18, 30), "Jan 1, 00:00"],
  ])("%o of %i reads %s", (format, ms, text) => {
    expect(format(ms)).toBe(text);
  });

  it("reads as the platform's en-US 24-hour formatter does, every month and hour", () => {
    const intl = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
    for (let step = 0; step < 24 * 31; step++) {
      const ms = Date.UTC(2026, 0, 1) + step * 11.75 * 3_600_000 + step * 60_000;
      expect(format_month_day_time(ms)).toBe(intl.format(ms));
    }
  });

  it("refuses a time that is no time, as the platform's formatter does", () => {
    for (const format of [format_clock, format_month_day_time, format_hour, format_month, format_month_day]) {
      expect(() => format(Number.NaN)).toThrow(RangeError);
    }
  });
});

describe("format_clock_with_date", () => {
  // NOON_UTC is Jun 1, 17:30 locally: the local day runs from 18:30 UTC the day before
  it.each([
    ["later today", NOON_UTC + 6 * 60 * MINUTE + 29 * MINUTE, "23:59"],
    ["local midnight ahead", NOON_UTC + 6 * 60 * MINUTE + 30 * MINUTE, "Jun 2, 00:00"],
    ["two days ahead", NOON_UTC + 48 * 60 * MINUTE - 2 * 60 * MINUTE, "Jun 3, 15:30"],
    ["the start of today", NOON_UTC - 17 * 60 * MINUTE - 30 * MINUTE, "00:00"],
    ["the minute before today", NOON_UTC - 17 * 60 * MINUTE - 31 * MINUTE, "May 31, 23:59"],
    ["the same day a year on", Date.UTC(2027, 5, 1, 12, 0), "Jun 1, 17:30"],
  ])("%s reads %s", (_case, ms, text) => {
    expect(format_clock_with_date(ms, NOON_UTC)).toBe(text);
  });
});

describe("parse_date_time", () => {
  it.each([
    ["2026-06-01T12:00:00Z", NOON_UTC],
    ["2026-06-01T12:00:00.000Z", NOON_UTC],
    ["2026-06-01T12:00:00.029Z", NOON_UTC + 29],
    ["2026-06-01T12:00:00.123456789+00:00", NOON_UTC + 123],
    ["2026-06-01t12:00z", NOON_UTC],
    ["2026-06-01 17:30:00+05:30", NOON_UTC],
    ["2026-06-01T07:00:00-0500", NOON_UTC],
    ["2026-06-01T14:00:00+02", NOON_UTC],
    ["2026-06-01T17:30:00", NOON_UTC],
    [" 2026-06-01T12:00:00Z ", NOON_UTC],
  ])("%j is %i", (text, ms) => {
    expect(parse_date_time(text)).toBe(ms);
  });

  it.each([
    null,
    undefined,
    "",
    "soon",
    "2026-06-01",
    "June 1, 2026 12:00",
    "1780315200000",
    "2026-02-29T00:00:00Z",
    "2026-13-01T00:00:00Z",
    "2026-06-01T24:00:00Z",
    "2026-06-01T12:60:00Z",
    "2026-06-01T12:00:00+24:00",
    "2026-06-01T12:00:00Zjunk",
  ])("%j is not a date-time", (text) => {
    expect(parse_date_time(text)).toBeNaN();
  });

  it("accepts the leap day of a leap year", () => {
    expect(parse_date_time("2028-02-29T00:00:00Z")).toBe(Date.UTC(2028, 1, 29));
  });
});
