// The spine through the real window: page, bridge, policy, single instance, start at login.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import {
  APP_BINARY,
  app_data_dir,
  invoke,
  launch_app,
  new_profile,
  profile_env,
  read_log,
  second_launch,
  wait_until,
  save_screenshot,
  write_state_json,
} from "./harness.mjs";

describe("the window and its bridge", () => {
  const profile = new_profile();
  let app;
  before(async () => {
    app = await launch_app(profile);
  });
  after(async () => app?.close());

  it("opens at 900 x 700 on the embedded page", async () => {
    const rect = await app.driver.manage().window().getRect();
    assert.equal(rect.width, 900);
    assert.equal(rect.height, 700);
    const url = await app.driver.getCurrentUrl();
    assert.match(url, /^zemvari:\/\/localhost\//);
    assert.equal(await app.driver.getTitle(), "Zemvari");
    const inner = await app.driver.executeScript("return [window.innerWidth, window.innerHeight]");
    assert.deepEqual(inner, [900, 700]);
    await save_screenshot(app.driver, "spine-first-start");
  });

  it("answers a command with its value and failures with their exact texts", async () => {
    assert.deepEqual(await invoke(app.driver, "greet", { name: "Ada" }), {
      ok: true,
      value: "Hello, Ada! Zemvari for Windows is live.",
    });
    assert.deepEqual(await invoke(app.driver, "greet_all", {}), {
      ok: false,
      error: "Command greet_all not found",
    });
    assert.deepEqual(await invoke(app.driver, "greet", {}), {
      ok: false,
      error: "invalid args `name` for command `greet`: command greet missing required key name",
    });
  });

  it("refuses framework commands outside the allow-list", async () => {
    const closed = await invoke(app.driver, "plugin:window|close", {});
    assert.equal(closed.ok, false);
    assert.match(closed.error, /not allowed/);
    const logged = await invoke(app.driver, "plugin:log|log", {});
    assert.equal(logged.ok, false);
  });

  it("refuses an inline script and a fetch to an outside host", async () => {
    const result = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
      window.__inlineRan = false;
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true";
      document.body.appendChild(script);
      fetch("https://example.com/").then(() => "fetched", (e) => "refused: " + e.name)
        .then((fetched) => setTimeout(() => done({ inline: window.__inlineRan, fetched, violations }), 200));
    `);
    assert.equal(result.inline, false);
    assert.match(result.fetched, /^refused/);
    assert.ok(result.violations.some((d) => d.startsWith("script-src")), JSON.stringify(result.violations));
    assert.ok(result.violations.some((d) => d.startsWith("connect-src")), JSON.stringify(result.violations));
  });

  it("switches start at login on and off", async () => {
    const entry = path.join(profile.config_home, "autostart", "dev.pellack.zemvari.windows.desktop");
    assert.deepEqual(await invoke(app.driver, "plugin:autostart|is_enabled"), { ok: true, value: false });
    assert.deepEqual(await invoke(app.driver, "plugin:autostart|enable"), { ok: true, value: null });
    assert.deepEqual(await invoke(app.driver, "plugin:autostart|is_enabled"), { ok: true, value: true });
    assert.match(readFileSync(entry, "utf8"), /^Exec="[^"]*zemvari"$/m);
    assert.deepEqual(await invoke(app.driver, "plugin:autostart|disable"), { ok: true, value: null });
    assert.deepEqual(await invoke(app.driver, "plugin:autostart|is_enabled"), { ok: true, value: false });
    assert.equal(existsSync(entry), false);
  });

  it("hands a second launch over to the running instance", async () => {
    const before_handles = await app.driver.getAllWindowHandles();
    assert.equal(await second_launch(profile, ["--some", "argument"]), 0);
    await wait_until(() => read_log(profile).includes("a second launch handed over"), 10_000, "hand-over");
    assert.deepEqual(await app.driver.getAllWindowHandles(), before_handles);
    assert.equal(await app.driver.executeScript("return document.visibilityState"), "visible");
  });
});

function port_answers(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1", () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

describe("the end of a run that the session or a terminal asks for", () => {
  // Logout, `kill` and Ctrl+C: the app quits as when its window closes, and the sharing it
  // started is shut down before the process ends, so it exits with 0 rather than by the signal.
  for (const signal of ["SIGTERM", "SIGINT"]) {
    it(`quits in order on ${signal}`, async () => {
      const profile = new_profile();
      write_state_json(profile, { providers: [], refreshIntervalMin: 0 });
      const child = spawn(APP_BINARY, [], { env: profile_env(profile), stdio: "ignore" });
      const ended = new Promise((resolve) => child.on("exit", (code, by) => resolve({ code, by })));
      try {
        // Sharing runs once this profile's daemon has its identity and its port answers.
        const certificate = path.join(app_data_dir(profile), "syncd", "cert.pem");
        await wait_until(async () => existsSync(certificate) && (await port_answers(7642)), 30_000, "sharing to start");
        child.kill(signal);
        const outcome = await Promise.race([
          ended,
          new Promise((resolve) => setTimeout(() => resolve("still running"), 15_000)),
        ]);
        assert.deepEqual(outcome, { code: 0, by: null });
      } finally {
        child.kill("SIGKILL");
      }
    });
  }
});
