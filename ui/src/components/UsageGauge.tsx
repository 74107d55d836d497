import { burn_forecast } from "../lib/pace/forecast";
import { gauge_figures, gauge_value_text } from "../lib/usage/gauge";
import type { HistorySample } from "../lib/history/history";
import { pace_status } from "../lib/pace/pace";
import { normalize_window_label, reset_text } from "../lib/pace/pace_window";
import { ConfidenceChip } from "./ConfidenceChip";

export interface UsageGaugeProps {
  label: string;
  percent?: number | null;
  confidence?: string | null;
  resetAt?: string | null;
  sourceNote?: string | null;
  samples?: readonly HistorySample[];
  staleUnknown?: boolean;
}

// One usage window: use and what is left, bar with pace mark, reset time, pace and forecast.
export function UsageGauge({
  label,
  percent,
  confidence,
  resetAt,
  sourceNote,
  samples = [],
  staleUnknown = false,
}: UsageGaugeProps) {
  const figures = gauge_figures(percent);
  const pace = pace_status(percent, resetAt, label);
  const forecast = burn_forecast(percent, resetAt, label, samples);
  const reset = reset_text(resetAt);
  const chip = staleUnknown ? "Stale" : confidence || null;
  return (
    <div className="gauge">
      <div className="gauge-row">
        <span className="gauge-label" title={label}>
          {normalize_window_label(label)}
        </span>
        <span className={`gauge-value usage-${figures.tone}`}>{gauge_value_text(figures, staleUnknown)}</span>
        {chip && <ConfidenceChip confidence={chip} />}
      </div>
      <div className={`gauge-bar tint-${figures.tone}`}>
        <div className="gauge-fill" style={{ width: staleUnknown ? "0%" : `${figures.used}%` }} />
        {!staleUnknown && pace.marker !== undefined && (
          <span className="pace-marker" aria-hidden="true" style={{ left: `${pace.marker * 100}%` }} />
        )}
      </div>
      <div className="gauge-meta">
        <span className="gauge-reset">{`${reset.relative} · ${reset.absolute}`}</span>
        {!staleUnknown && pace.text && <span className={`pace-chip pace-${pace.tone}`}>{pace.text}</span>}
      </div>
      {!staleUnknown && (
        <div className={`burn-forecast pace-${forecast.tone}`}>{forecast.text}</div>
      )}
      {sourceNote && <p className="gauge-note">{sourceNote}</p>}
    </div>
  );
}
