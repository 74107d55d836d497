import { afterEach, describe, expect, it, vi } from "vitest";
import {
  parse_flag,
  parse_whole_number,
  read_bool_setting,
  read_json_setting,
  read_int_setting,
  write_text,
} from "./storage";

function memory_storage(entries: Record<string, string> = {}): Storage {
  const map = new Map(Object.entries(entries));
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k: string) => map.get(k) ?? null,
    key: (i: number) => [...map.keys()][i] ?? null,
    removeItem: (k: string) => void map.delete(k),
    setItem: (k: string, v: string) => void map.set(k, v),
  };
}

afterEach(() => vi.unstubAllGlobals());

describe("storage reading rules", () => {
  it.each([
    ["true", true],
    ["false", false],
    ["TRUE", null],
    [" true", null],
    ["1", null],
    [null, null],
  ])("flag %j reads as %j", (text, expected) => {
    expect(parse_flag(text)).toBe(expected);
  });

  it.each([
    ["15", 15],
    ["  -3", -3],
    ["+7", 7],
    ["12abc", 12],
    ["abc", null],
    ["", null],
    ["Infinity", null],
    [null, null],
  ])("number %j reads as %j", (text, expected) => {
    expect(parse_whole_number(text)).toBe(expected);
  });

  it("falls back when storage holds garbage or throws", () => {
    vi.stubGlobal("localStorage", memory_storage({ f: "yes", n: "x", j: "{oops" }));
    expect(read_bool_setting("f", true)).toBe(true);
    expect(read_int_setting("n", 5)).toBe(5);
    expect(read_json_setting("j")).toBeUndefined();

    const throwing = memory_storage();
    throwing.getItem = () => {
      throw new Error("denied");
    };
    throwing.setItem = () => {
      throw new Error("quota");
    };
    vi.stubGlobal("localStorage", throwing);
    expect(read_bool_setting("f", false)).toBe(false);
    expect(() => write_text("k", "v")).not.toThrow();
  });
});
