// Guarded access to the webview's local storage. A read that fails counts as absent; a write
// that fails is dropped silently. Flags count only when they read exactly "true" or "false".

function local_storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function read_text(key: string): string | null {
  try {
    return local_storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function write_text(key: string, value: string): void {
  try {
    local_storage()?.setItem(key, value);
  } catch {
    // storage full or unavailable: the caller keeps its value in memory
  }
}

export function remove_key(key: string): void {
  try {
    local_storage()?.removeItem(key);
  } catch {
    // ignored, as every storage failure
  }
}

// Keys currently stored, in storage order; empty when storage cannot be read.
export function stored_keys(): string[] {
  try {
    const storage = local_storage();
    if (!storage) return [];
    const keys: string[] = [];
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key !== null) keys.push(key);
    }
    return keys;
  } catch {
    return [];
  }
}

export function parse_flag(text: string | null): boolean | null {
  if (text === "true") return true;
  if (text === "false") return false;
  return null;
}

// A base-10 integer read from the start of the text (leading blanks and a sign allowed, anything
// after the digits ignored); null when that gives no finite number.
export function parse_whole_number(text: string | null): number | null {
  if (text === null) return null;
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) ? value : null;
}

export function parse_json(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function read_bool_setting(key: string, fallback: boolean): boolean {
  return parse_flag(read_text(key)) ?? fallback;
}

export function read_int_setting(key: string, fallback: number): number {
  return parse_whole_number(read_text(key)) ?? fallback;
}

// The parsed JSON value under the key, or undefined when absent or malformed.
export function read_json_setting(key: string): unknown {
  return parse_json(read_text(key));
}

export function write_bool_setting(key: string, value: boolean): void {
  write_text(key, value ? "true" : "false");
}

export function write_json_setting(key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  write_text(key, text);
}
