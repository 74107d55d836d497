// Readies the app's benchmark profile through WebDriver: the welcome dialog marked as seen, so
// the timed starts show the Overview as a returning user sees it. Saves the page's script as the
// app serves it, for its size.
//
//   node bench/window_cost_seed.mjs <zemvari binary> <script file>   (profile from the XDG_* environment)

import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";

const require = createRequire(new URL("../ui/package.json", import.meta.url));
const { Builder } = require("selenium-webdriver");

const [binary, script_file] = process.argv.slice(2);
if (!binary || !script_file) throw new Error("usage: window_cost_seed.mjs <zemvari binary> <script file>");

const port = await new Promise((resolve, reject) => {
  const server = net.createServer();
  server.listen(0, "127.0.0.1", () => {
    const { port: free } = server.address();
    server.close(() => resolve(free));
  });
  server.on("error", reject);
});
const driver_process = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: ["ignore", "ignore", "inherit"] });
try {
  let driver;
  for (let attempt = 0; attempt < 100 && !driver; attempt++) {
    try {
      driver = await new Builder()
        .usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities({ browserName: "zemvari", "webkitgtk:browserOptions": { binary, args: ["--automation"] } })
        .build();
    } catch (error) {
      if (attempt === 99) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  await driver.wait(async () => driver.executeScript(`return document.querySelector('[data-testid="app-shell"]') !== null`), 20_000);
  await driver.executeScript(`localStorage.setItem("zemvari.windows.onboarding.seen", "true")`);
  const script = await driver.executeAsyncScript(
    `const done = arguments[0];
     fetch(document.querySelector('script[type="module"]').src).then((answer) => answer.text()).then(done, (error) => done(null));`,
  );
  if (typeof script !== "string") throw new Error("window_cost_seed: the page's script could not be read");
  writeFileSync(script_file, script);
  await driver.quit();
} finally {
  driver_process.kill("SIGTERM");
}
