// The Overview in the real window, fed by a state.json in the profile's app data folder.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { Key } from "selenium-webdriver";
import { overview_state } from "./fixtures/overview-state.mjs";
import {
  app_data_dir,
  click,
  IDENTIFIER,
  PLATFORM_WORDS,
  complete_intro,
  invoke,
  launch_app,
  new_profile,
  read_local_storage,
  save_screenshot,
  shown_notification_titles,
  wait_in_page,
  wait_until,
  write_local_storage,
  write_state_json,
} from "./harness.mjs";

const run = promisify(execFile);


async function wait_for_sections(driver) {
  const script = `return document.querySelector(".groups > section, .overview-edit-section") !== null`;
  await wait_in_page(driver, script, "the Overview sections");
}

// Presses Refresh and waits until the button is enabled again, which happens in the same render
// as the new snapshot (notifications have run by then).
async function refresh(driver) {
  await driver.executeAsyncScript(`
    const done = arguments[0];
    const button = document.querySelector('[data-testid="overview-refresh"]');
    let went_busy = false;
    const observer = new MutationObserver(() => {
      if (button.disabled) went_busy = true;
      else if (went_busy) {
        observer.disconnect();
        done();
      }
    });
    observer.observe(button, { attributes: true, attributeFilter: ["disabled"] });
    button.click();
  `);
}

// What the screen shows, read from the DOM: the visible sections in order, with their cards and
// provider tiles. A tile's gauges are sorted by label: the file's window map has no order.
async function overview_view(driver) {
  return driver.executeScript(`
    const text = (el) => (el ? el.textContent : null);
    const tone = (el, prefix) => [...(el?.classList ?? [])].find((c) => c.startsWith(prefix)) ?? null;
    const bar = (fill, bar) => (fill ? fill.style.width + " " + tone(bar, "tint-") : null);
    const chip = (el) => (el ? el.className + ": " + el.textContent : null);
    const gauge = (g) => ({
      label: text(g.querySelector(".gauge-label")) + " (" + g.querySelector(".gauge-label").title + ")",
      value: text(g.querySelector(".gauge-value")),
      tone: tone(g.querySelector(".gauge-value"), "usage-"),
      chip: chip(g.querySelector(".confidence-chip")),
      fill: bar(g.querySelector(".gauge-fill"), g.querySelector(".gauge-bar")),
      forecast: g.querySelector(".burn-forecast") !== null,
      note: text(g.querySelector(".gauge-note")),
    });
    const issue = (i) =>
      i && { state: i.className, title: text(i.querySelector("strong")), badge: text(i.querySelector("span")), message: text(i.querySelector("p")) };
    const tile = (t) => ({
      name: text(t.querySelector("header strong")),
      prices: [...t.querySelectorAll("header .price")].map(text),
      extra: text(t.querySelector(".extra")),
      note: text(t.querySelector(".note")),
      issue: issue(t.querySelector(".connector-issue")),
      gauges: [...t.querySelectorAll(".gauge")].map(gauge).sort((a, b) => a.label.localeCompare(b.label)),
      key_form: t.querySelector(".connect-block .paste-key input")?.getAttribute("aria-label") ?? null,
    });
    const screen = document.querySelector('[data-testid="overview-screen"]');
    const section = (id) => screen.querySelector('[data-testid="overview-section-' + id + '"]');
    const month = section("monthToDate");
    const budget = section("budget");
    const group = (g) =>
      g && { title: text(g.querySelector("h2")), right: text(g.querySelector(".header-right")), tiles: [...g.querySelectorAll(".provider-tile")].map(tile) };
    return {
      hint: text(screen.querySelector(".actions .hint")),
      error: text(screen.querySelector(".error")),
      order: [...screen.querySelectorAll(".groups > section")].map((s) => s.dataset.testid.replace("overview-section-", "")),
      month: month && {
        right: text(month.querySelector(".header-right")),
        risk: text(month.querySelector(".risk-row span")),
        // the forecast's tone follows the recorded history, which each fetch extends
        risk_toned: ["pace-calm", "pace-warning", "pace-critical"].includes(tone(month.querySelector(".risk-row strong"), "pace-")),
        grid: [...month.querySelectorAll(".month-stat")].map((m) => text(m.querySelector("span")) + " " + text(m.querySelector("strong"))),
      },
      budget: budget && {
        title: text(budget.querySelector("h2")),
        right: text(budget.querySelector(".header-right")),
        rows: [...budget.querySelectorAll(".budget-row")].map((r) => [...r.children].map(text).join(" | ")),
        fill: bar(budget.querySelector(".gauge-fill"), budget.querySelector(".gauge-bar")),
        percent_tone: tone(budget.querySelector(".budget-row.muted span"), "usage-"),
        hint: text(budget.querySelector(".empty-hint")),
      },
      groups: {
        subscriptionUsage: group(section("subscriptionUsage")),
        extraCredits: group(section("extraCredits")),
        apiSpend: group(section("apiSpend")),
      },
    };
  `);
}

const NBSP = "\u00a0";

// An expected tile; what is not named is absent from it.
const expected_tile = (fields) => ({
  prices: [],
  extra: null,
  note: null,
  issue: null,
  gauges: [],
  key_form: null,
  ...fields,
});

// Shown twice: in the subscription group and, for its extra usage, in the extra-credits group.
const claude_max_tile = expected_tile({
  name: "Claude Max",
  prices: ["$100 / mo"],
  extra: `USD 12.50 ${NBSP}/${NBSP} cap 50.00`,
  gauges: [
    {
      label: "5h (5h)",
      value: "42% used · 58% left",
      tone: "usage-teal",
      chip: "confidence-chip official: official",
      fill: "42% tint-teal",
      forecast: true,
      note: "claude.ai usage page",
    },
    {
      label: "weekly (7d)",
      value: "67% used · 33% left",
      tone: "usage-amber",
      chip: "confidence-chip official: official",
      fill: "67% tint-amber",
      forecast: true,
      note: null,
    },
  ],
});

const expected_view = {
  hint: "Auto-refresh: every 15 min",
  error: null,
  order: ["monthToDate", "budget", "subscriptionUsage", "extraCredits", "apiSpend"],
  month: {
    right: "$213.72",
    risk: "ChatGPT Plus · 3h",
    risk_toned: true,
    grid: ["Subscriptions $145", "Extra credits $16.50", "API spend $56.22"],
  },
  budget: {
    title: "Monthly spend",
    right: "$213.72",
    rows: ["Budget | $300", "71% of budget | Subscriptions fixed · API + extra in groups below"],
    fill: "71% tint-amber",
    percent_tone: "usage-amber",
    hint: null,
  },
  groups: {
    subscriptionUsage: {
      title: "1 · Subscription usage",
      right: "$145 / mo total",
      tiles: [
        claude_max_tile,
        expected_tile({
          name: "ChatGPT Plus",
          prices: ["$20 / mo"],
          gauges: [
            {
              label: "3h (3h)",
              value: "85% used · 15% left",
              tone: "usage-red",
              chip: "confidence-chip estimated: estimated",
              fill: "85% tint-red",
              forecast: true,
              note: null,
            },
          ],
        }),
        expected_tile({
          name: "Claude Team",
          prices: ["$25 / mo"],
          issue: {
            state: "connector-issue needsReconnect",
            title: "Connector stopped working",
            badge: "Reconnect",
            message: "Session expired, reconnect",
          },
          gauges: [
            {
              label: "5h (5h)",
              value: "Usage unknown",
              tone: "usage-teal",
              chip: "confidence-chip stale: Stale",
              fill: "0% tint-teal",
              forecast: false,
              note: "last good reading",
            },
          ],
        }),
      ],
    },
    extraCredits: {
      title: "2 · Extra paid credits",
      right: null,
      tiles: [
        claude_max_tile,
        expected_tile({
          name: "Google Gemini",
          prices: ["$9.00 MTD"],
          extra: "USD 4.00",
          note: "Paused for the month",
          key_form: "Paste gemini-api key (any)",
        }),
      ],
    },
    apiSpend: {
      title: "3 · API remaining + used",
      right: null,
      tiles: [
        expected_tile({ name: "OpenAI API", prices: ["$37.82 MTD"], key_form: "Paste openai-api key (sk-admin-)" }),
        expected_tile({ name: "Anthropic API", prices: ["$18.40 MTD"], key_form: "Paste anthropic-api key (sk-ant-admin0)" }),
      ],
    },
  },
};

function with_changes(record, change) {
  const copy = structuredClone(record);
  change(copy);
  return copy;
}

const provider = (record, id) => record.providers.find((p) => p.id === id);

describe("the Overview with a state.json", () => {
  const profile = new_profile();
  const fixture = overview_state();
  let app;
  before(async () => {
    write_state_json(profile, fixture);
    app = await launch_app(profile);
    await complete_intro(app.driver);
    await wait_for_sections(app.driver);
  });
  after(async () => app?.close());

  it("renders the sections, tiles and gauges from the file", async () => {
    const { driver } = app;
    assert.deepEqual(await overview_view(driver), expected_view);
    const borders = await driver.executeScript(
      `return [...document.querySelectorAll('[data-testid="overview-section-subscriptionUsage"] .provider-tile')]
         .map((t) => getComputedStyle(t).borderLeftColor)`,
    );
    // brand colour when the file has one, else the accent
    assert.deepEqual(borders, ["rgb(217, 119, 87)", "rgb(16, 163, 127)", "rgb(0, 134, 120)"]);
    await save_screenshot(driver, "overview-light");
    await driver.executeScript(
      `document.querySelector('[data-testid="overview-section-subscriptionUsage"]').scrollIntoView({ block: "center" })`,
    );
    // the tab bar stays at the top while the page scrolls
    assert.deepEqual(
      await driver.executeScript(`return [window.scrollY > 0, document.querySelector(".tabbar").getBoundingClientRect().top]`),
      [true, 0],
    );
    await save_screenshot(driver, "overview-light-tiles");
    await driver.executeScript("window.scrollTo(0, 0)");
  });

  it("re-reads a changed file on Refresh and when the tab is opened again", async () => {
    const { driver } = app;
    const changed = with_changes(fixture, (record) => {
      provider(record, "chatgpt-plus").windowStates["3h"].directPercent = 0.3;
      provider(record, "openai-api").apiSpendMtd = 40.18;
    });
    write_state_json(profile, changed);
    await refresh(driver);
    let view = await overview_view(driver);
    assert.equal(view.month.right, "$216.08");
    assert.deepEqual(view.month.risk, "Claude Max · weekly");
    assert.deepEqual(
      view.groups.subscriptionUsage.tiles[1].gauges.map((g) => [g.value, g.tone, g.fill]),
      [["30% used · 70% left", "usage-teal", "30% tint-teal"]],
    );

    write_state_json(profile, fixture);
    await click(driver, '[data-testid="tab-statistics"]');
    await click(driver, '[data-testid="tab-overview"]');
    await wait_in_page(
      driver,
      `return document.querySelector('[data-testid="overview-section-monthToDate"] .header-right')?.textContent === "$213.72"`,
      "the Overview to read the file again",
    );
    view = await overview_view(driver);
    assert.deepEqual(view, expected_view);
  });

  it("hides every amount with Hide costs, also across a Refresh", async () => {
    const { driver } = app;
    const toggle = await click(driver, '[data-testid="overview-hide-costs"]');
    assert.equal(await toggle.getAttribute("aria-pressed"), "true");
    assert.equal(await read_local_storage(driver, "zemvari.windows.privacy.hideCosts"), "true");

    const masked_checks = async () => {
      const screen_text = await driver.executeScript(`return document.querySelector('[data-testid="overview-screen"]').textContent`);
      assert.doesNotMatch(screen_text, /\$/);
      const view = await overview_view(driver);
      assert.equal(view.month.right, "71%");
      assert.deepEqual(view.month.grid, ["Subscriptions --", "Extra credits --", "API spend --"]);
      assert.equal(view.budget.right, "71%");
      assert.deepEqual(view.budget.rows, ["Budget | Hidden", "71% of budget | Subscriptions fixed · API + extra in groups below"]);
      assert.equal(view.groups.subscriptionUsage.right, "Usage only");
      const tiles = Object.values(view.groups).flatMap((g) => g.tiles);
      assert.deepEqual(tiles.flatMap((t) => t.prices), []);
      assert.deepEqual(
        view.groups.extraCredits.tiles.map((t) => t.extra),
        ["25% of extra credits", "Extra usage enabled"],
      );
      return view;
    };
    await masked_checks();

    // the stored override wins over the file's own hideCosts (false) at the next fetch
    write_state_json(profile, with_changes(fixture, (record) => (provider(record, "claude-max").windowStates["5h"].directPercent = 0.43)));
    await refresh(driver);
    const view = await masked_checks();
    assert.equal(view.groups.subscriptionUsage.tiles[0].gauges[0].value, "43% used · 57% left");

    await click(driver, '[data-testid="overview-hide-costs"]');
    assert.equal(await read_local_storage(driver, "zemvari.windows.privacy.hideCosts"), "false");
    write_state_json(profile, fixture);
    await refresh(driver);
    assert.deepEqual(await overview_view(driver), expected_view);
  });

  it("writes a pasted API key to the keyring", async () => {
    const { driver } = app;
    const vault_key = "openai_admin_api_key";
    const input = await driver.findElement({ css: 'input[aria-label="Paste openai-api key (sk-admin-)"]' });
    const form = await input.findElement({ xpath: "./ancestor::form" });
    const status = async () =>
      driver.executeScript(
        `return arguments[0].parentElement.querySelector(".paste-status")?.textContent ?? null`,
        form,
      );

    const wrong = "sk-live-0123456789abcdefghij";
    await input.sendKeys(wrong);
    await click(driver, await form.findElement({ css: "button" }));
    await wait_until(async () => (await status()) !== null, 5_000, "the key form's message");
    assert.equal(await status(), 'Key should start with "sk-admin-".');
    assert.deepEqual(await invoke(driver, "vault_read", { key: vault_key }), { ok: true, value: null });

    const key = "sk-admin-e2e-0123456789abcdefXYZ";
    await input.sendKeys(Key.BACK_SPACE.repeat(wrong.length), key);
    await click(driver, await form.findElement({ css: "button" }));
    await wait_until(async () => (await status()) === `Saved to ${PLATFORM_WORDS.secretStore}.`, 5_000, "the saved message");
    assert.equal(await input.getAttribute("value"), "");
    assert.deepEqual(await invoke(driver, "vault_read", { key: vault_key }), { ok: true, value: key });
    const { stdout } = await run("secret-tool", ["lookup", "resource", IDENTIFIER, "user_name", vault_key]);
    assert.equal(stdout.replace(/\n$/, ""), key);
    assert.deepEqual(await invoke(driver, "vault_delete", { key: vault_key }), { ok: true, value: null });
  });

  // Runs last in this group: it restarts the app.
  it("keeps a re-ordered and hidden layout across a restart", async () => {
    const { driver } = app;
    await click(driver, '[data-testid="overview-edit-layout"]');
    await wait_in_page(driver, `return document.querySelectorAll(".overview-edit-section").length === 5`, "edit mode");
    const edit_state = await driver.executeScript(`
      return [...document.querySelectorAll(".overview-edit-section")].map((s) => ({
        id: s.dataset.testid.replace("overview-edit-", ""),
        title: s.querySelector(".overview-edit-toolbar em").textContent,
        disabled: [...s.querySelectorAll(".overview-edit-actions button")].filter((b) => b.disabled).map((b) => b.getAttribute("aria-label")),
      }));
    `);
    assert.deepEqual(edit_state, [
      { id: "monthToDate", title: "Month to date", disabled: ["Move Month to date up"] },
      { id: "budget", title: "Budget / monthly spend", disabled: [] },
      { id: "subscriptionUsage", title: "Subscription usage", disabled: [] },
      { id: "extraCredits", title: "Extra credits", disabled: [] },
      { id: "apiSpend", title: "API spend", disabled: ["Move API spend down"] },
    ]);

    await click(driver, 'button[aria-label="Move API spend up"]');
    await click(driver, 'button[aria-label="Hide Budget / monthly spend"]');
    const shown = await driver.findElement({ css: 'button[aria-label="Show Budget / monthly spend"]' });
    assert.equal(await shown.getAttribute("aria-pressed"), "true");
    assert.equal(
      await driver.executeScript(`return document.querySelector('[data-testid="overview-edit-budget"] .overview-edit-preview').className`),
      "overview-edit-preview hidden",
    );
    await save_screenshot(driver, "overview-light-editing");
    await click(driver, '[data-testid="overview-edit-layout"]');

    const expected_order = ["monthToDate", "subscriptionUsage", "apiSpend", "extraCredits"];
    assert.deepEqual((await overview_view(driver)).order, expected_order);
    assert.equal(
      await read_local_storage(driver, "zemvari.windows.overview.sectionOrder.v1"),
      JSON.stringify(["monthToDate", "budget", "subscriptionUsage", "apiSpend", "extraCredits"]),
    );
    assert.equal(await read_local_storage(driver, "zemvari.windows.overview.hiddenSections.v1"), JSON.stringify(["budget"]));

    await app.close();
    app = await launch_app(profile);
    await wait_for_sections(app.driver);
    assert.deepEqual((await overview_view(app.driver)).order, expected_order);
  });
});

describe("budget notifications", () => {
  const profile = new_profile();
  const spend = (usd) => ({
    providers: [{ id: "openai-api", slug: "openai-api", displayName: "OpenAI API", kind: "api", enabled: true, apiSpendMtd: usd }],
    monthlyBudgetUsd: 200,
    budgetMonitoringEnabled: true,
  });
  let app;
  before(async () => {
    write_state_json(profile, spend(80));
    app = await launch_app(profile);
    await complete_intro(app.driver);
    await wait_for_sections(app.driver);
  });
  after(async () => app?.close());

  it("posts one notification when the spend crosses a threshold, and none at the next refresh", async () => {
    const { driver } = app;
    assert.equal(await driver.executeScript("return Notification.permission"), "granted");
    assert.equal((await overview_view(driver)).budget.rows[1].split(" | ")[0], "40% of budget");
    // quiet hours off, so the 80 % threshold posts at any hour of the run
    await write_local_storage(driver, "zemvari.notifications.preferences", JSON.stringify({ quietHoursEnabled: false }));

    write_state_json(profile, spend(170));
    await refresh(driver);
    assert.equal((await overview_view(driver)).budget.rows[1].split(" | ")[0], "85% of budget");
    await wait_until(() => shown_notification_titles(profile).length > 0, 10_000, "a notification");
    const stamped = JSON.parse(await read_local_storage(driver, "zemvari.notifications.lastBudgetPost"));
    assert.deepEqual(Object.keys(stamped).sort(), ["budget_threshold|0.5", "budget_threshold|0.8"]);

    write_state_json(profile, spend(175));
    await refresh(driver);
    assert.equal((await overview_view(driver)).budget.rows[1].split(" | ")[0], "88% of budget");
    // notifications arrive in order: once this one is logged, any from the refresh would be too;
    // its title reaches the log sanitised
    await driver.executeScript(`new Notification("end of the e2e run\\napi_key=abc")`);
    const closing = "end of the e2e run <redacted>";
    await wait_until(() => shown_notification_titles(profile).includes(closing), 10_000, "the closing notification");
    assert.deepEqual(shown_notification_titles(profile), ["Budget at 80%", closing]);
  });
});

describe("a state.json that cannot be read for a while", () => {
  const profile = new_profile();
  const state_file = path.join(app_data_dir(profile), "state.json");
  const good = with_changes(overview_state(), (record) => (record.refreshIntervalMin = 1));
  const good_text = JSON.stringify(good);
  // each leaves the file unreadable until the next one replaces it
  const bad_files = [
    ["half-written", () => write_state_json(profile, good_text.slice(0, good_text.length / 2))],
    ["of the wrong types", () => write_state_json(profile, { ...good, providers: "none", refreshIntervalMin: "1" })],
    ["empty", () => write_state_json(profile, "")],
    ["a directory", () => (rmSync(state_file), mkdirSync(state_file))],
  ];
  let app;
  before(async () => {
    write_state_json(profile, good);
    app = await launch_app(profile);
    await complete_intro(app.driver);
    await wait_for_sections(app.driver);
  });
  after(async () => app?.close());

  const month_total = (driver) =>
    driver.executeScript(`return document.querySelector('[data-testid="overview-section-monthToDate"] .header-right')?.textContent ?? null`);

  async function switch_tab_and_back(driver) {
    await click(driver, '[data-testid="tab-statistics"]');
    await wait_in_page(driver, `return document.querySelector('[data-testid="overview-screen"]') === null`, "the Overview to go");
    await click(driver, '[data-testid="tab-overview"]');
  }

  it("shows the last good figures beside the error across tab switches, and the next good file on the timer", async () => {
    const { driver } = app;
    assert.equal(await month_total(driver), "$213.72");
    for (const [kind, make_bad] of bad_files) {
      make_bad();
      await switch_tab_and_back(driver);
      const error = await wait_in_page(
        driver,
        `return document.querySelector('[data-testid="overview-screen"] .error span')?.textContent`,
        `the error of a file ${kind}`,
      );
      assert.match(error, /^(parse|read) \/.*state\.json: /, kind);
      const view = await overview_view(driver);
      assert.equal(view.month.right, "$213.72", kind);
      assert.equal(view.hint, "Auto-refresh: every 1 min", kind);
    }
    await save_screenshot(driver, "overview-last-good-beside-error");

    // the file is good again with a new figure: the timer started with the screen shows it
    rmSync(state_file, { recursive: true });
    write_state_json(profile, with_changes(good, (record) => (provider(record, "openai-api").apiSpendMtd = 40.18)));
    await wait_in_page(
      driver,
      `return document.querySelector('[data-testid="overview-section-monthToDate"] .header-right')?.textContent === "$216.08"`,
      "the new figure without a press",
      60_000 + 5_000,
    );
    assert.equal((await overview_view(driver)).error, null);
  });
});

describe("the Overview in the dark scheme", () => {
  it("renders the fixture with the dark tokens", async () => {
    const profile = new_profile();
    write_state_json(profile, overview_state());
    const app = await launch_app(profile, { env: { GTK_THEME: "Adwaita:dark" } });
    try {
      const { driver } = app;
      await complete_intro(driver);
      await wait_for_sections(driver);
      const colours = await driver.executeScript(`
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        return {
          dark: matchMedia("(prefers-color-scheme: dark)").matches,
          card: style(".truth-group").backgroundColor,
          tile: style(".provider-tile").backgroundColor,
          teal: style(".gauge-value.usage-teal").color,
          red: style(".gauge-value.usage-red").color,
        };
      `);
      assert.deepEqual(colours, {
        dark: true,
        card: "rgb(27, 31, 39)",
        tile: "rgb(37, 43, 53)",
        teal: "rgb(53, 182, 168)",
        red: "rgb(220, 38, 38)",
      });
      await save_screenshot(driver, "overview-dark");
      await driver.executeScript(
        `document.querySelector('[data-testid="overview-section-subscriptionUsage"]').scrollIntoView({ block: "center" })`,
      );
      await save_screenshot(driver, "overview-dark-tiles");
    } finally {
      await app.close();
    }
  });
});
