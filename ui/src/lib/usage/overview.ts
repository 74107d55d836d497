// Sums, splits and texts that the Overview derives from one snapshot.

import { whole_percent } from "./usage_fraction";
import { BRIDGE_MISSING_TEXT } from "../bridge/invoke";
import type { Provider, ProviderStoreState } from "./snapshot";
import { clamp_fraction, finite_number } from "./usage_fraction";
import { platform_words } from "../shell/platform_words";

export const load_error_hint =
  `Open Zemvari as ${platform_words.desktopApp}, connect or refresh a provider, then reload this view.`;

// Texts by which a failure shows that the page runs outside the desktop application.
const outside_app_markers = ["invoke", "__ZEMVARI_IPC__", BRIDGE_MISSING_TEXT];

function amount(value: number | null | undefined): number {
  return finite_number(value) ?? 0;
}

// The auto-refresh period of a snapshot's refreshIntervalMin; null for no timer.
const min_refresh_ms = 30_000;

export function refresh_interval_ms(minutes: number | null | undefined): number | null {
  if (typeof minutes !== "number" || !(minutes > 0)) return null;
  return Math.max(minutes * 60_000, min_refresh_ms);
}

export function format_money(value: number, decimals = 2): string {
  return `$${value.toFixed(decimals)}`;
}

export function is_subscription(provider: Provider): boolean {
  return provider.kind === "subscription";
}

export function is_api(provider: Provider): boolean {
  return provider.kind === "api";
}

export function has_extra_usage(provider: Provider): boolean {
  return provider.extraUsage?.enabled === true;
}

export function total_month_spend(snapshot: ProviderStoreState): number {
  let total = 0;
  for (const provider of snapshot.providers ?? []) {
    if (provider.enabled !== true) continue;
    if (is_subscription(provider)) total += amount(provider.monthlyPriceUsd);
    if (is_api(provider)) total += amount(provider.apiSpendMtd);
    if (has_extra_usage(provider)) total += amount(provider.extraUsage?.spentMonthToDateUsd);
  }
  return total;
}

export interface TopUsageWindow {
  providerId: string;
  providerName: string;
  windowLabel: string;
  percent: number;
  resetAt: string | null | undefined;
}

export function top_usage_window(snapshot: ProviderStoreState): TopUsageWindow | null {
  let top: TopUsageWindow | null = null;
  for (const provider of snapshot.providers ?? []) {
    if (provider.enabled !== true) continue;
    for (const [label, state] of Object.entries(provider.windowStates ?? {})) {
      const percent = finite_number(state.directPercent);
      if (percent === null) continue;
      const candidate: TopUsageWindow = {
        providerId: provider.id,
        providerName: provider.displayName,
        windowLabel: label,
        percent: clamp_fraction(percent),
        resetAt: state.resetAt,
      };
      // strictly greater keeps the earliest of equal candidates
      if (top === null || candidate.percent > top.percent) top = candidate;
    }
  }
  return top;
}

export function partition_by_enabled<T extends { enabled?: boolean | null }>(
  providers: readonly T[],
): { enabled: T[]; disabled: T[] } {
  const enabled: T[] = [];
  const disabled: T[] = [];
  for (const provider of providers) (provider.enabled === true ? enabled : disabled).push(provider);
  return { enabled, disabled };
}

function shows_outside_app(text: string): string {
  return outside_app_markers.some((marker) => text.includes(marker)) ? load_error_hint : text;
}

export function friendly_load_error(error: unknown): string {
  if (typeof error === "string" && error.trim() !== "") return shows_outside_app(error);
  if (error instanceof Error && error.message.trim() !== "") return shows_outside_app(error.message);
  return load_error_hint;
}

export interface OverviewFigures {
  subscriptions: Provider[];
  extras: Provider[];
  apis: Provider[];
  subscriptionTotal: number;
  extraTotal: number;
  apiTotal: number;
  monthTotal: number;
  budget: number;
  budgetActive: boolean;
  budgetRatio: number;
  budgetPercent: number;
  masked: boolean;
  budgetHidden: boolean;
}

export function overview_figures(snapshot: ProviderStoreState, hideCostsToggle: boolean): OverviewFigures {
  const providers = snapshot.providers ?? [];
  const subscriptions = providers.filter((p) => is_subscription(p) && p.enabled === true);
  const extras = providers.filter(has_extra_usage);
  const apis = providers.filter((p) => is_api(p) && p.enabled === true);
  const sum = (list: Provider[], pick: (p: Provider) => number | null | undefined) =>
    list.reduce((total, p) => total + amount(pick(p)), 0);
  const monthTotal = total_month_spend(snapshot);
  const budget = amount(snapshot.monthlyBudgetUsd);
  const budgetActive = snapshot.budgetMonitoringEnabled === true && budget > 0;
  const budgetRatio = budgetActive ? Math.min(monthTotal / budget, 1) : 0;
  return {
    subscriptions,
    extras,
    apis,
    subscriptionTotal: sum(subscriptions, (p) => p.monthlyPriceUsd),
    extraTotal: sum(extras, (p) => p.extraUsage?.spentMonthToDateUsd),
    apiTotal: sum(apis, (p) => p.apiSpendMtd),
    monthTotal,
    budget,
    budgetActive,
    budgetRatio,
    budgetPercent: whole_percent(budgetRatio),
    masked: snapshot.privacy?.hideInOverview === true || hideCostsToggle,
    budgetHidden: snapshot.privacy?.hideBudget === true,
  };
}
