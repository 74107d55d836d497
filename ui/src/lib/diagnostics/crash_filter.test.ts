import { describe, expect, it } from "vitest";
import type { Event } from "@sentry/browser";
import { scrub_crash_event_page } from "./crash_filter";

function identified_event(extra: Partial<Event> = {}): Event {
  return {
    message: "[app] load failed for <path> with <redacted>",
    user: { id: "u1", ip_address: "10.0.0.2" },
    server_name: "desk",
    request: { url: "app://localhost/" },
    contexts: { device: { model: "x" }, os: { name: "Windows" } },
    tags: { user: "u", server_name: "s", hostname: "h", device: "d", "device.family": "f", screen: "overview" },
    breadcrumbs: [{ message: "kept as is" }],
    ...extra,
  };
}

describe("scrub_crash_event_page", () => {
  it("sends a clean event without identifying fields", () => {
    const sent = scrub_crash_event_page(identified_event());
    expect(sent).not.toBeNull();
    expect(sent).not.toHaveProperty("user");
    expect(sent).not.toHaveProperty("server_name");
    expect(sent).not.toHaveProperty("request");
    expect(sent?.contexts).toEqual({ os: { name: "Windows" } });
    expect(sent?.tags).toEqual({ screen: "overview" });
    expect(sent?.breadcrumbs).toEqual([{ message: "kept as is" }]);
    expect(sent?.message).toBe("[app] load failed for <path> with <redacted>");
  });

  it("sends an event with neither message nor exceptions", () => {
    expect(scrub_crash_event_page({ user: { id: "u" } })).toEqual({});
  });

  it.each([
    ["a path in the message", { message: "read /private/var/state.json" }],
    ["bearer in any case in an exception value", { exception: { values: [{ value: "ok" }, { value: "BeArEr abc" }] } }],
    ["a length field named after a secret", { message: "[app] api_key_len=<redacted>" }],
    ["a page-only marker", { message: "refresh token=abc" }],
  ])("drops an event with %s", (_case, fields: Partial<Event>) => {
    expect(scrub_crash_event_page(identified_event(fields))).toBeNull();
  });

  it("ignores exception entries without a text value", () => {
    const event = identified_event({ exception: { values: [{ type: "TypeError" }, { value: "" }] } });
    expect(scrub_crash_event_page(event)).not.toBeNull();
  });
});
