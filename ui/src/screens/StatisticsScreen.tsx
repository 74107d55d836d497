// Statistics: one history chart per usage window of the current snapshot, at the chosen
// granularity and range. Every fetch also records a history sample.

import { useCallback, useEffect, useMemo, useState } from "react";
import RefreshCcw from "lucide-react/icons/refresh-ccw";
import { SeriesCard } from "../components/SeriesCard";
import { load_history, record_history_sample, type HistorySample } from "../lib/history/history";
import {
  GRANULARITIES,
  load_stats_selection,
  ranges_of,
  save_stats_selection,
  valid_range,
  type Granularity,
  type RangeId,
  type StatsSelection,
} from "../lib/history/history_selection";
import { build_series } from "../lib/history/history_series";
import { invoke } from "../lib/bridge/invoke";
import { apply_privacy_overrides } from "../lib/settings/privacy";
import type { ProviderStoreState } from "../lib/usage/snapshot";
import { platform_words } from "../lib/shell/platform_words";

export const stats_load_error_text =
  `Could not load local usage history. Open Zemvari as ${platform_words.desktopApp} and try Reload.`;

const granularity_labels: Record<Granularity, string> = { hourly: "Hourly", daily: "Daily", monthly: "Monthly" };

interface SegmentedControlProps<T extends string> {
  label: string;
  compact?: boolean;
  options: readonly T[];
  chosen: T;
  text: (option: T) => string;
  onChoose: (option: T) => void;
}

function SegmentedControl<T extends string>({ label, compact, options, chosen, text, onChoose }: SegmentedControlProps<T>) {
  return (
    <div className={compact ? "segmented-control compact" : "segmented-control"} role="group" aria-label={label}>
      {options.map((option) => (
        <button
          key={option}
          type="button"
          className={option === chosen ? "active" : undefined}
          aria-pressed={option === chosen}
          onClick={() => onChoose(option)}
        >
          {text(option)}
        </button>
      ))}
    </div>
  );
}

export function StatisticsScreen() {
  const [overview, set_overview] = useState<ProviderStoreState | null>(null);
  const [history, set_history] = useState<HistorySample[]>(() => load_history());
  const [selection, set_selection] = useState<StatsSelection>(() => load_stats_selection());
  const [error, set_error] = useState<string | null>(null);
  const [refreshing, set_refreshing] = useState(false);

  const load = useCallback(async (manual: boolean) => {
    if (manual) set_refreshing(true);
    set_error(null);
    try {
      const snapshot = apply_privacy_overrides(await invoke<ProviderStoreState>("zemvari_overview"));
      const recorded = record_history_sample(snapshot);
      set_overview(snapshot);
      set_history(recorded);
    } catch {
      set_error(stats_load_error_text);
    } finally {
      if (manual) set_refreshing(false);
    }
  }, []);

  useEffect(() => {
    void load(false);
  }, [load]);

  const series = useMemo(
    () => (overview ? build_series(overview, history, selection) : []),
    [overview, history, selection],
  );

  const choose_granularity = (granularity: Granularity) =>
    set_selection(save_stats_selection({ granularity, range: valid_range(granularity, selection.range) }));
  const choose_range = (range: RangeId) =>
    set_selection(save_stats_selection({ granularity: selection.granularity, range }));

  return (
    <main className="container stats-page" data-testid="statistics-screen">
      <header className="header">
        <h1>Statistics</h1>
        <p>{`Usage window history from ${platform_words.thisDesktop}.`}</p>
      </header>
      <div className="actions stats-actions">
        <SegmentedControl
          label="Statistics granularity"
          options={GRANULARITIES}
          chosen={selection.granularity}
          text={(g) => granularity_labels[g]}
          onChoose={choose_granularity}
        />
        <SegmentedControl
          label="Statistics range"
          compact
          options={ranges_of(selection.granularity)}
          chosen={selection.range}
          text={(r) => r}
          onChoose={choose_range}
        />
        <button type="button" data-testid="statistics-reload" disabled={refreshing} onClick={() => void load(true)}>
          <RefreshCcw size={15} className={refreshing ? "spin" : undefined} aria-hidden="true" />
          {refreshing ? "Refreshing..." : "Reload"}
        </button>
      </div>
      {error !== null && (
        <div className="error" role="alert">
          {error}
        </div>
      )}
      {overview && (
        <section className="truth-group stats-history-card" data-testid="statistics-history">
          <header>
            <RefreshCcw size={18} className="icon" aria-hidden="true" />
            <h2>History</h2>
            <span className="header-right">{`${selection.granularity} · ${selection.range}`}</span>
          </header>
          {series.length === 0 ? (
            <p className="empty-hint">No usage windows have history yet.</p>
          ) : (
            <ul className="stats-series-list">
              {series.map((s) => (
                <li key={s.id} data-series-id={s.id}>
                  <SeriesCard series={s} selection={selection} />
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
    </main>
  );
}
