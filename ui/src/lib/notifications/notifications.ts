// The notification engine's entry points: read storage, evaluate, post through the Web
// Notification API and store the maps back.

import { load_notification_prefs } from "./notifications_prefs";
import {
  evaluate_desktop_sharing,
  evaluate_notifications,
  truncate_title,
  type NotificationEvent,
  type NumberMap,
} from "./notifications_rules";
import type { ProviderStoreState } from "../usage/snapshot";
import { read_json_setting, write_json_setting } from "../settings/storage";

export const notification_storage_keys = {
  previousPercents: "zemvari.notifications.previousPercents",
  budgetPosts: "zemvari.notifications.lastBudgetPost",
  windowPosts: "zemvari.notifications.lastWindowPost",
  renewalPosts: "zemvari.notifications.lastRenewalPost",
} as const;

export type NotificationPermissionText = NotificationPermission | "unsupported";

// A stored object's finite-number members; anything else reads as an empty map.
export function read_number_map(key: string): NumberMap {
  const value = read_json_setting(key) ?? {};
  const map: NumberMap = {};
  if (typeof value !== "object" || value === null || Array.isArray(value)) return map;
  for (const [member, number] of Object.entries(value)) {
    if (typeof number === "number" && Number.isFinite(number)) map[member] = number;
  }
  return map;
}

export function write_json_value(key: string, value: unknown): void {
  write_json_setting(key, value);
}

function notification_api(): typeof Notification | null {
  return typeof globalThis.Notification === "function" ? globalThis.Notification : null;
}

export function notification_permission(): NotificationPermissionText {
  return notification_api()?.permission ?? "unsupported";
}

export async function request_notification_permission(): Promise<NotificationPermissionText> {
  const api = notification_api();
  if (!api) return "unsupported";
  if (api.permission === "granted") return "granted";
  return api.requestPermission();
}

export function post_notifications(events: readonly NotificationEvent[]): void {
  const api = notification_api();
  if (!api) return;
  for (const event of events) new api(truncate_title(event.title), { body: event.body, tag: event.tag });
}

export function run_notifications(overview: ProviderStoreState, now: number = Date.now()): void {
  const previousPercents = read_number_map(notification_storage_keys.previousPercents);
  const postMaps = {
    budgetPosts: read_number_map(notification_storage_keys.budgetPosts),
    windowPosts: read_number_map(notification_storage_keys.windowPosts),
    renewalPosts: read_number_map(notification_storage_keys.renewalPosts),
  };
  const result = evaluate_notifications(overview, previousPercents, postMaps, now, load_notification_prefs());
  write_json_value(notification_storage_keys.previousPercents, result.currentPercents);
  if (notification_permission() !== "granted") return;
  post_notifications(result.events);
  write_json_value(notification_storage_keys.budgetPosts, result.history.budgetPosts);
  write_json_value(notification_storage_keys.windowPosts, result.history.windowPosts);
  write_json_value(notification_storage_keys.renewalPosts, result.history.renewalPosts);
}

export function notify_desktop_sharing(running: boolean, now: number = Date.now()): void {
  if (!running && notification_permission() !== "granted") return;
  const windowPosts = read_number_map(notification_storage_keys.windowPosts);
  const result = evaluate_desktop_sharing(running, windowPosts, now, load_notification_prefs());
  post_notifications(result.events);
  write_json_value(notification_storage_keys.windowPosts, result.windowPosts);
}
