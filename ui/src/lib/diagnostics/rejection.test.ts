import { describe, expect, it } from "vitest";
import { rejection_text, window_error_text } from "./global_errors";
import { describe_rejection } from "./rejection";

describe("describe_rejection", () => {
  const self_referring: Record<string, unknown> = { name: "loop" };
  self_referring.self = self_referring;
  const bare = Object.create(null) as Record<string, unknown>;
  bare.self = bare;

  it.each([
    ["error object", new TypeError("bad value"), "TypeError: bad value"],
    ["text", "command failed", "command failed"],
    ["absent", undefined, "undefined"],
    ["null", null, "null"],
    ["number", 42, "42"],
    ["plain object", { code: 7 }, '{"code":7}'],
    ["object that refers to itself", self_referring, "[object Object]"],
    ["self-referring object without prototype", bare, "[object Object]"],
    ["BigInt", 10n, "10"],
    ["symbol", Symbol("gone"), "Symbol(gone)"],
  ])("%s", (_case, reason, expected) => {
    expect(describe_rejection(reason)).toBe(expected);
  });

  it("prefixes the logged rejection text", () => {
    expect(rejection_text(new Error("boom"))).toBe("Unhandled rejection: Error: boom");
  });
});

describe("window_error_text", () => {
  it.each([
    [{ message: "", filename: "", lineno: 0, colno: 0 }, "Window error (unknown)"],
    [{ message: "x is undefined", filename: "app://localhost/assets/index.js", lineno: 3, colno: 14 }, "x is undefined (app://localhost/assets/index.js:3:14)"],
    [{ message: "late", filename: "", lineno: 9, colno: 1 }, "late (unknown)"],
  ])("%j", (event, expected) => {
    expect(window_error_text(event)).toBe(expected);
  });
});
