// Each provider's connector run for the whole page run, keyed by slug: whether it is running and
// the message its last run left. A sign-in can take minutes; the screen that started it may be
// gone long before it answers, and the next screen showing the provider shows its state.

import { create_store, type Store } from "../shell/store";
import { run_connector } from "./connect";

export interface ConnectRun {
  busy: boolean;
  // the last run's message; null or empty for none
  message: string | null;
}

export type ConnectRuns = Readonly<Record<string, ConnectRun>>;

export const idle_connect_run: ConnectRun = { busy: false, message: null };

export function create_connect_runs(): Store<ConnectRuns> {
  return create_store<ConnectRuns>({});
}

export function connect_run_of(runs: ConnectRuns, slug: string): ConnectRun {
  return Object.hasOwn(runs, slug) ? runs[slug]! : idle_connect_run;
}

// Runs the slug's connector unless it already runs: a second sign-in beside the first would only
// fail on the port or window the first one holds.
export async function start_connect_run(store: Store<ConnectRuns>, slug: string): Promise<void> {
  if (connect_run_of(store.get(), slug).busy) return;
  const set = (run: ConnectRun) => store.update((runs) => ({ ...runs, [slug]: run }));
  set({ busy: true, message: null });
  set({ busy: false, message: await run_connector(slug) });
}
