import { describe, expect, it } from "vitest";
import { crash_build_settings } from "./crash_settings";

const dsn = "https://0123456789abcdef0123456789abcdef@crash.example.invalid/42";

describe("crash_build_settings", () => {
  it.each([
    ["nothing set: CMake's defaults, no endpoint", {}, { dsn: "", release: "zemvari-windows@0.7.2", environment: "production" }],
    ["an endpoint, trimmed", { ZEMVARI_CRASH_DSN: ` ${dsn}\n` }, { dsn, release: "zemvari-windows@0.7.2", environment: "production" }],
    [
      "the build's release and environment",
      { ZEMVARI_CRASH_DSN: dsn, ZEMVARI_CRASH_RELEASE: "zemvari-windows@1.0.0-rc1", ZEMVARI_CRASH_ENVIRONMENT: "staging" },
      { dsn, release: "zemvari-windows@1.0.0-rc1", environment: "staging" },
    ],
    ["a blank release turns reports off", { ZEMVARI_CRASH_DSN: dsn, ZEMVARI_CRASH_RELEASE: " " }, { dsn: "", release: "", environment: "production" }],
    ["a blank environment turns reports off", { ZEMVARI_CRASH_DSN: dsn, ZEMVARI_CRASH_ENVIRONMENT: "" }, { dsn: "", release: "zemvari-windows@0.7.2", environment: "" }],
  ])("%s", (_, env, expected) => {
    expect(crash_build_settings(env)).toEqual(expected);
  });
});
