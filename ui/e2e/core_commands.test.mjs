// The core commands through the real window: the snapshot, the vault on the real keyring, the
// page's log events in the log file, and the approved external links.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdtempSync, readFileSync, writeFileSync, existsSync, mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { app_data_dir, invoke, launch_app, new_profile, read_log, wait_until, write_state_json } from "./harness.mjs";

// A stand-in for xdg-open that records its one argument, so no real browser starts, and exits
// with the status the test sets.
function stand_in_opener() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "zemvari-opener-"));
  const record = path.join(dir, "opened.txt");
  const status = path.join(dir, "status");
  writeFileSync(status, "0");
  writeFileSync(path.join(dir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${record}"\nexit "$(cat "${status}")"\n`);
  chmodSync(path.join(dir, "xdg-open"), 0o755);
  return {
    dir,
    opened: () => (existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : []),
    exit_with: (code) => writeFileSync(status, String(code)),
  };
}

describe("core commands from the page", () => {
  const profile = new_profile();
  const opener = stand_in_opener();
  let app;
  before(async () => {
    write_state_json(profile, {
      providers: [{ id: "p1", slug: "openai-api", displayName: "OpenAI API", kind: "api", enabled: true, apiSpendMtd: 12.5 }],
      monthlyBudgetUsd: 1e21,
    });
    app = await launch_app(profile, { env: { PATH: `${opener.dir}:${process.env.PATH}` } });
  });
  after(async () => app?.close());

  it("reads state.json into the snapshot record", async () => {
    const outcome = await invoke(app.driver, "zemvari_overview");
    assert.equal(outcome.ok, true, outcome.error);
    assert.deepEqual(Object.keys(outcome.value), [
      "providers",
      "recentLimitRenewals",
      "privacy",
      "refreshIntervalMin",
      "monthlyBudgetUsd",
      "budgetMonitoringEnabled",
    ]);
    assert.equal(outcome.value.providers[0].displayName, "OpenAI API");
    assert.equal(outcome.value.providers[0].apiSpendMtd, 12.5);
    assert.equal(outcome.value.monthlyBudgetUsd, 1e21);
    assert.equal(outcome.value.refreshIntervalMin, null);
  });

  it("reports a file it cannot parse with its position", async () => {
    write_state_json(profile, '{"providers": 5}');
    const outcome = await invoke(app.driver, "zemvari_overview");
    assert.equal(outcome.ok, false);
    assert.ok(outcome.error.startsWith(`parse ${path.join(app_data_dir(profile), "state.json")}: `), outcome.error);
    assert.match(outcome.error, / at line 1 column \d+$/);
  });

  it("keeps credentials in the real keyring", async () => {
    assert.deepEqual(await invoke(app.driver, "vault_write", { key: "gemini_api_key", value: "AIza-test-value" }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await invoke(app.driver, "vault_read", { key: "gemini_api_key" }), {
      ok: true,
      value: "AIza-test-value",
    });
    const listed = await invoke(app.driver, "vault_list");
    assert.equal(listed.ok, true);
    assert.ok(listed.value.includes("gemini_api_key"));
    assert.ok(listed.value.includes("zemvari_device_id"), "the setup hook stores the device id");
    const id = await invoke(app.driver, "zemvari_device_id");
    assert.match(id.value, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(await invoke(app.driver, "vault_delete", { key: "gemini_api_key" }), { ok: true, value: null });
    assert.deepEqual(await invoke(app.driver, "vault_read", { key: "gemini_api_key" }), { ok: true, value: null });
  });

  it("writes the page's log events to the log file in the line format, sanitised", async () => {
    await invoke(app.driver, "log_event", { level: "notice", category: "e2e", message: "token Bearer abc123 in /Users/ada/x" });
    await app.driver.executeScript(`setTimeout(() => { throw new Error("boom with secret=hunter2"); }, 0);`);
    await wait_until(() => read_log(profile).includes("[window]"), 10_000, "the window error's log line");
    const log = read_log(profile);
    assert.match(log, /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[e2e\] token <redacted> abc123 in <path>$/m);
    assert.match(log, /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[ERROR\]\[window\] .*<redacted>.*$/m);
    assert.equal(log.includes("hunter2"), false);
    assert.equal(log.includes("AIza-test-value"), false);
    assert.equal(log.includes("/Users/ada"), false);
  });

  it("opens only the approved addresses, and the log folder", async () => {
    const refused = await invoke(app.driver, "open_external_url", { url: "https://example.com/" });
    assert.deepEqual(refused, { ok: false, error: "only approved external URLs can be opened" });
    const privacy = "https://docs.pellack.dev/zemvari-privacy/";
    assert.deepEqual(await invoke(app.driver, "open_external_url", { url: privacy }), { ok: true, value: null });
    const folder = await invoke(app.driver, "log_dir_path");
    assert.equal(folder.value, path.join(app_data_dir(profile), "logs"));
    assert.deepEqual(await invoke(app.driver, "open_log_dir"), { ok: true, value: null });
    assert.deepEqual(opener.opened(), [privacy, folder.value]);
  });

  it("gives the opener's failure as the command's error", async () => {
    opener.exit_with(3);  // what xdg-open does when nothing can open the target
    const cause = "xdg-open found no program to open it (exit status 3)";
    assert.deepEqual(await invoke(app.driver, "open_log_dir"), { ok: false, error: `open log directory: ${cause}` });
    const privacy = "https://docs.pellack.dev/zemvari-privacy/";
    assert.deepEqual(await invoke(app.driver, "open_external_url", { url: privacy }), {
      ok: false,
      error: `open external URL: ${cause}`,
    });
    opener.exit_with(0);
  });
});
