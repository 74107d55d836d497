import { describe, expect, it } from "vitest";
import type { SyncStatus } from "./pairing";
import { initial_pairing_state, shown_pairing_error, type PairingState } from "./pairing_session";
import { stopped_status } from "../../test/sync_status";

const status = (change: Partial<SyncStatus>): SyncStatus => ({ ...stopped_status, ...change });

const FAILED = "Could not load pairing details. Check that Zemvari desktop sharing is running and try again.";

describe("the failure the pairing panel shows", () => {
  it.each<[string, Partial<PairingState>, string | null]>([
    ["no status yet", {}, FAILED],
    ["sharing stopped", { status: status({ startError: "syncd start: port 7642 is in use by another program" }) }, FAILED],
    ["sharing runs", { status: status({ running: true }) }, FAILED],
    ["the load's own start waits", { status: status({}), startPending: true }, null],
    ["the app's start still tries", { status: status({ starting: true }) }, null],
  ])("with %s", (_case, change, shown) => {
    expect(shown_pairing_error({ ...initial_pairing_state, error: FAILED, ...change })).toBe(shown);
  });
});
