// What the Providers screen derives from one provider: its state pill, the window its detail line
// shows and this month's spend figures.

import { api_key_slot } from "../connect/api_keys";
import { provider_connector_issue } from "./gauge";
import { format_money, is_api, is_subscription } from "./overview";
import type { Provider, ProviderStoreState, UsageState } from "./snapshot";
import { finite_number } from "./usage_fraction";
import { platform_words } from "../shell/platform_words";

export const providers_load_error_text =
  `Could not load provider settings. Open Zemvari as ${platform_words.desktopApp} and try Reload.`;
export const no_window_text = `No live usage window yet. Connect or refresh on ${platform_words.thisDesktop}.`;
export const api_spend_waiting_text = `Waiting for first API spend refresh on ${platform_words.thisDesktop}.`;
export const api_spend_hidden_text = `Spend hidden on ${platform_words.thisDesktop}.`;

export function costs_masked(snapshot: ProviderStoreState): boolean {
  return snapshot.privacy?.hideInOverview === true || snapshot.privacy?.hideCosts === true;
}

// A provider's key counts as stored when its slot's vault key is among the stored ones.
export function is_key_stored(provider: Provider, vaultKeys: readonly string[]): boolean {
  const slot = api_key_slot(provider.slug);
  return slot !== null && vaultKeys.includes(slot.vaultKey);
}

export function provider_status_label(provider: Provider, keyStored: boolean): string {
  if (provider.enabled !== true) return "Disabled";
  const issue = provider_connector_issue(provider);
  if (issue) return issue.badge;
  const has_window = Object.keys(provider.windowStates ?? {}).length > 0;
  const connected =
    keyStored ||
    (is_subscription(provider) && has_window) ||
    (is_api(provider) && typeof provider.apiSpendMtd === "number");
  return connected ? "Connected" : "Waiting";
}

// The most used window, an absent percent counting as -1; the first of equals wins.
export function most_used_window(provider: Provider): [string, UsageState] | null {
  let top: [string, UsageState] | null = null;
  let top_percent = -Infinity;
  for (const entry of Object.entries(provider.windowStates ?? {})) {
    const percent = finite_number(entry[1]?.directPercent) ?? -1;
    if (percent > top_percent) {
      top = entry;
      top_percent = percent;
    }
  }
  return top;
}

export function api_spend_text(provider: Provider, masked: boolean): string {
  if (typeof provider.apiSpendMtd !== "number") return api_spend_waiting_text;
  if (masked) return api_spend_hidden_text;
  return `${format_money(provider.apiSpendMtd)} this month.`;
}

function positive(value: number | null | undefined): number {
  const number = finite_number(value);
  return number !== null && number > 0 ? number : 0;
}

function local_day_of_month(): number {
  return new Date().getDate();
}

function local_days_in_month(): number {
  const today = new Date();
  return new Date(today.getFullYear(), today.getMonth() + 1, 0).getDate();
}

export function provider_month_stats(
  provider: Provider,
  dayOfMonth: number = local_day_of_month(),
  daysInMonth: number = local_days_in_month(),
): string[] {
  const plan = positive(provider.monthlyPriceUsd);
  const api = positive(provider.apiSpendMtd);
  const extra = positive(provider.extraUsage?.spentMonthToDateUsd);
  const cap = positive(provider.extraUsage?.monthCapUsd);
  const spend = api + extra;
  const average = spend / Math.max(1, dayOfMonth);
  const lines: string[] = [];
  if (plan > 0) lines.push(`Plan cost ${format_money(plan)} / mo`);
  if (spend > 0) {
    lines.push(`Spend so far ${format_money(spend)} MTD`);
    lines.push(`Daily average ${format_money(average)} / day`);
    lines.push(`Projected month ${format_money(average * daysInMonth)}`);
  }
  if (extra > 0) lines.push(`Extra usage ${format_money(extra)}${cap > 0 ? ` / ${format_money(cap)} cap` : ""}`);
  return lines;
}
