// @vitest-environment happy-dom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { render } from "../test/render_in_shell";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SyncStatus } from "../lib/connect/pairing";
import { EXPIRED_PIN_TRIES } from "../lib/connect/pairing_session";
import { PairingPanel } from "./PairingPanel";
import { stopped_status } from "../test/sync_status";

vi.mock("../lib/notifications/notifications", () => ({ notify_desktop_sharing: vi.fn() }));
import { notify_desktop_sharing } from "../lib/notifications/notifications";

const NOW = Date.UTC(2026, 0, 5, 12, 0, 0);
const FINGERPRINT = "ab12cd34" + "0".repeat(48) + "ef56ab78";
const QR = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" width="455" height="455"><rect width="455" height="455" fill="#fff"/></svg>';
const SUFFIX = " Check that Zemvari desktop sharing is running and try again.";
const STARTING = "Desktop sharing is starting. The QR code and PIN show here once it runs.";
const NOT_RUNNING = "Desktop sharing is not running. Restart sharing before pairing mobile devices.";
const PORT_TAKEN = "syncd start: port 7642 is in use by another program";

const running: SyncStatus = {
  running: true,
  port: 7642,
  hostname: "zemvari-OFFICE-PC",
  fingerprintHex: FINGERPRINT,
  pairUrl: "lanternix://pair?host=zemvari-OFFICE-PC",
  pairPin: "042917",
  pairPinExpiresAt: NOW / 1000 + 245,
};
const stopped = stopped_status;

type Answer = (command: string) => Promise<unknown>;
let answers: Record<string, Answer>;
let invoke: ReturnType<typeof vi.fn>;

const commands = () => invoke.mock.calls.map(([command]) => command);
const reports = () => vi.mocked(notify_desktop_sharing).mock.calls.map(([value]) => value);
const panel = () => screen.getByTestId("sync-share-panel");
const error_text = () => panel().querySelector("p.error")?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date"] });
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

// The panel as a Settings section shows it: it can go away and come back within one run.
function Section() {
  const [shown, set_shown] = useState(true);
  return (
    <>
      <button type="button" onClick={() => set_shown((held) => !held)}>
        Toggle
      </button>
      {shown && <PairingPanel />}
    </>
  );
}

async function toggle() {
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Toggle" })));
}

function deferred<T>() {
  let resolve: (value: T) => void = () => {};
  let reject: (reason: unknown) => void = () => {};
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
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
    act(() => vi.advanceTimersByTime(243_000));
    screen.getByText("Expires in 1s");
    // nothing is fetched on a tick while the PIN is valid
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
    expect(recovery.querySelector("p.muted")?.textContent).toBe(NOT_RUNNING);
    // a status without the start keys (an older native side) reads as not starting, with no cause
    expect(recovery.querySelector(".sync-start-error")).toBeNull();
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

  it.each([
    ["markup that is not an SVG document", '<img src="x" onerror="alert(1)">'],
    ["an empty answer", ""],
    ["a broken document", "<svg xmlns='http://www.w3.org/2000/svg'><rect"],
  ])("inserts nothing for %s and says so in the QR box", async (_case, markup) => {
    answers.syncd_pair_qr_svg = async () => markup;
    await open();
    const box = screen.getByTestId("sync-pair-qr");
    expect(box.querySelector("img, svg")).toBeNull();
    expect(box.textContent).toBe("Could not show the QR code. Pair with the manual PIN below.");
    expect(panel().querySelector(".manual-pin .mono")?.textContent).toBe("042 917");
  });

  it("restarts sharing from the recovery view, disabled while it loads", async () => {
    answers.syncd_status = async () => stopped;
    answers.syncd_start_if_needed = () => Promise.reject("syncd start: busy");
    await open();
    let finish_status: (status: SyncStatus) => void = () => {};
    let finish_start: (status: SyncStatus) => void = () => {};
    answers.syncd_status = () => new Promise((resolve) => (finish_status = resolve));
    answers.syncd_start_if_needed = () => new Promise((resolve) => (finish_start = resolve));
    const restart = screen.getByRole("button", { name: "Restart sharing" });
    expect(restart.className).toBe("actions-btn inline-icon");
    await act(async () => fireEvent.click(restart));
    const busy = screen.getByRole("button", { name: "Refreshing…" });
    expect(busy.hasAttribute("disabled")).toBe(true);
    expect(busy.querySelector("svg")?.getAttribute("class")).toContain("spin");
    // while its start waits for the daemon, the panel says so and offers no second start
    await act(async () => finish_status(stopped));
    expect(panel().querySelector(".sync-share-recovery p.muted")?.textContent).toBe(STARTING);
    expect(panel().querySelector("button")).toBeNull();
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

  it("says sharing is starting while the app's own start tries, then shows why it failed", async () => {
    const start = deferred<SyncStatus>();
    const statuses = [
      { ...stopped, starting: true, startError: "" },
      { ...stopped, starting: false, startError: PORT_TAKEN },
    ];
    answers.syncd_status = async () => statuses.shift()!;
    answers.syncd_start_if_needed = () => start.promise;
    await open();
    expect(panel().querySelector(".sync-share-recovery p.muted")?.textContent).toBe(STARTING);
    expect(panel().querySelector("button")).toBeNull();

    await act(async () => start.reject(PORT_TAKEN));
    // the daemon's own answer after the failed start carries the cause
    expect(commands()).toEqual(["syncd_status", "syncd_start_if_needed", "syncd_status"]);
    expect(reports()).toEqual([false]);
    expect(panel().querySelector(".sync-share-recovery p.muted")?.textContent).toBe(NOT_RUNNING);
    expect(panel().querySelector(".sync-start-error")?.textContent).toBe(`Last start attempt failed: ${PORT_TAKEN}`);
    expect(error_text()).toBe("Could not load pairing details." + SUFFIX);
    expect(screen.getByRole("button", { name: "Restart sharing" }).hasAttribute("disabled")).toBe(false);
  });

  it("shows one message, the start with its cause, while a start after a failed one runs", async () => {
    const starting_with_cause = `${STARTING} Last start attempt failed: ${PORT_TAKEN}`;
    const failed_status = { ...stopped, starting: false, startError: PORT_TAKEN };
    const messages = () => [...panel().querySelectorAll("p")].map((p) => p.textContent);
    answers.syncd_status = async () => failed_status;
    answers.syncd_start_if_needed = () => Promise.reject(PORT_TAKEN);
    await act(async () => {
      render(<Section />);
    });
    // no start runs: the load failure stays beside the stopped state and its cause
    expect(messages()).toEqual([
      "Could not load pairing details." + SUFFIX,
      NOT_RUNNING,
      `Last start attempt failed: ${PORT_TAKEN}`,
    ]);

    // shown again, and from Restart sharing: each start runs with the last attempt's cause
    let start = deferred<SyncStatus>();
    answers.syncd_start_if_needed = () => start.promise;
    await toggle();
    await toggle();
    expect(messages()).toEqual([starting_with_cause]);
    expect(panel().querySelector("p.muted .sync-start-error")?.textContent).toBe(`Last start attempt failed: ${PORT_TAKEN}`);
    await act(async () => start.reject(PORT_TAKEN));
    expect(messages()).toHaveLength(3);

    start = deferred<SyncStatus>();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Restart sharing" })));
    expect(messages()).toEqual([starting_with_cause]);
    await act(async () => start.resolve(running));
    expect(error_text()).toBeNull();
    expect(panel().querySelector(".manual-pin .mono")?.textContent).toBe("042 917");
  });

  it("asks again when the PIN runs out and shows the daemon's new PIN", async () => {
    await open();
    const renewed = { ...running, pairPin: "771204", pairPinExpiresAt: NOW / 1000 + 545 };
    // the old PIN, then one being swapped at that instant, then the new one
    const statuses = [running, { ...running, pairPin: "", pairPinExpiresAt: 0 }, renewed];
    answers.syncd_status = async () => statuses.shift() ?? renewed;
    await act(async () => vi.advanceTimersByTime(245_000));
    screen.getByText("Expires now");
    await act(async () => vi.advanceTimersByTime(1000));
    await act(async () => vi.advanceTimersByTime(1000));
    expect(panel().querySelector(".manual-pin .mono")?.textContent).toBe("771 204");
    screen.getByText("Expires in 4m 58s");
    expect(commands().filter((c) => c === "syncd_status")).toHaveLength(4);
  });

  it("stops asking after a few tries while the daemon keeps the expired PIN", async () => {
    await open();
    await act(async () => vi.advanceTimersByTime(245_000));
    for (let second = 0; second < 10; second++) await act(async () => vi.advanceTimersByTime(1000));
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(commands().filter((c) => c === "syncd_status")).toHaveLength(1 + EXPIRED_PIN_TRIES);
    screen.getByText("Expires now");
  });

  it("disables Regenerate while it runs, and shows the new identity when only its QR code fails", async () => {
    await open();
    const regenerate = deferred<SyncStatus>();
    answers.syncd_regenerate = () => regenerate.promise;
    answers.syncd_pair_qr_svg = () => Promise.reject("qr: too long");
    fireEvent.click(screen.getByTestId("sync-regenerate-credentials"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Regenerate" })));
    const button = panel().querySelector<HTMLButtonElement>(".dialog button.destructive")!;
    expect([button.textContent, button.disabled]).toEqual(["Regenerating…", true]);
    fireEvent.click(button);
    expect(commands().filter((c) => c === "syncd_regenerate")).toHaveLength(1);

    await act(async () => regenerate.resolve({ ...running, fingerprintHex: "f".repeat(64) }));
    expect(panel().querySelector(".dialog")).toBeNull();
    expect(error_text()).toBeNull();
    expect(panel().querySelector(".mono.small.selectable")?.textContent).toBe("ffffffff...ffffffff");
    expect(screen.getByTestId("sync-pair-qr").textContent).toBe("Could not show the QR code. Pair with the manual PIN below.");
  });

  it("closes the confirmation on Escape, as Cancel, and gives focus back to its opener", async () => {
    await open();
    const opener = screen.getByTestId("sync-regenerate-credentials");
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement?.textContent).toBe("Cancel");
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(panel().querySelector(".dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(commands()).toEqual(["syncd_status", "syncd_pair_qr_svg"]);
  });

  it("keeps its requests running while it is away, and shows how they ended when it is back", async () => {
    const refresh = deferred<SyncStatus>();
    const regenerate = deferred<SyncStatus>();
    answers.syncd_refresh_pin = () => refresh.promise;
    answers.syncd_regenerate = () => regenerate.promise;
    await act(async () => {
      render(<Section />);
    });
    await act(async () => fireEvent.click(screen.getByTestId("sync-refresh-pin")));
    fireEvent.click(screen.getByTestId("sync-regenerate-credentials"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Regenerate" })));

    // away and back while both run: no load beside them, both still shown as running
    await toggle();
    await toggle();
    expect(commands()).toEqual(["syncd_status", "syncd_pair_qr_svg", "syncd_refresh_pin", "syncd_regenerate"]);
    expect(screen.getByTestId("sync-refresh-pin").textContent).toBe("Refreshing…");
    expect(panel().querySelector<HTMLButtonElement>(".dialog button.destructive")?.disabled).toBe(true);

    // both end while it is away
    await toggle();
    await act(async () => refresh.resolve({ ...running, pairPin: "555111" }));
    await act(async () => regenerate.resolve({ ...running, pairPin: "555111", fingerprintHex: "f".repeat(64) }));
    answers.syncd_status = async () => ({ ...running, pairPin: "555111", fingerprintHex: "f".repeat(64) });
    await toggle();
    expect(panel().querySelector(".dialog")).toBeNull();
    expect(panel().querySelector(".manual-pin .mono")?.textContent).toBe("555 111");
    expect(panel().querySelector(".mono.small.selectable")?.textContent).toBe("ffffffff...ffffffff");
    expect(screen.getByTestId("sync-refresh-pin").textContent).toBe("Refresh PIN");
  });

  it("runs one load at a time, however often it is shown", async () => {
    const status = deferred<SyncStatus>();
    answers.syncd_status = () => status.promise;
    await act(async () => {
      render(<Section />);
    });
    await toggle();
    await toggle();
    expect(commands()).toEqual(["syncd_status"]);
    // the restart offered before the first status does nothing beside the running load
    expect(screen.getByRole("button", { name: "Restart sharing" }).hasAttribute("disabled")).toBe(true);
    await act(async () => status.resolve(running));
    expect(commands()).toEqual(["syncd_status", "syncd_pair_qr_svg"]);
    expect(panel().querySelector(".manual-pin .mono")?.textContent).toBe("042 917");
  });
});
