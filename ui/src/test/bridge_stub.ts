// A stand-in for the desktop bridge: each command answers from a table of handlers that a test
// may change; an unknown command fails as the native dispatcher's does.
import { vi } from "vitest";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export function stub_bridge(handlers: Record<string, CommandHandler>) {
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
    const handler = handlers[command];
    if (!handler) throw `Command ${command} not found`;
    return handler(args);
  });
  vi.stubGlobal("__ZEMVARI_IPC__", { invoke });
  return { handlers, invoke, commands: () => invoke.mock.calls.map(([name]) => name) };
}
