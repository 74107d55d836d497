// The page's only road to the native side. The desktop host injects the bridge before the
// page's scripts run; a command resolves with its parsed result or rejects with its error text.

export interface NativeBridge {
  invoke(command: string, args: object): Promise<unknown>;
}

declare global {
  var __ZEMVARI_IPC__: NativeBridge | undefined;
}

export const BRIDGE_MISSING_TEXT = "desktop bridge unavailable";

// The plain text of a bridge failure: the message of an error object, anything else as text.
export function failure_text(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "string") return reason;
  return String(reason);
}

export function invoke<T = unknown>(command: string, args: object = {}): Promise<T> {
  const bridge = globalThis.__ZEMVARI_IPC__;
  if (!bridge) return Promise.reject(BRIDGE_MISSING_TEXT);
  let pending: Promise<unknown>;
  try {
    pending = bridge.invoke(command, args);
  } catch (reason) {
    return Promise.reject(failure_text(reason));
  }
  return Promise.resolve(pending).then(
    (result) => result as T,
    (reason: unknown) => Promise.reject(failure_text(reason)),
  );
}
