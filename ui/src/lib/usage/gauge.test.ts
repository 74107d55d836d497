import { describe, expect, it } from "vitest";
import { confidence_class, connector_issue, extra_usage_text, gauge_figures, gauge_tone, tile_price_texts } from "./gauge";

const NBSP = "\u00a0";

describe("gauge_tone", () => {
  it.each([
    [-1, "teal"],
    [0, "teal"],
    [0.4999, "teal"],
    [0.5, "amber"],
    [0.7999, "amber"],
    [0.8, "red"],
    [1.3, "red"],
    [Number.NaN, "teal"],
  ])("%d is %s", (value, tone) => {
    expect(gauge_tone(value)).toBe(tone);
  });
});

describe("gauge_figures", () => {
  it.each([
    [undefined, 0, 100, "teal"],
    [1.3, 100, 0, "red"],
    [0.125, 13, 88, "teal"],
    [0.5, 50, 50, "amber"],
    [0.555, 56, 45, "amber"],
  ])("percent %j", (percent, used, left, tone) => {
    expect(gauge_figures(percent)).toEqual({ used, left, tone });
  });
});

describe("connector_issue", () => {
  it.each([
    ["  Login Expired  ", "needsReconnect", "Login Expired"],
    ["HTTP 403 from upstream", "needsReconnect", "HTTP 403 from upstream"],
    ["Cloudflare challenge", "needsReconnect", "Cloudflare challenge"],
    ["No usage data returned", "needsReconnect", "No usage data returned"],
    ["please RECONNECT", "needsReconnect", "please RECONNECT"],
    ["Unauthorized", "needsReconnect", "Unauthorized"],
    ["request timed out", "retrying", "request timed out"],
  ])("%j is %s", (text, state, message) => {
    expect(connector_issue(text)).toMatchObject({ state, message, gaugeUnknown: true });
  });

  it("gives the fixed texts and none for blank or absent", () => {
    expect(connector_issue("expired")).toEqual({
      state: "needsReconnect",
      title: "Connector stopped working",
      badge: "Reconnect",
      gaugeUnknown: true,
      message: "expired",
    });
    expect(connector_issue("x")).toMatchObject({ title: "Usage temporarily unavailable", badge: "Retrying" });
    expect([connector_issue("  "), connector_issue(null), connector_issue()]).toEqual([null, null, null]);
  });
});

describe("tile texts", () => {
  it.each([
    [{ enabled: true, spentMonthToDateUsd: 75, monthCapUsd: 50 }, true, "100% of extra credits"],
    [{ enabled: true, spentMonthToDateUsd: 12.4, monthCapUsd: 50 }, true, "25% of extra credits"],
    [{ enabled: true, spentMonthToDateUsd: 7.25, monthCapUsd: 50 }, true, "15% of extra credits"],
    [{ enabled: true, spentMonthToDateUsd: 5, monthCapUsd: 0 }, true, "Extra usage enabled"],
    [{ enabled: true, spentMonthToDateUsd: 5 }, true, "Extra usage enabled"],
    [{ enabled: true, spentMonthToDateUsd: 5, monthCapUsd: 0, currency: "USD" }, false, `USD 5.00 ${NBSP}/${NBSP} cap 0.00`],
    [{ enabled: true, spentMonthToDateUsd: 5, currency: "PLN" }, false, "PLN 5.00"],
  ])("extra usage %j hidden=%j", (extra, hidden, text) => {
    expect(extra_usage_text(extra, hidden)).toBe(text);
  });

  it("shows price and spend only with costs shown", () => {
    expect(tile_price_texts({ monthlyPriceUsd: 19.6, apiSpendMtd: 3 }, false)).toEqual(["$20 / mo", "$3.00 MTD"]);
    expect(tile_price_texts({ monthlyPriceUsd: 20 }, true)).toEqual([]);
    expect(tile_price_texts({ monthlyPriceUsd: null }, false)).toEqual([]);
  });

  it.each([
    ["OFFICIAL", "official"],
    ["Estimated", "estimated"],
    ["stale", "stale"],
    ["imported", "imported"],
    ["beta", "other"],
  ])("confidence %s has class %s", (confidence, cls) => {
    expect(confidence_class(confidence)).toBe(cls);
  });
});
