// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SyncStatus } from "../lib/connect/pairing";
import { PairingPanel } from "./PairingPanel";

vi.mock("../lib/notifications/notifications", () => ({ notify_desktop_sharing: vi.fn() }));
import { notify_desktop_sharing } from "../lib/notifications/notifications";

const NOW = Date.UTC(2026, 0, 5, 12, 0, 0);
const FINGERPRINT = "ab12cd34" + "0".repeat(48) + "ef56ab78";
const QR = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" width="455" height="455"><rect width="455" height="455" fill="#fff"/></svg>';
const SUFFIX = " Check that Zemvari desktop sharing is running and try again.";

const running: SyncStatus = {
  running: true,
  port: 7642,
  hostname: "zemvari-OFFICE-PC",
  fingerprintHex: FINGERPRINT,
  pairUrl: "lanternix://pair?host=zemvari-OFFICE-PC",
  pairPin: "042917",
  pairPinExpiresAt: NOW / 1000 + 245,
};
const stopped: SyncStatus = {
  running: false,
  port: 0,
  hostname: "",
  fingerprintHex: "",
  pairUrl: "",
  pairPin: "",
  pairPinExpiresAt: 0,
};

type Answer = (command: string) => Promise<unknown>;
let answers: Record<string, Answer>;
let invoke: ReturnType<typeof vi.fn>;

const commands = () => invoke.mock.calls.map(([command]) => command);
const reports = () => vi.mocked(notify_desktop_sharing).mock.calls.map(([value]) => value);
const panel = () => screen.getByTestId("sync-share-panel");
const error_text = () => panel().querySelector("p.error")?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(NOW);
  vi.mocked(notify_desktop_sharing).mockClear();
  answers = {
    syncd_status: async () => running,
    syncd_pair_qr_svg: async () => QR,
    syncd_start_if_needed: async () => running,
    syncd_refresh_pin: async () => ({ ...running, pairPin: "555111", pairPinExpiresAt: NOW / 1000 + 300 }),
    syncd_regenerate: async () => ({ ...running, fingerprintHex: "f".repeat(64) }),
  };
  invoke = vi.fn((command: string, args: object) => {
    expect(args).toEqual({});
    return answers[command](command);
  });
  vi.stubGlobal("__ZEMVARI_IPC__", { invoke });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function open() {
  await act(async () => {
    render(<PairingPanel />);
  });
}

describe("PairingPanel", () => {
  it("shows a running daemon with its QR code, host, fingerprint, PIN and a live countdown", async () => {
    await open();
    expect(commands()).toEqual(["syncd_status", "syncd_pair_qr_svg"]);
    expect(reports()).toEqual([true]);
    expect(panel().tagName).toBe("SECTION");
    expect(panel().className).toBe("settings-card sync-share");
    expect(panel().querySelector("h2")?.textContent).toBe("Share with mobile devices");
    expect(screen.getByTestId("sync-pair-qr").querySelector("svg")?.getAttribute("width")).toBe("455");
    const meta = panel().querySelector(".meta")!;
    expect(meta.querySelector(".mono")?.textContent).toBe("zemvari-OFFICE-PC:7642");
    expect(meta.querySelector(".mono.small.selectable")?.textContent).toBe("ab12cd34...ef56ab78");
    expect(screen.getByText("Fingerprint").className).toBe("muted small");
    screen.getByText("Scan from Zemvari mobile (Settings > Pair with desktop). Stay on the same Wi-Fi network.");
    expect(panel().querySelector(".manual-pin h3")?.textContent).toBe("Manual PIN");
    expect(panel().querySelector(".manual-pin .mono.selectable")?.textContent).toBe("042 917");
    expect(screen.getByTestId("sync-refresh-pin").textContent).toBe("Refresh PIN");
    expect(screen.getByText("Expires in 4m 05s").className).toBe("muted small");
    act(() => vi.advanceTimersByTime(1000));
    screen.getByText("Expires in 4m 04s");
    act(() => vi.advanceTimersByTime(250_000));
    screen.getByText("Expires now");
    expect(commands()).toHaveLength(2);
    expect(error_text()).toBeNull();
  });

  it("starts sharing when it does not run, and shows the expiry only when there is one", async () => {
    answers.syncd_status = async () => stopped;
    answers.syncd_start_if_needed = async () => ({ ...running, pairPinExpiresAt: 0 });
    await open();
    expect(commands()).toEqual(["syncd_status", "syncd_start_if_needed", "syncd_pair_qr_svg"]);
    expect(reports()).toEqual([true]);
    expect(screen.getByTestId("sync-pair-qr").innerHTML).toContain("<svg");
    expect(screen.queryByText(/^Expires/)).toBeNull();
  });

  it("offers a restart when the start gives no running daemon, or fails", async () => {
    answers.syncd_status = async () => stopped;
    answers.syncd_start_if_needed = async () => stopped;
    await open();
    expect(commands()).toEqual(["syncd_status", "syncd_start_if_needed"]);
    expect(reports()).toEqual([false]);
    const recovery = panel().querySelector(".sync-share-recovery")!;
    expect(recovery.querySelector("p.muted")?.textContent).toBe(
      "Desktop sharing is not running. Restart sharing before pairing mobile devices.",
    );
    expect(error_text()).toBeNull();
    cleanup();

    invoke.mockClear();
    vi.mocked(notify_desktop_sharing).mockClear();
    answers.syncd_start_if_needed = () => Promise.reject("syncd start: I/O error: denied");
    await open();
    expect(reports()).toEqual([false]);
    expect(error_text()).toBe("Could not load pairing details." + SUFFIX);
    expect(panel().querySelector(".sync-share-recovery")).not.toBeNull();
  });

  it("reports sharing as not running when the QR code fails after a running status", async () => {
    answers.syncd_pair_qr_svg = () => Promise.reject("qr: too long");
    await open();
    expect(reports()).toEqual([true, false]);
    expect(error_text()).toBe("Could not load pairing details." + SUFFIX);
    expect(panel().querySelector(".manual-pin")).not.toBeNull();
  });

  it("inserts nothing that is not an SVG document", async () => {
    answers.syncd_pair_qr_svg = async () => '<img src="x" onerror="alert(1)">';
    await open();
    expect(screen.getByTestId("sync-pair-qr").innerHTML).toBe("");
  });

  it("restarts sharing from the recovery view, disabled while it loads", async () => {
    answers.syncd_status = async () => stopped;
    answers.syncd_start_if_needed = () => Promise.reject("syncd start: busy");
    await open();
    let finish_start: (status: SyncStatus) => void = () => {};
    answers.syncd_start_if_needed = () => new Promise((resolve) => (finish_start = resolve));
    const restart = screen.getByRole("button", { name: "Restart sharing" });
    expect(restart.className).toBe("actions-btn inline-icon");
    await act(async () => fireEvent.click(restart));
    const busy = screen.getByRole("button", { name: "Refreshing…" });
    expect(busy.hasAttribute("disabled")).toBe(true);
    expect(busy.querySelector("svg")?.getAttribute("class")).toContain("spin");
    await act(async () => finish_start(running));
    expect(error_text()).toBeNull();
    expect(reports()).toEqual([false, true]);
    expect(panel().querySelector(".manual-pin .mono")?.textContent).toBe("042 917");
  });

  it("regenerates only after confirmation and keeps the confirmation open on failure", async () => {
    await open();
    const opener = screen.getByTestId("sync-regenerate-credentials");
    opener.focus();
    fireEvent.click(opener);
    expect(panel().querySelector(".dialog p")?.textContent).toBe(
      "Existing paired mobile devices will need to re-scan the QR code.",
    );
    // focus moves into the confirmation and Tab stays inside it
    expect(document.activeElement?.textContent).toBe("Cancel");
    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    expect(document.activeElement?.textContent).toBe("Regenerate");
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement?.textContent).toBe("Cancel");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(panel().querySelector(".dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(commands()).toEqual(["syncd_status", "syncd_pair_qr_svg"]);

    fireEvent.click(screen.getByTestId("sync-regenerate-credentials"));
    const fail = answers.syncd_regenerate;
    answers.syncd_regenerate = () => Promise.reject("syncd shutdown blocking task: x");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Regenerate" })));
    expect(error_text()).toBe("Could not reset pairing credentials." + SUFFIX);
    expect(panel().querySelector(".dialog")).not.toBeNull();
    expect(screen.getByRole("button", { name: "Regenerate" }).className).toBe("destructive");

    answers.syncd_regenerate = fail;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Regenerate" })));
    expect(commands().slice(-2)).toEqual(["syncd_regenerate", "syncd_pair_qr_svg"]);
    expect(panel().querySelector(".dialog")).toBeNull();
    expect(error_text()).toBeNull();
    expect(panel().querySelector(".mono.small.selectable")?.textContent).toBe("ffffffff...ffffffff");
    expect(reports()).toEqual([true]);
  });

  it("refreshes the PIN, disabled while it runs, and keeps the old PIN on failure", async () => {
    await open();
    answers.syncd_refresh_pin = () => Promise.reject("syncd not running");
    await act(async () => fireEvent.click(screen.getByTestId("sync-refresh-pin")));
    expect(error_text()).toBe("Could not refresh the pairing PIN." + SUFFIX);
    expect(panel().querySelector(".manual-pin .mono")?.textContent).toBe("042 917");

    let finish: (status: SyncStatus) => void = () => {};
    answers.syncd_refresh_pin = () => new Promise((resolve) => (finish = resolve));
    await act(async () => fireEvent.click(screen.getByTestId("sync-refresh-pin")));
    const button = screen.getByTestId("sync-refresh-pin");
    expect(button.textContent).toBe("Refreshing…");
    expect(button.hasAttribute("disabled")).toBe(true);
    expect(button.querySelector("svg")?.getAttribute("class")).toContain("spin");
    await act(async () => finish({ ...running, pairPin: "555111", pairPinExpiresAt: NOW / 1000 + 300 }));
    expect(panel().querySelector(".manual-pin .mono")?.textContent).toBe("555 111");
    screen.getByText("Expires in 5m 00s");
    expect(error_text()).toBeNull();
    expect(commands().filter((c) => c === "syncd_pair_qr_svg")).toHaveLength(1);
  });
});
