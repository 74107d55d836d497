// Arithmetic on a usage window's use, a fraction from 0 to 1.

// Fractions arrive with a few decimals, and their differences carry binary rounding noise
// (0.013 - 0.012 is 0.000999...). Threshold tests allow for that much.
const ROUNDING_NOISE = 1e-9;

export function clamp_fraction(value: number): number {
  return Math.min(Math.max(value, 0), 1);
}

// The number when it is a finite number, else null.
export function finite_number(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

// amount >= threshold, where amount is a difference of fractions.
export function reaches(amount: number, threshold: number): boolean {
  return amount >= threshold - ROUNDING_NOISE;
}

// A fraction as a whole percent, halves upward (toward positive infinity): the one rounding of
// every whole percent the page shows. Binary noise such as 44.49999999999999 for
// (1 - 0.555) x 100 or 14.499999999999998 for (0.645 - 0.5) x 100 is rounded away first.
export function whole_percent(fraction: number): number {
  return Math.round(Math.round(fraction * 100 * 1e9) / 1e9);
}

// Rounds to the given number of decimals, halves upward (toward positive infinity).
export function round_half_up(value: number, decimals: number): number {
  const scale = 10 ** decimals;
  return Math.round(value * scale) / scale;
}
