// The page's own history of usage-window percentages, kept in local storage.

import type { ProviderStoreState } from "../usage/snapshot";
import { parse_json, read_text, write_text } from "../settings/storage";
import { clamp_fraction, finite_number, reaches } from "../usage/usage_fraction";

export const HISTORY_KEY = "zemvari.stats.history.v1";
export const NEAR_DUPLICATE_MS = 60_000;
export const UNCHANGED_PERCENT = 0.001;
export const MAX_SAMPLE_AGE_MS = 370 * 24 * 3_600_000;
export const MAX_SAMPLES = 10_000;

// One stored sample; the field order is the order of the keys in storage. Samples made here are
// frozen, since lists and the remembered stored list (`known_history`) share them.
export interface HistorySample {
  readonly providerId: string;
  readonly providerName: string;
  // the window's key in `windowStates`, exactly as received
  readonly windowLabel: string;
  readonly timestamp: number;
  // a fraction 0..1
  readonly percent: number;
  readonly resetAt?: string;
}

function make_sample(
  providerId: string,
  providerName: string,
  windowLabel: string,
  timestamp: number,
  percent: number,
  resetAt: unknown,
): HistorySample {
  const sample = typeof resetAt === "string"
    ? { providerId, providerName, windowLabel, timestamp, percent, resetAt }
    : { providerId, providerName, windowLabel, timestamp, percent };
  return Object.freeze(sample);
}

// Identifies one window's series: provider id, NUL, window label.
export function series_key(sample: Pick<HistorySample, "providerId" | "windowLabel">): string {
  return `${sample.providerId}\u0000${sample.windowLabel}`;
}

// One sample per window with a finite percent, of every provider (enabled or not), in order.
export function samples_from_overview(overview: ProviderStoreState, now: number): HistorySample[] {
  const samples: HistorySample[] = [];
  for (const provider of overview.providers ?? []) {
    for (const [label, state] of Object.entries(provider.windowStates ?? {})) {
      const percent = finite_number(state?.directPercent);
      if (percent === null) continue;
      samples.push(
        make_sample(provider.id, provider.displayName, label, now, clamp_fraction(percent), state.resetAt),
      );
    }
  }
  return samples;
}

const DECIMAL_TEXT = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

// A number, or a text that holds a decimal number; null otherwise or when not finite.
function stored_number(value: unknown): number | null {
  if (typeof value === "string") {
    const text = value.trim();
    return DECIMAL_TEXT.test(text) ? finite_number(Number(text)) : null;
  }
  return finite_number(value);
}

export function parse_history_sample(value: unknown): HistorySample | null {
  if (typeof value !== "object" || value === null) return null;
  const record = value as Record<string, unknown>;
  const { providerId, providerName, windowLabel } = record;
  if (typeof providerId !== "string" || typeof providerName !== "string" || typeof windowLabel !== "string") {
    return null;
  }
  const timestamp = stored_number(record.timestamp);
  const percent = stored_number(record.percent);
  if (timestamp === null || percent === null) return null;
  return make_sample(providerId, providerName, windowLabel, timestamp, clamp_fraction(percent), record.resetAt);
}

// The history is one JSON text of up to 10,000 samples, read and rewritten on every record, and
// parsing it takes a good part of a frame. So the page remembers the text it last read or wrote
// with the samples it holds: while storage still holds exactly that text, it is not parsed again.
// Storage is read on every call all the same, so the outcome is that of parsing afresh; a failed
// write or another writer of the key simply makes the texts differ.
let known_history: { text: string; samples: readonly HistorySample[] } | null = null;

function parse_history_text(text: string | null): HistorySample[] {
  const stored = parse_json(text);
  if (!Array.isArray(stored)) return [];
  const samples: HistorySample[] = [];
  for (const element of stored) {
    const sample = parse_history_sample(element);
    if (sample !== null) samples.push(sample);
  }
  return samples;
}

// The stored list in stored order; empty when absent, unreadable or not a JSON array.
export function load_history(): HistorySample[] {
  const text = read_text(HISTORY_KEY);
  if (text === null) return [];
  if (known_history !== null && text === known_history.text) return known_history.samples.slice();
  const samples = parse_history_text(text);
  known_history = { text, samples: samples.slice() };
  return samples;
}

function is_near_duplicate(previous: HistorySample, current: HistorySample): boolean {
  return (
    Math.abs(current.timestamp - previous.timestamp) < NEAR_DUPLICATE_MS &&
    !reaches(Math.abs(current.percent - previous.percent), UNCHANGED_PERCENT) &&
    previous.resetAt === current.resetAt
  );
}

// The last sample of the window in the list, searching from the end.
function last_of_window(history: readonly HistorySample[], sample: HistorySample): HistorySample | undefined {
  for (let i = history.length - 1; i >= 0; i--) {
    const candidate = history[i]!;
    if (candidate.windowLabel === sample.windowLabel && candidate.providerId === sample.providerId) return candidate;
  }
  return undefined;
}

function is_sorted_by_time(samples: readonly HistorySample[]): boolean {
  for (let i = 1; i < samples.length; i++) if (samples[i - 1]!.timestamp > samples[i]!.timestamp) return false;
  return true;
}

function prune(samples: HistorySample[], now: number): HistorySample[] {
  const oldest = now - MAX_SAMPLE_AGE_MS;
  const kept = samples.filter((s) => s.timestamp >= oldest && Number.isFinite(s.percent));
  if (!is_sorted_by_time(kept)) kept.sort((a, b) => a.timestamp - b.timestamp); // stable
  return kept.length > MAX_SAMPLES ? kept.slice(kept.length - MAX_SAMPLES) : kept;
}

// Adds the overview's current samples (an unchanged window at most once a minute), prunes,
// stores and returns the new list. Storage is read afresh on every call.
export function record_history_sample(overview: ProviderStoreState, now: number = Date.now()): HistorySample[] {
  const history = load_history();
  for (const sample of samples_from_overview(overview, now)) {
    const previous = last_of_window(history, sample);
    if (previous === undefined || !is_near_duplicate(previous, sample)) history.push(sample);
  }
  const pruned = prune(history, now);
  const text = JSON.stringify(pruned);
  write_text(HISTORY_KEY, text);
  known_history = { text, samples: pruned.slice() };
  return pruned;
}

// One window's samples, oldest first.
export function samples_for_window(
  history: readonly HistorySample[],
  providerId: string,
  windowLabel: string,
): HistorySample[] {
  return history
    .filter((s) => s.providerId === providerId && s.windowLabel === windowLabel)
    .sort((a, b) => a.timestamp - b.timestamp);
}

// A copy of the history with each current sample appended unless its window already has a
// sample within a minute of it.
export function merge_current_samples(
  history: readonly HistorySample[],
  current: readonly HistorySample[],
): HistorySample[] {
  const merged = history.slice();
  for (const sample of current) {
    const previous = last_of_window(merged, sample);
    if (previous === undefined || Math.abs(previous.timestamp - sample.timestamp) >= NEAR_DUPLICATE_MS) {
      merged.push(sample);
    }
  }
  return merged;
}
