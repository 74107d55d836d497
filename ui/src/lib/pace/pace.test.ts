import { describe, expect, it } from "vitest";
import { pace_status } from "./pace";
import { normalize_window_label, reset_text, window_length_ms } from "./pace_window";

const NOW = Date.UTC(2026, 5, 1, 12, 0, 0);
const MINUTE = 60_000;
const HOUR = 3_600_000;
const iso = (ms: number) => new Date(ms).toISOString();

describe("window labels", () => {
  it.each([
    ["Weekly · All models", "weekly", 7 * 24 * HOUR],
    ["Current session", "5h", 5 * HOUR],
    ["Daily session", "5h", 24 * HOUR],
    ["3·h", "3h", null],
    ["Opus · All models", "Opus", null],
    ["Monthly", "monthly", null],
    ["  Sonnet 7D  ", "weekly", 7 * 24 * HOUR],
    ["5 h window", "5h", 5 * HOUR],
    ["Last 24h", "daily", 24 * HOUR],
    ["  Opus · All models · All models ", "Opus · All models", null],
  ])("%j reads %j and lasts %j ms", (label, short, length) => {
    expect(normalize_window_label(label)).toBe(short);
    expect(window_length_ms(label)).toBe(length);
  });
});

describe("reset_text", () => {
  it.each([
    [iso(NOW + 30_000), "resets in 1m", "Jun 1, 17:30"],
    [iso(NOW + 90 * MINUTE), "resets in 1h 30m", "Jun 1, 19:00"],
    [iso(NOW + 52 * HOUR), "resets in 2d 4h", "Jun 3, 21:30"],
    [iso(NOW), "resets now", "Jun 1, 17:30"],
    [iso(NOW - HOUR), "resets now", "Jun 1, 16:30"],
    [null, "reset pending", "time unavailable"],
    [undefined, "reset pending", "time unavailable"],
    ["next Tuesday", "reset pending", "time unavailable"],
  ])("%j reads %s · %s", (resetAt, relative, absolute) => {
    expect(reset_text(resetAt, NOW)).toEqual({ relative, absolute });
  });
});

describe("pace_status", () => {
  const session = "Current session";
  const half_way = iso(NOW + 2.5 * HOUR);

  it.each([
    [0.55, { kind: "onPace", marker: 0.5, delta: 0.05, text: "Pace: on track", tone: "calm" }],
    [0.41, { kind: "onPace", marker: 0.5, delta: -0.09, text: "Pace: on track", tone: "calm" }],
    [0.6, { kind: "ahead", marker: 0.5, delta: 0.1, text: "Pace: +10% ahead", tone: "warning" }],
    [0.9, { kind: "ahead", marker: 0.5, delta: 0.4, text: "Pace: +40% ahead", tone: "critical" }],
    [1.3, { kind: "ahead", marker: 0.5, delta: 0.5, text: "Pace: +50% ahead", tone: "critical" }],
    [0.4, { kind: "behind", marker: 0.5, delta: -0.1, text: "Pace: -10% behind", tone: "calm" }],
    [0.25, { kind: "behind", marker: 0.5, delta: -0.25, text: "Pace: -25% behind", tone: "calm" }],
    [0.645, { kind: "ahead", marker: 0.5, delta: 0.145, text: "Pace: +15% ahead", tone: "warning" }],
    [0.225, { kind: "behind", marker: 0.5, delta: -0.275, text: "Pace: -27% behind", tone: "calm" }],
  ])("use %d half-way through a 5-hour window", (percent, expected) => {
    expect(pace_status(percent, half_way, session, NOW)).toEqual(expected);
  });

  it.each([
    [iso(NOW + 6 * HOUR), 0],
    [iso(NOW - HOUR), 1],
    [iso(NOW + HOUR + 1), 0.8],
  ])("a reset at %s puts the marker at %d", (resetAt, marker) => {
    expect(pace_status(0.5, resetAt, session, NOW).marker).toBe(marker);
  });

  it.each([
    ["a monthly window", 0.5, half_way, "Monthly"],
    ["an absent percent", null, half_way, session],
    ["a NaN percent", Number.NaN, half_way, session],
    ["an absent reset", 0.5, null, session],
    ["an unparsable reset", 0.5, "tomorrow", session],
  ])("%s has no pace", (_name, percent, resetAt, label) => {
    expect(pace_status(percent, resetAt, label, NOW)).toEqual({ kind: "unavailable", tone: "calm" });
  });
});
