// The Statistics screen in the real window, with a year of stored history for one usage window.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { overview_state } from "./fixtures/overview-state.mjs";
import {
  complete_intro,
  launch_app,
  new_profile,
  read_local_storage,
  save_screenshot,
  wait_in_page,
  write_state_json,
} from "./harness.mjs";

const MINUTE_MS = 60_000;
const HOUR_MS = 60 * MINUTE_MS;
const DAY_MS = 24 * HOUR_MS;

// Claude Max's weekly window: every 10 minutes over the last 8 days, every 2 hours before that,
// back to 364 days ago. One more sample is stamped 50 s ahead: the page counts samples up to a
// minute ahead as current, and this one fills the bucket that starts at the drawing's own now
// whatever the milliseconds between the fetch and the drawing. It holds the snapshot's own value.
function year_of_history(now) {
  const times = [now + 50_000];
  for (let t = now; t > now - 8 * DAY_MS; t -= 10 * MINUTE_MS) times.push(t);
  for (let t = now - 8 * DAY_MS; t > now - 364 * DAY_MS; t -= 2 * HOUR_MS) times.push(t);
  return times
    .sort((a, b) => a - b)
    .map((timestamp, i) => ({
      providerId: "claude-max",
      providerName: "Claude Max",
      windowLabel: "7d",
      timestamp,
      percent: timestamp > now ? 0.67 : Math.round((0.5 + 0.4 * Math.sin(i / 7)) * 1000) / 1000,
    }));
}

// Each choice with the number of buckets its chart draws when every bucket holds a sample.
const choices = [
  ["Hourly", "12h", 13],
  ["Hourly", "24h", 25],
  ["Hourly", "48h", 46],
  ["Hourly", "7d", 46],
  ["Daily", "7d", 8],
  ["Daily", "14d", 15],
  ["Daily", "30d", 31],
  ["Daily", "90d", 46],
  ["Daily", "365d", 46],
  ["Monthly", "3m", 4],
  ["Monthly", "6m", 7],
  ["Monthly", "12m", 13],
];

async function choose(driver, group, label) {
  await driver.findElement({ xpath: `//div[@aria-label="Statistics ${group}"]/button[text()="${label}"]` }).click();
}

async function wait_for_header(driver, text) {
  await wait_in_page(
    driver,
    `return document.querySelector(".stats-history-card .header-right")?.textContent === arguments[0]`,
    `the history header ${text}`,
    10_000,
    text,
  );
}

// The weekly card's chart and every card's caption.
async function stats_view(driver) {
  return driver.executeScript(`
    const cards = [...document.querySelectorAll(".stats-series")];
    const weekly = cards.find((c) => c.querySelector("header").textContent.startsWith("Claude Maxweekly"));
    const points = weekly?.querySelector("polyline")?.getAttribute("points").split(" ") ?? [];
    return {
      captions: cards.map((c) => [...c.querySelector("header > div").children].map((e) => e.textContent).join(" ")),
      points: points.length,
      first_x: points.length ? Number(points[0].split(",")[0]) : null,
      last_x: points.length ? Number(points.at(-1).split(",")[0]) : null,
      ticks: weekly ? weekly.querySelectorAll(".stats-x-axis span").length : 0,
      waiting: cards.filter((c) => c.querySelector(".empty-hint")?.textContent === "Waiting for another sample.").length,
      pressed: [...document.querySelectorAll(".segmented-control button[aria-pressed='true']")].map((b) => b.textContent),
    };
  `);
}

describe("the Statistics screen with a year of history", () => {
  const profile = new_profile();
  let app;
  before(async () => {
    write_state_json(profile, overview_state());
    app = await launch_app(profile);
    await complete_intro(app.driver);
  });
  after(async () => app?.close());

  it("draws the buckets of each granularity and range, and keeps the choice across a restart", async () => {
    let { driver } = app;
    await driver.executeScript(
      `localStorage.setItem("zemvari.stats.history.v1", JSON.stringify(arguments[0]))`,
      year_of_history(await driver.executeScript("return Date.now()")),
    );
    await driver.findElement({ css: '[data-testid="tab-statistics"]' }).click();
    await wait_for_header(driver, "hourly · 24h");

    const first = await stats_view(driver);
    // one card per window of the snapshot, most used first; only the weekly one has history
    assert.deepEqual(first.captions, ["ChatGPT Plus 3h", "Claude Max weekly", "Claude Max 5h", "Claude Team 5h"]);
    assert.equal(first.waiting, 3);
    await save_screenshot(driver, "statistics-light");

    // the first choice through the driver's own clicks, the rest in one script for speed
    await choose(driver, "granularity", "Hourly");
    await choose(driver, "range", "12h");
    await wait_for_header(driver, "hourly · 12h");
    for (const [granularity, range, buckets] of choices) {
      await driver.executeAsyncScript(
        `const [granularity, range, done] = arguments;
         const pick = (group, label) =>
           [...document.querySelectorAll('[aria-label="Statistics ' + group + '"] button')].find((b) => b.textContent === label).click();
         pick("granularity", granularity);
         setTimeout(() => {
           pick("range", range);
           const header = granularity.toLowerCase() + " · " + range;
           const wait = () =>
             document.querySelector(".stats-history-card .header-right").textContent === header ? done() : setTimeout(wait, 10);
           wait();
         }, 0);`,
        granularity,
        range,
      );
      const view = await stats_view(driver);
      assert.deepEqual(
        [view.points, view.ticks, view.first_x, view.last_x, view.pressed],
        [buckets, Math.min(buckets, 6), 28, 612, [granularity, range]],
        `${granularity} ${range}`,
      );
    }

    await choose(driver, "granularity", "Daily");
    await choose(driver, "range", "90d");
    await wait_for_header(driver, "daily · 90d");
    assert.equal(await read_local_storage(driver, "zemvari.stats.granularity"), "daily");
    assert.equal(await read_local_storage(driver, "zemvari.stats.range.daily"), "90d");

    await app.close();
    app = await launch_app(profile, { env: { GTK_THEME: "Adwaita:dark" } });
    driver = app.driver;
    await driver.findElement({ css: '[data-testid="tab-statistics"]' }).click();
    await wait_for_header(driver, "daily · 90d");
    const restarted = await stats_view(driver);
    assert.deepEqual(restarted.pressed, ["Daily", "90d"]);
    assert.ok(restarted.points >= 45, `${restarted.points} points`);
    await save_screenshot(driver, "statistics-dark");
  });
});
