// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  notification_permission,
  notification_storage_keys as keys,
  notify_desktop_sharing,
  read_number_map,
  request_notification_permission,
  run_notifications,
} from "./notifications";
import type { ProviderStoreState } from "../usage/snapshot";

const NOON = new Date(2025, 5, 10, 12, 0).getTime();

interface Posted {
  title: string;
  options: NotificationOptions;
}

function fake_notifications(permission: NotificationPermission, answer: NotificationPermission = permission) {
  const posted: Posted[] = [];
  class FakeNotification {
    static permission = permission;
    static requestPermission = vi.fn(async () => answer);
    constructor(title: string, options: NotificationOptions) {
      posted.push({ title, options });
    }
  }
  vi.stubGlobal("Notification", FakeNotification);
  return { posted, api: FakeNotification };
}

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? "null");

const snapshot: ProviderStoreState = {
  providers: [
    {
      id: "c",
      slug: "claude-subscription",
      displayName: "Claude with a display name long enough to need cutting",
      kind: "subscription",
      enabled: true,
      monthlyPriceUsd: 20,
      windowStates: { "5h": { directPercent: 0.9 } },
    },
  ],
  monthlyBudgetUsd: 10,
  budgetMonitoringEnabled: true,
};

afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
});

describe("run_notifications", () => {
  it("without permission stores only the previous percents, and posts once granted", () => {
    const { posted, api } = fake_notifications("default");
    run_notifications(snapshot, NOON);
    expect(posted).toEqual([]);
    expect(stored(keys.previousPercents)).toEqual({ "claude-subscription|5h": 0.9 });
    expect(localStorage.getItem(keys.windowPosts)).toBeNull();

    api.permission = "granted";
    run_notifications(snapshot, NOON + 60_000);
    expect(posted.map((p) => p.title)).toEqual([
      "Budget at 100%",
      "Claude with a display name long enough to need c…",
    ]);
    expect(posted[1].options).toEqual({ body: "Approaching plan cap. Reset soon.", tag: "window_threshold|claude-subscription|5h|rolling" });
    expect(Object.keys(stored(keys.budgetPosts))).toHaveLength(4);
    expect(Object.keys(stored(keys.windowPosts))).toEqual([expect.stringMatching(/\|80$/)]);
  });

  it("keeps the post maps when posting throws", () => {
    class Throwing {
      static permission = "granted";
      constructor() {
        throw new Error("blocked");
      }
    }
    vi.stubGlobal("Notification", Throwing);
    expect(() => run_notifications(snapshot, NOON)).toThrow("blocked");
    expect(localStorage.getItem(keys.budgetPosts)).toBeNull();
  });
});

describe("notify_desktop_sharing", () => {
  it("posts twice across two outages", () => {
    const { posted } = fake_notifications("granted");
    notify_desktop_sharing(false, NOON);
    notify_desktop_sharing(false, NOON + 1);
    notify_desktop_sharing(true, NOON + 2);
    expect(stored(keys.windowPosts)).toEqual({});
    notify_desktop_sharing(false, NOON + 3);
    expect(posted.map((p) => p.options.tag)).toEqual([
      "desktop_sharing_unavailable_episode",
      "desktop_sharing_unavailable_episode",
    ]);
  });

  it("stores nothing for an outage seen without permission, but clears it when sharing runs", () => {
    fake_notifications("denied");
    notify_desktop_sharing(false, NOON);
    expect(localStorage.getItem(keys.windowPosts)).toBeNull();
    localStorage.setItem(keys.windowPosts, JSON.stringify({ desktop_sharing_unavailable_episode: 1, other: 2 }));
    notify_desktop_sharing(true, NOON);
    expect(stored(keys.windowPosts)).toEqual({ other: 2 });
  });
});

describe("permission", () => {
  it("reads unsupported without the API", async () => {
    vi.stubGlobal("Notification", undefined);
    expect(notification_permission()).toBe("unsupported");
    expect(await request_notification_permission()).toBe("unsupported");
  });

  it("asks only when not yet granted", async () => {
    const granted = fake_notifications("granted");
    expect(await request_notification_permission()).toBe("granted");
    expect(granted.api.requestPermission).not.toHaveBeenCalled();
    fake_notifications("default", "denied");
    expect(await request_notification_permission()).toBe("denied");
  });
});

describe("read_number_map", () => {
  it.each([
    ["absent", null, {}],
    ["not JSON", "{x", {}],
    ["an array", "[1,2]", {}],
    ["a number", "5", {}],
    ["null", "null", {}],
    ["mixed members", '{"a":1,"b":"2","c":null,"d":2.5}', { a: 1, d: 2.5 }],
  ])("%s", (_name, text, expected) => {
    if (text !== null) localStorage.setItem("k", text);
    expect(read_number_map("k")).toEqual(expected);
  });
});
