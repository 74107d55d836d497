// Facts of one usage window read from its label and reset time: short label, length, reset texts.

import { format_duration, format_month_day_time, parse_date_time } from "../time/time_format";

const HOUR_MS = 3_600_000;

export interface ResetText {
  relative: string;
  absolute: string;
}

function contains_any(text: string, parts: readonly string[]): boolean {
  return parts.some((part) => text.includes(part));
}

// The short label shown on gauges, series cards, the risk row and the Providers screen.
export function normalize_window_label(label: string): string {
  const folded = label.toLowerCase().replaceAll("\u00b7", " ");
  if (contains_any(folded, ["week", "7d"])) return "weekly";
  if (contains_any(folded, ["3h", "3 h"])) return "3h";
  if (contains_any(folded, ["5h", "5 h", "session"])) return "5h";
  if (contains_any(folded, ["daily", "24h"])) return "daily";
  if (folded.includes("month")) return "monthly";
  return label.replace(" \u00b7 All models", "").trim();
}

// The window's length, or null when the label names none (a monthly window has none).
// Unlike the short label, "session" is tested after the daily forms.
export function window_length_ms(label: string): number | null {
  const folded = label.toLowerCase();
  if (contains_any(folded, ["week", "7d"])) return 7 * 24 * HOUR_MS;
  if (contains_any(folded, ["3h", "3 h"])) return 3 * HOUR_MS;
  if (contains_any(folded, ["5h", "5 h"])) return 5 * HOUR_MS;
  if (contains_any(folded, ["daily", "24h"])) return 24 * HOUR_MS;
  if (folded.includes("session")) return 5 * HOUR_MS;
  return null;
}

// Milliseconds of the reset time; NaN when absent or not an ISO 8601 date-time.
export function parse_reset_time(resetAt: string | null | undefined): number {
  return parse_date_time(resetAt);
}

export function reset_text(resetAt: string | null | undefined, now: number = Date.now()): ResetText {
  const reset = parse_reset_time(resetAt);
  if (Number.isNaN(reset)) return { relative: "reset pending", absolute: "time unavailable" };
  const until = reset - now;
  return {
    relative: until <= 0 ? "resets now" : `resets in ${format_duration(until)}`,
    absolute: format_month_day_time(reset),
  };
}
