// Motion in the real window: the refresh spinner and the gauge easing run by default and stop
// when the system asks for less motion (GTK's animations turned off).
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { complete_intro, launch_app, new_profile } from "./harness.mjs";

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

async function motion_of(gtk_settings) {
  const profile = new_profile();
  if (gtk_settings) {
    mkdirSync(path.join(profile.config_home, "gtk-3.0"), { recursive: true });
    writeFileSync(path.join(profile.config_home, "gtk-3.0", "settings.ini"), gtk_settings);
  }
  const app = await launch_app(profile);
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
