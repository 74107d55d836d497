// LAN sharing from the real app, as a phone meets it: the app starts the daemon by itself, the
// pairing panel shows its PIN, fingerprint and QR code, a TLS client pinned to that fingerprint
// pairs and reads the snapshot and its event stream, an independent mDNS peer finds the service,
// and the panel refreshes the PIN and regenerates the identity. Runs inside the e2e network
// namespace (scripts/run-e2e.sh); the daemon listens on its fixed port 7642 there.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { createHmac } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { Key } from "selenium-webdriver";
import {
  app_data_dir,
  click,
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
const PORT = 7642;
const SHARING_MARKER = "desktop_sharing_unavailable_episode";
const WINDOW_POSTS = "zemvari.notifications.lastWindowPost";
const scratch = mkdtempSync(path.join(os.tmpdir(), "zemvari-pairing-"));

const syncd_dir = (profile) => path.join(app_data_dir(profile), "syncd");

// The daemon's certificate as a TLS client sees it, and its SHA-256 over the DER.
async function served_certificate() {
  const { stdout } = await run("sh", ["-c", `openssl s_client -connect 127.0.0.1:${PORT} </dev/null 2>/dev/null | openssl x509`], {
    timeout: 15_000,
  });
  const file = path.join(scratch, `cert-${Date.now()}.pem`);
  writeFileSync(file, stdout);
  const { stdout: print } = await run("openssl", ["x509", "-in", file, "-noout", "-fingerprint", "-sha256"]);
  const fingerprint = print.trim().split("=")[1].replaceAll(":", "").toLowerCase();
  return { file, fingerprint };
}

// One request with curl over TLS, trusting only the pinned certificate.
async function pinned_curl(cert, route, { token, body } = {}) {
  const args = ["-s", "--max-time", "15", "--cacert", cert.file, "--resolve", `localhost:${PORT}:127.0.0.1`, "-w", "\n%{http_code}"];
  if (token) args.push("-H", `Authorization: Bearer ${token}`);
  if (body) args.push("-H", "Content-Type: application/json", "--data-binary", JSON.stringify(body));
  args.push(`https://localhost:${PORT}${route}`);
  const { stdout } = await run("curl", args, { timeout: 20_000 });
  const cut = stdout.lastIndexOf("\n");
  return { status: Number(stdout.slice(cut + 1)), body: stdout.slice(0, cut) };
}

// curl -N on the event stream; events are the blocks ended by an empty line, comments dropped.
function follow_events(cert, token) {
  const child = spawn("curl", ["-sN", "--max-time", "60", "--cacert", cert.file, "--resolve", `localhost:${PORT}:127.0.0.1`,
    "-H", `Authorization: Bearer ${token}`, `https://localhost:${PORT}/v1/snapshot/sse`]);
  const stream = { text: "", child };
  child.stdout.on("data", (chunk) => (stream.text += chunk.toString()));
  stream.events = () => stream.text.split("\n\n").slice(0, -1).filter((block) => block !== ":");
  return stream;
}

// The QR code as the panel shows it, rendered and decoded by zbar.
async function decode_panel_qr(driver) {
  const markup = await driver.executeScript(`return document.querySelector('[data-testid="sync-pair-qr"] svg').outerHTML`);
  const svg = path.join(scratch, "qr.svg");
  const png = path.join(scratch, "qr.png");
  writeFileSync(svg, markup);
  await run("rsvg-convert", ["-o", png, svg]);
  const { stdout } = await run("zbarimg", ["--quiet", "--raw", png]);
  return stdout.trim();
}

// Python's zeroconf, an mDNS peer of its own, looking for the instance on loopback.
const ZEROCONF_LOOKUP = `
import json, sys
from zeroconf import IPVersion, Zeroconf
zc = Zeroconf(interfaces=["127.0.0.1"], ip_version=IPVersion.V4Only)
try:
    info = zc.get_service_info("_lanternix._tcp.local.", sys.argv[1] + "._lanternix._tcp.local.", timeout=8000)
    print(json.dumps(None if info is None else {"port": info.port, "raw": list(info.text)}))
finally:
    zc.close()
`;

function txt_strings(raw) {
  const strings = [];
  for (let at = 0; at < raw.length; at += 1 + raw[at]) strings.push(Buffer.from(raw.slice(at + 1, at + 1 + raw[at])).toString());
  return strings;
}

const panel_text = (driver, selector) =>
  driver.executeScript(`return document.querySelector('[data-testid="sync-share-panel"] ${selector}')?.textContent ?? null`);

describe("LAN sharing from the app", () => {
  let profile;
  let app;
  let driver;
  let status;
  let cert;
  let token;
  let events;

  before(async () => {
    profile = new_profile();
    write_state_json(profile, { providers: [], refreshIntervalMin: 0 });
    app = await launch_app(profile);
    driver = app.driver;
    await complete_intro(driver);
  });

  after(async () => {
    events?.child.kill("SIGTERM");
    await app?.close();
    rmSync(scratch, { recursive: true, force: true });
  });

  it("starts the daemon by itself, and the panel shows it and reports sharing as running", async () => {
    await wait_until(async () => {
      const answer = await invoke(driver, "syncd_status");
      status = answer.value;
      return answer.ok && status.running;
    }, 20_000, "the daemon to start with the app");
    assert.equal(status.port, PORT);
    assert.match(status.fingerprintHex, /^[0-9a-f]{64}$/);
    await write_local_storage(driver, WINDOW_POSTS, JSON.stringify({ [SHARING_MARKER]: 1 }));

    await driver.findElement({ css: '[data-testid="tab-settings"]' }).click();
    await wait_in_page(driver, `return document.querySelector('[data-testid="sync-pair-qr"] svg') !== null`, "the QR code");
    assert.equal(await panel_text(driver, ".meta .mono"), `${status.hostname}:${PORT}`);
    assert.equal(await panel_text(driver, ".meta .mono.small.selectable"), `${status.fingerprintHex.slice(0, 8)}...${status.fingerprintHex.slice(-8)}`);
    assert.equal((await panel_text(driver, ".manual-pin .mono")).replace(" ", ""), status.pairPin);
    assert.match(await panel_text(driver, ".manual-pin .muted"), /^Expires in [1-5]m \d\ds$/);
    assert.deepEqual(JSON.parse(await read_local_storage(driver, WINDOW_POSTS)), {});
    assert.equal(await decode_panel_qr(driver), status.pairUrl);
    await save_screenshot(driver, "pairing-panel");
  });

  it("pairs over TLS pinned to the panel's fingerprint, by PIN and by the QR link, and reads the snapshot", async () => {
    cert = await served_certificate();
    assert.equal(cert.fingerprint, status.fingerprintHex);
    const pin = (await panel_text(driver, ".manual-pin .mono")).replace(" ", "");
    const by_pin = await pinned_curl(cert, "/v1/pair_with_pin", { body: { client_pubkey_hash: "e2e-phone", pin } });
    assert.equal(by_pin.status, 200, by_pin.body);
    token = JSON.parse(by_pin.body).session_token;

    const link = new URL(await decode_panel_qr(driver));
    assert.equal(link.searchParams.get("fp"), cert.fingerprint);
    assert.equal(link.searchParams.get("port"), String(PORT));
    const secret = Buffer.from(link.searchParams.get("secret"), "base64");
    const proof = createHmac("sha256", secret).update("e2e-scanner").digest("hex");
    const by_link = await pinned_curl(cert, "/v1/pair", { body: { client_pubkey_hash: "e2e-scanner", proof } });
    assert.equal(by_link.status, 200, by_link.body);

    const snapshot = await pinned_curl(cert, "/v1/snapshot", { token });
    assert.equal(snapshot.status, 200);
    assert.equal(snapshot.body, readFileSync(path.join(app_data_dir(profile), "state.json"), "utf8"));

    events = follow_events(cert, token);
    await wait_until(() => events.events().length >= 1, 10_000, "the first snapshot event");
    write_state_json(profile, { providers: [], refreshIntervalMin: 0, monthlyBudget: 42 });
  });

  it("is found by an independent mDNS peer with its TXT record", async () => {
    const { stdout } = await run("/usr/bin/python3", ["-c", ZEROCONF_LOOKUP, status.hostname], { timeout: 20_000 });
    const found = JSON.parse(stdout);
    assert.ok(found, "zeroconf found no instance");
    assert.equal(found.port, PORT);
    assert.deepEqual(txt_strings(found.raw), ["v=1", `fp=${status.fingerprintHex}`, `h=${status.hostname}`]);
  });

  it("refreshes the PIN in the panel and in pair_pin.txt", async () => {
    const before_pin = (await panel_text(driver, ".manual-pin .mono")).replace(" ", "");
    await driver.findElement({ css: '[data-testid="sync-refresh-pin"]' }).click();
    let shown;
    await wait_until(async () => {
      shown = (await panel_text(driver, ".manual-pin .mono")).replace(" ", "");
      return shown !== before_pin;
    }, 10_000, "a new PIN in the panel");
    assert.match(shown, /^\d{6}$/);
    assert.equal(readFileSync(path.join(syncd_dir(profile), "pair_pin.txt"), "utf8").split("\n")[0], shown);
  });

  it("pressed twice, Refresh PIN leaves the panel, the status and pair_pin.txt on one PIN", async () => {
    const before_pin = (await panel_text(driver, ".manual-pin .mono")).replace(" ", "");
    await driver.executeScript(`
      window.__pins_seen = [];
      const note = () => {
        const pin = document.querySelector('[data-testid="sync-share-panel"] .manual-pin .mono');
        window.__pins_seen.push(pin ? pin.textContent : null);
      };
      window.__pin_observer = new MutationObserver(note);
      window.__pin_observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      const button = document.querySelector('[data-testid="sync-refresh-pin"]');
      button.click();
      button.click();
    `);
    let shown;
    let in_force;
    await wait_until(async () => {
      shown = (await panel_text(driver, ".manual-pin .mono")).replace(" ", "");
      in_force = (await invoke(driver, "syncd_status")).value;
      return shown !== before_pin && shown === in_force.pairPin;
    }, 10_000, "the panel's PIN to be the one in force");
    const seen = await driver.executeScript(`window.__pin_observer.disconnect(); return window.__pins_seen;`);
    assert.ok(seen.every((pin) => pin !== null && /^\d{3} ?\d{3}$/.test(pin.trim())), JSON.stringify(seen));
    assert.equal(readFileSync(path.join(syncd_dir(profile), "pair_pin.txt"), "utf8").split("\n")[0], shown);
    // away to another tab and back: the panel asks the status again
    await click(driver, '[data-testid="tab-overview"]');
    await click(driver, '[data-testid="tab-settings"]');
    await wait_until(async () => (await panel_text(driver, ".manual-pin .mono"))?.replace(" ", "") === shown,
      10_000, "the same PIN after coming back");
  });

  it("streams the changed snapshot to the paired device", async () => {
    // The stream checks the file every 15 s.
    await wait_until(() => events.events().some((event) => event.includes('"monthlyBudget":42')), 20_000, "the changed snapshot");
    assert.match(events.events()[0], /^event: snapshot\ndata: /);
  });

  it("closes the regenerate confirmation on Escape and gives focus back to its opener", async () => {
    const opener = await click(driver, '[data-testid="sync-regenerate-credentials"]');
    await wait_in_page(driver, `return document.querySelector('[data-testid="sync-share-panel"] .dialog') !== null`, "the confirmation");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await wait_in_page(driver, `return document.querySelector('[data-testid="sync-share-panel"] .dialog') === null`, "the confirmation to close");
    assert.equal(await driver.executeScript(`return document.activeElement === arguments[0]`, opener), true);
    assert.equal((await invoke(driver, "syncd_status")).value.fingerprintHex, status.fingerprintHex);
  });

  it("regenerates the identity: a new fingerprint, and the old session token is refused", async () => {
    const before_fp = await panel_text(driver, ".meta .mono.small.selectable");
    // what the panel shows from the press until the new identity is on screen
    await driver.executeScript(`
      window.__panel_seen = [];
      const note = () => {
        const panel = document.querySelector('[data-testid="sync-share-panel"]');
        if (!panel) return;
        const button = panel.querySelector(".dialog button.destructive");
        window.__panel_seen.push({
          recovery: panel.querySelector(".sync-share-recovery") !== null,
          button: button ? button.textContent + (button.disabled ? " (disabled)" : "") : null,
        });
      };
      window.__panel_observer = new MutationObserver(note);
      window.__panel_observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    `);
    await driver.findElement({ css: '[data-testid="sync-regenerate-credentials"]' }).click();
    await driver.findElement({ css: '[data-testid="sync-share-panel"] .dialog button.destructive' }).click();
    // away to another tab and back while it runs
    await driver.executeAsyncScript(`
      const done = arguments[0];
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
      (async () => {
        document.querySelector('[data-testid="tab-overview"]').click();
        await frame();
        document.querySelector('[data-testid="tab-settings"]').click();
        await frame();
        done();
      })();
    `);
    await wait_until(async () => (await panel_text(driver, ".meta .mono.small.selectable")) !== before_fp, 20_000, "a new fingerprint");
    const seen = await driver.executeScript(`window.__panel_observer.disconnect(); return window.__panel_seen;`);
    assert.ok(seen.some((view) => view.button === "Regenerating… (disabled)"), JSON.stringify(seen));
    assert.ok(!seen.some((view) => view.recovery), "never said sharing is not running");
    assert.equal(await panel_text(driver, ".dialog"), null);
    const fresh = (await invoke(driver, "syncd_status")).value;
    assert.notEqual(fresh.fingerprintHex, status.fingerprintHex);
    const new_cert = await served_certificate();
    assert.equal(new_cert.fingerprint, fresh.fingerprintHex);
    const refused = await pinned_curl(new_cert, "/v1/snapshot", { token });
    assert.equal(refused.status, 401);
    assert.equal(await decode_panel_qr(driver), fresh.pairUrl);
  });
});

describe("a PIN that runs out while the panel is open", () => {
  it("is replaced on screen by the daemon's new PIN, with no press", async () => {
    const profile = new_profile();
    write_state_json(profile, { providers: [], refreshIntervalMin: 0 });
    // a PIN issued 280 s ago, which the daemon takes over at start and replaces 20 s later
    mkdirSync(syncd_dir(profile), { recursive: true, mode: 0o700 });
    const issued_at = Math.floor(Date.now() / 1000) - 280;
    writeFileSync(path.join(syncd_dir(profile), "pair_pin.txt"), `246810\n${issued_at}\n300`, { mode: 0o600 });
    const app = await launch_app(profile);
    try {
      const { driver } = app;
      await complete_intro(driver);
      await driver.findElement({ css: '[data-testid="tab-settings"]' }).click();
      await wait_in_page(driver, `return document.querySelector('[data-testid="sync-pair-qr"] svg') !== null`, "the QR code", 20_000);
      assert.equal(await panel_text(driver, ".manual-pin .mono"), "246 810");
      assert.match(await panel_text(driver, ".manual-pin .muted"), /^Expires in \d+s$/);

      let shown;
      await wait_until(async () => {
        shown = (await panel_text(driver, ".manual-pin .mono")).replace(" ", "");
        return shown !== "246810";
      }, 40_000, "the new PIN in the panel");
      assert.match(shown, /^\d{6}$/);
      assert.match(await panel_text(driver, ".manual-pin .muted"), /^Expires in [45]m \d\ds$/);
      // the daemon writes the file just after it swaps the PIN
      const stored = () => readFileSync(path.join(syncd_dir(profile), "pair_pin.txt"), "utf8").split("\n")[0];
      await wait_until(() => stored() === shown, 5_000, "the new PIN in pair_pin.txt");
    } finally {
      await app.close();
    }
  });
});

describe("LAN sharing that cannot start", () => {
  it("raises the desktop-sharing notification from the panel's load and recovers with Restart sharing", async () => {
    const profile = new_profile();
    // A file where the daemon's folder belongs: every start fails at once, without retries.
    mkdirSync(app_data_dir(profile), { recursive: true });
    writeFileSync(path.join(app_data_dir(profile), "syncd"), "not a folder");
    const app = await launch_app(profile);
    try {
      const { driver } = app;
      await complete_intro(driver);
      await write_local_storage(driver, "zemvari.notifications.preferences", JSON.stringify({ quietHoursEnabled: false }));
      await driver.findElement({ css: '[data-testid="tab-settings"]' }).click();
      await wait_in_page(driver, `return document.querySelector('[data-testid="sync-share-panel"] p.error') !== null`, "the load failure");
      assert.equal(
        await panel_text(driver, "p.error"),
        "Could not load pairing details. Check that Zemvari desktop sharing is running and try again.",
      );
      await wait_until(() => shown_notification_titles(profile).includes("Zemvari desktop sharing is unavailable"), 10_000, "the notification");

      rmSync(path.join(app_data_dir(profile), "syncd"));
      await driver.findElement({ css: '[data-testid="sync-share-panel"] .sync-share-recovery button' }).click();
      await wait_in_page(driver, `return document.querySelector('[data-testid="sync-pair-qr"] svg') !== null`, "sharing to run", 20_000);
      assert.equal(await panel_text(driver, "p.error"), null);
      assert.deepEqual(JSON.parse(await read_local_storage(driver, WINDOW_POSTS)), {});
    } finally {
      await app.close();
    }
  });
});
