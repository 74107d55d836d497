// A small value holder that outlives the screens: actions that run for a while (a sign-in, a
// pairing request) write their progress and outcome here, and whichever screen is shown reads it.

export interface Store<T> {
  get(): T;
  update(change: (held: T) => T): void;
  subscribe(listener: () => void): () => void;
}

export function create_store<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    update(change) {
      const next = change(value);
      if (Object.is(next, value)) return;
      value = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
