import { chart_points, chart_view_box, grid_line_ys, pick_ticks, plot_area, tick_label } from "../lib/history/history_chart";
import type { StatsSelection } from "../lib/history/history_selection";
import type { SeriesPoint } from "../lib/history/history_series";

export interface HistoryChartProps {
  points: readonly SeriesPoint[];
  selection: StatsSelection;
}

// One series as a line over three grid lines, with the percent axis beside it and time labels below.
export function HistoryChart({ points, selection }: HistoryChartProps) {
  return (
    <div className="stats-chart" role="img" aria-label="Usage history chart">
      <svg viewBox={`0 0 ${chart_view_box.width} ${chart_view_box.height}`} preserveAspectRatio="none">
        {grid_line_ys.map((y) => (
          <line key={y} x1={plot_area.left} y1={y} x2={plot_area.right} y2={y} />
        ))}
        <polyline points={chart_points(points)} />
      </svg>
      <div className="stats-y-axis" aria-hidden="true">
        <span>100%</span>
        <span>50%</span>
        <span>0%</span>
      </div>
      <div className="stats-x-axis" aria-hidden="true">
        {pick_ticks(points).map((point) => (
          <span key={point.timestamp}>{tick_label(point.timestamp, selection)}</span>
        ))}
      </div>
    </div>
  );
}
