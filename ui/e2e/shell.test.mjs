// The page frame in the real window: the welcome dialog across restarts, the tab bar, the two
// width layouts and the light and dark schemes.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Key, Origin } from "selenium-webdriver";
import {
  complete_intro,
  launch_app,
  new_profile,
  read_local_storage,
  save_screenshot,
  wait_in_page,
} from "./harness.mjs";

const SEEN_KEY = "zemvari.windows.onboarding.seen";
const TAB_IDS = ["overview", "statistics", "providers", "settings"];

async function intro_state(driver) {
  return driver.executeScript(`
    const dialog = document.querySelector('[data-testid="onboarding-modal"]');
    if (dialog === null) return null;
    return {
      role: dialog.getAttribute("role"),
      modal: dialog.getAttribute("aria-modal"),
      labelled: document.getElementById(dialog.getAttribute("aria-labelledby"))?.textContent ?? null,
      steps: [...dialog.querySelectorAll(".intro-steps li strong")].map((s) => s.textContent),
      buttons: [...dialog.querySelectorAll("button")].map((b) => b.textContent),
      focused: document.activeElement?.dataset.testid ?? null,
    };
  `);
}

async function active_tab(driver) {
  return driver.executeScript(`
    const active = [...document.querySelectorAll(".tabbar .tab")].filter((t) => t.classList.contains("active"));
    return active.map((t) => t.dataset.testid);
  `);
}

const by_testid = (testid) => `document.querySelector('[data-testid="${testid}"]')`;

async function wait_for_intro(driver) {
  await wait_in_page(driver, `return ${by_testid("onboarding-modal")} !== null`, "the intro");
}

async function wait_for_intro_closed(driver) {
  await wait_in_page(driver, `return ${by_testid("onboarding-modal")} === null`, "the intro to close");
}

async function wait_for_overview(driver) {
  await wait_in_page(driver, `return ${by_testid("overview-screen")} !== null`, "the Overview");
}

describe("the welcome dialog", () => {
  // One profile through four starts: local storage must outlive the process.
  const profile = new_profile();

  it("shows on the first start over the Overview, and a press that ends on the backdrop keeps it", async () => {
    const app = await launch_app(profile);
    try {
      const { driver } = app;
      await wait_for_intro(driver);
      assert.deepEqual(await intro_state(driver), {
        role: "dialog",
        modal: "true",
        labelled: "Welcome to Zemvari",
        steps: [
          "What Zemvari does",
          "Add providers in Providers tab",
          "Share with mobile devices from Settings",
          "Privacy: data stays local",
        ],
        buttons: ["Get started"],
        focused: "onboarding-get-started",
      });
      assert.deepEqual(await active_tab(driver), ["tab-overview"]);
      await save_screenshot(driver, "shell-welcome-light");

      // pressed on the heading, released over the backdrop: stays open
      const heading = await driver.findElement({ css: "#windows-intro-title" });
      await driver
        .actions()
        .move({ origin: heading })
        .press()
        .move({ x: 4, y: 300, origin: Origin.VIEWPORT })
        .release()
        .perform();
      assert.notEqual(await intro_state(driver), null);

      // pressed and released on the backdrop itself: closes without storing anything
      await driver.actions().move({ x: 4, y: 300, origin: Origin.VIEWPORT }).press().release().perform();
      await wait_for_intro_closed(driver);
      assert.equal(await read_local_storage(driver, SEEN_KEY), null);
    } finally {
      await app.close();
    }
  });

  it("shows again after a backdrop close, and Escape closes it without storing anything", async () => {
    const app = await launch_app(profile);
    try {
      const { driver } = app;
      await wait_for_intro(driver);
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await wait_for_intro_closed(driver);
      assert.equal(await read_local_storage(driver, SEEN_KEY), null);
    } finally {
      await app.close();
    }
  });

  it("shows again after Escape, and Get started stores the flag", async () => {
    const app = await launch_app(profile);
    try {
      const { driver } = app;
      await wait_for_intro(driver);
      await driver.findElement({ css: '[data-testid="onboarding-get-started"]' }).click();
      await wait_for_intro_closed(driver);
      assert.equal(await read_local_storage(driver, SEEN_KEY), "true");
    } finally {
      await app.close();
    }
  });

  it("stays closed at the next start with the same profile", async () => {
    const app = await launch_app(profile);
    try {
      const { driver } = app;
      assert.equal(await read_local_storage(driver, SEEN_KEY), "true");
      // the Overview has mounted and fetched; a dialog would have been drawn with the shell
      await wait_for_overview(driver);
      assert.equal(await intro_state(driver), null);
    } finally {
      await app.close();
    }
  });
});

describe("the tab bar", () => {
  const profile = new_profile();
  let app;
  before(async () => {
    app = await launch_app(profile);
    await complete_intro(app.driver);
  });
  after(async () => app?.close());

  it("lists the four tabs with their icons, Overview first and active", async () => {
    const tabs = await app.driver.executeScript(`
      return [...document.querySelectorAll(".tabbar > button")].map((t) => ({
        id: t.dataset.testid,
        label: t.textContent,
        icon: t.firstElementChild?.tagName.toLowerCase() === "svg"
          ? [t.firstElementChild.getAttribute("width"), t.firstElementChild.getAttribute("aria-hidden")]
          : null,
      }));
    `);
    assert.deepEqual(
      tabs,
      ["Overview", "Statistics", "Providers", "Settings"].map((label, i) => ({
        id: `tab-${TAB_IDS[i]}`,
        label,
        icon: ["16", "true"],
      })),
    );
    assert.deepEqual(await active_tab(app.driver), ["tab-overview"]);
  });

  it("mounts one screen at a time, afresh at every change of tab", async () => {
    const { driver } = app;
    const mark_overview = `document.querySelector('[data-testid="overview-screen"]').dataset.e2eMark = "first";`;
    const screen_state = `
      const area = document.querySelector('[data-testid="app-screen"]');
      const overview = document.querySelector('[data-testid="overview-screen"]');
      return {
        children: area.children.length,
        screens: document.querySelectorAll('[data-testid$="-screen"]:not([data-testid="app-screen"])').length,
        overview: overview === null ? null : (overview.dataset.e2eMark ?? "fresh"),
      };`;
    await driver.executeScript(mark_overview);

    // the tab that is already active changes nothing
    await driver.findElement({ css: '[data-testid="tab-overview"]' }).click();
    assert.deepEqual(await driver.executeScript(screen_state), { children: 1, screens: 1, overview: "first" });

    for (const id of [...TAB_IDS.slice(1), "overview"]) {
      await driver.findElement({ css: `[data-testid="tab-${id}"]` }).click();
      const tab = by_testid(`tab-${id}`);
      await wait_in_page(driver, `return ${tab}.classList.contains("active")`, `tab ${id}`);
      assert.deepEqual(await active_tab(driver), [`tab-${id}`]);
      assert.equal(await driver.executeScript(`return ${tab}.getAttribute("aria-current")`), "page");
      const state = await driver.executeScript(screen_state);
      // a tab whose screen is not built yet shows an empty area; never two screens
      assert.ok(state.children <= 1 && state.screens <= 1, JSON.stringify(state));
      assert.equal(state.overview, id === "overview" ? "fresh" : null, `overview while on ${id}`);
    }
  });

  it("centres tabs of at least 132 px at the window's 900 px, the active one tinted", async () => {
    const layout = await app.driver.executeScript(`
      const bar = document.querySelector(".tabbar");
      const tabs = [...bar.querySelectorAll(".tab")];
      const rects = tabs.map((t) => t.getBoundingClientRect());
      const active = getComputedStyle(bar.querySelector(".tab.active"));
      const idle = getComputedStyle(tabs.find((t) => !t.classList.contains("active")));
      return {
        width: window.innerWidth,
        padding: getComputedStyle(bar).padding,
        position: getComputedStyle(bar).position,
        widths: rects.map((r) => r.width),
        gaps: rects.slice(1).map((r, i) => Math.round(r.left - rects[i].right)),
        margins: [Math.round(rects[0].left), Math.round(window.innerWidth - rects.at(-1).right)],
        active: { background: active.backgroundColor, radius: active.borderTopLeftRadius, bottom: active.borderBottomWidth },
        idle: { background: idle.backgroundColor },
      };
    `);
    assert.equal(layout.width, 900);
    assert.equal(layout.padding, "8px");
    assert.equal(layout.position, "sticky");
    assert.ok(layout.widths.every((w) => w >= 132), JSON.stringify(layout.widths));
    assert.deepEqual(layout.gaps, [6, 6, 6]);
    assert.ok(Math.abs(layout.margins[0] - layout.margins[1]) <= 1, `not centred: ${layout.margins}`);
    assert.deepEqual(layout.active, { background: "rgba(0, 134, 120, 0.12)", radius: "8px", bottom: "1px" });
    assert.equal(layout.idle.background, "rgba(0, 0, 0, 0)");
  });

  // The window cannot be narrower than 700 px, so the page is loaded again into a frame of the
  // width under test.
  for (const { width, narrow } of [
    { width: 640, narrow: true },
    { width: 641, narrow: false },
  ]) {
    it(`${narrow ? "shares the width between the tabs" : "keeps the wide tabs"} at ${width} px`, async () => {
      const layout = await app.driver.executeAsyncScript(
        `
        const [width, done] = arguments;
        const frame = document.createElement("iframe");
        frame.style.cssText = "position:fixed;top:0;left:0;border:0;height:600px;width:" + width + "px";
        frame.src = "zemvari://localhost/";
        const measure = () => {
          const doc = frame.contentDocument;
          const tabs = doc ? [...doc.querySelectorAll(".tabbar .tab")] : [];
          if (tabs.length < 4 || !doc.querySelector(".container h1")) return setTimeout(measure, 50);
          const rects = tabs.map((t) => t.getBoundingClientRect());
          const view = frame.contentWindow;
          const active = view.getComputedStyle(doc.querySelector(".tab.active"));
          const result = {
            inner: view.innerWidth,
            padding: view.getComputedStyle(doc.querySelector(".tabbar")).padding,
            lefts: rects.map((r) => Math.round(r.left)),
            widths: rects.map((r) => Math.round(r.width * 10) / 10),
            tops: new Set(rects.map((r) => Math.round(r.top))).size,
            active: {
              background: active.backgroundColor,
              radius: active.borderTopLeftRadius,
              bottom: active.borderBottomWidth + " " + active.borderBottomStyle + " " + active.borderBottomColor,
            },
            container: view.getComputedStyle(doc.querySelector(".container")).padding,
            title: view.getComputedStyle(doc.querySelector(".container h1")).fontSize,
          };
          frame.remove();
          done(result);
        };
        frame.addEventListener("load", measure);
        document.body.appendChild(frame);
        `,
        width,
      );
      assert.equal(layout.inner, width);
      assert.equal(layout.tops, 1, "tabs on one row");
      if (narrow) {
        assert.equal(layout.padding, "0px");
        assert.deepEqual(layout.widths, [160, 160, 160, 160]);
        assert.deepEqual(layout.lefts, [0, 160, 320, 480]);
        assert.deepEqual(layout.active, {
          background: "rgba(0, 0, 0, 0)",
          radius: "0px",
          bottom: "2px solid rgb(0, 134, 120)",
        });
        assert.equal(layout.container, "24px");
        assert.equal(layout.title, "26px");
      } else {
        assert.equal(layout.padding, "8px");
        assert.ok(layout.widths.every((w) => w >= 132), JSON.stringify(layout.widths));
        assert.deepEqual(layout.active, {
          background: "rgba(0, 134, 120, 0.12)",
          radius: "8px",
          bottom: "1px solid rgba(0, 134, 120, 0.24)",
        });
        assert.equal(layout.container, "28px 32px 40px");
        assert.equal(layout.title, "28px");
      }
    });
  }
});

describe("the colour schemes", () => {
  const theme_probe = `
    const root = getComputedStyle(document.documentElement);
    return {
      dark: matchMedia("(prefers-color-scheme: dark)").matches,
      background: getComputedStyle(document.body).backgroundColor,
      text: getComputedStyle(document.body).color,
      red: root.getPropertyValue("--red").trim(),
    };`;

  async function scheme_of(env, screenshot) {
    const profile = new_profile();
    const app = await launch_app(profile, { env });
    try {
      await complete_intro(app.driver);
      await wait_for_overview(app.driver);
      const scheme = await app.driver.executeScript(theme_probe);
      await save_screenshot(app.driver, screenshot);
      return scheme;
    } finally {
      await app.close();
    }
  }

  it("follows the system: light by default, dark under a dark GTK theme", async () => {
    const light = await scheme_of({}, "shell-light");
    const dark = await scheme_of({ GTK_THEME: "Adwaita:dark" }, "shell-dark");
    assert.deepEqual(light, { dark: false, background: "rgb(245, 246, 248)", text: "rgb(23, 24, 28)", red: "#dc2626" });
    assert.deepEqual(dark, { dark: true, background: "rgb(17, 19, 23)", text: "rgb(242, 244, 247)", red: "#dc2626" });
  });
});
