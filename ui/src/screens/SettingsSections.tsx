// The cards of each Settings section, drawn from the screen's state and reporting changes back.

import type { JSX } from "react";
import Bell from "lucide-react/icons/bell";
import Clock3 from "lucide-react/icons/clock-3";
import EyeOff from "lucide-react/icons/eye-off";
import FolderOpen from "lucide-react/icons/folder-open";
import Gauge from "lucide-react/icons/gauge";
import Info from "lucide-react/icons/info";
import Monitor from "lucide-react/icons/monitor";
import {
  HourStepper,
  InfoRow,
  NotificationToggle,
  SectionTitle,
  SettingsToggle,
} from "../components/SettingsControls";
import { PairingPanel } from "../components/PairingPanel";
import { StatusMessage } from "../components/StatusMessage";
import type { StartAtLogin } from "../components/start_at_login";
import type { NotificationPermissionText } from "../lib/notifications/notifications";
import type { NotificationCategory, NotificationPreferences } from "../lib/notifications/notifications_prefs";
import type { PrivacyOverrideKey } from "../lib/settings/privacy";
import {
  APP_VERSION,
  active_alerts_text,
  green_slider,
  orange_slider_max,
  orange_slider_min,
  permission_text,
  privacy_switches,
  quiet_hours_text,
  refresh_slider,
  start_at_login_detail,
  type SettingsSectionId,
  type StoredSettings,
} from "../lib/settings/settings";
import { legal_links } from "./settings_links";
import { platform_words as words, sentence_start } from "../lib/shell/platform_words";

export interface SectionProps {
  settings: StoredSettings;
  onRefreshMinutes: (minutes: number) => void;
  onGreenSplit: (percent: number) => void;
  onOrangeSplit: (percent: number) => void;
  onPrivacyFlag: (key: PrivacyOverrideKey, on: boolean) => void;
  permission: NotificationPermissionText;
  onRequestPermission: () => void;
  prefs: NotificationPreferences;
  onPrefs: (prefs: NotificationPreferences) => void;
  startAtLogin: StartAtLogin;
  logDir: string;
  openingLogDir: boolean;
  diagnosticsMessage: string | null;
  onOpenLogDir: () => void;
  linkMessage: string | null;
  onOpenLink: (url: string) => void;
  onShowIntro: () => void;
  resetMessage: string | null;
  onResetDisclosures: () => void;
}

const as_int = (text: string) => Number.parseInt(text, 10);

function DataSection({ settings, onRefreshMinutes }: SectionProps) {
  const minutes = settings.refreshMinutes;
  return (
    <section className="settings-card" data-testid="settings-auto-refresh">
      <SectionTitle icon={Clock3} title="Auto-refresh" />
      <p className="muted">{`Currently every ${minutes} minutes on ${words.thisDesktop}.`}</p>
      <input
        type="range"
        aria-label="Auto-refresh minutes"
        {...refresh_slider}
        value={minutes}
        onChange={(event) => onRefreshMinutes(as_int(event.target.value))}
      />
      <p className="muted">{`Stored locally for ${words.thisDesktop} until the native settings store is wired.`}</p>
    </section>
  );
}

function DisplaySection({ settings, onGreenSplit, onOrangeSplit }: SectionProps) {
  const { greenSplit: green, orangeSplit: orange } = settings;
  return (
    <section className="settings-card" data-testid="settings-thresholds">
      <SectionTitle icon={Gauge} title="Budget thresholds" />
      <p className="muted">{`Green < ${green}% used, orange < ${orange}%, red ≥ ${orange}%.`}</p>
      <label className="slider-row">
        {`Green / Orange split: ${green}%`}
        <input
          type="range"
          {...green_slider}
          value={green}
          onChange={(event) => onGreenSplit(as_int(event.target.value))}
        />
      </label>
      <label className="slider-row">
        {`Orange / Red split: ${orange}%`}
        <input
          type="range"
          min={orange_slider_min(green)}
          max={orange_slider_max}
          step={1}
          value={orange}
          onChange={(event) => onOrangeSplit(as_int(event.target.value))}
        />
      </label>
    </section>
  );
}

const notification_toggles: readonly { title: string; detail: string; category: NotificationCategory }[] = [
  {
    title: "Budget alerts",
    detail: `Posts when ${words.thisDesktop} crosses a monthly budget threshold.`,
    category: "budgetThreshold",
  },
  {
    title: "Subscription limits",
    detail: "Posts when a subscription window nears its mirrored limit.",
    category: "windowThreshold",
  },
  {
    title: "Limit renewed",
    detail: "Posts when a provider resets an individual limit earlier than expected.",
    category: "limitRenewed",
  },
  {
    title: "Provider session expired",
    detail: `Posts when a provider needs reconnecting on ${words.thisDesktop}.`,
    category: "connectionExpired",
  },
  {
    title: "Pair with desktop sharing",
    detail: "Posts when local sharing is unavailable while pairing mobile devices.",
    category: "desktopSharing",
  },
];

function AlertsPrivacySection({ settings, onPrivacyFlag, permission, onRequestPermission, prefs, onPrefs }: SectionProps) {
  const change = (patch: Partial<NotificationPreferences>) => onPrefs({ ...prefs, ...patch });
  const granted = permission === "granted";
  return (
    <>
      <section className="settings-card" data-testid="settings-privacy">
        <SectionTitle icon={EyeOff} title="Privacy visibility" />
        <p className="muted">{`These Zemvari desktop settings are stored locally for ${words.thisDesktop}.`}</p>
        {privacy_switches.map(({ key, title, detail }) => (
          <SettingsToggle
            key={key}
            title={title}
            detail={detail}
            on={settings.privacy[key]}
            onChange={(on) => onPrivacyFlag(key, on)}
          />
        ))}
      </section>
      <section className="settings-card" data-testid="settings-notifications">
        <SectionTitle icon={Bell} title="Notifications" />
        <p className="muted">
          {`Local ${words.notifications} can alert for budget thresholds, subscription caps, early provider renewals, `}
          expired provider sessions, and whether Pair with desktop sharing is available.
        </p>
        <InfoRow label="Eligibility" value="Available" />
        <InfoRow label={words.permission} value={permission_text(permission)} />
        <InfoRow label="Active alerts" value={active_alerts_text(prefs)} />
        <InfoRow label="Quiet hours" value={quiet_hours_text(prefs)} />
        <p className="muted">{`Quiet hours and ${words.notificationPermission} are local to this desktop.`}</p>
        <button
          type="button"
          className="actions-btn inline-icon"
          disabled={granted || permission === "unsupported"}
          onClick={onRequestPermission}
        >
          <Bell size={15} aria-hidden="true" />
          {granted ? "Notifications enabled" : `Enable ${words.notifications}`}
        </button>
        {notification_toggles.map(({ title, detail, category }) => (
          <NotificationToggle
            key={category}
            title={title}
            detail={detail}
            on={Boolean(prefs.enabledCategories[category])}
            onChange={(on) => change({ enabledCategories: { ...prefs.enabledCategories, [category]: on } })}
          />
        ))}
        <NotificationToggle
          title="Quiet hours"
          detail="Silences non-critical notifications during the selected window."
          on={prefs.quietHoursEnabled}
          onChange={(on) => change({ quietHoursEnabled: on })}
        />
        {prefs.quietHoursEnabled && (
          <div className="hour-control-grid">
            <HourStepper
              label="Starts"
              hour={prefs.quietHoursStartHour}
              onChange={(hour) => change({ quietHoursStartHour: hour })}
            />
            <HourStepper
              label="Ends"
              hour={prefs.quietHoursEndHour}
              onChange={(hour) => change({ quietHoursEndHour: hour })}
            />
          </div>
        )}
      </section>
    </>
  );
}

function AppSection(props: SectionProps) {
  const { startAtLogin, logDir, openingLogDir } = props;
  return (
    <>
      <section className="settings-card" data-testid="settings-start-at-login">
        <SectionTitle icon={Monitor} title="Start at login" />
        <p className="muted">{`Start Zemvari automatically when you sign in to ${words.thisDesktop}.`}</p>
        <SettingsToggle
          title="Start at login"
          detail={start_at_login_detail(startAtLogin.state)}
          on={startAtLogin.on}
          disabled={startAtLogin.state !== "available" || startAtLogin.busy}
          onChange={startAtLogin.toggle_start_at_login}
        />
        <StatusMessage className="muted" message={startAtLogin.message} />
      </section>
      <section className="settings-card" data-testid="settings-diagnostics">
        <SectionTitle icon={FolderOpen} title="Diagnostics" />
        <p className="muted">
          {"Log folder: "}
          <span className="diagnostics-path">{logDir || "Unavailable"}</span>
        </p>
        <button type="button" className="actions-btn" disabled={openingLogDir} onClick={props.onOpenLogDir}>
          {openingLogDir ? "Opening..." : "Open log folder"}
        </button>
        <StatusMessage className="muted" message={props.diagnosticsMessage} />
      </section>
      <section className="settings-card" data-testid="settings-about">
        <SectionTitle icon={Info} title="About" />
        <p>{`Zemvari ${words.platformName} ${APP_VERSION}`}</p>
        <p className="muted">
          {`${sentence_start(words.thisDesktop)} is free, unlimited, and ad-free. `}
          It has no behavioral analytics. Crash diagnostics are sent to Sentry only when this build is configured
          with a Sentry DSN. Credentials and usage values are scrubbed and never attached.
        </p>
        <p className="muted">{`Secrets via ${words.secretStoreFull} (resource: dev.pellack.zemvari.windows).`}</p>
        <div className="legal-links" role="group" aria-label="Legal and support links">
          {legal_links.map(({ label, icon: Icon, url }) => (
            <button key={label} type="button" className="actions-btn inline-icon" onClick={() => props.onOpenLink(url)}>
              <Icon size={15} aria-hidden="true" />
              {label}
            </button>
          ))}
        </div>
        <StatusMessage className="muted" message={props.linkMessage} />
        <div>
          <button type="button" className="actions-btn" onClick={props.onShowIntro}>
            Show the intro
          </button>
        </div>
        <div>
          <button type="button" className="actions-btn" onClick={props.onResetDisclosures}>
            Reset unofficial connector disclosures
          </button>
        </div>
        <StatusMessage className="muted" message={props.resetMessage} />
      </section>
    </>
  );
}

// Section `connect` holds the pairing panel alone, mounted only while the section is selected.
function ConnectSection(): JSX.Element {
  return <PairingPanel />;
}

export const section_cards: Record<SettingsSectionId, (props: SectionProps) => JSX.Element | null> = {
  connect: ConnectSection,
  data: DataSection,
  display: DisplaySection,
  alertsPrivacy: AlertsPrivacySection,
  app: AppSection,
};
