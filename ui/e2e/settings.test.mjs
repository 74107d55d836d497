// The Settings screen in the real window: every switch survives a restart and changes what the
// Overview shows or posts, start at login writes the XDG autostart entry, and the welcome dialog
// opened from here keeps the keyboard inside.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import {
  click,
  APP_BINARY,
  IDENTIFIER,
  PLATFORM_WORDS,
  app_data_dir,
  complete_intro,
  launch_app,
  new_profile,
  read_local_storage,
  save_screenshot,
  shown_notification_titles,
  wait_in_page,
  wait_until,
  write_state_json,
} from "./harness.mjs";

// the sections with the most to see: the strip and rail, the longest cards, the app cards
const SCREENSHOT_SECTIONS = ["connect", "alertsPrivacy", "app"];

const spend = (usd) => ({
  providers: [{ id: "openai-api", slug: "openai-api", displayName: "OpenAI API", kind: "api", enabled: true, apiSpendMtd: usd }],
  monthlyBudgetUsd: 200,
  budgetMonitoringEnabled: true,
  refreshIntervalMin: 15,
});


async function open_tab(driver, id) {
  await click(driver, `[data-testid="tab-${id}"]`);
  await wait_in_page(driver, `return document.querySelector('[data-testid="${id}-screen"]') !== null`, `the ${id} screen`);
}

async function open_section(driver, id) {
  await click(driver, `[data-testid="settings-rail-${id}"]`);
  await wait_in_page(
    driver,
    `return document.querySelector('[data-testid="settings-rail-${id}"]').getAttribute("aria-current") === "page"`,
    `section ${id}`,
  );
}

// Scrolls the page to the top for Connect (strip and rail), else to the section's cards.
async function show_section(driver, id) {
  await driver.executeScript(
    `const detail = document.querySelector(".settings-detail");
     window.scrollTo(0, arguments[0] === "connect" ? 0 : detail.getBoundingClientRect().top + window.scrollY - 64);`,
    id,
  );
}

async function toggle(driver, title) {
  const input = await driver.findElement({
    xpath: `//label[contains(@class,"notification-toggle")][.//strong[text()="${title}"]]//input`,
  });
  return click(driver, input);
}

// What the selected section shows: its switches, sliders and texts.
async function section_view(driver) {
  return driver.executeScript(`
    const stack = document.querySelector(".detail-stack");
    return {
      switches: [...stack.querySelectorAll("label.notification-toggle")].map(
        (l) => l.querySelector("strong").textContent + (l.querySelector("input").checked ? " on" : " off"),
      ),
      sliders: [...stack.querySelectorAll("input[type=range]")].map((s) => s.value),
      texts: [...stack.querySelectorAll(".muted, .privacy-row, .slider-row")].map((e) => e.textContent),
    };
  `);
}

async function start_at_login_box(driver) {
  await wait_in_page(
    driver,
    `const box = document.querySelector('[data-testid="settings-start-at-login"] input');
     return box !== null && !box.disabled`,
    "start at login to be read",
  );
  return driver.executeScript(`return document.querySelector('[data-testid="settings-start-at-login"] input').checked`);
}

// Opens the Overview, waits for its fetch (notifications have run by then), and gives the titles
// of the notifications that this fetch posted.
async function overview_posts(driver, profile, mark) {
  const before_count = shown_notification_titles(profile).length;
  await open_tab(driver, "overview");
  await wait_in_page(driver, `return document.querySelector(".groups > section") !== null`, "the Overview sections");
  // notifications arrive in order: once this one is logged, any from the fetch would be too
  await driver.executeScript(`new Notification(arguments[0])`, mark);
  await wait_until(() => shown_notification_titles(profile).includes(mark), 10_000, mark);
  return shown_notification_titles(profile).slice(before_count, -1);
}

describe("the Settings screen", () => {
  const profile = new_profile();
  const autostart_entry = path.join(profile.config_home, "autostart", `${IDENTIFIER}.desktop`);
  let app;
  before(async () => {
    write_state_json(profile, spend(80));
    app = await launch_app(profile);
    await complete_intro(app.driver);
    await open_tab(app.driver, "settings");
  });
  after(async () => app?.close());

  it("opens on Connect with the status strip, rail and inspector, and shows the log folder", async () => {
    const { driver } = app;
    await wait_in_page(driver, `return document.querySelector(".status-pill strong").textContent === "1 providers"`, "the snapshot");
    const view = await driver.executeScript(`
      const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent);
      return {
        pills: [...document.querySelectorAll(".status-pill")].map((p) => [...p.children].map((c) => c.textContent).join(" | ")),
        rail: texts(".settings-rail-status"),
        title: document.getElementById("settings-detail-title").textContent,
        cards: [...document.querySelector(".detail-stack").children].map((card) => card.dataset.testid),
        inspector: texts(".inspector-metric").join(" / "),
      };
    `);
    assert.deepEqual(view, {
      pills: [
        "Desktop | 1 providers | Local source of truth",
        "Refresh | 15 min | Stored on this desktop",
        "Budget | $200 / month | Mirrored to paired devices",
        `Alerts | Enabled | ${PLATFORM_WORDS.permission}`,
      ],
      rail: ["Ready", "15m", "Gauges", "budget, limits, renewals, sessions, sharing", "0.7.2"],
      title: "Connect",
      cards: ["sync-share-panel"],
      inspector: "SelectedConnect / Providers1 / Refresh15 min / Alertsbudget, limits, renewals, sessions, sharing",
    });
    assert.equal(await read_local_storage(driver, "th_green"), "50");
    assert.equal(await read_local_storage(driver, "th_orange"), "80");
    assert.equal(await read_local_storage(driver, "zemvari.windows.refreshIntervalMin"), null);

    for (const id of SCREENSHOT_SECTIONS) {
      await open_section(driver, id);
      await show_section(driver, id);
      await save_screenshot(driver, `settings-light-${id}`);
    }
    const log_dir = await driver.executeScript(`return document.querySelector(".diagnostics-path").textContent`);
    assert.equal(log_dir, path.join(app_data_dir(profile), "logs"));
  });

  it("brings a picked section into view at the window's 900 x 700", async () => {
    const { driver } = app;
    await driver.executeScript(`window.scrollTo(0, 0)`);
    const where = () =>
      driver.executeScript(`
        const bar = document.querySelector(".tabbar").getBoundingClientRect();
        const header = document.querySelector(".settings-detail-header").getBoundingClientRect();
        return { size: [window.innerWidth, window.innerHeight], bar: Math.round(bar.bottom), top: Math.round(header.top) };
      `);
    const before_pick = await where();
    assert.deepEqual(before_pick.size, [900, 700]);
    assert.ok(before_pick.top > 700 / 2, `the section starts at ${before_pick.top}, low in the window`);
    for (const id of ["data", "app", "connect"]) {
      await driver.findElement({ css: `[data-testid="settings-rail-${id}"]` }).click();
      await wait_in_page(driver, `return document.querySelector('[data-testid="settings-rail-${id}"]').getAttribute("aria-current") === "page"`, id);
      const after_pick = await where();
      assert.ok(after_pick.top >= after_pick.bar && after_pick.top <= 700 / 2, `${id}: ${JSON.stringify(after_pick)}`);
      await driver.executeScript(`window.scrollTo(0, 0)`);
    }
  });

  it("shows every status of the rail and value of the inspector whole from the window's least width, 700 px, up", async () => {
    const { driver } = app;
    const frame = driver.manage().window();
    const original = await frame.getRect();
    const expected = ["Ready", "15m", "Gauges", "budget, limits, renewals, sessions, sharing", "0.7.2"];
    await driver.executeScript(`window.scrollTo(0, 0)`);
    try {
      for (const [width, height] of [[700, 700], [1024, 768], [1280, 800]]) {
        await frame.setRect({ width, height });
        await wait_in_page(driver, `return window.innerWidth === arguments[0]`, `a window ${width} px wide`, 10_000, width);
        const statuses = await driver.executeScript(`
          return [...document.querySelectorAll(".settings-rail-row")].map((row) => {
            const status = row.querySelector(".settings-rail-status");
            const box = status.getBoundingClientRect();
            const bounds = row.getBoundingClientRect();
            return {
              text: status.textContent,
              // nothing cut off inside the status, and the status itself within its row
              whole: status.scrollWidth <= status.clientWidth && status.scrollHeight <= status.clientHeight,
              inside: box.left >= bounds.left && box.right <= bounds.right && box.top >= bounds.top && box.bottom <= bounds.bottom,
            };
          });
        `);
        assert.deepEqual(
          statuses,
          expected.map((text) => ({ text, whole: true, inside: true })),
          `at ${width} px`,
        );
        const inspector = await driver.executeScript(`
          return [...document.querySelectorAll(".inspector-metric > :last-child")].map((value) => ({
            text: value.textContent,
            whole: value.scrollWidth <= value.clientWidth && value.scrollHeight <= value.clientHeight,
          }));
        `);
        assert.deepEqual(
          inspector,
          ["Connect", "1", "15 min", expected[3]].map((text) => ({ text, whole: true })),
          `the inspector at ${width} px`,
        );
        await save_screenshot(driver, `settings-rail-${width}`);
      }
    } finally {
      await frame.setRect({ width: original.width, height: original.height });
    }
  });

  it("creates and removes the XDG autostart entry with start at login", async () => {
    const { driver } = app;
    await open_section(driver, "app");
    assert.equal(await start_at_login_box(driver), false);
    assert.equal(existsSync(autostart_entry), false);

    await toggle(driver, "Start at login");
    assert.equal(await start_at_login_box(driver), true);
    const entry = readFileSync(autostart_entry, "utf8");
    assert.match(entry, /^\[Desktop Entry\]\n/);
    assert.ok(entry.includes(`\nExec="${APP_BINARY}"\n`), entry);

    await toggle(driver, "Start at login");
    assert.equal(await start_at_login_box(driver), false);
    assert.equal(existsSync(autostart_entry), false);
    // on again: the restart below reads it back
    await toggle(driver, "Start at login");
    assert.equal(await start_at_login_box(driver), true);
  });

  it("keeps Tab inside the intro opened from here and gives focus back to its button", async () => {
    const { driver } = app;
    await open_section(driver, "app");
    const show = await driver.findElement({ xpath: `//button[text()="Show the intro"]` });
    await click(driver, show);
    await wait_in_page(driver, `return document.querySelector('[data-testid="onboarding-modal"]') !== null`, "the intro");
    const focus_in_dialog = () =>
      driver.executeScript(
        `return document.querySelector('[data-testid="onboarding-modal"]').contains(document.activeElement) && document.activeElement.textContent`,
      );
    assert.equal(await focus_in_dialog(), "Get started");
    for (const keys of [Key.TAB, Key.TAB, "shift+tab", Key.TAB]) {
      const keyboard = driver.actions();
      await (keys === "shift+tab" ? keyboard.keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT) : keyboard.sendKeys(keys)).perform();
      assert.equal(await focus_in_dialog(), "Get started", "focus left the dialog");
    }
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await wait_in_page(driver, `return document.querySelector('[data-testid="onboarding-modal"]') === null`, "the intro to close");
    assert.equal(await driver.executeScript(`return document.activeElement === arguments[0]`, show), true);
    assert.equal(await read_local_storage(driver, "zemvari.windows.onboarding.seen"), "true");
  });

  it("holds back what a category switched off or quiet hours silence, and posts once both allow", async () => {
    const { driver } = app;
    await open_section(driver, "alertsPrivacy");
    await toggle(driver, "Budget alerts");
    await toggle(driver, "Quiet hours");
    const prefs = JSON.parse(await read_local_storage(driver, "zemvari.notifications.preferences"));
    assert.equal(prefs.enabledCategories.budgetThreshold, false);
    assert.equal(prefs.quietHoursEnabled, false);

    write_state_json(profile, spend(170));
    assert.deepEqual(await overview_posts(driver, profile, "after the category went off"), []);

    // quiet hours from this hour to two hours later
    await open_tab(driver, "settings");
    await open_section(driver, "alertsPrivacy");
    await toggle(driver, "Budget alerts");
    await toggle(driver, "Quiet hours");
    const hour = await driver.executeScript("return new Date().getHours()");
    const steps = [
      ["Starts one hour later", (hour - 22 + 24) % 24],
      ["Ends one hour later", (hour + 2 - 7 + 24) % 24],
    ];
    for (const [label, count] of steps) {
      const button = await driver.findElement({ css: `button[aria-label="${label}"]` });
      for (let i = 0; i < count; i++) await click(driver, button);
    }
    const quiet = JSON.parse(await read_local_storage(driver, "zemvari.notifications.preferences"));
    assert.deepEqual([quiet.quietHoursStartHour, quiet.quietHoursEndHour], [hour, (hour + 2) % 24]);
    assert.deepEqual(await overview_posts(driver, profile, "inside quiet hours"), []);

    await open_tab(driver, "settings");
    await open_section(driver, "alertsPrivacy");
    await toggle(driver, "Quiet hours");
    assert.deepEqual(await overview_posts(driver, profile, "after quiet hours"), ["Budget at 80%"]);
  });

  it("masks the Overview's amounts with the privacy switches", async () => {
    const { driver } = app;
    await open_tab(driver, "settings");
    await open_section(driver, "alertsPrivacy");
    await toggle(driver, "Hide in Overview");
    await toggle(driver, "Hide budget");
    assert.equal(
      await driver.executeScript(`return document.querySelector('[data-testid="settings-rail-alertsPrivacy"] .settings-rail-status').textContent`),
      "Masked",
    );
    await open_tab(driver, "overview");
    await wait_in_page(driver, `return document.querySelector(".groups > section") !== null`, "the Overview sections");
    const overview = await driver.executeScript(`
      const screen = document.querySelector('[data-testid="overview-screen"]');
      return { text: screen.textContent, budget: screen.querySelector('[data-testid="overview-section-budget"] .empty-hint')?.textContent };
    `);
    assert.doesNotMatch(overview.text, /\$/);
    assert.equal(overview.budget, `Budget details are hidden on ${PLATFORM_WORDS.thisDesktop}.`);
  });

  // Runs last: it restarts the app.
  it("keeps every switch across a restart, and reads start at login back from the entry", async () => {
    let { driver } = app;
    await open_tab(driver, "settings");
    await open_section(driver, "alertsPrivacy");
    for (const title of ["Hide on menu bar", "Hide on widget", "Limit renewed", "Provider session expired", "Quiet hours"]) {
      await toggle(driver, title);
    }
    await click(driver, 'button[aria-label="Starts one hour earlier"]');
    await open_section(driver, "data");
    (await driver.findElement({ css: ".detail-stack input[type=range]" })).sendKeys(Key.ARROW_RIGHT);
    await open_section(driver, "display");
    (await driver.findElement({ css: ".detail-stack input[type=range]" })).sendKeys(Key.ARROW_LEFT, Key.ARROW_LEFT);

    const views = async () => {
      const seen = {};
      for (const id of ["data", "display", "alertsPrivacy"]) {
        await open_section(driver, id);
        seen[id] = await section_view(driver);
      }
      return seen;
    };
    const before_restart = await views();
    assert.deepEqual(before_restart.data.sliders, ["20"]);
    assert.deepEqual(before_restart.display.sliders, ["48", "80"]);
    assert.ok(before_restart.alertsPrivacy.switches.includes("Hide on widget on"));

    await app.close();
    app = await launch_app(profile, { env: { GTK_THEME: "Adwaita:dark" } });
    driver = app.driver;
    await open_tab(driver, "settings");
    await wait_in_page(driver, `return document.querySelector(".status-pill strong").textContent === "1 providers"`, "the snapshot");
    assert.deepEqual(await views(), before_restart);
    await open_section(driver, "app");
    assert.equal(await start_at_login_box(driver), true);
    for (const id of SCREENSHOT_SECTIONS) {
      await open_section(driver, id);
      await show_section(driver, id);
      await save_screenshot(driver, `settings-dark-${id}`);
    }

    // the switch follows the entry, not a stored copy
    rmSync(autostart_entry);
    await open_tab(driver, "overview");
    await open_tab(driver, "settings");
    await open_section(driver, "app");
    assert.equal(await start_at_login_box(driver), false);
  });
});
