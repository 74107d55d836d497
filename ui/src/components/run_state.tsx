// What the shell keeps for the whole run, above the screens that come and go: each provider's
// connector run, the pairing panel's requests and the last snapshot the Overview read.

import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { create_connect_runs, type ConnectRuns } from "../lib/connect/connect_runs";
import { create_pairing_store, type PairingStore } from "../lib/connect/pairing_session";
import { create_store, type Store } from "../lib/shell/store";
import type { ProviderStoreState } from "../lib/usage/snapshot";

export interface RunState {
  connect: Store<ConnectRuns>;
  pairing: PairingStore;
  // the Overview's last successful fetch (after overrides); null until one succeeds
  overview: Store<ProviderStoreState | null>;
}

const RunStateContext = createContext<RunState | null>(null);

export function RunStateProvider({ children }: { children: ReactNode }) {
  const [state] = useState<RunState>(() => ({
    connect: create_connect_runs(),
    pairing: create_pairing_store(),
    overview: create_store<ProviderStoreState | null>(null),
  }));
  return <RunStateContext.Provider value={state}>{children}</RunStateContext.Provider>;
}

export function use_run_state(): RunState {
  const state = useContext(RunStateContext);
  if (state === null) throw new Error("use_run_state outside RunStateProvider");
  return state;
}

// The store's value, rendered again whenever it changes.
export function use_store_value<T>(store: Store<T>): T {
  const [value, set_value] = useState(() => store.get());
  useEffect(() => {
    // a change between the render and the subscription
    set_value(store.get());
    return store.subscribe(() => set_value(store.get()));
  }, [store]);
  return value;
}
