// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import {
  default_notification_prefs,
  in_quiet_hours,
  load_notification_prefs,
  may_post,
  normalize_notification_prefs,
  notification_prefs_key,
  save_notification_prefs,
} from "./notifications_prefs";

afterEach(() => localStorage.clear());

const quiet = (start: unknown, end: unknown, enabled = true) =>
  normalize_notification_prefs({ quietHoursEnabled: enabled, quietHoursStartHour: start, quietHoursEndHour: end });

describe("quiet hours", () => {
  it.each([
    [22, 7, 22, true],
    [22, 7, 6, true],
    [22, 7, 7, false],
    [22, 7, 0, true],
    [22, 7, 21, false],
    [9, 17, 9, true],
    [9, 17, 17, false],
    [5, 5, 5, false],
    [5, 5, 12, false],
  ])("start %i end %i: hour %i quiet is %j", (start, end, hour, expected) => {
    expect(in_quiet_hours(quiet(start, end), hour)).toBe(expected);
  });

  it("is never quiet when switched off, and critical posts always may", () => {
    expect(in_quiet_hours(quiet(22, 7, false), 23)).toBe(false);
    expect(may_post(quiet(22, 7), 23, true)).toBe(true);
    expect(may_post(quiet(22, 7), 23, false)).toBe(false);
  });
});

describe("stored preferences", () => {
  it.each([
    ["absent", null],
    ["not JSON", "{"],
    ["JSON null", "null"],
    ["an array", "[1]"],
  ])("%s gives the defaults", (_name, text) => {
    if (text !== null) localStorage.setItem(notification_prefs_key, text);
    expect(load_notification_prefs()).toEqual(default_notification_prefs());
  });

  it("overlays stored members and clamps hours", () => {
    localStorage.setItem(
      notification_prefs_key,
      JSON.stringify({
        enabledCategories: { limitRenewed: false, extra: true },
        quietHoursEnabled: null,
        quietHoursStartHour: 25.7,
        quietHoursEndHour: "7",
      }),
    );
    const prefs = load_notification_prefs();
    expect(prefs.enabledCategories).toMatchObject({ limitRenewed: false, budgetThreshold: true, extra: true });
    expect(prefs.quietHoursEnabled).toBe(true);
    expect([prefs.quietHoursStartHour, prefs.quietHoursEndHour]).toEqual([23, 0]);
    expect(normalize_notification_prefs({ quietHoursStartHour: -3 }).quietHoursStartHour).toBe(0);
  });

  it("saves the normalised record", () => {
    save_notification_prefs({ ...default_notification_prefs(), quietHoursEndHour: 30 });
    expect(JSON.parse(localStorage.getItem(notification_prefs_key)!).quietHoursEndHour).toBe(23);
  });
});
