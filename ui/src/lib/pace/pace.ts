// Pace of use against the share of the window's time that has passed.

import { parse_reset_time, window_length_ms } from "./pace_window";
import { clamp_fraction, finite_number, round_half_up, whole_percent } from "../usage/usage_fraction";

export type Tone = "calm" | "warning" | "critical";
export type PaceKind = "unavailable" | "onPace" | "ahead" | "behind";

export interface PaceStatus {
  kind: PaceKind;
  // share of the window's time passed, 0..1
  marker?: number;
  // share used minus marker
  delta?: number;
  text?: string;
  tone: Tone;
}

export const PACE_BAND = 0.1;
export const PACE_CRITICAL_AHEAD = 0.4;

export function pace_status(
  percent: number | null | undefined,
  resetAt: string | null | undefined,
  label: string,
  now: number = Date.now(),
): PaceStatus {
  const used = finite_number(percent);
  const length = window_length_ms(label);
  const reset = parse_reset_time(resetAt);
  if (used === null || length === null || Number.isNaN(reset)) return { kind: "unavailable", tone: "calm" };

  // the window starts one length before its reset
  const marker = round_half_up(clamp_fraction((length - (reset - now)) / length), 3);
  const delta = round_half_up(clamp_fraction(used) - marker, 3);
  const points = whole_percent(delta);
  if (Math.abs(delta) < PACE_BAND) return { kind: "onPace", marker, delta, text: "Pace: on track", tone: "calm" };
  if (delta > 0) {
    const tone: Tone = delta >= PACE_CRITICAL_AHEAD ? "critical" : "warning";
    return { kind: "ahead", marker, delta, text: `Pace: +${points}% ahead`, tone };
  }
  return { kind: "behind", marker, delta, text: `Pace: ${points}% behind`, tone: "calm" };
}
