// Motion in the real window: the refresh spinner and the gauge easing run by default and stop
// when the system asks for less motion (GTK's animations turned off); overlay scrollbars wait for
// the first input instead of flashing and fading at start, classic ones show from the start.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { complete_intro, launch_app, new_profile, wait_in_page } from "./harness.mjs";

const motion_probe = `
  const spinner = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  spinner.setAttribute("class", "spin");
  const fill = document.createElement("div");
  fill.className = "gauge-fill";
  document.body.append(spinner, fill);
  const motion = {
    reduce: matchMedia("(prefers-reduced-motion: reduce)").matches,
    spin: getComputedStyle(spinner).animationName,
    easing: getComputedStyle(fill).transitionDuration,
  };
  spinner.remove();
  fill.remove();
  return motion;`;

const scrollbars_probe = `return getComputedStyle(document.documentElement).scrollbarWidth`;

function profile_with(gtk_settings) {
  const profile = new_profile();
  if (gtk_settings) {
    mkdirSync(path.join(profile.config_home, "gtk-3.0"), { recursive: true });
    writeFileSync(path.join(profile.config_home, "gtk-3.0", "settings.ini"), gtk_settings);
  }
  return profile;
}

async function motion_of(gtk_settings) {
  const app = await launch_app(profile_with(gtk_settings));
  try {
    await complete_intro(app.driver);
    return await app.driver.executeScript(motion_probe);
  } finally {
    await app.close();
  }
}

describe("motion", () => {
  it("spins and eases by default, and stands still when the system asks for less motion", async () => {
    assert.deepEqual(await motion_of(null), { reduce: false, spin: "spin", easing: "0.3s" });
    assert.deepEqual(await motion_of("[Settings]\ngtk-enable-animations=0\n"), { reduce: true, spin: "none", easing: "0s" });
  });
});

describe("scrollbars", () => {
  it("keeps overlay scrollbars out of sight until the first input, then leaves them to the system", async () => {
    const app = await launch_app(profile_with(null));
    try {
      await wait_in_page(app.driver, `return document.querySelector('[data-testid="onboarding-get-started"]') !== null`, "the intro");
      assert.equal(await app.driver.executeScript(scrollbars_probe), "none");
      await complete_intro(app.driver);
      assert.equal(await app.driver.executeScript(scrollbars_probe), "auto");
    } finally {
      await app.close();
    }
  });

  it("shows classic scrollbars, which take room, from the start", async () => {
    const app = await launch_app(profile_with("[Settings]\ngtk-overlay-scrolling=0\n"));
    try {
      await wait_in_page(app.driver, `return document.querySelector('[data-testid="onboarding-get-started"]') !== null`, "the intro");
      assert.equal(await app.driver.executeScript(scrollbars_probe), "auto");
    } finally {
      await app.close();
    }
  });
});
