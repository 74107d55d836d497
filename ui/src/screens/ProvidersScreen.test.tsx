// @vitest-environment happy-dom
import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { render } from "../test/render_in_shell";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProviderStoreState } from "../lib/usage/snapshot";
import { stub_bridge, type CommandHandler } from "../test/bridge_stub";
import { ProvidersScreen } from "./ProvidersScreen";
import { platform_words as words } from "../lib/shell/platform_words";

let handlers: Record<string, CommandHandler>;

const fixture = (): ProviderStoreState => ({
  providers: [
    {
      id: "claude",
      slug: "claude-subscription",
      displayName: "Claude",
      kind: "subscription",
      enabled: true,
      monthlyPriceUsd: 19.5,
      brandHex: "d97757",
      windowStates: {
        session: { directPercent: 0.42, resetAt: "2099-01-01T00:00:00Z" },
        other: {},
        weekly: { directPercent: 0.91, resetAt: "2099-01-01T00:00:00Z" },
      },
    },
    {
      id: "team",
      slug: "claude-subscription",
      displayName: "Team",
      kind: "subscription",
      enabled: false,
      claudeAiUsageError: "Session expired",
    },
    { id: "openai", slug: "openai-api", displayName: "OpenAI", kind: "api", enabled: true, apiSpendMtd: 50 },
    { id: "gemini", slug: "gemini-api", displayName: "Gemini", kind: "api", enabled: true },
  ],
  privacy: { hideInOverview: false, hideCosts: false },
});

beforeEach(() => {
  ({ handlers } = stub_bridge({
    zemvari_overview: fixture,
    vault_list: () => ["openai_admin_api_key", "zemvari_device_id"],
  }));
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.unstubAllGlobals();
});

const row = (id: string) => document.querySelector(`[data-provider-id="${id}"]`) as HTMLElement;
const header = (id: string) => [...row(id).querySelectorAll("header > span")].map((s) => `${s.className}: ${s.textContent}`);
const section = (kind: string) => screen.getByTestId(`providers-section-${kind}`);

describe("the Providers screen", () => {
  it("splits providers by kind, with pills, detail lines, month figures and a closed disabled group", async () => {
    render(<ProvidersScreen />);
    await waitFor(() => expect(row("openai")).not.toBeNull());
    expect(section("subscription").querySelector("h2")!.textContent).toBe("Subscriptions (2)");
    expect(section("api").querySelector("h2")!.textContent).toBe("APIs (2)");

    expect(header("claude")).toEqual([
      "provider-name: Claude",
      "kind: Subscription",
      "price: $20 / mo",
      "pill on: Enabled",
      "pill neutral: Connected",
    ]);
    expect(row("claude").style.borderLeftColor).toBe("#d97757");
    const detail = row("claude").querySelector(".provider-detail")!;
    expect(detail.textContent).toMatch(/^weekly · 91% used · resets in \d+d( \d+h)? · \w{3} \d+, \d\d:\d\d$/);
    expect(detail.querySelector(".usage-red")!.textContent).toBe("91% used");
    expect([...row("claude").querySelectorAll(".month-stats li")].map((li) => li.textContent)).toEqual([
      "Plan cost $19.50 / mo",
    ]);

    expect(header("openai")).toEqual([
      "provider-name: OpenAI",
      "kind: API",
      "price: $50.00 MTD",
      "pill on: Enabled",
      "pill connected: Connected",
      "pill neutral: Connected",
    ]);
    expect(row("openai").querySelector(".provider-detail")!.textContent).toBe("$50.00 this month.");
    expect(row("gemini").querySelector(".pill.neutral")!.textContent).toBe("Waiting");
    expect(row("gemini").querySelector(".provider-detail")!.textContent).toBe(
      `Waiting for first API spend refresh on ${words.thisDesktop}.`,
    );
    expect(row("gemini").querySelector(".month-stats")).toBeNull();
    expect(row("gemini").querySelector(".paste-key input")!.getAttribute("placeholder")).toBe("Paste gemini-api key (any)");

    const disabled = section("subscription").querySelector("details.disabled-providers") as HTMLDetailsElement;
    expect(disabled.open).toBe(false);
    expect(disabled.querySelector("summary")!.textContent).toBe("Disabled (1)");
    expect(within(disabled).getByText("Team")).toBeTruthy();
    expect(header("team").slice(-2)).toEqual(["pill off: Disabled", "pill neutral: Disabled"]);
    expect(row("team").querySelector(".connector-issue.compact.needsReconnect strong")!.textContent).toBe(
      "Connector stopped working",
    );
  });

  it("masks costs under the privacy switch, keeping subscription lines", async () => {
    localStorage.setItem("zemvari.windows.privacy.hideOverview", "true");
    render(<ProvidersScreen />);
    await waitFor(() => expect(row("openai")).not.toBeNull());
    expect(document.querySelectorAll(".price, .month-stats")).toHaveLength(0);
    expect(row("openai").querySelector(".provider-detail")!.textContent).toBe(`Spend hidden on ${words.thisDesktop}.`);
    expect(row("claude").querySelector(".provider-detail")!.textContent).toMatch(/^weekly · 91% used/);
  });

  it("shows the empty hint of a kind without providers", async () => {
    handlers.zemvari_overview = () => ({ providers: fixture().providers!.slice(0, 2) });
    render(<ProvidersScreen />);
    await waitFor(() => expect(section("api").textContent).toContain(`No apis configured on ${words.thisDesktop}.`));
    expect(section("api").querySelector("h2")!.textContent).toBe("APIs (0)");
  });

  it("shows the load error after a failed first load and the sections after a good Reload", async () => {
    handlers.zemvari_overview = () => Promise.reject("read state.json: denied");
    render(<ProvidersScreen />);
    const error = `Could not load provider settings. Open Zemvari as ${words.desktopApp} and try Reload.`;
    await screen.findByText(error);
    expect(document.querySelector(".provider-sections")).toBeNull();

    handlers.zemvari_overview = fixture;
    fireEvent.click(screen.getByTestId("providers-reload"));
    await waitFor(() => expect(row("openai")).not.toBeNull());
    expect(screen.queryByText(error)).toBeNull();
  });

  it("keeps the snapshot and the earlier keys when only vault_list fails", async () => {
    render(<ProvidersScreen />);
    await waitFor(() => expect(row("openai").querySelector(".pill.connected")).not.toBeNull());
    handlers.vault_list = () => Promise.reject("vault locked");
    handlers.zemvari_overview = () => ({ ...fixture(), providers: fixture().providers!.slice(2, 3) });
    fireEvent.click(screen.getByTestId("providers-reload"));
    await screen.findByText(/Could not load provider settings/);
    expect(section("subscription").querySelector(".empty-hint")).not.toBeNull();
    expect(row("openai").querySelector(".pill.connected")).not.toBeNull();
  });

  it("reads the stored keys again after a key is saved from a row, so its pills follow at once", async () => {
    const stored = ["openai_admin_api_key"];
    handlers.vault_list = () => [...stored];
    handlers.vault_write = ({ key }) => {
      stored.push(String(key));
      return null;
    };
    render(<ProvidersScreen />);
    await waitFor(() => expect(row("gemini")).not.toBeNull());
    expect(row("gemini").querySelector(".pill.connected")).toBeNull();
    const field = within(row("gemini")).getByPlaceholderText("Paste gemini-api key (any)");
    fireEvent.change(field, { target: { value: "AIza-0123456789abcdefghij" } });
    fireEvent.submit(row("gemini").querySelector("form.paste-key")!);
    await waitFor(() => expect(row("gemini").querySelector(".pill.connected")?.textContent).toBe("Connected"));
    expect(row("gemini").querySelector(".pill.neutral")?.textContent).toBe("Connected");
  });
});
