// The down-sampled series that the Statistics screen draws, one per current usage window.

import {
  type HistorySample,
  merge_current_samples,
  NEAR_DUPLICATE_MS,
  samples_from_overview,
  series_key,
} from "./history";
import {
  granularity_step_ms,
  normalize_granularity,
  range_ms,
  type StatsSelection,
  valid_range,
} from "./history_selection";
import type { ProviderStoreState } from "../usage/snapshot";

// A range is cut into this many buckets at most (fewer when the granularity's step is wider).
export const BUCKETS_PER_RANGE = 45;

export interface SeriesPoint {
  timestamp: number;
  percent: number;
}

export interface UsageSeries {
  id: string;
  providerName: string;
  windowLabel: string;
  latestPercent: number;
  points: SeriesPoint[];
}

function selected_range_ms(selection: StatsSelection): number {
  return range_ms(valid_range(normalize_granularity(selection.granularity), selection.range));
}

export function bucket_width_ms(selection: StatsSelection): number {
  const step = granularity_step_ms(normalize_granularity(selection.granularity));
  return Math.max(step, Math.ceil(selected_range_ms(selection) / BUCKETS_PER_RANGE));
}

// Samples stamped up to a minute after now still count as current.
function in_window(timestamp: number, start: number, now: number): boolean {
  return timestamp >= start && timestamp <= now + NEAR_DUPLICATE_MS;
}

// The newest sample of each bucket, counted from the range start, oldest first.
export function downsample_series(
  samples: readonly HistorySample[],
  selection: StatsSelection,
  now: number = Date.now(),
): SeriesPoint[] {
  const start = now - selected_range_ms(selection);
  const width = bucket_width_ms(selection);
  const buckets = new Map<number, HistorySample>();
  for (const sample of samples) {
    if (!in_window(sample.timestamp, start, now)) continue;
    const index = Math.floor((sample.timestamp - start) / width);
    const kept = buckets.get(index);
    if (kept === undefined || sample.timestamp >= kept.timestamp) buckets.set(index, sample);
  }
  return [...buckets.values()]
    .sort((a, b) => a.timestamp - b.timestamp)
    .map((s) => ({ timestamp: s.timestamp, percent: s.percent }));
}

// One series per window that the overview reports with a finite percent, most used first.
export function build_series(
  overview: ProviderStoreState,
  history: readonly HistorySample[],
  selection: StatsSelection,
  now: number = Date.now(),
): UsageSeries[] {
  const current = samples_from_overview(overview, now);
  const merged = merge_current_samples(history, current);
  const start = now - selected_range_ms(selection);

  // a slot per current window, by provider id and label; filled in history order
  const slots = new Map<string, Map<string, HistorySample[]>>();
  for (const sample of current) {
    const labels = slots.get(sample.providerId) ?? new Map<string, HistorySample[]>();
    labels.set(sample.windowLabel, []);
    slots.set(sample.providerId, labels);
  }
  const groups: HistorySample[][] = [];
  for (const sample of merged) {
    if (!in_window(sample.timestamp, start, now)) continue;
    const group = slots.get(sample.providerId)?.get(sample.windowLabel);
    if (group === undefined) continue;
    if (group.length === 0) groups.push(group);
    group.push(sample);
  }

  const series: UsageSeries[] = [];
  for (const group of groups) {
    group.sort((a, b) => a.timestamp - b.timestamp);
    const newest = group[group.length - 1]!;
    series.push({
      id: series_key(newest),
      providerName: newest.providerName,
      windowLabel: newest.windowLabel,
      latestPercent: newest.percent,
      points: downsample_series(group, selection, now),
    });
  }
  return series.sort((a, b) => b.latestPercent - a.latestPercent); // stable
}
