// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEffect } from "react";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { screens, type ScreenRegistry, type SettingsScreenProps } from "../screens";
import { stub_bridge } from "../test/bridge_stub";
import { AppShell } from "./AppShell";
import { ONBOARDING_SEEN_KEY } from "./OnboardingModal";

const original_screens: ScreenRegistry = { ...screens };
let mounts: string[] = [];

// A screen that records each mount, the way a real screen fetches on mount.
function probe(name: string) {
  return function ProbeScreen() {
    useEffect(() => {
      mounts.push(name);
    }, []);
    return <main data-testid={`${name}-probe`} />;
  };
}

function SettingsProbe({ onShowIntro }: SettingsScreenProps) {
  return (
    <button type="button" onClick={onShowIntro}>
      Show the intro
    </button>
  );
}

beforeEach(() => {
  mounts = [];
  localStorage.clear();
  Object.assign(screens, {
    overview: probe("overview"),
    statistics: probe("statistics"),
    providers: probe("providers"),
    settings: SettingsProbe,
  });
});

afterEach(() => {
  cleanup();
  Object.assign(screens, original_screens);
  vi.unstubAllGlobals();
});

const dialog = () => screen.queryByRole("dialog");
const tab = (id: string) => screen.getByTestId(`tab-${id}`);

describe("AppShell tabs", () => {
  beforeEach(() => localStorage.setItem(ONBOARDING_SEEN_KEY, "true"));

  it("shows the four tabs in order with the Overview active", () => {
    render(<AppShell />);
    const tabs = screen.getAllByRole("button").filter((button) => button.classList.contains("tab"));
    expect(tabs.map((button) => button.textContent)).toEqual(["Overview", "Statistics", "Providers", "Settings"]);
    expect(tab("overview").className).toBe("tab active");
    expect(tab("statistics").className).toBe("tab");
    expect(tabs.every((button) => button.querySelector("svg[aria-hidden='true']"))).toBe(true);
    expect(screen.getByTestId("app-screen").children).toHaveLength(1);
    expect(screen.getByTestId("overview-probe")).toBeTruthy();
  });

  it("mounts one screen at a time, afresh on every tab change", () => {
    render(<AppShell />);
    fireEvent.click(tab("statistics"));
    expect(screen.queryByTestId("overview-probe")).toBeNull();
    expect(screen.getByTestId("statistics-probe")).toBeTruthy();
    expect(tab("statistics").className).toBe("tab active");

    fireEvent.click(tab("statistics"));
    fireEvent.click(tab("overview"));
    fireEvent.click(tab("providers"));
    fireEvent.click(tab("overview"));
    // the second press on the active Statistics tab mounts nothing
    expect(mounts).toEqual(["overview", "statistics", "overview", "providers", "overview"]);
  });

  it("shows an empty screen area for a tab without a screen", () => {
    screens.providers = null;
    render(<AppShell />);
    fireEvent.click(tab("providers"));
    expect(screen.getByTestId("app-screen").childNodes).toHaveLength(0);
  });
});

describe("a screen that throws while drawing", () => {
  beforeEach(() => localStorage.setItem(ONBOARDING_SEEN_KEY, "true"));

  it("leaves a short error with Reload in its place, reports it, and keeps the tab bar", async () => {
    const { invoke } = stub_bridge({ log_event: () => null });
    const console_error = vi.spyOn(console, "error").mockImplementation(() => {});
    let broken = true;
    screens.statistics = function BrokenScreen() {
      if (broken) throw new TypeError("Cannot read properties of undefined (reading 'windowStates')");
      return <main data-testid="statistics-probe" />;
    };
    render(<AppShell />);
    fireEvent.click(tab("statistics"));
    const error = screen.getByTestId("render-error");
    expect(error.getAttribute("role")).toBe("alert");
    expect(error.querySelector("p")?.textContent).toBe("Zemvari could not show this screen.");
    expect(invoke).toHaveBeenCalledWith("log_event", {
      level: "error",
      category: "render",
      message: "Render error: TypeError: Cannot read properties of undefined (reading 'windowStates')",
    });
    expect(console_error.mock.calls.some(([line]) => String(line).startsWith("[render] Render error: TypeError"))).toBe(true);

    // Reload draws the screen afresh; another tab works meanwhile
    fireEvent.click(tab("overview"));
    expect(screen.getByTestId("overview-probe")).toBeTruthy();
    fireEvent.click(tab("statistics"));
    broken = false;
    fireEvent.click(screen.getByRole("button", { name: "Reload" }));
    expect(screen.queryByTestId("render-error")).toBeNull();
    expect(screen.getByTestId("statistics-probe")).toBeTruthy();
  });
});

describe("OnboardingModal", () => {
  it("opens on first start over the Overview with the focus on Get started", () => {
    render(<AppShell />);
    expect(tab("overview").className).toBe("tab active");
    expect(dialog()?.getAttribute("aria-labelledby")).toBe("windows-intro-title");
    expect(document.getElementById("windows-intro-title")?.textContent).toBe("Welcome to Zemvari");
    expect(dialog()?.querySelectorAll(".intro-steps li")).toHaveLength(4);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Get started" }));
  });

  it("Get started stores the key and later starts show no dialog", () => {
    const first = render(<AppShell />);
    fireEvent.click(screen.getByRole("button", { name: "Get started" }));
    expect(dialog()).toBeNull();
    expect(localStorage.getItem(ONBOARDING_SEEN_KEY)).toBe("true");
    first.unmount();

    render(<AppShell />);
    expect(dialog()).toBeNull();
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape" })],
    ["a backdrop press", () => fireEvent.mouseDown(screen.getByTestId("onboarding-backdrop"))],
  ])("%s closes without storing, and the next start shows it again", (_case, close) => {
    const first = render(<AppShell />);
    close();
    expect(dialog()).toBeNull();
    expect(localStorage.getItem(ONBOARDING_SEEN_KEY)).toBeNull();
    first.unmount();

    render(<AppShell />);
    expect(dialog()).not.toBeNull();
  });

  it("a press that begins inside the dialog does not close it", () => {
    render(<AppShell />);
    const inside = screen.getByText("Privacy: data stays local");
    fireEvent.mouseDown(inside);
    fireEvent.mouseUp(screen.getByTestId("onboarding-backdrop"));
    fireEvent.click(screen.getByTestId("onboarding-backdrop"));
    expect(dialog()).not.toBeNull();
  });

  it.each(["TRUE", "1", "true ", ""])("a stored %j shows the dialog", (stored) => {
    localStorage.setItem(ONBOARDING_SEEN_KEY, stored);
    render(<AppShell />);
    expect(dialog()).not.toBeNull();
  });

  it("shows when storage cannot be read and closes when it cannot be written", () => {
    const failing = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
    };
    vi.stubGlobal("localStorage", failing);
    render(<AppShell />);
    expect(dialog()).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Get started" }));
    expect(dialog()).toBeNull();
  });

  it("Settings shows it again, and Escape there leaves the stored key", () => {
    localStorage.setItem(ONBOARDING_SEEN_KEY, "true");
    render(<AppShell />);
    fireEvent.click(tab("settings"));
    fireEvent.click(screen.getByRole("button", { name: "Show the intro" }));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Get started" }));
    act(() => {
      fireEvent.keyDown(window, { key: "Escape" });
    });
    expect(dialog()).toBeNull();
    expect(localStorage.getItem(ONBOARDING_SEEN_KEY)).toBe("true");
    expect(tab("settings").className).toBe("tab active");
  });
});
