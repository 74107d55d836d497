// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { api_key_slot, key_placeholder, key_rejection } from "./api_keys";
import { console_opened_text, run_connector } from "./connect";
import {
  accept_disclosure,
  disclosure_key,
  disclosure_kind,
  is_disclosure_accepted,
  reset_disclosures,
} from "./disclosure";

afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
});

describe("disclosures", () => {
  it.each([
    ["claude-subscription", "claude_ai_cookie"],
    ["chatgpt-subscription", "chatgpt_oauth"],
    ["cursor-subscription", "beta_webview_cookie"],
    ["openai-api", null],
    ["weird-subscription-api", null],
    ["other", null],
  ])("%s asks %j", (slug, kind) => {
    expect(disclosure_kind(slug)).toBe(kind);
  });

  it("stores acceptance per kind and resets all kinds", () => {
    accept_disclosure("claude_ai_cookie");
    expect(localStorage.getItem("zemvari.windows.unofficialConnectorDisclosure.accepted.claude_ai_cookie")).toBe("true");
    expect([is_disclosure_accepted("claude_ai_cookie"), is_disclosure_accepted("chatgpt_oauth")]).toEqual([true, false]);
    localStorage.setItem(disclosure_key("chatgpt_oauth"), "yes");
    expect(is_disclosure_accepted("chatgpt_oauth")).toBe(false);
    accept_disclosure("beta_webview_cookie");
    reset_disclosures();
    expect(localStorage.length).toBe(0);
  });
});

describe("API-key slots", () => {
  it("maps the three API slugs to their vault keys", () => {
    expect(api_key_slot("openai-api")).toEqual({ vaultKey: "openai_admin_api_key", keyPrefix: "sk-admin-" });
    expect(api_key_slot("anthropic-api")?.keyPrefix).toHaveLength(13);
    expect(api_key_slot("gemini-api")).toEqual({ vaultKey: "gemini_api_key" });
    expect([api_key_slot("claude-subscription"), api_key_slot("toString")]).toEqual([null, null]);
  });

  it.each([
    ["sk-admin-" + "x".repeat(10), "sk-admin-", "Key looks too short."],
    ["sk-admin-" + "x".repeat(11), "sk-admin-", null],
    ["sk-proj-" + "x".repeat(40), "sk-admin-", 'Key should start with "sk-admin-".'],
    ["anything-goes-here-20", undefined, null],
    ["short", undefined, "Key looks too short."],
    [" sk-admin-" + "x".repeat(20), "sk-admin-", 'Key should start with "sk-admin-".'],
  ])("key %j with prefix %j", (value, prefix, message) => {
    expect(key_rejection(value, prefix)).toBe(message);
  });

  it("names the prefix, or any, in the placeholder", () => {
    expect(key_placeholder("openai-api", "sk-admin-")).toBe("Paste openai-api key (sk-admin-)");
    expect(key_placeholder("gemini-api")).toBe("Paste gemini-api key (any)");
  });
});

describe("run_connector", () => {
  function bridge(answer: (command: string, args: object) => Promise<unknown>) {
    const invoke = vi.fn(answer);
    vi.stubGlobal("__ZEMVARI_IPC__", { invoke });
    return invoke;
  }

  it.each([
    ["claude-subscription", "signin_claude_ai", { kind: "claude_ai", saved_keys: [], note: "Signed in." }, "Signed in."],
    ["chatgpt-subscription", "signin_chatgpt", { kind: "chatgpt", saved_keys: [], note: "" }, ""],
    ["gemini-api", "open_api_console", null, console_opened_text],
  ])("%s calls %s", async (slug, command, answer, message) => {
    const invoke = bridge(async () => answer);
    expect(await run_connector(slug)).toBe(message);
    expect(invoke).toHaveBeenCalledWith(command, command === "open_api_console" ? { slug } : {});
  });

  it("runs nothing for an unknown slug and shows a failure text unchanged", async () => {
    const invoke = bridge(async () => {
      throw "Port 1455 is busy. Close the other process using the ChatGPT sign-in callback and try again.";
    });
    expect(await run_connector("cursor-subscription")).toBe("");
    expect(invoke).not.toHaveBeenCalled();
    expect(await run_connector("chatgpt-subscription")).toBe(
      "Port 1455 is busy. Close the other process using the ChatGPT sign-in callback and try again.",
    );
  });
});
