// Geometry and axis labels of the Statistics history chart, drawn in a fixed view box.

import type { StatsSelection } from "./history_selection";
import type { SeriesPoint } from "./history_series";
import { format_hour, format_month, format_month_day } from "../time/time_format";
import { round_half_up } from "../usage/usage_fraction";

export const chart_view_box = { width: 640, height: 164 } as const;
export const plot_area = { left: 28, right: 612, top: 18, bottom: 146 } as const;
// the 100 %, 50 % and 0 % lines
export const grid_line_ys = [plot_area.top, (plot_area.top + plot_area.bottom) / 2, plot_area.bottom] as const;

const MAX_TICKS = 6;

// The polyline's points: the time axis runs from the series' first point to its last.
export function chart_points(points: readonly SeriesPoint[]): string {
  if (points.length === 0) return "";
  const first = points[0]!.timestamp;
  const span = Math.max(1, points[points.length - 1]!.timestamp - first);
  const width = plot_area.right - plot_area.left;
  const height = plot_area.bottom - plot_area.top;
  return points
    .map((point) => {
      const x = round_half_up(plot_area.left + ((point.timestamp - first) / span) * width, 1);
      const y = round_half_up(plot_area.top + (1 - point.percent) * height, 1);
      return `${x},${y}`;
    })
    .join(" ");
}

// Every point up to five; else six spread evenly, the first and the last included.
export function pick_ticks<T>(points: readonly T[]): T[] {
  if (points.length < MAX_TICKS) return points.slice();
  const last = points.length - 1;
  return Array.from({ length: MAX_TICKS }, (_, k) => points[Math.round((k * last) / (MAX_TICKS - 1))]!);
}

export function tick_label(time: number, selection: StatsSelection): string {
  if (selection.granularity === "hourly" && selection.range !== "7d") return format_hour(time);
  if (selection.granularity === "monthly") return format_month(time);
  return format_month_day(time);
}
