// The status the sync commands give while sharing does not run.
import type { SyncStatus } from "../lib/connect/pairing";

export const stopped_status: SyncStatus = {
  running: false,
  port: 0,
  hostname: "",
  fingerprintHex: "",
  pairUrl: "",
  pairPin: "",
  pairPinExpiresAt: 0,
};
