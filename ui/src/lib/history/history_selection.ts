// Granularities and ranges of the Statistics history, and the stored choice.

import { read_text, write_text } from "../settings/storage";

export type Granularity = "hourly" | "daily" | "monthly";
export type RangeId = "12h" | "24h" | "48h" | "7d" | "14d" | "30d" | "90d" | "365d" | "3m" | "6m" | "12m";

export interface StatsSelection {
  granularity: Granularity;
  range: RangeId;
}

const HOUR_MS = 3_600_000;
const DAY_MS = 24 * HOUR_MS;

export const GRANULARITY_KEY = "zemvari.stats.granularity";
const RANGE_KEY_PREFIX = "zemvari.stats.range.";

interface GranularitySpec {
  stepMs: number;
  ranges: readonly RangeId[];
  defaultRange: RangeId;
}

// In the order the Statistics screen offers them.
export const GRANULARITIES: readonly Granularity[] = ["hourly", "daily", "monthly"];

const granularity_specs: Readonly<Record<Granularity, GranularitySpec>> = {
  hourly: { stepMs: HOUR_MS, ranges: ["12h", "24h", "48h", "7d"], defaultRange: "24h" },
  daily: { stepMs: DAY_MS, ranges: ["7d", "14d", "30d", "90d", "365d"], defaultRange: "30d" },
  monthly: { stepMs: 30 * DAY_MS, ranges: ["3m", "6m", "12m"], defaultRange: "6m" },
};

const range_lengths: Readonly<Record<RangeId, number>> = {
  "12h": 12 * HOUR_MS,
  "24h": 24 * HOUR_MS,
  "48h": 48 * HOUR_MS,
  "7d": 7 * DAY_MS,
  "14d": 14 * DAY_MS,
  "30d": 30 * DAY_MS,
  "90d": 90 * DAY_MS,
  "365d": 365 * DAY_MS,
  "3m": 92 * DAY_MS,
  "6m": 183 * DAY_MS,
  "12m": 365 * DAY_MS,
};

export function range_key(granularity: Granularity): string {
  return RANGE_KEY_PREFIX + granularity;
}

export function ranges_of(granularity: Granularity): readonly RangeId[] {
  return granularity_specs[granularity].ranges;
}

export function range_ms(range: RangeId): number {
  return range_lengths[range];
}

export function granularity_step_ms(granularity: Granularity): number {
  return granularity_specs[granularity].stepMs;
}

export function normalize_granularity(value: unknown): Granularity {
  return value === "daily" || value === "monthly" ? value : "hourly";
}

export function valid_range(granularity: Granularity, range: unknown): RangeId {
  const spec = granularity_specs[granularity];
  return spec.ranges.find((id) => id === range) ?? spec.defaultRange;
}

export function load_stats_selection(): StatsSelection {
  const granularity = normalize_granularity(read_text(GRANULARITY_KEY));
  return { granularity, range: valid_range(granularity, read_text(range_key(granularity))) };
}

export function save_stats_selection(selection: { granularity: unknown; range: unknown }): StatsSelection {
  const granularity = normalize_granularity(selection.granularity);
  const range = valid_range(granularity, selection.range);
  write_text(GRANULARITY_KEY, granularity);
  write_text(range_key(granularity), range);
  return { granularity, range };
}
