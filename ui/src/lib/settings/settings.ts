// The Settings screen's sections, stored values and the texts derived from them.

import { category_enabled, type NotificationCategory, type NotificationPreferences } from "../notifications/notifications_prefs";
import type { NotificationPermissionText } from "../notifications/notifications";
import type { SharingView } from "../connect/pairing_session";
import { privacy_override_keys, type PrivacyFlag, type PrivacyOverrideKey } from "./privacy";
import type { ProviderStoreState } from "../usage/snapshot";
import { parse_flag, read_int_setting, read_text } from "./storage";
import { finite_number } from "../usage/usage_fraction";
import { platform_words } from "../shell/platform_words";

export const APP_VERSION = "0.7.2";

export type SettingsSectionId = "connect" | "data" | "display" | "alertsPrivacy" | "app";

export interface SettingsSection {
  id: SettingsSectionId;
  title: string;
  subtitle: string;
}

// In rail order.
export const settings_sections: readonly SettingsSection[] = [
  { id: "connect", title: "Connect", subtitle: "Pairing and desktop sharing" },
  { id: "data", title: "Data", subtitle: "Refresh cadence and budgets" },
  { id: "display", title: "Display", subtitle: "Gauge thresholds and status colors" },
  { id: "alertsPrivacy", title: "Alerts & privacy", subtitle: "Notifications and privacy visibility" },
  { id: "app", title: "App", subtitle: "Diagnostics, version, support" },
];

// The selected section; one that matches none shows the first.
export function settings_section(id: string): SettingsSection {
  return settings_sections.find((section) => section.id === id) ?? settings_sections[0]!;
}

export const REFRESH_MINUTES_KEY = "zemvari.windows.refreshIntervalMin";
export const GREEN_SPLIT_KEY = "th_green";
export const ORANGE_SPLIT_KEY = "th_orange";
export const DEFAULT_REFRESH_MINUTES = 30;
export const DEFAULT_GREEN_SPLIT = 50;
export const DEFAULT_ORANGE_SPLIT = 80;

export const refresh_slider = { min: 5, max: 120, step: 5 } as const;
export const green_slider = { min: 10, max: 70, step: 1 } as const;
export const orange_slider_max = 95;

// The orange split's slider starts 5 above the green split, never below 30.
export function orange_slider_min(green: number): number {
  return Math.max(30, green + 5);
}

export type PrivacySwitches = Record<PrivacyOverrideKey, boolean>;

// The five switches in the order of the privacy card, each with its snapshot flag.
export const privacy_switches: readonly { key: PrivacyOverrideKey; flag: PrivacyFlag; title: string; detail: string }[] =
  [
    {
      key: privacy_override_keys.hideOverview,
      flag: "hideInOverview",
      title: "Hide in Overview",
      detail: `Masks exact costs in Overview on ${platform_words.thisDesktop}.`,
    },
    {
      key: privacy_override_keys.hideMenuBar,
      flag: "hideOnMenuBar",
      title: "Hide on menu bar",
      detail: `Masks exact costs in desktop chrome when ${platform_words.traySurface} is active.`,
    },
    {
      key: privacy_override_keys.hideWidget,
      flag: "hideOnWidget",
      title: "Hide on widget",
      detail: "Masks money and budget values before widget snapshots are shown or mirrored.",
    },
    {
      key: privacy_override_keys.hideCosts,
      flag: "hideCosts",
      title: "Hide costs",
      detail: `Hides all dollar/PLN amounts before data is shown on ${platform_words.thisDesktop}. Usage percentages stay visible.`,
    },
    {
      key: privacy_override_keys.hideBudget,
      flag: "hideBudget",
      title: "Hide budget",
      detail: `Hides budget bars and budget-limit values before data is shown on ${platform_words.thisDesktop}.`,
    },
  ];

export interface StoredSettings {
  refreshMinutes: number;
  greenSplit: number;
  orangeSplit: number;
  privacy: PrivacySwitches;
}

export function read_stored_settings(): StoredSettings {
  const privacy = {} as PrivacySwitches;
  for (const { key } of privacy_switches) privacy[key] = parse_flag(read_text(key)) ?? false;
  return {
    refreshMinutes: read_int_setting(REFRESH_MINUTES_KEY, DEFAULT_REFRESH_MINUTES),
    greenSplit: read_int_setting(GREEN_SPLIT_KEY, DEFAULT_GREEN_SPLIT),
    orangeSplit: read_int_setting(ORANGE_SPLIT_KEY, DEFAULT_ORANGE_SPLIT),
    privacy,
  };
}

// The stored settings after the first snapshot: values whose key is not stored at all take the
// snapshot's. A stored value that does not read (a flag of "yes") still keeps the snapshot out.
export function settings_with_snapshot(settings: StoredSettings, snapshot: ProviderStoreState): StoredSettings {
  const minutes = finite_number(snapshot.refreshIntervalMin);
  const refreshMinutes =
    minutes !== null && read_text(REFRESH_MINUTES_KEY) === null ? minutes : settings.refreshMinutes;
  const privacy = { ...settings.privacy };
  const received = snapshot.privacy;
  if (received) {
    for (const { key, flag } of privacy_switches) {
      if (read_text(key) !== null) continue;
      const exact = flag === "hideCosts" || flag === "hideBudget";
      privacy[key] = exact ? received[flag] === true : Boolean(received[flag]);
    }
  }
  return { ...settings, refreshMinutes, privacy };
}

export function hour_step(hour: number, step: number): number {
  return (((Math.trunc(hour) + step) % 24) + 24) % 24;
}

export function hour_label(hour: number): string {
  const held = Math.min(Math.max(Math.trunc(finite_number(hour) ?? 0), 0), 23);
  return `${String(held).padStart(2, "0")}:00`;
}

export function permission_text(permission: NotificationPermissionText | string): string {
  if (permission === "granted") return "Enabled";
  if (permission === "denied") return platform_words.permissionBlocked;
  if (permission === "unsupported") return "Not supported";
  return "Not enabled";
}

// The active categories are named in this order.
const category_names: readonly [NotificationCategory, string][] = [
  ["budgetThreshold", "budget"],
  ["windowThreshold", "limits"],
  ["limitRenewed", "renewals"],
  ["connectionExpired", "sessions"],
  ["desktopSharing", "sharing"],
];

export function active_alerts_text(prefs: NotificationPreferences): string {
  const names = category_names.filter(([category]) => category_enabled(prefs, category)).map(([, name]) => name);
  return names.length === 0 ? "none" : names.join(", ");
}

export function quiet_hours_text(prefs: NotificationPreferences): string {
  if (!prefs.quietHoursEnabled) return "Off";
  return `${hour_label(prefs.quietHoursStartHour)}-${hour_label(prefs.quietHoursEndHour)}`;
}

export function provider_count(snapshot: ProviderStoreState | null): number {
  return snapshot?.providers?.length ?? 0;
}

export function is_privacy_masked(snapshot: ProviderStoreState | null): boolean {
  const privacy = snapshot?.privacy;
  return privacy !== undefined && privacy_switches.some(({ flag }) => privacy[flag] === true);
}

export interface RailContext {
  // what the pairing panel last learnt of sharing; null before it knows
  sharing: SharingView | null;
  refreshMinutes: number;
  snapshot: ProviderStoreState | null;
  permission: NotificationPermissionText;
  prefs: NotificationPreferences;
}

export function rail_status(id: SettingsSectionId, context: RailContext): string {
  switch (id) {
    case "connect":
      return connect_rail_status(context.sharing);
    case "data":
      return `${context.refreshMinutes}m`;
    case "display":
      return "Gauges";
    case "alertsPrivacy":
      if (is_privacy_masked(context.snapshot)) return "Masked";
      return context.permission === "granted" ? active_alerts_text(context.prefs) : permission_text(context.permission);
    case "app":
      return APP_VERSION;
  }
}

function connect_rail_status(sharing: SharingView | null): string {
  if (sharing === "starting") return "Starting";
  if (sharing === "stopped") return "Not running";
  return "Ready";
}

// The status strip's budget value, from the snapshot and the screen's two budget switches.
export function budget_text(snapshot: ProviderStoreState | null, hideBudget: boolean, hideCosts: boolean): string {
  const budget = finite_number(snapshot?.monthlyBudgetUsd) ?? 0;
  const active = snapshot?.budgetMonitoringEnabled === true && budget > 0;
  if (!active) return "Cost mode";
  if (hideBudget) return "Hidden";
  if (hideCosts) return "Budget mode";
  return `$${Math.round(budget)} / month`;
}

export type StartAtLoginState = "loading" | "available" | "unavailable";

export function start_at_login_detail(state: StartAtLoginState): string {
  if (state === "loading") return "Checking local startup state...";
  if (state === "available") return `Applies only to ${platform_words.thisDesktop}.`;
  return `Open the installed Zemvari ${platform_words.platformName} app to manage this setting.`;
}

export const start_at_login_unavailable_text =
  `Start at login is unavailable in this preview. Open the installed Zemvari ${platform_words.platformName} app to change it.`;
export const start_at_login_failed_text =
  `Could not update start at login. Check ${platform_words.startupPermissions} and try again.`;
export const diagnostics_failed_text =
  "Could not open the diagnostics log folder. Check local app permissions and try again.";
export const link_failed_text = "Could not open the link. Check local app permissions and try again.";
export const disclosures_reset_text = "Unofficial connector acknowledgements reset.";
