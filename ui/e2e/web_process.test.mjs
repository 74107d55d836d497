// What the window's web process runs with: the settings the app hands it through its
// environment, and the user's own values of them kept. A program the app starts (the opener of a
// link) gets neither those settings nor the descriptor limit the daemon raised for itself.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { APP_BINARY, invoke, launch_app, new_profile, wait_until } from "./harness.mjs";

const SETTINGS = ["JSC_useJIT", "WEBKIT_SKIA_ENABLE_CPU_RENDERING"];
const PRIVACY = "https://docs.pellack.dev/zemvari-privacy/";

// The soft and hard descriptor limits in a /proc/<pid>/limits text.
const descriptor_limits = (text) => text.match(/^Max open files\s+(\S+)\s+(\S+)/m).slice(1);

// A soft descriptor limit below the hard one, as a user's session may start the app with.
const HARD_LIMIT = descriptor_limits(readFileSync("/proc/self/limits", "utf8"))[1];
const USERS_SOFT_LIMIT = HARD_LIMIT === "unlimited" ? 1024 : Math.min(1024, Math.floor(Number(HARD_LIMIT) / 2));

function parse_environment(text) {
  const variables = text.split("\0").filter(Boolean);
  return Object.fromEntries(variables.map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]));
}

// In a folder of its own: the app started with the user's soft limit, and a stand-in xdg-open
// that records what it was started with (so no browser starts).
function user_session() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "zemvari-session-"));
  const app = path.join(dir, "zemvari");
  writeFileSync(app, `#!/bin/sh\nulimit -Sn ${USERS_SOFT_LIMIT}\nexec "${APP_BINARY}" "$@"\n`);
  const opener = path.join(dir, "xdg-open");
  writeFileSync(
    opener,
    `#!/bin/sh\nulimit -Sn > "${dir}/limit"\ncat /proc/$$/environ > "${dir}/partial" && mv "${dir}/partial" "${dir}/environ"\n`,
  );
  for (const file of [app, opener]) chmodSync(file, 0o755);
  return {
    dir,
    app,
    opened: () => existsSync(path.join(dir, "environ")),
    opener_environment: () => parse_environment(readFileSync(path.join(dir, "environ"), "utf8")),
    opener_limit: () => readFileSync(path.join(dir, "limit"), "utf8").trim(),
  };
}

// The processes of this name started for this profile (its data folder tells them apart).
function processes(profile, name) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((entry) => /^\d+$/.test(entry))) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, "utf8").trim() !== name) continue;
      const environment = parse_environment(readFileSync(`/proc/${pid}/environ`, "utf8"));
      if (environment.XDG_DATA_HOME === profile.data_home) found.push({ pid, environment });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

const web_process_environments = (profile) => processes(profile, "WebKitWebProces").map(({ environment }) => environment);

describe("the web process", () => {
  for (const { given, expected } of [
    { given: {}, expected: { JSC_useJIT: "false", WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" } },
    { given: { JSC_useJIT: "true" }, expected: { JSC_useJIT: "true", WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" } },
  ]) {
    it(`runs scripts without the JIT and paints on the CPU unless the user says otherwise, and keeps that from the programs it starts (${JSON.stringify(given)})`, async () => {
      const profile = new_profile();
      const session = user_session();
      const app = await launch_app(profile, { env: { ...given, PATH: `${session.dir}:${process.env.PATH}` }, binary: session.app });
      try {
        await wait_until(() => web_process_environments(profile).length > 0, 10_000, "the web process");
        for (const environment of web_process_environments(profile)) {
          assert.deepEqual(Object.fromEntries(SETTINGS.map((name) => [name, environment[name]])), expected);
        }
        // Once the daemon runs, it has raised the app's own descriptor limit.
        await wait_until(async () => (await invoke(app.driver, "syncd_status")).value?.running, 20_000, "the daemon");
        const [own] = processes(profile, "zemvari");
        assert.notEqual(descriptor_limits(readFileSync(`/proc/${own.pid}/limits`, "utf8"))[0], String(USERS_SOFT_LIMIT));
        assert.deepEqual(await invoke(app.driver, "open_external_url", { url: PRIVACY }), { ok: true, value: null });
        await wait_until(session.opened, 10_000, "the opener");
        const opener = session.opener_environment();
        assert.deepEqual(Object.fromEntries(SETTINGS.map((name) => [name, opener[name]])), Object.fromEntries(SETTINGS.map((name) => [name, given[name]])));
        assert.equal(session.opener_limit(), String(USERS_SOFT_LIMIT));
      } finally {
        await app.close();
      }
    });
  }
});
