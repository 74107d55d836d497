// The daemon's start at launch while another program holds its port, through the real window: the
// status says that sharing is starting and why, and sharing runs once the port is free; a start
// after a failed one says the same, with no load failure beside it. Runs inside the e2e network
// namespace (scripts/run-e2e.sh), where port 7642 is the test's to take.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import {
  complete_intro,
  invoke,
  launch_app,
  new_profile,
  read_log,
  save_screenshot,
  wait_in_page,
  wait_until,
  write_state_json,
} from "./harness.mjs";

const PORT = 7642;

// Listens on the daemon's port, waiting a little for an app of an earlier test to let it go.
async function hold_port() {
  for (let attempt = 0; ; attempt += 1) {
    const holder = net.createServer();
    try {
      await new Promise((resolve, reject) => {
        holder.once("error", reject);
        holder.listen(PORT, "0.0.0.0", resolve);
      });
      return holder;
    } catch (error) {
      if (attempt >= 50) throw error;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  }
}

const PORT_TAKEN = "syncd start: port 7642 is in use by another program";

// The texts of the pairing panel's messages, in order.
const panel_messages = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="sync-share-panel"] p')].map((p) => p.textContent)`,
  );

describe("LAN sharing while another program holds its port", () => {
  it("reports starting with the cause, then runs once the port is free", async () => {
    const holder = await hold_port();
    const profile = new_profile();
    write_state_json(profile, { providers: [], refreshIntervalMin: 0 });
    const app = await launch_app(profile);
    try {
      let status;
      const current = async () => (status = (await invoke(app.driver, "syncd_status")).value);
      await wait_until(async () => (await current()).startError !== "", 20_000, "the first failed attempt");
      assert.equal(status.running, false);
      assert.equal(status.starting, true);
      assert.equal(status.startError, PORT_TAKEN);

      // The pairing panel and the Settings rail say so, and offer no second start.
      await complete_intro(app.driver);
      await app.driver.findElement({ css: '[data-testid="tab-settings"]' }).click();
      await wait_in_page(
        app.driver,
        `const text = document.querySelector('[data-testid="sync-share-panel"]')?.textContent ?? "";
         return text.includes("Desktop sharing is starting") &&
           text.includes("Last start attempt failed: syncd start: port 7642 is in use by another program");`,
        "the panel to show the start and its cause",
      );
      const rail = await app.driver.executeScript(
        `return document.querySelector('[data-testid="settings-rail-connect"] .settings-rail-status')?.textContent ?? null`,
      );
      assert.equal(rail, "Starting");
      const restart = await app.driver.executeScript(
        `return [...document.querySelectorAll('[data-testid="sync-share-panel"] button')].some((b) => b.textContent.includes("Restart sharing"))`,
      );
      assert.equal(restart, false);
      await save_screenshot(app.driver, "sharing-starting");

      await new Promise((resolve) => holder.close(resolve));
      await wait_until(async () => (await current()).running, 45_000, "sharing to start after a wait");
      assert.equal(status.starting, false);
      assert.equal(status.startError, "");
      // The start loop logs its success once it has copied the identity to the vault.
      const started = /\[INFO\]\[syncd\] syncd started retry_count=[12]\n/;
      await wait_until(() => started.test(read_log(profile)), 10_000, "the start's log line");
    } finally {
      holder.close();
      await app.close();
    }
  });

  it("says only that sharing is starting, with the cause, while a start after a failed one runs", async () => {
    const holder = await hold_port();
    const profile = new_profile();
    write_state_json(profile, { providers: [], refreshIntervalMin: 0 });
    const app = await launch_app(profile);
    const { driver } = app;
    try {
      await complete_intro(driver);
      await driver.findElement({ css: '[data-testid="tab-settings"]' }).click();
      // the launch's start gives up after its retries (2, 10 and 30 s apart)
      await wait_until(async () => (await invoke(driver, "syncd_status")).value.starting === false, 60_000, "the start to give up");
      await wait_in_page(
        driver,
        `return document.querySelector('[data-testid="sync-share-panel"] .sync-share-recovery button') !== null`,
        "the offer to restart",
        10_000,
      );
      // no start runs: the load failure stands beside the stopped state and its cause
      assert.deepEqual(await panel_messages(driver), [
        "Could not load pairing details. Check that Zemvari desktop sharing is running and try again.",
        "Desktop sharing is not running. Restart sharing before pairing mobile devices.",
        `Last start attempt failed: ${PORT_TAKEN}`,
      ]);

      // back to Settings: its panel starts sharing again, and the port is still taken
      await driver.findElement({ css: '[data-testid="tab-overview"]' }).click();
      await driver.findElement({ css: '[data-testid="tab-settings"]' }).click();
      await wait_in_page(
        driver,
        `return document.querySelector('[data-testid="sync-share-panel"]')?.textContent.includes("Desktop sharing is starting")`,
        "the panel's start",
      );
      assert.deepEqual(await panel_messages(driver), [
        `Desktop sharing is starting. The QR code and PIN show here once it runs. Last start attempt failed: ${PORT_TAKEN}`,
      ]);
      await driver.executeScript(`document.querySelector('[data-testid="sync-share-panel"]').scrollIntoView({ block: "center" })`);
      await save_screenshot(driver, "sharing-starting-again");

      await new Promise((resolve) => holder.close(resolve));
      await wait_in_page(
        driver,
        `return document.querySelector('[data-testid="sync-share-panel"] .manual-pin') !== null`,
        "sharing to run",
        20_000,
      );
      assert.equal(await driver.executeScript(`return document.querySelector('[data-testid="sync-share-panel"] .error')`), null);
    } finally {
      holder.close();
      await app.close();
    }
  });
});
