import { describe, expect, it } from "vitest";
import { most_used_window, provider_month_stats, provider_status_label } from "./providers";
import type { Provider } from "./snapshot";

const provider = (fields: Partial<Provider>): Provider => ({
  id: "p",
  slug: "openai-api",
  displayName: "P",
  kind: "api",
  enabled: true,
  ...fields,
});

describe("provider_status_label", () => {
  it.each([
    ["disabled", provider({ enabled: false, apiSpendMtd: 3 }), true, "Disabled"],
    ["expired connector", provider({ kind: "subscription", claudeAiUsageError: "Session expired" }), false, "Reconnect"],
    ["other connector error", provider({ kind: "subscription", chatgptUsageError: "timeout" }), true, "Retrying"],
    ["stored key", provider({}), true, "Connected"],
    ["api with spend", provider({ apiSpendMtd: 0 }), false, "Connected"],
    ["api without spend", provider({}), false, "Waiting"],
    ["subscription with a window", provider({ kind: "subscription", windowStates: { "5h": {} } }), false, "Connected"],
    ["subscription without windows", provider({ kind: "subscription", windowStates: {} }), false, "Waiting"],
  ])("%s: %s", (_, p, stored, expected) => expect(provider_status_label(p, stored)).toBe(expected));
});

describe("most_used_window", () => {
  it("takes the highest percent, an absent one counting as -1, the first of equals", () => {
    const windows = { a: { directPercent: 0.42 }, b: {}, c: { directPercent: 0.91 }, d: { directPercent: 0.91 } };
    expect(most_used_window(provider({ windowStates: windows }))?.[0]).toBe("c");
    expect(most_used_window(provider({ windowStates: { b: {}, e: { directPercent: null } } }))?.[0]).toBe("b");
    expect(most_used_window(provider({}))).toBeNull();
  });
});

describe("provider_month_stats", () => {
  it.each([
    ["api spend on the 10th of 30 days", provider({ apiSpendMtd: 50 }), 10, 30, [
      "Spend so far $50.00 MTD",
      "Daily average $5.00 / day",
      "Projected month $150.00",
    ]],
    ["plan price and capped extra usage", provider({
      kind: "subscription",
      monthlyPriceUsd: 19.5,
      extraUsage: { enabled: false, spentMonthToDateUsd: 12.5, monthCapUsd: 100 },
    }), 5, 31, [
      "Plan cost $19.50 / mo",
      "Spend so far $12.50 MTD",
      "Daily average $2.50 / day",
      "Projected month $77.50",
      "Extra usage $12.50 / $100.00 cap",
    ]],
    ["extra usage without a cap, day 0 divides by 1", provider({ extraUsage: { spentMonthToDateUsd: 4 } }), 0, 28, [
      "Spend so far $4.00 MTD",
      "Daily average $4.00 / day",
      "Projected month $112.00",
      "Extra usage $4.00",
    ]],
    ["nothing above 0", provider({ apiSpendMtd: -2, monthlyPriceUsd: 0 }), 3, 30, []],
  ])("%s", (_, p, day, days, expected) => expect(provider_month_stats(p, day, days)).toEqual(expected));
});
