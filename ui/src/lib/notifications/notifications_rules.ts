// Pure evaluation of the notification rules: snapshot, stored maps, clock and preferences in,
// new maps and the events to post out. Nothing here touches storage or the Notification API.

import { format_money, total_month_spend } from "../usage/overview";
import { parse_date_time } from "../time/time_format";
import { clamp_fraction, finite_number, reaches, whole_percent } from "../usage/usage_fraction";
import type { ProviderStoreState, UsageState } from "../usage/snapshot";
import {
  category_enabled,
  may_post,
  type NotificationCategory,
  type NotificationPreferences,
} from "./notifications_prefs";
import { platform_words } from "../shell/platform_words";

export type NumberMap = Record<string, number>;

export interface NotificationEvent {
  category: NotificationCategory;
  title: string;
  body: string;
  tag: string;
}

export interface NotificationPostMaps {
  budgetPosts: NumberMap;
  windowPosts: NumberMap;
  renewalPosts: NumberMap;
}

export interface NotificationEvaluation {
  currentPercents: NumberMap;
  history: NotificationPostMaps;
  events: NotificationEvent[];
}

export const repost_interval_ms = 3_600_000;
export const budget_thresholds = [0.5, 0.8, 0.95, 1];
export const window_thresholds = [0.8, 0.95, 1];
export const renewal_max_age_ms = 86_400_000;
const day_ms = 86_400_000;
const minute_ms = 60_000;
export const desktop_sharing_marker = "desktop_sharing_unavailable_episode";

function has_percent(state: UsageState): state is UsageState & { directPercent: number } {
  return typeof state.directPercent === "number";
}

// The enabled subscriptions' windows that carry a percent, in snapshot order.
function subscription_windows(overview: ProviderStoreState) {
  const windows: { slug: string; displayName: string; label: string; percent: number; resetAt?: string | null }[] = [];
  for (const provider of overview.providers ?? []) {
    if (provider.enabled !== true || provider.kind !== "subscription") continue;
    for (const [label, state] of Object.entries(provider.windowStates ?? {})) {
      if (!has_percent(state)) continue;
      windows.push({
        slug: provider.slug,
        displayName: provider.displayName,
        label,
        percent: state.directPercent,
        resetAt: state.resetAt,
      });
    }
  }
  return windows;
}

export function truncate_title(text: string, limit = 48): string {
  if (limit <= 0) return "…";
  const points = Array.from(text);
  return points.length <= limit ? text : `${points.slice(0, limit).join("")}…`;
}

export function reset_phrase(resetAt: string | null | undefined, now: number): string {
  const reset = parse_date_time(resetAt);
  if (!Number.isFinite(reset)) return "soon";
  const d = reset - now;
  if (d < 0) return "now";
  if (d < 3_600_000) return `in ${Math.max(Math.floor(d / minute_ms), 1)}min`;
  if (d < day_ms) return `in ${Math.floor(d / 3_600_000)}h`;
  return `in ${Math.floor(d / day_ms)}d`;
}

export function window_threshold_key(resetAt: string | null | undefined, now: number): string {
  const reset = parse_date_time(resetAt);
  if (!Number.isFinite(reset)) return `d${Math.floor(now / day_ms)}`;
  return String(Math.floor(reset / minute_ms));
}

export function is_limit_renewed(previous: unknown, current: unknown): boolean {
  const p = finite_number(previous);
  const c = finite_number(current);
  if (p === null || c === null) return false;
  const before = clamp_fraction(p);
  const after = clamp_fraction(c);
  return (before >= 0.5 && after <= 0.15) || (reaches(before - after, 0.5) && after <= 0.35);
}

export function current_percents(overview: ProviderStoreState): NumberMap {
  const percents: NumberMap = {};
  for (const w of subscription_windows(overview)) percents[`${w.slug}|${w.label}`] = clamp_fraction(w.percent);
  return percents;
}

function last_post(map: NumberMap, key: string): number {
  return Object.hasOwn(map, key) ? map[key] : 0;
}

export function budget_threshold_events(
  overview: ProviderStoreState,
  budgetPosts: NumberMap,
  now: number,
  prefs: NotificationPreferences,
  hour: number,
): NotificationEvent[] {
  const budget = overview.monthlyBudgetUsd ?? 0;
  if (overview.budgetMonitoringEnabled !== true || !(budget > 0)) return [];
  const spent = total_month_spend(overview);
  const ratio = Math.min(spent / budget, 1);
  const reached = budget_thresholds.filter((t) => ratio >= t);
  const key = (t: number) => `budget_threshold|${t}`;
  const due = [...reached].reverse().find((t) => now - last_post(budgetPosts, key(t)) >= repost_interval_ms);
  if (due === undefined) return [];
  if (!may_post(prefs, hour, due >= 1)) return [];
  for (const t of reached) budgetPosts[key(t)] = now;
  const percent = whole_percent(due);
  const body =
    overview.privacy?.hideCosts === true
      ? `Monthly budget crossed ${percent}%. Amounts are hidden on ${platform_words.thisDesktop}.`
      : `Monthly spend ${format_money(spent)} of ${format_money(budget, 0)}.`;
  return [{ category: "budgetThreshold", title: `Budget at ${percent}%`, body, tag: key(due) }];
}

export function window_threshold_events(
  overview: ProviderStoreState,
  windowPosts: NumberMap,
  now: number,
): NotificationEvent[] {
  const events: NotificationEvent[] = [];
  for (const w of subscription_windows(overview)) {
    const reached = window_thresholds.filter((t) => w.percent >= t);
    if (reached.length === 0) continue;
    const epoch = window_threshold_key(w.resetAt, now);
    const key = (t: number) => ["window_threshold", w.slug, w.label, epoch, String(whole_percent(t))].join("|");
    if (Object.hasOwn(windowPosts, key(reached[reached.length - 1]))) continue;
    for (const t of reached) windowPosts[key(t)] = now;
    events.push({
      category: "windowThreshold",
      title: `${w.displayName} - ${w.label} at ${whole_percent(w.percent)}%`,
      body: `Approaching plan cap. Reset ${reset_phrase(w.resetAt, now)}.`,
      tag: ["window_threshold", w.slug, w.label, w.resetAt ?? "rolling"].join("|"),
    });
  }
  return events;
}

export function connection_expired_events(
  overview: ProviderStoreState,
  windowPosts: NumberMap,
  now: number,
): NotificationEvent[] {
  const events: NotificationEvent[] = [];
  for (const provider of overview.providers ?? []) {
    const error = provider.claudeAiUsageError ?? provider.chatgptUsageError;
    if (provider.enabled !== true || !error) continue;
    const lower = error.toLowerCase();
    if (!lower.includes("expired") && !lower.includes("unauthorized")) continue;
    const key = `connection_expired|${provider.slug}`;
    if (now - last_post(windowPosts, key) < repost_interval_ms) continue;
    windowPosts[key] = now;
    events.push({
      category: "connectionExpired",
      title: `${provider.displayName} session expired`,
      body: `Sign in again on ${platform_words.thisDesktop} to keep mirrored usage fresh.`,
      tag: key,
    });
  }
  return events;
}

interface RenewalCandidate {
  name: string;
  slug: string;
  window: string;
  previous: unknown;
  current: unknown;
  epoch: string;
  reported: boolean;
}

function renewal_candidates(overview: ProviderStoreState, previousPercents: NumberMap, now: number): RenewalCandidate[] {
  const candidates: RenewalCandidate[] = [];
  for (const event of overview.recentLimitRenewals ?? []) {
    const observed = parse_date_time(event.observedAt);
    if (!Number.isFinite(observed)) continue;
    const age = now - observed;
    if (age < 0 || age > renewal_max_age_ms) continue;
    candidates.push({
      name: event.providerName,
      slug: event.slug,
      window: event.window,
      previous: event.previousPercent,
      current: event.currentPercent,
      epoch: event.resetAt ?? event.observedAt,
      reported: true,
    });
  }
  for (const w of subscription_windows(overview)) {
    const key = `${w.slug}|${w.label}`;
    if (!Object.hasOwn(previousPercents, key)) continue;
    candidates.push({
      name: w.displayName,
      slug: w.slug,
      window: w.label,
      previous: previousPercents[key],
      current: w.percent,
      epoch: w.resetAt ?? "rolling",
      reported: false,
    });
  }
  return candidates;
}

export function limit_renewed_events(
  overview: ProviderStoreState,
  previousPercents: NumberMap,
  renewalPosts: NumberMap,
  now: number,
): NotificationEvent[] {
  const events: NotificationEvent[] = [];
  for (const c of renewal_candidates(overview, previousPercents, now)) {
    if (!is_limit_renewed(c.previous, c.current)) continue;
    const key = ["limit_renewed", c.slug, c.window, c.epoch].join("|");
    const posted = Object.hasOwn(renewalPosts, key);
    if (posted && (c.reported || now - renewalPosts[key] < repost_interval_ms)) continue;
    renewalPosts[key] = now;
    events.push({
      category: "limitRenewed",
      title: `${c.name} · ${c.window} renewed`,
      body: `The ${c.window} limit is available again. Zemvari detected a provider reset earlier than expected.`,
      tag: key,
    });
  }
  return events;
}

export function evaluate_notifications(
  overview: ProviderStoreState,
  previousPercents: NumberMap,
  postMaps: NotificationPostMaps,
  now: number,
  prefs: NotificationPreferences,
): NotificationEvaluation {
  const history: NotificationPostMaps = {
    budgetPosts: { ...postMaps.budgetPosts },
    windowPosts: { ...postMaps.windowPosts },
    renewalPosts: { ...postMaps.renewalPosts },
  };
  const events: NotificationEvent[] = [];
  const hour = new Date(now).getHours();
  if (category_enabled(prefs, "budgetThreshold")) {
    events.push(...budget_threshold_events(overview, history.budgetPosts, now, prefs, hour));
  }
  if (may_post(prefs, hour, false)) {
    if (category_enabled(prefs, "windowThreshold")) {
      events.push(...window_threshold_events(overview, history.windowPosts, now));
    }
    if (category_enabled(prefs, "connectionExpired")) {
      events.push(...connection_expired_events(overview, history.windowPosts, now));
    }
    if (category_enabled(prefs, "limitRenewed")) {
      events.push(...limit_renewed_events(overview, previousPercents, history.renewalPosts, now));
    }
  }
  return { currentPercents: current_percents(overview), history, events };
}

export function evaluate_desktop_sharing(
  running: boolean,
  windowPosts: NumberMap,
  now: number,
  prefs: NotificationPreferences,
): { windowPosts: NumberMap; events: NotificationEvent[] } {
  const posts = { ...windowPosts };
  if (running) {
    delete posts[desktop_sharing_marker];
    return { windowPosts: posts, events: [] };
  }
  const hour = new Date(now).getHours();
  if (!category_enabled(prefs, "desktopSharing") || !may_post(prefs, hour, false) || Object.hasOwn(posts, desktop_sharing_marker)) {
    return { windowPosts: posts, events: [] };
  }
  posts[desktop_sharing_marker] = now;
  return {
    windowPosts: posts,
    events: [
      {
        category: "desktopSharing",
        title: "Zemvari desktop sharing is unavailable",
        body: "Open Settings and retry Pair with desktop before pairing mobile devices.",
        tag: desktop_sharing_marker,
      },
    ],
  };
}
