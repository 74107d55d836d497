// The usage snapshot as `zemvari_overview` hands it to the page (the JSON of state.json).
// The native side writes every member, optional ones as null; the page still reads every member
// defensively, so members that the producer may leave out are optional here too.

export type Confidence = "official" | "estimated" | "stale" | "imported";

export interface UsageState {
  current?: number;
  // used share of the window as a fraction, 1 meaning 100 %
  directPercent?: number | null;
  // one of `Confidence` when the page knows it, any text otherwise
  confidence?: string | null;
  lastReadAt?: string | null;
  resetAt?: string | null;
  sourceNote?: string | null;
}

export interface ExtraUsage {
  enabled?: boolean;
  spentMonthToDateUsd?: number;
  monthCapUsd?: number | null;
  currency?: string;
  sourceNote?: string | null;
}

export interface PrivacyState {
  hideOnMenuBar?: boolean;
  hideOnWidget?: boolean;
  hideInOverview?: boolean;
  hideCosts?: boolean;
  hideBudget?: boolean;
}

export interface Provider {
  id: string;
  slug: string;
  displayName: string;
  // "subscription" or "api" for the providers the page knows
  kind: string;
  monthlyPriceUsd?: number | null;
  enabled?: boolean;
  brandHex?: string | null;
  note?: string | null;
  claudeAiUsageError?: string | null;
  chatgptUsageError?: string | null;
  // one usage window per label, in the order received
  windowStates?: Record<string, UsageState>;
  apiSpendMtd?: number | null;
  extraUsage?: ExtraUsage | null;
}

export interface LimitRenewalEvent {
  slug: string;
  providerName: string;
  window: string;
  previousPercent: number;
  currentPercent: number;
  observedAt: string;
  resetAt?: string | null;
}

export interface ProviderStoreState {
  providers?: Provider[];
  recentLimitRenewals?: LimitRenewalEvent[];
  privacy?: PrivacyState;
  refreshIntervalMin?: number | null;
  monthlyBudgetUsd?: number | null;
  budgetMonitoringEnabled?: boolean;
}

// The snapshot with every member absent, as the native side sends it when no state.json exists.
export function default_provider_store_state(): ProviderStoreState {
  return {
    providers: [],
    recentLimitRenewals: [],
    privacy: {
      hideOnMenuBar: false,
      hideOnWidget: false,
      hideInOverview: false,
      hideCosts: false,
      hideBudget: false,
    },
    refreshIntervalMin: null,
    monthlyBudgetUsd: null,
    budgetMonitoringEnabled: false,
  };
}
