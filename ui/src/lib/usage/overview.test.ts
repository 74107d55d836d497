// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import {
  format_money,
  friendly_load_error,
  load_error_hint,
  overview_figures,
  partition_by_enabled,
  refresh_interval_ms,
  top_usage_window,
  total_month_spend,
} from "./overview";
import { apply_privacy_overrides, privacy_field_for_key, privacy_override_keys, read_privacy_override } from "../settings/privacy";
import type { Provider, ProviderStoreState } from "./snapshot";

afterEach(() => localStorage.clear());

const provider = (change: Partial<Provider>): Provider => ({
  id: change.slug ?? "p",
  slug: "p",
  displayName: "P",
  kind: "subscription",
  enabled: true,
  ...change,
});

const mixed: ProviderStoreState = {
  providers: [
    provider({ slug: "claude-subscription", monthlyPriceUsd: 20, extraUsage: { enabled: true, spentMonthToDateUsd: 5 } }),
    provider({ slug: "openai-api", kind: "api", apiSpendMtd: 12.5, monthlyPriceUsd: 99 }),
    provider({ slug: "off", enabled: false, monthlyPriceUsd: 50, extraUsage: { enabled: true, spentMonthToDateUsd: 7 } }),
    provider({ slug: "absent", monthlyPriceUsd: null, extraUsage: { enabled: false, spentMonthToDateUsd: 100 } }),
  ],
};

describe("month spend", () => {
  it("sums enabled subscriptions, APIs and enabled extra usage", () => {
    expect(total_month_spend(mixed)).toBe(37.5);
    expect(total_month_spend({})).toBe(0);
  });

  it("shows a disabled provider's extra usage in the extras without counting it in the month", () => {
    const f = overview_figures(mixed, false);
    expect(f.extras.map((p) => p.slug)).toEqual(["claude-subscription", "off"]);
    expect([f.subscriptionTotal, f.extraTotal, f.apiTotal, f.monthTotal]).toEqual([20, 12, 12.5, 37.5]);
  });

  it.each([
    ["capped at 1", 250, 100, true, 1, 100],
    ["monitoring off", 250, 100, false, 0, 0],
    ["no budget", 50, null, true, 0, 0],
    ["half", 50, 100, true, 0.5, 50],
  ])("budget ratio %s", (_name, spend, budget, monitoring, ratio, percent) => {
    const f = overview_figures(
      { providers: [provider({ kind: "api", apiSpendMtd: spend })], monthlyBudgetUsd: budget, budgetMonitoringEnabled: monitoring },
      false,
    );
    expect([f.budgetRatio, f.budgetPercent]).toEqual([ratio, percent]);
  });

  it("masks on the overview privacy flag or the toggle", () => {
    expect(overview_figures({ privacy: { hideInOverview: true } }, false).masked).toBe(true);
    expect(overview_figures({}, true).masked).toBe(true);
    expect(overview_figures({}, false).masked).toBe(false);
  });
});

describe("top usage window", () => {
  it("takes the highest clamped percent, the earliest among equals, skipping disabled and absent", () => {
    const snapshot: ProviderStoreState = {
      providers: [
        provider({ id: "off", enabled: false, windowStates: { a: { directPercent: 0.99 } } }),
        provider({ id: "one", displayName: "One", windowStates: { none: {}, first: { directPercent: 1.4 }, second: { directPercent: 1 } } }),
        provider({ id: "two", windowStates: { w: { directPercent: 1 } } }),
      ],
    };
    expect(top_usage_window(snapshot)).toEqual({
      providerId: "one",
      providerName: "One",
      windowLabel: "first",
      percent: 1,
      resetAt: undefined,
    });
  });

  it("keeps a window at 0 and gives none without windows", () => {
    expect(top_usage_window({ providers: [provider({ windowStates: { w: { directPercent: 0 } } })] })?.percent).toBe(0);
    expect(top_usage_window({ providers: [provider({ windowStates: { w: { directPercent: null } } })] })).toBeNull();
  });
});

describe("helpers", () => {
  it("partitions in input order", () => {
    const list = [{ enabled: true, n: 1 }, { n: 2 }, { enabled: false, n: 3 }, { enabled: true, n: 4 }];
    const { enabled, disabled } = partition_by_enabled(list);
    expect([enabled.map((p) => p.n), disabled.map((p) => p.n)]).toEqual([[1, 4], [2, 3]]);
  });

  it.each([
    [12.5, undefined, "$12.50"],
    [20, 0, "$20"],
    [-5, 2, "$-5.00"],
  ])("format_money(%d, %j)", (amount, decimals, text) => {
    expect(format_money(amount, decimals)).toBe(text);
  });

  it.each([
    ["no candidate state.json paths", "no candidate state.json paths"],
    ["failed to invoke command", load_error_hint],
    ["desktop bridge unavailable", load_error_hint],
    [new Error("read state: denied"), "read state: denied"],
    [new Error("window.__ZEMVARI_IPC__ is undefined"), load_error_hint],
    ["   ", load_error_hint],
    [new Error(" "), load_error_hint],
    [42, load_error_hint],
  ])("friendly_load_error(%j)", (error, text) => {
    expect(friendly_load_error(error)).toBe(text);
  });

  it.each([
    [undefined, null],
    [null, null],
    [0, null],
    [-1, null],
    [Number.NaN, null],
    [1, 60_000],
    [15, 900_000],
    // never faster than every 30 s
    [0.25, 30_000],
  ])("refresh_interval_ms(%j)", (minutes, period) => {
    expect(refresh_interval_ms(minutes)).toBe(period);
  });
});

describe("privacy overrides", () => {
  const received = { hideOnMenuBar: true, hideOnWidget: false, hideInOverview: true, hideCosts: false } as const;

  it("keeps the received flags without overrides, absent cost flags reading false", () => {
    const out = apply_privacy_overrides({ providers: [], privacy: received });
    expect(out.privacy).toEqual({ ...received, hideBudget: false });
    expect(out.providers).toEqual([]);
  });

  it("lets exact stored flags win and ignores other texts", () => {
    localStorage.setItem(privacy_override_keys.hideOverview, "false");
    localStorage.setItem(privacy_override_keys.hideCosts, "true");
    localStorage.setItem(privacy_override_keys.hideBudget, "TRUE");
    localStorage.setItem(privacy_override_keys.hideWidget, "true");
    expect(apply_privacy_overrides({ privacy: received }).privacy).toEqual({
      hideOnMenuBar: true,
      hideOnWidget: true,
      hideInOverview: false,
      hideCosts: true,
      hideBudget: false,
    });
    expect(read_privacy_override(privacy_override_keys.hideBudget, true)).toBe(true);
  });

  it("names the flag of each key", () => {
    expect(Object.values(privacy_override_keys).map(privacy_field_for_key)).toEqual([
      "hideInOverview",
      "hideOnMenuBar",
      "hideOnWidget",
      "hideCosts",
      "hideBudget",
    ]);
  });
});
