// The Overview: spend, budget and every provider's usage, fetched on mount, on Refresh and on the
// snapshot's own timer. The last good snapshot outlives the screen (the shell keeps it): a screen
// opened while the file cannot be read shows it beside the error and keeps its timer running.

import { Fragment, useCallback, useEffect, useRef, useState } from "react";
import Check from "lucide-react/icons/check";
import Eye from "lucide-react/icons/eye";
import EyeOff from "lucide-react/icons/eye-off";
import Pencil from "lucide-react/icons/pencil";
import RefreshCcw from "lucide-react/icons/refresh-ccw";
import { load_history, record_history_sample, type HistorySample } from "../lib/history/history";
import { invoke } from "../lib/bridge/invoke";
import { run_notifications } from "../lib/notifications/notifications";
import { friendly_load_error, overview_figures, refresh_interval_ms } from "../lib/usage/overview";
import { load_overview_layout, OverviewLayoutStore, type OverviewLayout, type SectionId } from "../lib/usage/overview_layout";
import { apply_privacy_overrides, privacy_override_keys, read_privacy_override } from "../lib/settings/privacy";
import type { ProviderStoreState } from "../lib/usage/snapshot";
import { write_bool_setting } from "../lib/settings/storage";
import { OverviewEditSection } from "./OverviewScreenEditSection";
import { OverviewSection } from "./OverviewScreenSections";
import { platform_words } from "../lib/shell/platform_words";
import { use_run_state } from "../components/run_state";

export function OverviewScreen() {
  const { overview: last_good } = use_run_state();
  const [snapshot, set_snapshot] = useState<ProviderStoreState | null>(null);
  const [error, set_error] = useState<string | null>(null);
  const [history, set_history] = useState<HistorySample[]>(() => load_history());
  const [refreshing, set_refreshing] = useState(false);
  const [hide_costs, set_hide_costs] = useState(() => read_privacy_override(privacy_override_keys.hideCosts, false));
  const [editing, set_editing] = useState(false);
  const [layout, set_layout] = useState<OverviewLayout>(() => load_overview_layout());
  // set once the screen shows a snapshot, its own or the run's last good one
  const holds_snapshot = useRef(false);

  // Overrides, history and notifications follow every successful answer, in that order. A
  // screen that holds no snapshot yet takes the run's last good one when its fetch fails, under
  // the stored switches of now (Settings may have changed them since).
  const fetch_overview = useCallback(
    async (refreshing_variant: boolean) => {
      const show_snapshot = (overview: ProviderStoreState) => {
        holds_snapshot.current = true;
        set_snapshot(overview);
        set_hide_costs(overview.privacy?.hideCosts === true);
      };
      if (refreshing_variant) set_refreshing(true);
      set_error(null);
      try {
        const overview = apply_privacy_overrides(await invoke<ProviderStoreState>("zemvari_overview"));
        const next_history = record_history_sample(overview);
        show_snapshot(overview);
        set_history(next_history);
        last_good.update(() => overview);
        run_notifications(overview);
      } catch (failure) {
        set_error(friendly_load_error(failure));
        const held = last_good.get();
        if (!holds_snapshot.current && held !== null) show_snapshot(apply_privacy_overrides(held));
      } finally {
        if (refreshing_variant) set_refreshing(false);
      }
    },
    [last_good],
  );

  useEffect(() => {
    void fetch_overview(false);
  }, [fetch_overview]);

  const interval_ms = refresh_interval_ms(snapshot?.refreshIntervalMin);
  useEffect(() => {
    if (interval_ms === null) return;
    const timer = setInterval(() => void fetch_overview(false), interval_ms);
    return () => clearInterval(timer);
  }, [interval_ms, fetch_overview]);

  const toggle_hide_costs = () => {
    const next = !hide_costs;
    set_hide_costs(next);
    write_bool_setting(privacy_override_keys.hideCosts, next);
    set_snapshot((held) => (held ? { ...held, privacy: { ...held.privacy, hideCosts: next } } : held));
  };

  // each button runs its operation on a store over the layout it shows
  const change_layout = (change: (store: OverviewLayoutStore) => OverviewLayout) =>
    set_layout(change(new OverviewLayoutStore(layout)));

  const interval_min = snapshot?.refreshIntervalMin;
  const figures = snapshot ? overview_figures(snapshot, hide_costs) : null;
  const section = (id: SectionId) =>
    snapshot && figures ? <OverviewSection id={id} snapshot={snapshot} figures={figures} history={history} /> : null;

  return (
    <main className="container" data-testid="overview-screen">
      <header className="header">
        <h1>Zemvari</h1>
        <p>{`Local-first AI usage monitor for ${platform_words.platformName}.`}</p>
      </header>
      <div className="actions">
        <button
          type="button"
          data-testid="overview-refresh"
          disabled={refreshing}
          onClick={() => void fetch_overview(true)}
        >
          <RefreshCcw className={refreshing ? "spin" : undefined} aria-hidden="true" />
          {refreshing ? "Refreshing…" : "Refresh"}
        </button>
        <button
          type="button"
          data-testid="overview-hide-costs"
          className={hide_costs ? "icon-toggle-btn active" : "icon-toggle-btn"}
          title="Hide costs"
          aria-label="Hide costs"
          aria-pressed={hide_costs}
          onClick={toggle_hide_costs}
        >
          {hide_costs ? <EyeOff aria-hidden="true" /> : <Eye aria-hidden="true" />}
        </button>
        <button
          type="button"
          data-testid="overview-edit-layout"
          className={editing ? "icon-toggle-btn active" : "icon-toggle-btn"}
          title={editing ? "Done editing layout" : "Edit layout"}
          aria-label={editing ? "Done editing layout" : "Edit layout"}
          aria-pressed={editing}
          onClick={() => set_editing((on) => !on)}
        >
          {editing ? <Check aria-hidden="true" /> : <Pencil aria-hidden="true" />}
        </button>
        {typeof interval_min === "number" && <span className="hint">{`Auto-refresh: every ${interval_min} min`}</span>}
      </div>
      {error !== null && (
        <div className="error" role="alert">
          <strong>Local provider state is not available.</strong>
          <span>{error}</span>
        </div>
      )}
      {snapshot && (
        <div className="groups">
          {layout.order.map((id) => {
            const visible = !layout.hidden.includes(id);
            if (!editing) return visible ? <Fragment key={id}>{section(id)}</Fragment> : null;
            const store = new OverviewLayoutStore(layout);
            return (
              <OverviewEditSection
                key={id}
                id={id}
                visible={visible}
                canMoveUp={store.canMove(id, -1)}
                canMoveDown={store.canMove(id, 1)}
                onMove={(step) => change_layout((s) => s.move(id, step))}
                onToggleVisibility={() => change_layout((s) => s.toggleVisibility(id))}
              >
                {section(id)}
              </OverviewEditSection>
            );
          })}
        </div>
      )}
    </main>
  );
}
