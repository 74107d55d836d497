// The Providers screen in the real window: rows from state.json, a pasted key that shows as
// stored after Reload and sits in the keyring, and the disclosure dialog's keyboard focus.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { Key } from "selenium-webdriver";
import { overview_state } from "./fixtures/overview-state.mjs";
import {
  click,
  IDENTIFIER,
  PLATFORM_WORDS,
  complete_intro,
  invoke,
  launch_app,
  new_profile,
  read_local_storage,
  save_screenshot,
  wait_in_page,
  write_state_json,
} from "./harness.mjs";

const run = promisify(execFile);


async function open_providers(driver) {
  await click(driver, '[data-testid="tab-providers"]');
  await wait_in_page(driver, `return document.querySelector(".provider-sections") !== null`, "the provider sections");
}

// The pills of each row, by provider id.
async function row_pills(driver) {
  return driver.executeScript(`
    return Object.fromEntries([...document.querySelectorAll(".provider-row")].map((row) => [
      row.dataset.providerId,
      [...row.querySelectorAll("header .pill")].map((p) => p.className.replace("pill ", "") + ":" + p.textContent),
    ]));
  `);
}

async function reload(driver) {
  await click(driver, '[data-testid="providers-reload"]');
  await wait_in_page(driver, `return !document.querySelector('[data-testid="providers-reload"]').disabled`, "the reload");
}

describe("the Providers screen", () => {
  const profile = new_profile();
  let app;
  before(async () => {
    write_state_json(profile, overview_state());
    app = await launch_app(profile);
    await complete_intro(app.driver);
    await open_providers(app.driver);
  });
  after(async () => app?.close());

  it("lists subscriptions and APIs with their pills, the disabled one in a closed group", async () => {
    const { driver } = app;
    const view = await driver.executeScript(`
      const section = (kind) => document.querySelector('[data-testid="providers-section-' + kind + '"]');
      return {
        headings: ["subscription", "api"].map((k) => section(k).querySelector("h2").textContent),
        disabled: [...document.querySelectorAll("details.disabled-providers")].map((d) => d.querySelector("summary").textContent + (d.open ? " open" : " closed")),
        team: document.querySelector('[data-provider-id="claude-team"] .connector-issue strong')?.textContent,
        openai: document.querySelector('[data-provider-id="openai-api"] .provider-detail').textContent,
      };
    `);
    assert.deepEqual(view, {
      headings: ["Subscriptions (3)", "APIs (3)"],
      disabled: ["Disabled (1) closed"],
      team: "Connector stopped working",
      openai: "$37.82 this month.",
    });
    const pills = await row_pills(driver);
    assert.deepEqual(pills["claude-team"], ["on:Enabled", "neutral:Reconnect"]);
    assert.deepEqual(pills["anthropic-api"], ["on:Enabled", "neutral:Connected"]);
    assert.deepEqual(pills["gemini-api"], ["off:Disabled", "neutral:Disabled"]);
    await save_screenshot(driver, "providers-light");
  });

  it("shows a pasted key as stored at once and after Reload, and the key is in the keyring", async () => {
    const { driver } = app;
    const vault_key = "anthropic_admin_api_key";
    const key = "sk-ant-admin01-e2e-0123456789abcdef";
    const row = await driver.findElement({ css: '[data-provider-id="anthropic-api"]' });
    const input = await row.findElement({ css: ".paste-key input" });
    await driver.executeScript(`arguments[0].scrollIntoView({ block: "center" })`, input);
    await input.sendKeys(key);
    await click(driver, await row.findElement({ css: ".paste-key button" }));
    await wait_in_page(
      driver,
      `return arguments[0].querySelector('[role="status"] .paste-status')?.textContent === arguments[1]`,
      "the saved message",
      10_000,
      row,
      `Saved to ${PLATFORM_WORDS.secretStore}.`,
    );
    await wait_in_page(driver, `return arguments[0].querySelector("header .pill.connected") !== null`, "the stored pill", 10_000, row);
    assert.deepEqual((await row_pills(driver))["anthropic-api"], ["on:Enabled", "connected:Connected", "neutral:Connected"]);

    await reload(driver);
    assert.deepEqual((await row_pills(driver))["anthropic-api"], ["on:Enabled", "connected:Connected", "neutral:Connected"]);
    const { stdout } = await run("secret-tool", ["lookup", "resource", IDENTIFIER, "user_name", vault_key]);
    assert.equal(stdout.replace(/\n$/, ""), key);
    assert.deepEqual(await invoke(driver, "vault_delete", { key: vault_key }), { ok: true, value: null });
  });

  it("keeps Tab inside the connector disclosure, closes it on Escape or Cancel, and gives focus back to Connect", async () => {
    const { driver } = app;
    const connect = await driver.findElement({ css: '[data-provider-id="claude-max"] .connect-action button' });
    await click(driver, connect);
    await wait_in_page(driver, `return document.querySelector('[data-testid="unofficial-connector-disclosure"]') !== null`, "the disclosure");
    const focused = () =>
      driver.executeScript(
        `const dialog = document.querySelector('[data-testid="unofficial-connector-disclosure"]');
         return dialog.contains(document.activeElement) ? document.activeElement.textContent : "outside: " + document.activeElement.tagName`,
      );
    const seen = [await focused()];
    for (const keys of [Key.TAB, Key.TAB, Key.TAB, "shift+tab", "shift+tab"]) {
      const keyboard = driver.actions();
      await (keys === "shift+tab" ? keyboard.keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT) : keyboard.sendKeys(keys)).perform();
      seen.push(await focused());
    }
    assert.deepEqual(seen, ["Privacy Policy", "Cancel", "Connect anyway", "Privacy Policy", "Connect anyway", "Cancel"]);
    const closed = () =>
      wait_in_page(driver, `return document.querySelector('[data-testid="unofficial-connector-disclosure"]') === null`, "the disclosure to close");
    const connect_focused = () => driver.executeScript(`return document.activeElement === arguments[0]`, connect);
    // Escape is the dialog's Cancel
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await closed();
    assert.equal(await connect_focused(), true);
    assert.equal(await read_local_storage(driver, "zemvari.windows.unofficialConnectorDisclosure.accepted.claude_ai_cookie"), null);

    await driver.actions().sendKeys(Key.ENTER).perform();
    await wait_in_page(driver, `return document.querySelector('[data-testid="unofficial-connector-disclosure"]') !== null`, "the disclosure again");
    assert.equal(await focused(), "Privacy Policy");
    await driver.actions().sendKeys(Key.TAB, Key.ENTER).perform();
    await closed();
    assert.equal(await connect_focused(), true);
  });
});

describe("the sticky tab bar over the Providers screen", () => {
  it("leaves every control that Shift+Tab reaches clear of the bar, up to Reload", async () => {
    const profile = new_profile();
    write_state_json(profile, overview_state());
    const app = await launch_app(profile);
    try {
      const { driver } = app;
      await complete_intro(driver);
      await open_providers(driver);
      // from the end of the page, where the first controls are far above the window
      const last = await driver.executeScript(`
        const last = document.querySelector("details.disabled-providers summary");
        window.scrollTo(0, document.documentElement.scrollHeight);
        last.focus({ preventScroll: true });
        return document.activeElement === last;
      `);
      assert.equal(last, true);
      const seen = [];
      for (let press = 0; press < 80; press++) {
        await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
        // as the next frame shows it
        const focus = await driver.executeAsyncScript(`
          const done = arguments[0];
          requestAnimationFrame(() => requestAnimationFrame(() => {
            const bar = document.querySelector(".tabbar").getBoundingClientRect();
            const rect = document.activeElement.getBoundingClientRect();
            done({
              name: document.activeElement.dataset.testid ?? document.activeElement.textContent.trim().slice(0, 24),
              clear: rect.top >= bar.bottom - 0.5 && rect.bottom <= window.innerHeight + 0.5,
            });
          }));
        `);
        seen.push(focus);
        if (focus.name === "providers-reload") break;
      }
      assert.equal(seen.at(-1)?.name, "providers-reload", JSON.stringify(seen));
      assert.ok(seen.some((focus) => focus.name === "Connect"), "passed a Connect button");
      assert.deepEqual(seen.filter((focus) => !focus.clear), []);
    } finally {
      await app.close();
    }
  });
});

describe("the Providers screen in the dark scheme", () => {
  it("renders the rows with the dark tokens", async () => {
    const profile = new_profile();
    write_state_json(profile, overview_state());
    const app = await launch_app(profile, { env: { GTK_THEME: "Adwaita:dark" } });
    try {
      await complete_intro(app.driver);
      await open_providers(app.driver);
      const card = await app.driver.executeScript(`return getComputedStyle(document.querySelector(".provider-row")).backgroundColor`);
      assert.equal(card, "rgb(27, 31, 39)");
      await save_screenshot(app.driver, "providers-dark");
    } finally {
      await app.close();
    }
  });
});
