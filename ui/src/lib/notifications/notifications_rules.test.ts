import { describe, expect, it } from "vitest";
import { default_notification_prefs, type NotificationPreferences } from "./notifications_prefs";
import {
  evaluate_desktop_sharing,
  evaluate_notifications,
  is_limit_renewed,
  reset_phrase,
  truncate_title,
  window_threshold_key,
  type NotificationPostMaps,
} from "./notifications_rules";
import type { Provider, ProviderStoreState, UsageState } from "../usage/snapshot";
import { platform_words as words } from "../shell/platform_words";

// Local wall-clock times, so the quiet-hour cases hold in any time zone.
const NOON = new Date(2025, 5, 10, 12, 0).getTime();
const LATE = new Date(2025, 5, 10, 23, 0).getTime();
const MIN = 60_000;
const HOUR = 3_600_000;

const empty_maps = (): NotificationPostMaps => ({ budgetPosts: {}, windowPosts: {}, renewalPosts: {} });

function prefs(change: Partial<NotificationPreferences> = {}): NotificationPreferences {
  return { ...default_notification_prefs(), ...change };
}

function only(category: keyof NotificationPreferences["enabledCategories"]): NotificationPreferences {
  const p = default_notification_prefs();
  for (const key of Object.keys(p.enabledCategories) as (typeof category)[]) p.enabledCategories[key] = key === category;
  return p;
}

function subscription(windows: Record<string, UsageState>, extra: Partial<Provider> = {}): Provider {
  return {
    id: "claude",
    slug: "claude-subscription",
    displayName: "Claude",
    kind: "subscription",
    enabled: true,
    windowStates: windows,
    ...extra,
  };
}

function budget_snapshot(spent: number, budget: number | null, monitoring = true, hideCosts = false): ProviderStoreState {
  return {
    providers: [{ id: "o", slug: "openai-api", displayName: "OpenAI", kind: "api", enabled: true, apiSpendMtd: spent }],
    monthlyBudgetUsd: budget,
    budgetMonitoringEnabled: monitoring,
    privacy: { hideCosts },
  };
}

describe("budget rule", () => {
  it("posts the highest reached threshold, stamps every reached one and repeats after an hour", () => {
    const snapshot = budget_snapshot(170, 200);
    const first = evaluate_notifications(snapshot, {}, empty_maps(), NOON, only("budgetThreshold"));
    expect(first.events).toEqual([
      {
        category: "budgetThreshold",
        title: "Budget at 80%",
        body: "Monthly spend $170.00 of $200.",
        tag: "budget_threshold|0.8",
      },
    ]);
    expect(first.history.budgetPosts).toEqual({ "budget_threshold|0.5": NOON, "budget_threshold|0.8": NOON });

    const later = (ms: number) =>
      evaluate_notifications(snapshot, {}, first.history, NOON + ms, only("budgetThreshold")).events;
    expect(later(30 * MIN)).toEqual([]);
    expect(later(61 * MIN).map((e) => e.title)).toEqual(["Budget at 80%"]);
  });

  it.each([
    ["spend above budget clamps to 100", budget_snapshot(250, 100), NOON, ["Budget at 100%"]],
    ["100 % posts in quiet hours", budget_snapshot(100, 100), LATE, ["Budget at 100%"]],
    ["95 % waits for the end of quiet hours", budget_snapshot(96, 100), LATE, []],
    ["monitoring off", budget_snapshot(170, 200, false), NOON, []],
    ["no budget", budget_snapshot(170, null), NOON, []],
    ["budget 0", budget_snapshot(170, 0), NOON, []],
    ["below 50 %", budget_snapshot(40, 100), NOON, []],
  ])("%s", (_name, snapshot, now, titles) => {
    const result = evaluate_notifications(snapshot, {}, empty_maps(), now, only("budgetThreshold"));
    expect(result.events.map((e) => e.title)).toEqual(titles);
    if (titles.length === 0) expect(result.history.budgetPosts).toEqual({});
  });

  it("names no amounts when costs are hidden", () => {
    const result = evaluate_notifications(budget_snapshot(190, 200, true, true), {}, empty_maps(), NOON, prefs());
    expect(result.events[0].body).toBe(`Monthly budget crossed 95%. Amounts are hidden on ${words.thisDesktop}.`);
  });

  it("posts a higher threshold at once even while a lower one was just posted", () => {
    const maps = empty_maps();
    maps.budgetPosts = { "budget_threshold|0.5": NOON - MIN, "budget_threshold|0.8": NOON - MIN };
    const result = evaluate_notifications(budget_snapshot(96, 100), {}, maps, NOON, only("budgetThreshold"));
    expect(result.events.map((e) => e.tag)).toEqual(["budget_threshold|0.95"]);
  });

  it("leaves the caller's maps untouched", () => {
    const maps = empty_maps();
    evaluate_notifications(budget_snapshot(170, 200), {}, maps, NOON, prefs());
    expect(maps.budgetPosts).toEqual({});
  });
});

describe("window-threshold rule", () => {
  const reset = new Date(NOON + 3 * HOUR).toISOString();
  const run = (percent: number, maps: NotificationPostMaps, resetAt: string | null = reset, now = NOON) =>
    evaluate_notifications(
      { providers: [subscription({ "5h": { directPercent: percent, resetAt } })] },
      {},
      maps,
      now,
      only("windowThreshold"),
    );

  it("posts each threshold once per reset instant", () => {
    const first = run(0.83, empty_maps());
    expect(first.events.map((e) => e.title)).toEqual(["Claude - 5h at 83%"]);
    expect(first.events[0].tag).toBe(`window_threshold|claude-subscription|5h|${reset}`);
    expect(first.events[0].body).toBe("Approaching plan cap. Reset in 3h.");
    const second = run(0.97, first.history);
    expect(second.events.map((e) => e.title)).toEqual(["Claude - 5h at 97%"]);
    expect(run(0.9, second.history).events).toEqual([]);
    const renewed = run(0.85, second.history, new Date(NOON + 8 * HOUR).toISOString());
    expect(renewed.events.map((e) => e.title)).toEqual(["Claude - 5h at 85%"]);
  });

  it.each([
    [1.005, "Claude - 5h at 101%"],
    [0.845, "Claude - 5h at 85%"],
    [0.955, "Claude - 5h at 96%"],
  ])("rounds a use of %d half-way values upward in the title", (percent, title) => {
    expect(run(percent, empty_maps()).events.map((e) => e.title)).toEqual([title]);
  });

  it("keys a window without reset time by UTC day and tags it rolling", () => {
    const first = run(0.8, empty_maps(), null);
    expect(first.events[0].body).toBe("Approaching plan cap. Reset soon.");
    expect(first.events[0].tag).toBe("window_threshold|claude-subscription|5h|rolling");
    const day = Math.floor(NOON / 86_400_000);
    expect(Object.keys(first.history.windowPosts)).toEqual([`window_threshold|claude-subscription|5h|d${day}|80`]);
    expect(run(0.8, first.history, null, NOON + HOUR).events).toEqual([]);
  });

  it("shows an unclamped percent above 100", () => {
    expect(run(1.2, empty_maps()).events[0].title).toBe("Claude - 5h at 120%");
  });

  it("skips disabled providers, APIs and windows without a percent", () => {
    const snapshot: ProviderStoreState = {
      providers: [
        subscription({ a: { directPercent: 0.9 } }, { enabled: false }),
        subscription({ b: { directPercent: 0.9 } }, { kind: "api" }),
        subscription({ c: { directPercent: null } }),
      ],
    };
    expect(evaluate_notifications(snapshot, {}, empty_maps(), NOON, prefs()).events).toEqual([]);
  });

  it("evaluates nothing during quiet hours", () => {
    const result = run(0.99, empty_maps(), reset, LATE);
    expect(result.events).toEqual([]);
    expect(result.history.windowPosts).toEqual({});
  });
});

describe("expired-connection rule", () => {
  const snapshot = (error: string, enabled = true): ProviderStoreState => ({
    providers: [subscription({}, { claudeAiUsageError: error, enabled })],
  });

  it.each([
    ["HTTP 401 Unauthorized", true, 1],
    ["session EXPIRED", true, 1],
    ["request timed out", true, 0],
    ["unauthorized", false, 0],
  ])("error %j on enabled=%j posts %i", (error, enabled, count) => {
    const result = evaluate_notifications(snapshot(error, enabled), {}, empty_maps(), NOON, only("connectionExpired"));
    expect(result.events).toHaveLength(count);
  });

  it("repeats at most hourly per provider", () => {
    const first = evaluate_notifications(snapshot("Unauthorized"), {}, empty_maps(), NOON, prefs());
    expect(first.events[0]).toMatchObject({
      title: "Claude session expired",
      body: `Sign in again on ${words.thisDesktop} to keep mirrored usage fresh.`,
      tag: "connection_expired|claude-subscription",
    });
    expect(evaluate_notifications(snapshot("Unauthorized"), {}, first.history, NOON + 59 * MIN, prefs()).events).toEqual(
      [],
    );
    expect(evaluate_notifications(snapshot("Unauthorized"), {}, first.history, NOON + HOUR, prefs()).events).toHaveLength(
      1,
    );
  });

  it("reads the ChatGPT error only when the Claude one is absent", () => {
    const provider = subscription({}, { claudeAiUsageError: "timeout", chatgptUsageError: "expired" });
    expect(evaluate_notifications({ providers: [provider] }, {}, empty_maps(), NOON, prefs()).events).toEqual([]);
  });
});

describe("renewal rule", () => {
  it.each([
    [0.6, 0.1, true],
    [0.9, 0.3, true],
    [0.85, 0.35, true],
    [0.9, 0.4, false],
    [0.7, 0.3, false],
    [0.45, 0.0, false],
    [1.4, 0.1, true],
    [undefined, 0.1, false],
    ["0.9", 0.1, false],
  ])("is_limit_renewed(%j, %j) is %j", (previous, current, expected) => {
    expect(is_limit_renewed(previous, current)).toBe(expected);
  });

  const seen = (current: number, previous: number, now = NOON, maps = empty_maps()) =>
    evaluate_notifications(
      { providers: [subscription({ "Weekly · All models": { directPercent: current } })] },
      { "claude-subscription|Weekly · All models": previous },
      maps,
      now,
      only("limitRenewed"),
    );

  it("posts a seen drop between two runs, at most hourly per key", () => {
    const first = seen(0.1, 0.6);
    expect(first.events).toEqual([
      {
        category: "limitRenewed",
        title: "Claude · Weekly · All models renewed",
        body: "The Weekly · All models limit is available again. Zemvari detected a provider reset earlier than expected.",
        tag: "limit_renewed|claude-subscription|Weekly · All models|rolling",
      },
    ]);
    expect(seen(0.1, 0.6, NOON + 30 * MIN, first.history).events).toEqual([]);
    expect(seen(0.1, 0.6, NOON + HOUR, first.history).events).toHaveLength(1);
  });

  const reported = (observedAt: string, resetAt?: string) => ({
    recentLimitRenewals: [
      { slug: "chatgpt-subscription", providerName: "ChatGPT", window: "5h", previousPercent: 0.9, currentPercent: 0.05, observedAt, resetAt },
    ],
  });

  it("posts a reported renewal once, ever", () => {
    const observed = new Date(NOON - HOUR).toISOString();
    const first = evaluate_notifications(reported(observed), {}, empty_maps(), NOON, prefs());
    expect(first.events.map((e) => e.tag)).toEqual([`limit_renewed|chatgpt-subscription|5h|${observed}`]);
    expect(evaluate_notifications(reported(observed), {}, first.history, NOON + 5 * HOUR, prefs()).events).toEqual([]);
  });

  it.each([
    ["25 hours old", new Date(NOON - 25 * HOUR).toISOString()],
    ["in the future", new Date(NOON + MIN).toISOString()],
    ["unparsable", "yesterday"],
  ])("ignores a reported renewal %s", (_name, observedAt) => {
    expect(evaluate_notifications(reported(observedAt), {}, empty_maps(), NOON, prefs()).events).toEqual([]);
  });

  it("keys a reported renewal by its reset time when it has one", () => {
    const result = evaluate_notifications(reported(new Date(NOON).toISOString(), "R"), {}, empty_maps(), NOON, prefs());
    expect(result.events[0].tag).toBe("limit_renewed|chatgpt-subscription|5h|R");
  });
});

describe("current percents", () => {
  it("maps enabled subscription windows, clamped, and drops the rest", () => {
    const snapshot: ProviderStoreState = {
      providers: [
        subscription({ "5h": { directPercent: 1.3 }, weekly: { directPercent: -0.1 }, none: {} }),
        subscription({ x: { directPercent: 0.5 } }, { slug: "off", enabled: false }),
      ],
    };
    const result = evaluate_notifications(snapshot, { stale: 0.4 }, empty_maps(), LATE, prefs());
    expect(result.currentPercents).toEqual({ "claude-subscription|5h": 1, "claude-subscription|weekly": 0 });
  });
});

describe("texts and keys", () => {
  it.each([
    [null, "soon"],
    ["garbage", "soon"],
    [new Date(NOON - 1).toISOString(), "now"],
    [new Date(NOON + 30_000).toISOString(), "in 1min"],
    [new Date(NOON + 59 * MIN).toISOString(), "in 59min"],
    [new Date(NOON + 5 * HOUR + 59 * MIN).toISOString(), "in 5h"],
    [new Date(NOON + 50 * HOUR).toISOString(), "in 2d"],
  ])("reset_phrase(%j) is %j", (resetAt, phrase) => {
    expect(reset_phrase(resetAt, NOON)).toBe(phrase);
  });

  it("keys a reset time by its minute", () => {
    expect(window_threshold_key("1970-01-01T00:02:59Z", NOON)).toBe("2");
    expect(window_threshold_key("", 86_400_000 * 3 + 5)).toBe("d3");
  });

  it.each([
    ["a".repeat(48), 48, "a".repeat(48)],
    ["a".repeat(60), 48, `${"a".repeat(48)}…`],
    ["😀".repeat(3), 2, "😀😀…"],
    ["abc", 0, "…"],
  ])("truncate_title(%j, %i)", (text, limit, expected) => {
    expect(truncate_title(text, limit)).toBe(expected);
  });
});

describe("desktop-sharing outage", () => {
  it("posts once per outage and reopens after sharing ran again", () => {
    const p = prefs();
    const down1 = evaluate_desktop_sharing(false, {}, NOON, p);
    expect(down1.events.map((e) => e.title)).toEqual(["Zemvari desktop sharing is unavailable"]);
    const down2 = evaluate_desktop_sharing(false, down1.windowPosts, NOON + MIN, p);
    expect(down2.events).toEqual([]);
    const up = evaluate_desktop_sharing(true, down2.windowPosts, NOON + 2 * MIN, p);
    expect(up.windowPosts).toEqual({});
    expect(evaluate_desktop_sharing(false, up.windowPosts, NOON + 3 * MIN, p).events).toHaveLength(1);
  });

  it("opens no outage in quiet hours or with the category off", () => {
    expect(evaluate_desktop_sharing(false, {}, LATE, prefs()).windowPosts).toEqual({});
    expect(evaluate_desktop_sharing(false, {}, NOON, only("budgetThreshold")).events).toEqual([]);
  });
});
