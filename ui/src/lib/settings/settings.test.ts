// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { default_notification_prefs, type NotificationPreferences } from "../notifications/notifications_prefs";
import type { ProviderStoreState } from "../usage/snapshot";
import {
  active_alerts_text,
  budget_text,
  hour_label,
  hour_step,
  orange_slider_min,
  permission_text,
  quiet_hours_text,
  rail_status,
  read_stored_settings,
  settings_section,
  settings_with_snapshot,
} from "./settings";
import { platform_words as words } from "../shell/platform_words";

afterEach(() => localStorage.clear());

function prefs(change: (p: NotificationPreferences) => void = () => {}): NotificationPreferences {
  const p = default_notification_prefs();
  change(p);
  return p;
}

describe("hours", () => {
  it.each([
    [23, 1, 0],
    [0, -1, 23],
    [7.9, 1, 8],
    [22, -1, 21],
  ])("hour_step(%j, %j) is %j", (hour, step, expected) => expect(hour_step(hour, step)).toBe(expected));

  it.each([
    [0, "00:00"],
    [7.6, "07:00"],
    [23, "23:00"],
    [25, "23:00"],
    [-2, "00:00"],
  ])("hour_label(%j) is %j", (hour, expected) => expect(hour_label(hour)).toBe(expected));

  it("shows the default quiet hours with a hyphen, and Off when they are off", () => {
    expect(quiet_hours_text(prefs())).toBe("22:00-07:00");
    expect(quiet_hours_text(prefs((p) => (p.quietHoursEnabled = false)))).toBe("Off");
  });
});

describe("texts of the strip, rail and inspector", () => {
  it.each([
    ["granted", "Enabled"],
    ["denied", words.permissionBlocked],
    ["unsupported", "Not supported"],
    ["default", "Not enabled"],
  ])("permission %j reads %j", (permission, expected) => expect(permission_text(permission)).toBe(expected));

  it("names the enabled categories in their order, or none", () => {
    expect(active_alerts_text(prefs())).toBe("budget, limits, renewals, sessions, sharing");
    const none = prefs((p) => {
      for (const key of Object.keys(p.enabledCategories)) p.enabledCategories[key as "budgetThreshold"] = false;
    });
    expect(active_alerts_text(none)).toBe("none");
    const two = prefs((p) => {
      p.enabledCategories.budgetThreshold = false;
      p.enabledCategories.windowThreshold = false;
      p.enabledCategories.connectionExpired = false;
    });
    expect(active_alerts_text(two)).toBe("renewals, sharing");
  });

  const budget = (monthlyBudgetUsd: number | null, budgetMonitoringEnabled = true): ProviderStoreState => ({
    monthlyBudgetUsd,
    budgetMonitoringEnabled,
  });
  it.each([
    [budget(149.6), false, false, "$150 / month"],
    [budget(149.6), false, true, "Budget mode"],
    [budget(149.6), true, true, "Hidden"],
    [budget(149.6), true, false, "Hidden"],
    [budget(149.6, false), true, true, "Cost mode"],
    [budget(0), false, false, "Cost mode"],
    [budget(null), false, false, "Cost mode"],
    [null, false, false, "Cost mode"],
  ])("budget %j with hide budget %j and hide costs %j reads %j", (snapshot, hideBudget, hideCosts, expected) =>
    expect(budget_text(snapshot, hideBudget, hideCosts)).toBe(expected),
  );

  it("gives each rail row its status", () => {
    const context = { sharing: null, refreshMinutes: 7, snapshot: null, permission: "default" as const, prefs: prefs() };
    expect(rail_status("connect", context)).toBe("Ready");
    expect(
      (["running", "starting", "stopped"] as const).map((sharing) => rail_status("connect", { ...context, sharing })),
    ).toEqual(["Ready", "Starting", "Not running"]);
    expect(rail_status("data", context)).toBe("7m");
    expect(rail_status("display", context)).toBe("Gauges");
    expect(rail_status("app", context)).toBe("0.7.2");
    expect(rail_status("alertsPrivacy", context)).toBe("Not enabled");
    expect(rail_status("alertsPrivacy", { ...context, permission: "granted" })).toBe(
      "budget, limits, renewals, sessions, sharing",
    );
    const masked = { ...context, snapshot: { privacy: { hideOnWidget: true } } };
    expect(rail_status("alertsPrivacy", masked)).toBe("Masked");
  });

  it("falls back to the first section for an unknown id", () => {
    expect(settings_section("nope").id).toBe("connect");
  });

  it.each([
    [70, 75],
    [20, 30],
    [25, 30],
  ])("with the green split at %j the orange slider starts at %j", (green, min) =>
    expect(orange_slider_min(green)).toBe(min),
  );
});

describe("stored settings and the snapshot", () => {
  const hide_costs = "zemvari.windows.privacy.hideCosts";
  const hide_overview = "zemvari.windows.privacy.hideOverview";

  it("reads defaults, and takes the snapshot's values only for keys that are not stored", () => {
    const snapshot: ProviderStoreState = {
      refreshIntervalMin: 15,
      privacy: { hideInOverview: true, hideCosts: true, hideBudget: "yes" as unknown as boolean },
    };
    const empty = read_stored_settings();
    expect(empty).toMatchObject({ refreshMinutes: 30, greenSplit: 50, orangeSplit: 80 });
    const merged = settings_with_snapshot(empty, snapshot);
    expect(merged.refreshMinutes).toBe(15);
    expect(merged.privacy).toEqual({
      [hide_overview]: true,
      "zemvari.windows.privacy.hideMenuBar": false,
      "zemvari.windows.privacy.hideWidget": false,
      [hide_costs]: true,
      // only an exact true counts for the budget and costs flags
      "zemvari.windows.privacy.hideBudget": false,
    });
    expect(localStorage.length).toBe(0);
  });

  it("keeps stored values, and a stored flag that does not read stays off", () => {
    localStorage.setItem("zemvari.windows.refreshIntervalMin", "240");
    localStorage.setItem(hide_costs, "TRUE");
    localStorage.setItem(hide_overview, "false");
    const merged = settings_with_snapshot(read_stored_settings(), {
      refreshIntervalMin: 15,
      privacy: { hideInOverview: true, hideCosts: true },
    });
    expect(merged.refreshMinutes).toBe(240);
    expect(merged.privacy[hide_costs]).toBe(false);
    expect(merged.privacy[hide_overview]).toBe(false);
  });
});
