// Test helpers: an in-memory local storage, one that refuses everything, and small snapshots.

import type { Provider, ProviderStoreState, UsageState } from "../usage/snapshot";

export class MemoryStorage implements Storage {
  readonly entries = new Map<string, string>();
  writes = 0;

  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.entries.set(key, value);
  }
  get length(): number {
    return this.entries.size;
  }
  clear(): void {
    this.entries.clear();
  }
  getItem(key: string): string | null {
    return this.entries.get(key) ?? null;
  }
  key(index: number): string | null {
    return [...this.entries.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.entries.delete(key);
  }
  setItem(key: string, value: string): void {
    this.writes++;
    this.entries.set(key, String(value));
  }
}

export class RefusingStorage extends MemoryStorage {
  override getItem(): string | null {
    throw new Error("SecurityError: storage refused");
  }
  override setItem(): void {
    throw new Error("QuotaExceededError");
  }
}

export function provider(id: string, windows: Record<string, UsageState>, extra: Partial<Provider> = {}): Provider {
  return { id, slug: id, displayName: `${id} name`, kind: "subscription", enabled: true, windowStates: windows, ...extra };
}

export function overview(...providers: Provider[]): ProviderStoreState {
  return { providers };
}
