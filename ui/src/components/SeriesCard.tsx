import { gauge_tone } from "../lib/usage/gauge";
import { whole_percent } from "../lib/usage/usage_fraction";
import type { StatsSelection } from "../lib/history/history_selection";
import type { UsageSeries } from "../lib/history/history_series";
import { normalize_window_label } from "../lib/pace/pace_window";
import { HistoryChart } from "./HistoryChart";

// One usage window on the Statistics screen: its latest use and its history.
export function SeriesCard({ series, selection }: { series: UsageSeries; selection: StatsSelection }) {
  const latest = series.latestPercent;
  return (
    <article className="stats-series">
      <header>
        <div>
          <strong>{series.providerName}</strong>
          <span>{normalize_window_label(series.windowLabel)}</span>
        </div>
        <span className={`usage-${gauge_tone(latest)}`}>{`${whole_percent(latest)}%`}</span>
      </header>
      {series.points.length < 2 ? (
        <p className="empty-hint">Waiting for another sample.</p>
      ) : (
        <HistoryChart points={series.points} selection={selection} />
      )}
    </article>
  );
}
