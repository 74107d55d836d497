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

// Rounds to the given number of decimals, halves upward (toward positive infinity).
export function round_half_up(value: number, decimals: number): number {
  const scale = 10 ** decimals;
  return Math.round(value * scale) / scale;
}
