// @vitest-environment happy-dom
// A build for Windows: every text that names the platform reads in Windows' words.
import { cleanup } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { texts_of_every_view } from "../../test/every_view";

vi.mock("./platform_words", async (load) => {
  const actual = await load<typeof import("./platform_words")>();
  return { ...actual, PLATFORM: "windows", platform_words: actual.platform_word_table.windows };
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.unstubAllGlobals();
});

it("reads in Windows' words in a build for Windows", async () => {
  const texts = await texts_of_every_view();
  const expected = [
    "Connect billing or usage sources from this Windows desktop.",
    "Provider credentials and snapshots stay on this Windows desktop unless you choose to share.",
    "Local-first AI usage monitor for Windows.",
    "Usage window history from this Windows desktop.",
    "No apis configured on this Windows desktop.",
    "No live usage window yet. Connect or refresh on this Windows desktop.",
    "Local controls for this Windows desktop. Mobile devices mirror read-only snapshots from the primary desktop.",
    "Alerts" + "Blocked in Windows" + "Windows permission",
    "Currently every 30 minutes on this Windows desktop.",
    "Stored locally for this Windows desktop until the native settings store is wired.",
    "These Zemvari desktop settings are stored locally for this Windows desktop.",
    "Masks exact costs in Overview on this Windows desktop.",
    "Masks exact costs in desktop chrome when a Windows tray/menu-bar surface is active.",
    "Hides all dollar/PLN amounts before data is shown on this Windows desktop. Usage percentages stay visible.",
    "Hides budget bars and budget-limit values before data is shown on this Windows desktop.",
    "Local Windows notifications can alert for budget thresholds, subscription caps, early provider renewals, expired provider sessions, and whether Pair with desktop sharing is available.",
    "Quiet hours and Windows notification permission are local to this desktop.",
    "Enable Windows notifications",
    "Posts when this Windows desktop crosses a monthly budget threshold.",
    "Posts when a provider needs reconnecting on this Windows desktop.",
    "Start Zemvari automatically when you sign in to this Windows desktop.",
    "Open the installed Zemvari Windows app to manage this setting.",
    "Start at login is unavailable in this preview. Open the installed Zemvari Windows app to change it.",
    "Zemvari Windows 0.7.2",
    "This Windows desktop is free, unlimited, and ad-free. It has no behavioral analytics. Crash diagnostics are sent to Sentry only when this build is configured with a Sentry DSN. Credentials and usage values are scrubbed and never attached.",
    "Secrets via Windows Credential Manager (resource: dev.pellack.zemvari.windows).",
    "Your session cookie or token is stored in the system keychain on this device and is never sent to us or anywhere else. Zemvari never reads your conversations.",
  ];
  expect(expected.filter((text) => !texts.has(text))).toEqual([]);
}, 20_000);

it("names Windows' parts in the texts of actions and notifications", async () => {
  const { key_saved_text, key_save_failed_text } = await import("../connect/api_keys");
  const { providers_load_error_text, api_spend_waiting_text, api_spend_hidden_text } = await import("../usage/providers");
  const { load_error_hint } = await import("../usage/overview");
  const { start_at_login_failed_text } = await import("../settings/settings");
  expect([
    key_saved_text,
    key_save_failed_text,
    providers_load_error_text,
    api_spend_waiting_text,
    api_spend_hidden_text,
    load_error_hint,
    start_at_login_failed_text,
  ]).toEqual([
    "Saved to Credential Manager.",
    "Could not save the key to Credential Manager. Check local app permissions and try again.",
    "Could not load provider settings. Open Zemvari as the Windows desktop app and try Reload.",
    "Waiting for first API spend refresh on this Windows desktop.",
    "Spend hidden on this Windows desktop.",
    "Open Zemvari as the Windows desktop app, connect or refresh a provider, then reload this view.",
    "Could not update start at login. Check Windows startup app permissions and try again.",
  ]);
});
