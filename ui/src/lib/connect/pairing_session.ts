// The pairing panel's state and actions for the whole page run. The panel comes and goes with
// its Settings section; a load, a PIN refresh or a regeneration it started keeps running without
// it, and the panel shown next shows how it ended.

import { invoke } from "../bridge/invoke";
import { notify_desktop_sharing } from "../notifications/notifications";
import { create_store, type Store } from "../shell/store";
import { pairing_error_text, pairing_failure_texts, type SyncStatus } from "./pairing";

export interface PairingState {
  status: SyncStatus | null;
  // the QR answer for the held identity as received; null until it arrives
  qrMarkup: string | null;
  error: string | null;
  confirming: boolean;
  // a load runs (the panel's own, or one from "Restart sharing")
  loading: boolean;
  restarting: boolean;
  // the load's start command is waiting for the daemon to start
  startPending: boolean;
  refreshingPin: boolean;
  regenerating: boolean;
  // the expiry whose replacement PIN was last looked for
  pinCheckedFor: number;
}

export const initial_pairing_state: PairingState = {
  status: null,
  qrMarkup: null,
  error: null,
  confirming: false,
  loading: false,
  restarting: false,
  startPending: false,
  refreshingPin: false,
  regenerating: false,
  pinCheckedFor: 0,
};

export type PairingStore = Store<PairingState>;

export function create_pairing_store(): PairingStore {
  return create_store(initial_pairing_state);
}

function patch(store: PairingStore, change: Partial<PairingState>): void {
  store.update((held) => ({ ...held, ...change }));
}

function action_running(state: PairingState): boolean {
  return state.loading || state.refreshingPin || state.regenerating;
}

export type SharingView = "running" | "starting" | "stopped";

// Running shows the pairing details; starting while a start with retries is still trying (the
// app's launch start, or the load's own start); stopped offers "Restart sharing".
export function sharing_view(state: PairingState): SharingView {
  if (state.status?.running) return "running";
  if (state.startPending || state.status?.starting === true) return "starting";
  return "stopped";
}

// The view once anything is known of sharing; null before the first status.
export function known_sharing_view(state: PairingState): SharingView | null {
  return state.status === null && !state.startPending ? null : sharing_view(state);
}

// The failure shown at the top of the panel. While a start runs, a call that failed because the
// daemon is not up yet is no load failure: the starting state, with its cause, says it all.
export function shown_pairing_error(state: PairingState): string | null {
  return sharing_view(state) === "starting" ? null : state.error;
}

// The failure of the last start attempt, as the native side gave it; "" for none. A native side
// that does not report it gives none.
export function start_error_of(status: SyncStatus | null): string {
  return typeof status?.startError === "string" ? status.startError : "";
}

// The panel was shown: a new visit starts with the confirmation closed (unless the regeneration
// it asked for still runs) and loads, unless an action is still on its way with a fresh status.
export function open_pairing(store: PairingStore): void {
  const held = store.get();
  if (held.confirming && !held.regenerating) patch(store, { confirming: false });
  if (!action_running(held)) void load_pairing(store, false);
}

export async function load_pairing(store: PairingStore, manual: boolean): Promise<void> {
  if (store.get().loading) return;
  patch(store, { loading: true, restarting: manual });
  let step: "status" | "start" | "qr" = "status";
  try {
    let current = await invoke<SyncStatus>("syncd_status");
    patch(store, { status: current });
    if (current.running) {
      notify_desktop_sharing(true);
    } else {
      step = "start";
      patch(store, { startPending: true });
      try {
        current = await invoke<SyncStatus>("syncd_start_if_needed");
      } finally {
        patch(store, { startPending: false });
      }
      patch(store, { status: current });
      notify_desktop_sharing(current.running);
    }
    if (current.running) {
      step = "qr";
      patch(store, { qrMarkup: await invoke<string>("syncd_pair_qr_svg") });
    }
    patch(store, { error: null });
  } catch {
    if (step === "start") await hold_status_after_failed_start(store);
    notify_desktop_sharing(false);
    patch(store, { error: pairing_error_text(pairing_failure_texts.load) });
    if (step === "qr") patch(store, { qrMarkup: "" });
  } finally {
    patch(store, { loading: false, restarting: false });
  }
}

// The status held from before the start may still say it is starting; the daemon's own answer
// now carries why the start failed.
async function hold_status_after_failed_start(store: PairingStore): Promise<void> {
  try {
    patch(store, { status: await invoke<SyncStatus>("syncd_status") });
  } catch {
    const held = store.get().status;
    if (held) patch(store, { status: { ...held, starting: false } });
  }
}

export async function refresh_pairing_pin(store: PairingStore): Promise<void> {
  if (store.get().refreshingPin) return;
  patch(store, { refreshingPin: true });
  try {
    patch(store, { status: await invoke<SyncStatus>("syncd_refresh_pin"), error: null });
  } catch {
    patch(store, { error: pairing_error_text(pairing_failure_texts.pin) });
  } finally {
    patch(store, { refreshingPin: false });
  }
}

// A regeneration that succeeded closes the confirmation and shows the new identity, also when
// its QR code then cannot be fetched (the QR box says so).
export async function regenerate_pairing(store: PairingStore): Promise<void> {
  if (store.get().regenerating) return;
  patch(store, { regenerating: true });
  try {
    let regenerated: SyncStatus;
    try {
      regenerated = await invoke<SyncStatus>("syncd_regenerate");
    } catch {
      patch(store, { error: pairing_error_text(pairing_failure_texts.regenerate) });
      return;
    }
    patch(store, { status: regenerated, qrMarkup: null, confirming: false, error: null });
    try {
      patch(store, { qrMarkup: await invoke<string>("syncd_pair_qr_svg") });
    } catch {
      patch(store, { qrMarkup: "" });
    }
  } finally {
    patch(store, { regenerating: false });
  }
}

export function pin_has_expired(status: SyncStatus | null, now: number): boolean {
  return status?.running === true && status.pairPinExpiresAt > 0 && status.pairPinExpiresAt * 1000 <= now;
}

// The daemon replaces an expired PIN by itself, about when it expires: the status is asked
// again, once a second for a few tries until it carries a PIN that has not expired.
export const EXPIRED_PIN_TRIES = 5;
export const EXPIRED_PIN_RETRY_MS = 1000;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function look_for_new_pin(store: PairingStore, now: () => number = Date.now): Promise<void> {
  const held = store.get();
  const expiry = held.status?.pairPinExpiresAt ?? 0;
  if (!pin_has_expired(held.status, now()) || held.pinCheckedFor === expiry || action_running(held)) return;
  patch(store, { pinCheckedFor: expiry });
  for (let tries = 0; tries < EXPIRED_PIN_TRIES; tries++) {
    if (tries > 0) await wait(EXPIRED_PIN_RETRY_MS);
    // an action's answer replaces the expired PIN by itself
    const state = store.get();
    if (state.status?.pairPinExpiresAt !== expiry || action_running(state)) return;
    let fresh: SyncStatus;
    try {
      fresh = await invoke<SyncStatus>("syncd_status");
    } catch {
      continue;
    }
    // (an empty PIN: the daemon was swapping it at that instant)
    const settled = !fresh.running || (fresh.pairPin !== "" && !pin_has_expired(fresh, now()));
    if (!settled) continue;
    if (store.get().status?.pairPinExpiresAt === expiry) patch(store, { status: fresh });
    return;
  }
}
