// Settings: the page's local settings in five sections picked from a rail, with a status strip
// above and an inspector beside them. Only start at login reaches the native side.

import { useEffect, useRef, useState } from "react";
import type { LucideIcon } from "lucide-react";
import ChevronRight from "lucide-react/icons/chevron-right";
import Database from "lucide-react/icons/database";
import Info from "lucide-react/icons/info";
import Monitor from "lucide-react/icons/monitor";
import ShieldCheck from "lucide-react/icons/shield-check";
import SlidersHorizontal from "lucide-react/icons/sliders-horizontal";
import { InspectorMetric, StatusPill } from "../components/SettingsControls";
import { use_run_state, use_store_value } from "../components/run_state";
import { use_start_at_login } from "../components/start_at_login";
import { known_sharing_view } from "../lib/connect/pairing_session";
import { bring_into_view } from "../lib/shell/into_view";
import { reset_disclosures } from "../lib/connect/disclosure";
import { invoke } from "../lib/bridge/invoke";
import { notification_permission, request_notification_permission } from "../lib/notifications/notifications";
import {
  load_notification_prefs,
  save_notification_prefs,
  type NotificationPreferences,
} from "../lib/notifications/notifications_prefs";
import {
  apply_privacy_overrides,
  privacy_field_for_key,
  privacy_override_keys,
  type PrivacyOverrideKey,
} from "../lib/settings/privacy";
import {
  GREEN_SPLIT_KEY,
  ORANGE_SPLIT_KEY,
  REFRESH_MINUTES_KEY,
  active_alerts_text,
  budget_text,
  diagnostics_failed_text,
  disclosures_reset_text,
  link_failed_text,
  permission_text,
  provider_count,
  rail_status,
  read_stored_settings,
  settings_section,
  settings_sections,
  settings_with_snapshot,
  type SettingsSectionId,
  type StoredSettings,
} from "../lib/settings/settings";
import type { ProviderStoreState } from "../lib/usage/snapshot";
import { write_bool_setting, write_text } from "../lib/settings/storage";
import type { SettingsScreenProps } from "./screen_types";
import { section_cards } from "./SettingsSections";
import { platform_words } from "../lib/shell/platform_words";

const section_icons: Record<SettingsSectionId, LucideIcon> = {
  connect: Monitor,
  data: Database,
  display: SlidersHorizontal,
  alertsPrivacy: ShieldCheck,
  app: Info,
};

export function SettingsScreen({ onShowIntro }: SettingsScreenProps) {
  const [snapshot, set_snapshot] = useState<ProviderStoreState | null>(null);
  const [settings, set_settings] = useState<StoredSettings>(() => read_stored_settings());
  const [log_dir, set_log_dir] = useState("");
  const [opening_log_dir, set_opening_log_dir] = useState(false);
  const [diagnostics_message, set_diagnostics_message] = useState<string | null>(null);
  const [permission, set_permission] = useState(() => notification_permission());
  const [prefs, set_prefs] = useState<NotificationPreferences>(() => load_notification_prefs());
  const [selected, set_selected] = useState<SettingsSectionId>("connect");
  // counts the user's picks of a section, which bring the section into view
  const [picks, set_picks] = useState(0);
  const detail = useRef<HTMLElement>(null);
  const [link_message, set_link_message] = useState<string | null>(null);
  const [reset_message, set_reset_message] = useState<string | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    invoke<ProviderStoreState>("zemvari_overview").then(
      (answer) => {
        if (!mounted.current) return;
        const copy = apply_privacy_overrides(answer);
        set_snapshot(copy);
        set_settings((held) => settings_with_snapshot(held, copy));
      },
      () => {
        // no message: the screen keeps its stored values
      },
    );
    invoke<string>("log_dir_path").then(
      (path) => mounted.current && set_log_dir(typeof path === "string" ? path : ""),
      () => mounted.current && set_log_dir(""),
    );
    // stored from the first opening on, defaults included
    const stored = read_stored_settings();
    write_text(GREEN_SPLIT_KEY, String(stored.greenSplit));
    write_text(ORANGE_SPLIT_KEY, String(stored.orangeSplit));
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => {
    if (picks > 0 && detail.current) bring_into_view(detail.current);
  }, [picks]);
  const pick_section = (id: SettingsSectionId) => {
    set_selected(id);
    set_picks((count) => count + 1);
  };

  // asked after the snapshot and the log folder
  const start_at_login = use_start_at_login();
  const pairing = use_store_value(use_run_state().pairing);

  const set_refresh_minutes = (minutes: number) => {
    set_settings((held) => ({ ...held, refreshMinutes: minutes }));
    write_text(REFRESH_MINUTES_KEY, String(minutes));
  };
  const set_green_split = (percent: number) => {
    set_settings((held) => ({ ...held, greenSplit: percent }));
    write_text(GREEN_SPLIT_KEY, String(percent));
  };
  const set_orange_split = (percent: number) => {
    set_settings((held) => ({ ...held, orangeSplit: percent }));
    write_text(ORANGE_SPLIT_KEY, String(percent));
  };
  const set_privacy_flag = (key: PrivacyOverrideKey, on: boolean) => {
    set_settings((held) => ({ ...held, privacy: { ...held.privacy, [key]: on } }));
    write_bool_setting(key, on);
    set_snapshot((held) =>
      held ? { ...held, privacy: { ...held.privacy, [privacy_field_for_key(key)]: on } } : held,
    );
  };
  const change_prefs = (next: NotificationPreferences) => {
    set_prefs(next);
    save_notification_prefs(next);
  };
  const request_permission = async () => set_permission(await request_notification_permission());

  const open_log_dir = async () => {
    set_opening_log_dir(true);
    set_diagnostics_message(null);
    try {
      await invoke("open_log_dir");
      const path = await invoke<string>("log_dir_path");
      if (mounted.current) set_log_dir(typeof path === "string" ? path : "");
    } catch {
      if (mounted.current) set_diagnostics_message(diagnostics_failed_text);
    } finally {
      if (mounted.current) set_opening_log_dir(false);
    }
  };
  const open_legal_link = async (url: string) => {
    set_link_message(null);
    try {
      await invoke("open_external_url", { url });
    } catch {
      if (mounted.current) set_link_message(link_failed_text);
    }
  };
  const reset_connector_disclosures = () => {
    reset_disclosures();
    set_reset_message(disclosures_reset_text);
  };

  const section = settings_section(selected);
  const SectionIcon = section_icons[section.id];
  const Cards = section_cards[section.id];
  const providers = provider_count(snapshot);
  const rail_context = {
    sharing: known_sharing_view(pairing),
    refreshMinutes: settings.refreshMinutes,
    snapshot,
    permission,
    prefs,
  };
  const budget = budget_text(
    snapshot,
    settings.privacy[privacy_override_keys.hideBudget],
    settings.privacy[privacy_override_keys.hideCosts],
  );

  return (
    <main className="container settings-console-page" data-testid="settings-screen">
      <header className="settings-hero">
        <h1>Settings</h1>
        <p>
          {`Local controls for ${platform_words.thisDesktop}. `}
          Mobile devices mirror read-only snapshots from the primary desktop.
        </p>
      </header>
      <section className="settings-status-strip" aria-label="Settings status">
        <StatusPill title="Desktop" value={`${providers} providers`} detail="Local source of truth" />
        <StatusPill title="Refresh" value={`${settings.refreshMinutes} min`} detail="Stored on this desktop" />
        <StatusPill title="Budget" value={budget} detail="Mirrored to paired devices" />
        <StatusPill title="Alerts" value={permission_text(permission)} detail={platform_words.permission} />
      </section>
      <section className="settings-console">
        <nav className="settings-rail" aria-label="Settings sections">
          {settings_sections.map(({ id, title, subtitle }) => {
            const Icon = section_icons[id];
            const active = id === section.id;
            return (
              <button
                key={id}
                type="button"
                className={active ? "settings-rail-row active" : "settings-rail-row"}
                aria-current={active ? "page" : undefined}
                data-testid={`settings-rail-${id}`}
                onClick={() => pick_section(id)}
              >
                <span className="settings-rail-icon">
                  <Icon size={18} aria-hidden="true" />
                </span>
                <span className="settings-rail-copy">
                  <strong>{title}</strong>
                  <small>{subtitle}</small>
                </span>
                <span className="settings-rail-status">{rail_status(id, rail_context)}</span>
                <ChevronRight size={15} aria-hidden="true" />
              </button>
            );
          })}
        </nav>
        <section className="settings-detail" aria-labelledby="settings-detail-title" ref={detail}>
          <header className="settings-detail-header">
            <span className="settings-detail-icon">
              <SectionIcon size={18} aria-hidden="true" />
            </span>
            <div>
              <h2 id="settings-detail-title">{section.title}</h2>
              <p>{section.subtitle}</p>
            </div>
          </header>
          <div className="detail-stack">
            <Cards
              settings={settings}
              onRefreshMinutes={set_refresh_minutes}
              onGreenSplit={set_green_split}
              onOrangeSplit={set_orange_split}
              onPrivacyFlag={set_privacy_flag}
              permission={permission}
              onRequestPermission={() => void request_permission()}
              prefs={prefs}
              onPrefs={change_prefs}
              startAtLogin={start_at_login}
              logDir={log_dir}
              openingLogDir={opening_log_dir}
              diagnosticsMessage={diagnostics_message}
              onOpenLogDir={() => void open_log_dir()}
              linkMessage={link_message}
              onOpenLink={(url) => void open_legal_link(url)}
              onShowIntro={onShowIntro}
              resetMessage={reset_message}
              onResetDisclosures={reset_connector_disclosures}
            />
          </div>
        </section>
        <aside className="settings-inspector" aria-label="Current settings context">
          <h2>Current context</h2>
          <InspectorMetric label="Selected" value={section.title} />
          <InspectorMetric label="Providers" value={String(providers)} />
          <InspectorMetric label="Refresh" value={`${settings.refreshMinutes} min`} />
          <InspectorMetric label="Alerts" value={active_alerts_text(prefs)} />
          <p>Each section keeps related controls together so the settings surface stays scan-friendly.</p>
        </aside>
      </section>
    </main>
  );
}
