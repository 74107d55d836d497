// Burn-rate forecast: when a usage window runs out at its current rate, against its reset.

import type { HistorySample } from "../history/history";
import type { Tone } from "./pace";
import { parse_reset_time, window_length_ms } from "./pace_window";
import { format_clock_with_date, format_duration } from "../time/time_format";
import { clamp_fraction, finite_number, reaches, round_half_up } from "../usage/usage_fraction";

const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;

export const RESET_LOOKBACK_MS = 2 * HOUR_MS;
export const RESET_DROP = 0.1;
export const TREND_LOOKBACK_MS = 6 * HOUR_MS;
export const TREND_MIN_SPAN_MS = 15 * MINUTE_MS;
export const TREND_MIN_RISE = 0.01;
export const AVERAGE_MIN_ELAPSED_MS = 5 * MINUTE_MS;
export const FUTURE_TOLERANCE_MS = MINUTE_MS;
export const IDLE_RATE_PER_HOUR = 0.001;
export const CLOSE_TO_RESET_MIN_MS = 30 * MINUTE_MS;
export const CLOSE_TO_RESET_SHARE = 0.1;

export type ForecastVerdict =
  | "unavailable"
  | "alreadyExhausted"
  | "resetObserved"
  | "idle"
  | "unknownReset"
  | "willExhaustEarly"
  | "tight"
  | "comfortable";

export type RateSource = "trend" | "average";

export interface BurnForecast {
  verdict: ForecastVerdict;
  // percentage points per hour, one decimal
  ratePercentPerHour?: number;
  runwayMs?: number;
  projectedAt?: number;
  // NaN when the reset time is absent or unparsable
  resetAt?: number;
  source?: RateSource;
  text: string;
  tone: Tone;
}

export interface RateEstimate {
  // a fraction per hour: 0.05 is 5 percentage points per hour
  ratePerHour: number;
  source: RateSource;
}

export interface NormalizedSample {
  timestamp: number;
  percent: number;
}

type SampleInput = Pick<HistorySample, "timestamp" | "percent">;

// Finite samples, percents clamped, none more than a minute after now, oldest first.
export function normalize_samples(samples: readonly SampleInput[], now: number): NormalizedSample[] {
  const normalized: NormalizedSample[] = [];
  for (const sample of samples) {
    const timestamp = Number(sample.timestamp);
    const percent = Number(sample.percent);
    if (!Number.isFinite(timestamp) || !Number.isFinite(percent)) continue;
    if (timestamp > now + FUTURE_TOLERANCE_MS) continue;
    normalized.push({ timestamp, percent: clamp_fraction(percent) });
  }
  return normalized.sort((a, b) => a.timestamp - b.timestamp);
}

// True when the last two hours, current use included, show a drop of 0.1 or more.
export function reset_observed(samples: readonly NormalizedSample[], p: number, now: number): boolean {
  const points = samples.filter((s) => s.timestamp >= now - RESET_LOOKBACK_MS);
  points.push({ timestamp: now, percent: p });
  points.sort((a, b) => a.timestamp - b.timestamp); // stable: the current point follows equal times
  for (let i = 1; i < points.length; i++) {
    if (reaches(points[i - 1]!.percent - points[i]!.percent, RESET_DROP)) return true;
  }
  return false;
}

// Rise from the oldest clearly lower sample of the last six hours up to the current use.
export function trend_rate(samples: readonly NormalizedSample[], p: number, now: number): RateEstimate | null {
  const recent = samples.filter((s) => s.timestamp >= now - TREND_LOOKBACK_MS);
  if (recent.length < 2) return null;
  const newest = recent[recent.length - 1]!;
  const base = recent.find(
    (s) =>
      s.timestamp <= newest.timestamp - TREND_MIN_SPAN_MS && reaches(newest.percent - s.percent, TREND_MIN_RISE),
  );
  if (base === undefined) return null;
  const hours = (newest.timestamp - base.timestamp) / HOUR_MS;
  const rise = Math.max(0, p - base.percent);
  if (hours <= 0 || !reaches(rise, TREND_MIN_RISE)) return null;
  return { ratePerHour: rise / hours, source: "trend" };
}

// Use so far over the time the window has run; needs a window length and a reset time.
export function average_rate(p: number, reset: number, label: string, now: number): RateEstimate | null {
  const length = window_length_ms(label);
  if (length === null || Number.isNaN(reset)) return null;
  const elapsed = now - (reset - length);
  if (elapsed < AVERAGE_MIN_ELAPSED_MS || elapsed > length + FUTURE_TOLERANCE_MS) return null;
  return { ratePerHour: p / (elapsed / HOUR_MS), source: "average" };
}

// Percentage points per hour, already rounded to one decimal: 13%, 2.5%, 3%, 0.4%.
export function format_rate(pointsPerHour: number): string {
  if (pointsPerHour >= 10) return `${Math.round(pointsPerHour)}%`;
  if (pointsPerHour >= 1) return `${pointsPerHour.toFixed(1).replace(/\.0$/, "")}%`;
  return `${Math.max(0.1, pointsPerHour).toFixed(1)}%`;
}

export function burn_forecast(
  percent: number | null | undefined,
  resetAt: string | null | undefined,
  label: string,
  samples: readonly SampleInput[] = [],
  now: number = Date.now(),
): BurnForecast {
  const used = finite_number(percent);
  if (used === null) return { verdict: "unavailable", text: "Forecast pending", tone: "calm" };
  const p = clamp_fraction(used);
  const reset = parse_reset_time(resetAt);
  if (p === 1) return { verdict: "alreadyExhausted", resetAt: reset, text: "100% used · at limit", tone: "critical" };

  const normalized = normalize_samples(samples, now);
  if (reset_observed(normalized, p, now)) {
    return { verdict: "resetObserved", resetAt: reset, text: "Reset detected · forecast pending", tone: "calm" };
  }

  const estimate = trend_rate(normalized, p, now) ?? average_rate(p, reset, label, now);
  const rate = estimate?.ratePerHour ?? Number.NaN;
  if (estimate === null || !Number.isFinite(rate) || rate <= 0) {
    return { verdict: "unavailable", resetAt: reset, text: "Not enough data for forecast", tone: "calm" };
  }

  const rated = { ratePercentPerHour: round_half_up(rate * 100, 1), source: estimate.source, resetAt: reset };
  if (rate < IDLE_RATE_PER_HOUR) return { verdict: "idle", ...rated, text: "Idle · no meaningful burn", tone: "calm" };

  const runwayMs = Math.max(0, ((1 - p) / rate) * HOUR_MS);
  const projectedAt = now + runwayMs;
  const projected = { ...rated, runwayMs, projectedAt };
  const burn = `${format_rate(rated.ratePercentPerHour)}/h · ~${format_duration(runwayMs)} left`;

  if (Number.isNaN(reset)) {
    return { verdict: "unknownReset", ...projected, text: `${burn} · reset time unavailable`, tone: "warning" };
  }
  if (projectedAt < reset) {
    const runs_out = format_clock_with_date(projectedAt, now);
    const early = `runs out ${runs_out}, ${format_duration(reset - projectedAt)} before reset`;
    return { verdict: "willExhaustEarly", ...projected, text: `${burn} · ${early}`, tone: "critical" };
  }
  const toReset = Math.max(0, reset - now);
  if (projectedAt - reset <= Math.max(CLOSE_TO_RESET_MIN_MS, toReset * CLOSE_TO_RESET_SHARE)) {
    return { verdict: "tight", ...projected, text: `${burn} · close to reset`, tone: "warning" };
  }
  return { verdict: "comfortable", ...projected, text: `${burn} · reset in ${format_duration(toReset)}`, tone: "calm" };
}
