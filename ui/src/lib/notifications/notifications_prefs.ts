// Notification preferences, their storage and the quiet-hours rule.

import { read_json_setting, write_json_setting } from "../settings/storage";

export const notification_categories = [
  "budgetThreshold",
  "windowThreshold",
  "connectionExpired",
  "limitRenewed",
  "desktopSharing",
] as const;

export type NotificationCategory = (typeof notification_categories)[number];

export interface NotificationPreferences {
  enabledCategories: Record<NotificationCategory, boolean>;
  quietHoursEnabled: boolean;
  quietHoursStartHour: number;
  quietHoursEndHour: number;
}

export const notification_prefs_key = "zemvari.notifications.preferences";

export function default_notification_prefs(): NotificationPreferences {
  return {
    enabledCategories: {
      budgetThreshold: true,
      windowThreshold: true,
      connectionExpired: true,
      limitRenewed: true,
      desktopSharing: true,
    },
    quietHoursEnabled: true,
    quietHoursStartHour: 22,
    quietHoursEndHour: 7,
  };
}

export function clamp_hour(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 0;
  return Math.min(Math.max(Math.trunc(value), 0), 23);
}

function is_plain_object(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function normalize_notification_prefs(value: unknown): NotificationPreferences {
  const defaults = default_notification_prefs();
  const stored = is_plain_object(value) ? value : {};
  const categories = is_plain_object(stored.enabledCategories) ? stored.enabledCategories : {};
  const hour = (member: unknown, fallback: number) => clamp_hour(member ?? fallback);
  return {
    enabledCategories: { ...defaults.enabledCategories, ...categories } as NotificationPreferences["enabledCategories"],
    quietHoursEnabled: stored.quietHoursEnabled == null ? true : Boolean(stored.quietHoursEnabled),
    quietHoursStartHour: hour(stored.quietHoursStartHour, defaults.quietHoursStartHour),
    quietHoursEndHour: hour(stored.quietHoursEndHour, defaults.quietHoursEndHour),
  };
}

export function load_notification_prefs(): NotificationPreferences {
  return normalize_notification_prefs(read_json_setting(notification_prefs_key));
}

export function save_notification_prefs(prefs: NotificationPreferences): void {
  write_json_setting(notification_prefs_key, normalize_notification_prefs(prefs));
}

export function category_enabled(prefs: NotificationPreferences, category: NotificationCategory): boolean {
  return Boolean(prefs.enabledCategories[category]);
}

export function in_quiet_hours(prefs: NotificationPreferences, hour: number): boolean {
  if (!prefs.quietHoursEnabled) return false;
  const start = clamp_hour(prefs.quietHoursStartHour);
  const end = clamp_hour(prefs.quietHoursEndHour);
  const h = clamp_hour(hour);
  if (start <= end) return start <= h && h < end;
  return h >= start || h < end;
}

export function may_post(prefs: NotificationPreferences, hour: number, critical: boolean): boolean {
  return critical || !in_quiet_hours(prefs, hour);
}
