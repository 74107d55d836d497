// What the window's web process runs with: the settings the app hands it through its
// environment, and the user's own values of them kept.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { launch_app, new_profile, wait_until } from "./harness.mjs";

const SETTINGS = ["JSC_useJIT", "WEBKIT_SKIA_ENABLE_CPU_RENDERING"];

// The environment of each web process started for this profile (its data folder tells it apart).
function web_process_environments(profile) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((entry) => /^\d+$/.test(entry))) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, "utf8").trim() !== "WebKitWebProces") continue;
      const variables = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
      const environment = Object.fromEntries(variables.map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]));
      if (environment.XDG_DATA_HOME === profile.data_home) found.push(environment);
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

describe("the web process", () => {
  for (const { given, expected } of [
    { given: {}, expected: { JSC_useJIT: "false", WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" } },
    { given: { JSC_useJIT: "true" }, expected: { JSC_useJIT: "true", WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" } },
  ]) {
    it(`runs scripts without the JIT and paints on the CPU unless the user says otherwise (${JSON.stringify(given)})`, async () => {
      const profile = new_profile();
      const app = await launch_app(profile, { env: given });
      try {
        await wait_until(() => web_process_environments(profile).length > 0, 10_000, "the web process");
        for (const environment of web_process_environments(profile)) {
          assert.deepEqual(Object.fromEntries(SETTINGS.map((name) => [name, environment[name]])), expected);
        }
      } finally {
        await app.close();
      }
    });
  }
});
