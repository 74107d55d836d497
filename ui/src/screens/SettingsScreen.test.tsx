// @vitest-environment happy-dom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { render } from "../test/render_in_shell";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProviderStoreState } from "../lib/usage/snapshot";
import { stub_bridge } from "../test/bridge_stub";
import { SettingsScreen } from "./SettingsScreen";
import { platform_words as words } from "../lib/shell/platform_words";

let bridge: ReturnType<typeof stub_bridge>;
let autostart: boolean;

const snapshot = (): ProviderStoreState => ({
  providers: [
    { id: "a", slug: "openai-api", displayName: "A", kind: "api", enabled: true },
    { id: "b", slug: "claude-subscription", displayName: "B", kind: "subscription", enabled: false },
  ],
  privacy: { hideCosts: false },
  refreshIntervalMin: 15,
  monthlyBudgetUsd: 149.6,
  budgetMonitoringEnabled: true,
});

beforeEach(() => {
  autostart = false;
  bridge = stub_bridge({
    zemvari_overview: () => snapshot(),
    log_dir_path: () => "/home/u/.local/share/dev.pellack.zemvari.windows/logs",
    open_log_dir: () => null,
    open_external_url: () => null,
    "plugin:autostart|is_enabled": () => autostart,
    "plugin:autostart|enable": () => void (autostart = true),
    "plugin:autostart|disable": () => void (autostart = false),
  });
  vi.stubGlobal("Notification", Object.assign(function Notification() {}, { permission: "default", requestPermission: vi.fn(async () => "denied") }));
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.unstubAllGlobals();
});

const commands = () => bridge.commands();
const pills = () =>
  [...document.querySelectorAll(".status-pill")].map((p) => [...p.children].map((c) => c.textContent).join(" | "));
const rail = (id: string) => screen.getByTestId(`settings-rail-${id}`);
const rail_status = (id: string) => rail(id).querySelector(".settings-rail-status")!.textContent;
const metrics = () =>
  Object.fromEntries(
    [...document.querySelectorAll(".inspector-metric")].map((m) => [m.children[0]!.textContent, m.children[1]!.textContent]),
  );
const toggle = (title: string) =>
  screen.getByText(title, { selector: "strong" }).closest("label")!.querySelector("input") as HTMLInputElement;

async function mount(props = { onShowIntro: vi.fn() }) {
  render(<SettingsScreen {...props} />);
  await waitFor(() => expect(pills()[0]).toBe("Desktop | 2 providers | Local source of truth"));
  await waitFor(() => expect(commands()).toContain("plugin:autostart|is_enabled"));
  return props;
}

function open_section(id: string) {
  fireEvent.click(rail(id));
}

describe("opening Settings", () => {
  it("asks in order, stores the two splits, and shows the snapshot's minutes without storing them", async () => {
    await mount();
    // the pairing panel's own calls interleave with the screen's
    const own = commands().filter((name) => !name.startsWith("syncd_"));
    expect(own.slice(0, 3)).toEqual(["zemvari_overview", "log_dir_path", "plugin:autostart|is_enabled"]);
    expect(localStorage.getItem("th_green")).toBe("50");
    expect(localStorage.getItem("th_orange")).toBe("80");
    expect(localStorage.getItem("zemvari.windows.refreshIntervalMin")).toBeNull();
    expect(pills()).toEqual([
      "Desktop | 2 providers | Local source of truth",
      "Refresh | 15 min | Stored on this desktop",
      "Budget | $150 / month | Mirrored to paired devices",
      `Alerts | Not enabled | ${words.permission}`,
    ]);
    expect(metrics()).toEqual({
      Selected: "Connect",
      Providers: "2",
      Refresh: "15 min",
      Alerts: "budget, limits, renewals, sessions, sharing",
    });
    expect(["connect", "data", "display", "alertsPrivacy", "app"].map(rail_status)).toEqual([
      "Ready",
      "15m",
      "Gauges",
      "Not enabled",
      "0.7.2",
    ]);
    expect(rail("connect").getAttribute("aria-current")).toBe("page");
    // the connect section holds the pairing panel alone
    const connect = screen.getByRole("region", { name: "Connect" }).querySelector(".detail-stack")!.children;
    expect(connect).toHaveLength(1);
    expect(connect[0].getAttribute("data-testid")).toBe("sync-share-panel");
  });

  it("keeps a stored value over the snapshot's, and shows a failed fetch as 0 providers in cost mode", async () => {
    localStorage.setItem("zemvari.windows.refreshIntervalMin", "7");
    bridge.handlers.zemvari_overview = () => Promise.reject("read state.json: denied");
    bridge.handlers.log_dir_path = () => Promise.reject("no folder");
    render(<SettingsScreen onShowIntro={() => {}} />);
    await waitFor(() => expect(commands()).toContain("plugin:autostart|is_enabled"));
    expect(pills().slice(0, 3)).toEqual([
      "Desktop | 0 providers | Local source of truth",
      "Refresh | 7 min | Stored on this desktop",
      "Budget | Cost mode | Mirrored to paired devices",
    ]);
    open_section("data");
    expect(screen.getByText(`Currently every 7 minutes on ${words.thisDesktop}.`)).toBeTruthy();
    // the knob sits at the nearest step; nothing is stored until it moves
    expect(localStorage.getItem("zemvari.windows.refreshIntervalMin")).toBe("7");
    fireEvent.change(screen.getByLabelText("Auto-refresh minutes"), { target: { value: "45" } });
    expect(localStorage.getItem("zemvari.windows.refreshIntervalMin")).toBe("45");
    expect(rail_status("data")).toBe("45m");
    open_section("app");
    expect(screen.getByTestId("settings-diagnostics").querySelector(".diagnostics-path")!.textContent).toBe("Unavailable");
  });
});

describe("the Connect row", () => {
  it("says Starting while sharing starts and Not running once the start failed, on every section", async () => {
    const stopped = { running: false, port: 0, hostname: "", fingerprintHex: "", pairUrl: "", pairPin: "", pairPinExpiresAt: 0 };
    const port_taken = "syncd start: port 7642 is in use by another program";
    let fail_start: (reason: string) => void = () => {};
    bridge.handlers.syncd_status = () => ({ ...stopped, starting: true, startError: "" });
    bridge.handlers.syncd_start_if_needed = () => new Promise((_, reject) => (fail_start = reject));
    await mount();
    await waitFor(() => expect(rail_status("connect")).toBe("Starting"));
    bridge.handlers.syncd_status = () => ({ ...stopped, starting: false, startError: port_taken });
    await act(async () => fail_start(port_taken));
    await waitFor(() => expect(rail_status("connect")).toBe("Not running"));
    open_section("data");
    expect(rail_status("connect")).toBe("Not running");
  });
});

describe("sections", () => {
  it("stores the threshold splits, the orange slider starting 5 above green", async () => {
    await mount();
    open_section("display");
    const [green, orange] = [...screen.getByTestId("settings-thresholds").querySelectorAll("input")];
    fireEvent.change(green!, { target: { value: "70" } });
    expect(localStorage.getItem("th_green")).toBe("70");
    expect(orange!.min).toBe("75");
    expect(localStorage.getItem("th_orange")).toBe("80");
    fireEvent.change(orange!, { target: { value: "90" } });
    expect(localStorage.getItem("th_orange")).toBe("90");
    expect(screen.getByText("Green < 70% used, orange < 90%, red ≥ 90%.")).toBeTruthy();
  });

  it("stores the privacy switches and follows them in the strip and the rail", async () => {
    await mount();
    open_section("alertsPrivacy");
    fireEvent.click(toggle("Hide costs"));
    expect(localStorage.getItem("zemvari.windows.privacy.hideCosts")).toBe("true");
    expect(pills()[2]).toBe("Budget | Budget mode | Mirrored to paired devices");
    expect(rail_status("alertsPrivacy")).toBe("Masked");
    fireEvent.click(toggle("Hide budget"));
    expect(pills()[2]).toBe("Budget | Hidden | Mirrored to paired devices");
    fireEvent.click(toggle("Hide costs"));
    fireEvent.click(toggle("Hide budget"));
    expect(localStorage.getItem("zemvari.windows.privacy.hideCosts")).toBe("false");
    expect(rail_status("alertsPrivacy")).toBe("Not enabled");
  });

  it("saves every notification change as a whole record, and steps the quiet hours round the clock", async () => {
    await mount();
    open_section("alertsPrivacy");
    const card = within(screen.getByTestId("settings-notifications"));
    fireEvent.click(toggle("Budget alerts"));
    const stored = () => JSON.parse(localStorage.getItem("zemvari.notifications.preferences")!);
    expect(stored().enabledCategories.budgetThreshold).toBe(false);
    expect(stored().quietHoursStartHour).toBe(22);
    expect(metrics().Alerts).toBe("limits, renewals, sessions, sharing");

    fireEvent.click(card.getByLabelText("Starts one hour later"));
    fireEvent.click(card.getByLabelText("Starts one hour later"));
    for (let i = 0; i < 8; i++) fireEvent.click(card.getByLabelText("Ends one hour earlier"));
    expect(stored()).toMatchObject({ quietHoursStartHour: 0, quietHoursEndHour: 23 });
    const info = [...document.querySelectorAll(".privacy-row")].map((r) => r.textContent);
    expect(info).toContain("Quiet hours00:00-23:00");

    fireEvent.click(toggle("Quiet hours"));
    expect(stored().quietHoursEnabled).toBe(false);
    expect(card.queryByLabelText("Starts one hour later")).toBeNull();
  });

  it("asks for the notification permission and keeps the button when it is declined", async () => {
    await mount();
    open_section("alertsPrivacy");
    const button = screen.getByRole("button", { name: `Enable ${words.notifications}` }) as HTMLButtonElement;
    fireEvent.click(button);
    await waitFor(() => expect(pills()[3]).toBe(`Alerts | ${words.permissionBlocked} | ${words.permission}`));
    expect(button.disabled).toBe(false);
  });

  it("opens the log folder and the legal links, and resets the disclosures", async () => {
    const props = await mount();
    open_section("app");
    expect(screen.getByText("/home/u/.local/share/dev.pellack.zemvari.windows/logs")).toBeTruthy();
    bridge.handlers.open_log_dir = () => Promise.reject("xdg-open failed");
    fireEvent.click(screen.getByRole("button", { name: "Open log folder" }));
    const failed = "Could not open the diagnostics log folder. Check local app permissions and try again.";
    // announced politely
    expect((await screen.findByText(failed)).closest("[role=status]")).not.toBeNull();

    bridge.handlers.open_external_url = () => Promise.reject("only approved external URLs can be opened");
    fireEvent.click(screen.getByRole("button", { name: "Terms of Use" }));
    await screen.findByText("Could not open the link. Check local app permissions and try again.");
    const urls = bridge.invoke.mock.calls.filter(([name]) => name === "open_external_url").map(([, args]) => args.url);
    expect(urls).toHaveLength(1);

    localStorage.setItem("zemvari.windows.unofficialConnectorDisclosure.accepted.chatgpt_oauth", "true");
    fireEvent.click(screen.getByRole("button", { name: "Reset unofficial connector disclosures" }));
    expect(localStorage.getItem("zemvari.windows.unofficialConnectorDisclosure.accepted.chatgpt_oauth")).toBeNull();
    expect(screen.getByText("Unofficial connector acknowledgements reset.")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Show the intro" }));
    expect(props.onShowIntro).toHaveBeenCalledOnce();
  });
});

describe("start at login", () => {
  const detail = () => screen.getByTestId("settings-start-at-login").querySelector("small")!.textContent;

  it("turns on and off through the plugin, showing the re-read answer", async () => {
    await mount();
    open_section("app");
    const box = toggle("Start at login");
    expect([box.checked, box.disabled, detail()]).toEqual([false, false, `Applies only to ${words.thisDesktop}.`]);
    fireEvent.click(box);
    // a second flip while the first runs does nothing
    fireEvent.click(box);
    await waitFor(() => expect(box.disabled).toBe(false));
    expect(box.checked).toBe(true);
    expect(commands().filter((c) => c.startsWith("plugin:autostart|") && c !== "plugin:autostart|is_enabled")).toEqual([
      "plugin:autostart|enable",
    ]);
    fireEvent.click(box);
    await waitFor(() => expect(box.disabled).toBe(false));
    expect([box.checked, autostart]).toEqual([false, false]);
  });

  it("restores the old value and becomes unavailable when a change fails", async () => {
    await mount();
    open_section("app");
    bridge.handlers["plugin:autostart|enable"] = () => Promise.reject("write failed");
    const box = toggle("Start at login");
    fireEvent.click(box);
    await screen.findByText(`Could not update start at login. Check ${words.startupPermissions} and try again.`);
    expect([box.checked, box.disabled, detail()]).toEqual([
      false,
      true,
      `Open the installed Zemvari ${words.platformName} app to manage this setting.`,
    ]);
  });

  it("is unavailable when the first read fails", async () => {
    bridge.handlers["plugin:autostart|is_enabled"] = () => Promise.reject("no plugin");
    await act(async () => render(<SettingsScreen onShowIntro={() => {}} />));
    open_section("app");
    await screen.findByText(
      `Start at login is unavailable in this preview. Open the installed Zemvari ${words.platformName} app to change it.`,
    );
    expect(toggle("Start at login").disabled).toBe(true);
  });
});
