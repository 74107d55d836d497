// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProviderStoreState } from "../lib/usage/snapshot";
import { StatisticsScreen } from "./StatisticsScreen";
import { platform_words as words } from "../lib/shell/platform_words";

const HOUR = 3_600_000;
const NOW = Date.UTC(2026, 0, 5, 9, 0);
let overview: () => ProviderStoreState | Promise<never>;

const snapshot = (percent: number | null): ProviderStoreState => ({
  providers: [
    {
      id: "claude",
      slug: "claude-subscription",
      displayName: "Claude",
      kind: "subscription",
      enabled: true,
      windowStates: { "5h": { directPercent: percent }, "Weekly · All models": { directPercent: 0.2 } },
    },
  ],
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  overview = () => snapshot(0.9);
  vi.stubGlobal("__ZEMVARI_IPC__", { invoke: vi.fn(async () => overview()) });
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const cards = () =>
  [...document.querySelectorAll(".stats-series")].map((card) => ({
    header: card.querySelector("header")!.textContent,
    tone: card.querySelector("header > span")!.className,
    points: card.querySelector("polyline")?.getAttribute("points") ?? null,
    ticks: [...card.querySelectorAll(".stats-x-axis span")].map((s) => s.textContent),
    hint: card.querySelector(".empty-hint")?.textContent ?? null,
  }));

function store_history(samples: { label: string; hoursAgo: number; percent: number }[]) {
  const history = samples.map(({ label, hoursAgo, percent }) => ({
    providerId: "claude",
    providerName: "Claude",
    windowLabel: label,
    timestamp: NOW - hoursAgo * HOUR,
    percent,
  }));
  localStorage.setItem("zemvari.stats.history.v1", JSON.stringify(history));
}

describe("the Statistics screen", () => {
  it("draws one card per window, most used first, and waits for a second sample", async () => {
    store_history([
      { label: "5h", hoursAgo: 3, percent: 0 },
      { label: "5h", hoursAgo: 2, percent: 1 },
    ]);
    render(<StatisticsScreen />);
    await waitFor(() => expect(cards()).toHaveLength(2));
    expect(screen.getByTestId("statistics-history").querySelector(".header-right")!.textContent).toBe("hourly · 24h");
    expect(cards()).toEqual([
      {
        header: "Claude5h90%",
        tone: "usage-red",
        points: "28,146 222.7,18 612,30.8",
        ticks: ["11", "12", "14"],
        hint: null,
      },
      { header: "Claudeweekly20%", tone: "usage-teal", points: null, ticks: [], hint: "Waiting for another sample." },
    ]);
    // the fetch was recorded
    expect(JSON.parse(localStorage.getItem("zemvari.stats.history.v1")!)).toHaveLength(4);
  });

  it("stores the choice, keeping a range the new granularity offers", async () => {
    localStorage.setItem("zemvari.stats.granularity", "hourly");
    localStorage.setItem("zemvari.stats.range.hourly", "48h");
    render(<StatisticsScreen />);
    await screen.findByText("hourly · 48h");
    const granularity = within(screen.getByRole("group", { name: "Statistics granularity" }));
    const range = () => within(screen.getByRole("group", { name: "Statistics range" }));
    fireEvent.click(granularity.getByText("Monthly"));
    expect(screen.getByText("monthly · 6m")).toBeTruthy();
    expect(localStorage.getItem("zemvari.stats.range.monthly")).toBe("6m");
    expect(range().getAllByRole("button").map((b) => b.textContent)).toEqual(["3m", "6m", "12m"]);
    fireEvent.click(granularity.getByText("Hourly"));
    expect(screen.getByText("hourly · 24h")).toBeTruthy();
    fireEvent.click(range().getByText("7d"));
    fireEvent.click(granularity.getByText("Daily"));
    expect(screen.getByText("daily · 7d")).toBeTruthy();
    expect(granularity.getByText("Daily").getAttribute("aria-pressed")).toBe("true");
    expect(localStorage.getItem("zemvari.stats.granularity")).toBe("daily");
  });

  it("shows only the error after a failed first load, and the history after Reload", async () => {
    overview = () => Promise.reject("read state.json: denied");
    render(<StatisticsScreen />);
    await screen.findByText(
      `Could not load local usage history. Open Zemvari as ${words.desktopApp} and try Reload.`,
    );
    expect(screen.queryByTestId("statistics-history")).toBeNull();
    overview = () => snapshot(null);
    fireEvent.click(screen.getByTestId("statistics-reload"));
    await screen.findByTestId("statistics-history");
    expect(document.querySelector(".error")).toBeNull();
    expect(cards()).toHaveLength(1);
  });

  it("says so when no window has history", async () => {
    overview = () => ({ providers: [{ id: "x", slug: "x-api", displayName: "X", kind: "api", windowStates: {} }] });
    render(<StatisticsScreen />);
    await screen.findByText("No usage windows have history yet.");
  });
});
