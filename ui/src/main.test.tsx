// @vitest-environment happy-dom
// The page starts over the shell's markup that the build wrote into index.html.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shell_markup } from "../build_settings/shell_markup";
import { ONBOARDING_SEEN_KEY } from "./components/OnboardingModal";
import { privacy_override_keys } from "./lib/settings/privacy";
import { stub_bridge } from "./test/bridge_stub";

let answer_overview: (snapshot: unknown) => void = () => {};
let bridge: ReturnType<typeof stub_bridge>;

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  document.body.innerHTML = `<div id="root">${shell_markup()}</div>`;
  bridge = stub_bridge({ zemvari_overview: () => new Promise((resolve) => (answer_overview = resolve)) });
});

afterEach(() => {
  document.body.innerHTML = "";
  vi.unstubAllGlobals();
});

async function start_page() {
  await import("./main");
}

const shell = () => document.getElementById("root")!.firstElementChild;
const parsed = (markup: string) => {
  const holder = document.createElement("div");
  holder.innerHTML = markup;
  return holder.firstElementChild;
};

describe("the start over the prerendered shell", () => {
  it("renders what the markup shows, and goes on from there", async () => {
    localStorage.setItem(ONBOARDING_SEEN_KEY, "true");
    await start_page();
    expect(shell()?.isEqualNode(parsed(shell_markup()))).toBe(true);

    await vi.waitFor(() => expect(bridge.commands()).toContain("zemvari_overview"));
    answer_overview({ providers: [], privacy: { hideCosts: false } });
    await vi.waitFor(() => expect(document.querySelector(".groups")).not.toBeNull());
    document.querySelector<HTMLButtonElement>("[data-testid='tab-statistics']")!.click();
    await vi.waitFor(() => expect(document.querySelector("[data-testid='statistics-screen']")).not.toBeNull());
  });

  it.each([
    {
      stored: {},
      shows: "the welcome dialog over the shell",
      check: () => expect(document.querySelector("[role='dialog']")).not.toBeNull(),
    },
    {
      stored: { [ONBOARDING_SEEN_KEY]: "true", [privacy_override_keys.hideCosts]: "true" },
      shows: "the costs hidden",
      check: () => {
        const button = document.querySelector("[data-testid='overview-hide-costs']")!;
        expect(button.getAttribute("aria-pressed")).toBe("true");
        expect(button.querySelector("svg")?.classList.contains("lucide-eye-off")).toBe(true);
      },
    },
  ])("shows what the user's settings say where they differ from the markup: $shows", async ({ stored, check }) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    await start_page();
    check();
  });
});
