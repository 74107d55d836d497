// @vitest-environment happy-dom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { render } from "../test/render_in_shell";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProviderStoreState } from "../lib/usage/snapshot";
import { OverviewScreen } from "./OverviewScreen";
import { platform_words as words } from "../lib/shell/platform_words";

const HOUR = 3_600_000;

function fixture(): ProviderStoreState {
  const now = Date.now();
  return {
    providers: [
      {
        id: "claude",
        slug: "claude-subscription",
        displayName: "Claude",
        kind: "subscription",
        enabled: true,
        monthlyPriceUsd: 20,
        brandHex: "d97757",
        windowStates: {
          "Current session": {
            directPercent: 0.62,
            confidence: "official",
            resetAt: new Date(now + 2 * HOUR).toISOString(),
            sourceNote: "From the usage page",
          },
          "Weekly · All models": { directPercent: 0.3, resetAt: new Date(now + 72 * HOUR).toISOString() },
        },
      },
      {
        id: "chatgpt",
        slug: "chatgpt-subscription",
        displayName: "ChatGPT",
        kind: "subscription",
        enabled: true,
        monthlyPriceUsd: 20,
        note: "Not connected yet",
        windowStates: {},
      },
      {
        id: "openai",
        slug: "openai-api",
        displayName: "OpenAI API",
        kind: "api",
        enabled: true,
        apiSpendMtd: 12.5,
        windowStates: {},
      },
      {
        id: "cursor",
        slug: "cursor-subscription",
        displayName: "Cursor",
        kind: "subscription",
        enabled: false,
        extraUsage: { enabled: true, spentMonthToDateUsd: 7.25, monthCapUsd: 50, currency: "USD" },
      },
    ],
    privacy: { hideCosts: false },
    refreshIntervalMin: 1,
    monthlyBudgetUsd: 100,
    budgetMonitoringEnabled: true,
  };
}

type Handler = (args: Record<string, unknown>) => unknown;

let handlers: Record<string, Handler>;
let invoke: ReturnType<typeof vi.fn>;

beforeEach(() => {
  handlers = { zemvari_overview: () => fixture() };
  invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
    const handler = handlers[command];
    if (!handler) throw `Command ${command} not found`;
    return handler(args);
  });
  vi.stubGlobal("__ZEMVARI_IPC__", { invoke });
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const calls = (command: string) => invoke.mock.calls.filter(([name]) => name === command);

async function mount() {
  render(<OverviewScreen />);
  await screen.findByTestId("overview-section-monthToDate");
}

// The Overview as the shell shows it: it goes away with its tab and comes back within one run.
function OverviewTab() {
  const [shown, set_shown] = useState(true);
  return (
    <>
      <button type="button" onClick={() => set_shown((held) => !held)}>
        Toggle tab
      </button>
      {shown && <OverviewScreen />}
    </>
  );
}

async function toggle_tab() {
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Toggle tab" })));
}

const shown_sections = () =>
  [...document.querySelectorAll(".groups > section")].map((el) => el.getAttribute("data-testid")!.slice("overview-section-".length));

function section(id: string) {
  return screen.getByTestId(`overview-section-${id}`);
}

describe("Overview rendering", () => {
  it("shows the fixture's sections, totals, risk row, budget and tiles", async () => {
    await mount();
    expect(shown_sections()).toEqual([
      "monthToDate",
      "budget",
      "subscriptionUsage",
      "extraCredits",
      "apiSpend",
    ]);
    expect(screen.getByText("Auto-refresh: every 1 min")).toBeTruthy();

    const month = section("monthToDate");
    expect(month.querySelector(".header-right")?.textContent).toBe("$52.50");
    expect([...month.querySelectorAll(".month-stat")].map((el) => el.textContent)).toEqual([
      "Subscriptions$40",
      "Extra credits$7.25",
      "API spend$12.50",
    ]);
    expect(month.querySelector(".risk-row span")?.textContent).toBe("Claude · 5h");
    expect(month.querySelector(".risk-row strong")?.className).toMatch(/^pace-(calm|warning|critical)$/);

    const budget = section("budget");
    expect(within(budget).getByText("Monthly spend")).toBeTruthy();
    expect(within(budget).getByText("$100")).toBeTruthy();
    expect(within(budget).getByText("53% of budget").className).toBe("usage-amber");
    expect((budget.querySelector(".gauge-fill") as HTMLElement).style.width).toBe("53%");

    const subs = section("subscriptionUsage");
    expect(subs.querySelector(".header-right")?.textContent).toBe("$40 / mo total");
    const claude = subs.querySelector(".provider-tile") as HTMLElement;
    expect(claude.style.borderLeftColor).toBe("#d97757");
    expect(within(claude).getByText("$20 / mo")).toBeTruthy();
    const gauge = claude.querySelector(".gauge")!;
    expect(gauge.querySelector(".gauge-label")?.getAttribute("title")).toBe("Current session");
    expect(gauge.querySelector(".gauge-value")?.textContent).toBe("62% used · 38% left");
    expect(gauge.querySelector(".gauge-value")?.className).toBe("gauge-value usage-amber");
    expect(gauge.querySelector(".confidence-chip")?.className).toBe("confidence-chip official");
    expect(gauge.querySelector(".pace-marker")).not.toBeNull();
    expect(gauge.querySelector(".gauge-reset")?.textContent).toMatch(/^resets in 1h 59m · /);
    expect(gauge.querySelector(".gauge-note")?.textContent).toBe("From the usage page");

    const chatgpt = [...subs.querySelectorAll(".provider-tile")][1];
    expect(chatgpt.querySelector(".note")?.textContent).toBe("Not connected yet");
    expect(chatgpt.querySelector(".connect-block .connect-action button")?.textContent).toBe("Connect");
    expect(chatgpt.querySelector(".paste-key")).toBeNull();

    expect(section("extraCredits").querySelector(".extra")?.textContent).toBe("USD 7.25 \u00a0/\u00a0 cap 50.00");
    const api = section("apiSpend");
    expect(within(api).getByText("$12.50 MTD")).toBeTruthy();
    expect(within(api).getByPlaceholderText("Paste openai-api key (sk-admin-)")).toBeTruthy();
  });

  it("records history and previous percents after a fetch", async () => {
    await mount();
    expect(JSON.parse(localStorage.getItem("zemvari.stats.history.v1")!)).toHaveLength(2);
    expect(JSON.parse(localStorage.getItem("zemvari.notifications.previousPercents")!)).toEqual({
      "claude-subscription|Current session": 0.62,
      "claude-subscription|Weekly · All models": 0.3,
    });
  });

  it("shows empty hints and the cost-monitoring line for an empty snapshot", async () => {
    handlers.zemvari_overview = () => ({});
    await mount();
    expect(section("monthToDate").querySelector(".header-right")?.textContent).toBe("$0.00");
    expect(document.querySelector(".risk-row")).toBeNull();
    expect(within(section("budget")).getByText("Current costs")).toBeTruthy();
    expect(screen.getByText("cost monitoring · subscriptions $0.00 · API + extra $0.00")).toBeTruthy();
    expect(screen.getByText("No subscriptions enabled — add or enable in Providers.")).toBeTruthy();
    expect(screen.getByText("No extra-usage monitors active.")).toBeTruthy();
    expect(screen.getByText("No API providers enabled.")).toBeTruthy();
    expect(screen.queryByText(/Auto-refresh/)).toBeNull();
  });

  it("shows every gauge as unknown while the connector needs reconnecting", async () => {
    handlers.zemvari_overview = () => {
      const snapshot = fixture();
      snapshot.providers![0].claudeAiUsageError = "  Session expired ";
      return snapshot;
    };
    await mount();
    const tile = section("subscriptionUsage").querySelector(".provider-tile")!;
    const notice = tile.querySelector(".connector-issue")!;
    expect(notice.className).toBe("connector-issue needsReconnect");
    expect(notice.textContent).toBe("Connector stopped workingReconnectSession expired");
    for (const gauge of tile.querySelectorAll(".gauge")) {
      expect(gauge.querySelector(".gauge-value")?.textContent).toBe("Usage unknown");
      expect(gauge.querySelector(".confidence-chip")?.textContent).toBe("Stale");
      expect((gauge.querySelector(".gauge-fill") as HTMLElement).style.width).toBe("0%");
      expect(gauge.querySelector(".pace-chip, .pace-marker, .burn-forecast")).toBeNull();
      expect(gauge.querySelector(".gauge-reset")).not.toBeNull();
    }
  });
});

describe("Overview fetching", () => {
  it("refreshes on the button, shows a failure above the held sections and clears it on success", async () => {
    await mount();
    let fail: (reason: string) => void = () => {};
    handlers.zemvari_overview = () => new Promise((_, reject) => (fail = reject));
    const refresh = screen.getByTestId("overview-refresh") as HTMLButtonElement;
    fireEvent.click(refresh);
    expect(refresh.textContent).toBe("Refreshing…");
    expect(refresh.disabled).toBe(true);
    expect(refresh.querySelector("svg")?.getAttribute("class")).toContain("spin");
    await act(async () => fail("no candidate state.json paths"));
    expect(screen.getByRole("alert").textContent).toBe(
      "Local provider state is not available.no candidate state.json paths",
    );
    expect(refresh.textContent).toBe("Refresh");
    expect(section("monthToDate")).toBeTruthy();

    handlers.zemvari_overview = () => fixture();
    fireEvent.click(refresh);
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  });

  it("shows the fixed hint outside the desktop app and nothing else before a first success", async () => {
    vi.stubGlobal("__ZEMVARI_IPC__", undefined);
    render(<OverviewScreen />);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain(`Open Zemvari as ${words.desktopApp}`);
    expect(document.querySelector(".groups")).toBeNull();
  });

  it("fetches again on the snapshot's timer", async () => {
    vi.useFakeTimers();
    render(<OverviewScreen />);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(calls("zemvari_overview")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(59_000));
    expect(calls("zemvari_overview")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(1_000));
    expect(calls("zemvari_overview")).toHaveLength(2);
  });

  it("opened while the file cannot be read, shows the run's last good figures and keeps their timer", async () => {
    vi.useFakeTimers();
    render(<OverviewTab />);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(section("monthToDate").querySelector(".header-right")?.textContent).toBe("$52.50");

    // away, the file goes bad and a switch changes in Settings; back
    await toggle_tab();
    handlers.zemvari_overview = () => Promise.reject("parse /data/state.json: EOF while parsing a value at line 1 column 0");
    localStorage.setItem("zemvari.windows.privacy.hideOverview", "true");
    await toggle_tab();
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByRole("alert").textContent).toBe(
      "Local provider state is not available.parse /data/state.json: EOF while parsing a value at line 1 column 0",
    );
    // masked by the switch stored meanwhile: the budget percent in place of the amount
    expect(section("monthToDate").querySelector(".header-right")?.textContent).toBe("53%");
    expect(screen.getByText("Auto-refresh: every 1 min")).toBeTruthy();

    // the good file comes back with a new figure: the timer shows it
    handlers.zemvari_overview = () => ({ ...fixture(), monthlyBudgetUsd: 200 });
    localStorage.removeItem("zemvari.windows.privacy.hideOverview");
    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    expect(calls("zemvari_overview")).toHaveLength(3);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(within(section("budget")).getByText("$200")).toBeTruthy();
  });

  it("runs no timer for an interval of 0 but still shows it", async () => {
    vi.useFakeTimers();
    handlers.zemvari_overview = () => ({ ...fixture(), refreshIntervalMin: 0 });
    render(<OverviewScreen />);
    await act(async () => vi.advanceTimersByTimeAsync(5 * 60_000));
    expect(calls("zemvari_overview")).toHaveLength(1);
    expect(screen.getByText("Auto-refresh: every 0 min")).toBeTruthy();
  });
});

describe("Hide costs", () => {
  it("masks amounts, stores the override and keeps it across a refresh", async () => {
    await mount();
    const toggle = screen.getByRole("button", { name: "Hide costs" });
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(toggle);
    expect(localStorage.getItem("zemvari.windows.privacy.hideCosts")).toBe("true");
    expect(toggle.className).toBe("icon-toggle-btn active");

    const check_masked = () => {
      expect(section("monthToDate").querySelector(".header-right")?.textContent).toBe("53%");
      expect([...document.querySelectorAll(".month-stat strong")].map((el) => el.textContent)).toEqual(["--", "--", "--"]);
      expect(within(section("budget")).getByText("Hidden")).toBeTruthy();
      expect(within(section("budget")).getByText("53% of budget")).toBeTruthy();
      expect(section("subscriptionUsage").querySelector(".header-right")?.textContent).toBe("Usage only");
      expect(document.querySelector(".price")).toBeNull();
      expect(section("extraCredits").querySelector(".extra")?.textContent).toBe("15% of extra credits");
    };
    check_masked();

    fireEvent.click(screen.getByTestId("overview-refresh"));
    await waitFor(() => expect(calls("zemvari_overview")).toHaveLength(2));
    await waitFor(() => expect(screen.getByTestId("overview-refresh").textContent).toBe("Refresh"));
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
    check_masked();
  });

  it("shows only the hidden-budget hint when the budget is hidden", async () => {
    localStorage.setItem("zemvari.windows.overview.layoutSeeded.v1", "true");
    handlers.zemvari_overview = () => ({ ...fixture(), privacy: { hideBudget: true } });
    await mount();
    const budget = section("budget");
    expect(budget.querySelector(".empty-hint")?.textContent).toBe(`Budget details are hidden on ${words.thisDesktop}.`);
    expect(budget.querySelector(".gauge-bar")).toBeNull();
  });
});

describe("Layout editing", () => {
  it("moves and hides sections, stores both lists and applies them outside edit mode", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Edit layout" }));
    expect(screen.getByRole("button", { name: "Done editing layout" })).toBeTruthy();
    expect((screen.getByRole("button", { name: "Move Month to date up" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Move API spend down" }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "Move Budget / monthly spend up" }));
    fireEvent.click(screen.getByRole("button", { name: "Hide API spend" }));
    expect(JSON.parse(localStorage.getItem("zemvari.windows.overview.sectionOrder.v1")!)).toEqual([
      "budget",
      "monthToDate",
      "subscriptionUsage",
      "extraCredits",
      "apiSpend",
    ]);
    expect(localStorage.getItem("zemvari.windows.overview.hiddenSections.v1")).toBe('["apiSpend"]');
    const show = screen.getByRole("button", { name: "Show API spend" });
    expect(show.getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByTestId("overview-edit-apiSpend").querySelector(".overview-edit-preview")?.className).toBe(
      "overview-edit-preview hidden",
    );

    fireEvent.click(screen.getByRole("button", { name: "Done editing layout" }));
    expect(shown_sections()).toEqual([
      "budget",
      "monthToDate",
      "subscriptionUsage",
      "extraCredits",
    ]);
  });

  it("starts with the budget hidden on a first run with the budget switch stored on", async () => {
    localStorage.setItem("zemvari.windows.privacy.hideBudget", "true");
    await mount();
    expect(screen.queryByTestId("overview-section-budget")).toBeNull();
    expect(localStorage.getItem("zemvari.windows.overview.layoutSeeded.v1")).toBe("true");
  });
});
