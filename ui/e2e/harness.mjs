// Drives the real program through WebKitWebDriver. Each launch gets its own data, config and
// runtime folders (or reuses a profile to test what survives a restart); the session bus and
// keyring come from the caller's environment (scripts/with-keyring.sh).

import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { Builder } from "selenium-webdriver";

export const APP_BINARY = process.env.ZEMVARI_APP_BINARY;
export const IDENTIFIER = "dev.pellack.zemvari.windows";
export const ARTIFACTS_DIR = process.env.ZEMVARI_ARTIFACTS_DIR ?? path.resolve("../artifacts");

if (!APP_BINARY) throw new Error("ZEMVARI_APP_BINARY must name the built program");

// The words the page's texts use for parts of the platform: the Linux build's.
export const PLATFORM_WORDS = JSON.parse(
  readFileSync(new URL("../src/lib/shell/platform_words.json", import.meta.url), "utf8"),
).linux;

// A fresh set of per-user folders for one or more launches of the app.
export function new_profile() {
  const root = mkdtempSync(path.join(os.tmpdir(), "zemvari-e2e-"));
  const profile = {
    root,
    data_home: path.join(root, "data"),
    config_home: path.join(root, "config"),
    cache_home: path.join(root, "cache"),
    runtime_dir: path.join(root, "runtime"),
  };
  for (const dir of Object.values(profile)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  return profile;
}

export function app_data_dir(profile) {
  return path.join(profile.data_home, IDENTIFIER);
}

export function log_file(profile) {
  return path.join(app_data_dir(profile), "logs", "zemvari.log");
}

export function write_state_json(profile, record) {
  const dir = app_data_dir(profile);
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, "state.json"), typeof record === "string" ? record : JSON.stringify(record));
}

export function profile_env(profile, extra = {}) {
  return {
    ...process.env,
    XDG_DATA_HOME: profile.data_home,
    XDG_CONFIG_HOME: profile.config_home,
    XDG_CACHE_HOME: profile.cache_home,
    XDG_RUNTIME_DIR: profile.runtime_dir,
    ...extra,
  };
}

function free_port() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

async function wait_for_port(port, timeout_ms) {
  const deadline = Date.now() + timeout_ms;
  while (Date.now() < deadline) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1", () => {
        socket.end();
        resolve(true);
      });
      socket.on("error", () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on port ${port}`);
}

// Starts the driver and one session of the app (or of another build of it); `close()` ends both.
export async function launch_app(profile, { env = {}, args = [], binary = APP_BINARY } = {}) {
  const port = await free_port();
  const driver_process = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: profile_env(profile, env),
    stdio: ["ignore", "inherit", "inherit"],
  });
  try {
    await wait_for_port(port, 10_000);
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: "zemvari",
        "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
      })
      .build();
    await driver.wait(
      async () => driver.executeScript(`return document.querySelector('[data-testid="app-shell"]') !== null`),
      15_000,
    );
    return {
      driver,
      async close() {
        try {
          await driver.quit();
        } finally {
          driver_process.kill("SIGTERM");
        }
      },
    };
  } catch (error) {
    driver_process.kill("SIGTERM");
    throw error;
  }
}

// Calls a command through the page's bridge; gives {ok, value} or {ok: false, error}. The value
// travels as JSON text so that the order of its members survives.
export async function invoke(driver, command, args = {}) {
  const outcome = await driver.executeAsyncScript(
    `const [command, args, done] = arguments;
     window.__ZEMVARI_IPC__.invoke(command, args).then(
       (value) => done({ ok: true, json: JSON.stringify(value === undefined ? null : value) }),
       (error) => done({ ok: false, error: error && error.message !== undefined ? error.message : String(error) }));`,
    command,
    args,
  );
  return outcome.ok ? { ok: true, value: JSON.parse(outcome.json) } : outcome;
}

// Captures the window as the X server shows it (the driver's own snapshot skips composited
// layers), after two animation frames so the latest state is painted.
export async function save_screenshot(driver, name) {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  await driver.executeAsyncScript(
    "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 150)));",
  );
  const rect = await driver.manage().window().getRect();
  const file = path.join(ARTIFACTS_DIR, `${name}.png`);
  await new Promise((resolve, reject) => {
    const child = spawn("import", ["-window", "root", "-crop", `${rect.width}x${rect.height}+${rect.x}+${rect.y}`, file], {
      stdio: "ignore",
    });
    child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`import exited with ${code}`))));
  });
  return file;
}

export function read_log(profile) {
  const file = log_file(profile);
  return existsSync(file) ? readFileSync(file, "utf8") : "";
}

// Runs the program once more outside WebDriver and gives its exit code.
export function second_launch(profile, args = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(APP_BINARY, args, { env: profile_env(profile), stdio: "ignore" });
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("the second launch did not exit"));
    }, 15_000);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

export async function wait_until(predicate, timeout_ms = 10_000, what = "condition") {
  const deadline = Date.now() + timeout_ms;
  while (Date.now() < deadline) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Waits until a script run in the page returns a truthy value, and gives that value.
export async function wait_in_page(driver, script, what, timeout_ms = 10_000, ...args) {
  let value;
  await wait_until(
    async () => {
      value = await driver.executeScript(script, ...args);
      return Boolean(value);
    },
    timeout_ms,
    what,
  );
  return value;
}

export async function read_local_storage(driver, key) {
  return driver.executeScript("return window.localStorage.getItem(arguments[0])", key);
}

export async function write_local_storage(driver, key, value) {
  await driver.executeScript("window.localStorage.setItem(arguments[0], arguments[1])", key, value);
}

// Clicks an element (or the first match of a CSS selector) after scrolling it to the middle of
// the window, clear of the sticky tab bar.
export async function click(driver, target) {
  const element = typeof target === "string" ? await driver.findElement({ css: target }) : target;
  await driver.executeScript(`arguments[0].scrollIntoView({ block: "center" })`, element);
  await element.click();
  return element;
}

// Closes the welcome dialog with "Get started" when it is open, so clicks reach the page below.
export async function complete_intro(driver) {
  const buttons = await driver.findElements({ css: '[data-testid="onboarding-get-started"]' });
  if (buttons.length === 0) return;
  await buttons[0].click();
  await wait_in_page(driver, `return document.querySelector('[data-testid="onboarding-modal"]') === null`, "the intro to close");
}

// The titles of the desktop notifications that the app logged as shown, oldest first.
export function shown_notification_titles(profile) {
  const pattern = /\[zemvari::notifications\] showing a desktop notification titled "(.*)"$/;
  return read_log(profile)
    .split("\n")
    .map((line) => pattern.exec(line)?.[1])
    .filter((title) => title !== undefined);
}
