// Provider sign-in from the page's Connect buttons, in the stand-in build of the program whose
// providers all live on this private loopback: a local OAuth server with a test authority, a
// stand-in browser (xdg-open) that follows the authorize URL, a local Claude login page and a
// local key-page server.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import {
  APP_BINARY,
  click,
  complete_intro,
  invoke,
  launch_app,
  new_profile,
  wait_in_page,
  wait_until,
  write_local_storage,
  write_state_json,
} from "./harness.mjs";

const run = promisify(execFile);
const STANDIN_BINARY = path.join(path.dirname(APP_BINARY), "zemvari-standin");
const TLS_DIR = path.join(path.dirname(APP_BINARY), "..", "standin-tls");
const USER_AGENT =
  "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15";
const CLIENT_ID = "sti_Xe2eStandInClient0000000";

const b64url = (text) => Buffer.from(text).toString("base64url");

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
}

function read_body(request) {
  return new Promise((resolve) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => resolve(body));
  });
}

// The OAuth authorization server: the authorize page redirects to the loopback callback at
// once, the token endpoint checks the PKCE verifier against the challenge it saw.
function oauth_standin() {
  const seen = { authorize: null, token: null };
  const server = https.createServer(
    { key: readFileSync(path.join(TLS_DIR, "server.key")), cert: readFileSync(path.join(TLS_DIR, "server.pem")) },
    async (request, response) => {
      const url = new URL(request.url, "https://127.0.0.1:18443");
      if (request.method === "GET" && url.pathname === "/oauth/authorize") {
        seen.authorize = url;
        const back = `http://localhost:1455/auth/callback?code=code-e2e&state=${encodeURIComponent(url.searchParams.get("state"))}`;
        response.writeHead(302, { Location: back }).end();
        return;
      }
      if (request.method === "POST" && url.pathname === "/oauth/token") {
        const form = new URLSearchParams(await read_body(request));
        seen.token = { form, headers: request.headers };
        const challenge = createHash("sha256").update(form.get("code_verifier") ?? "").digest("base64url");
        if (form.get("code") !== "code-e2e" || challenge !== seen.authorize?.searchParams.get("code_challenge")) {
          response.writeHead(400, { "Content-Type": "application/json" }).end('{"error":"invalid_grant"}');
          return;
        }
        const claims = { "https://api.openai.com/auth": { chatgpt_account_id: "acct-e2e" } };
        const id_token = `${b64url('{"alg":"none"}')}.${b64url(JSON.stringify(claims))}.sig`;
        response
          .writeHead(200, { "Content-Type": "application/json" })
          .end(JSON.stringify({ access_token: "at-e2e", refresh_token: "rt-e2e", id_token, token_type: "Bearer" }));
        return;
      }
      response.writeHead(404).end();
    },
  );
  return { server, seen };
}

// The Claude web app: the login page sets the session cookie at once and the organisation
// cookie a little later (after the first poll; "slow": after a few polls); it reports whether it
// can see a command bridge.
function claude_standin() {
  const state = { mode: "sign-in", reports: [], user_agents: [] };
  const page = (mode) => `<!doctype html><html><head><title>Claude stand-in</title></head><body><p>Log in</p><script>
    const report = (what) => fetch("/report?" + new URLSearchParams(what));
    const handlers = window.webkit && window.webkit.messageHandlers;
    report({ bridge: String(typeof window.__ZEMVARI_IPC__), handler: String(Boolean(handlers && handlers.zemvari_ipc)), cookies: document.cookie });
    ${mode === "close" ? "setTimeout(() => { report({ closing: Date.now() }).finally(() => window.close()); }, 300);" : `setTimeout(() => { document.cookie = "lastActiveOrg=org-e2e; path=/"; }, ${mode === "slow" ? 8000 : 2600});`}
  </script></body></html>`;
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1:18080");
    if (url.pathname === "/login") {
      state.user_agents.push(request.headers["user-agent"]);
      const headers = { "Content-Type": "text/html" };
      if (state.mode !== "close") headers["Set-Cookie"] = ["sessionKey=sk-e2e; Path=/", "sessionkey=not-this-one; Path=/"];
      response.writeHead(200, headers).end(page(state.mode));
      return;
    }
    if (url.pathname === "/report") state.reports.push({ at: Date.now(), ...Object.fromEntries(url.searchParams) });
    response.writeHead(204).end();
  });
  return { server, state };
}

// The three key pages.
function console_standin() {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push({ path: request.url, user_agent: request.headers["user-agent"] });
    response.writeHead(200, { "Content-Type": "text/html" }).end("<!doctype html><title>keys</title><p>API keys</p>");
  });
  return { server, requests };
}

// A stand-in for xdg-open: a browser that follows the URL (trusting the test authority) and
// keeps the page it ends on.
function stand_in_browser() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "zemvari-browser-"));
  const page = path.join(dir, "page.html");
  writeFileSync(
    path.join(dir, "xdg-open"),
    `#!/bin/sh\ncurl -sS -L --max-time 20 --cacert "${path.join(TLS_DIR, "ca.pem")}" -o "${page}" "$1" >/dev/null 2>&1 &\n`,
  );
  chmodSync(path.join(dir, "xdg-open"), 0o755);
  return { dir, page: () => (existsSync(page) ? readFileSync(page, "utf8") : "") };
}

// The X windows with a name: title and size, read from the server.
async function x_windows() {
  const { stdout } = await run("xwininfo", ["-root", "-tree"]);
  return [...stdout.matchAll(/^\s+0x[0-9a-f]+ "(.*)": \(.*\)\s+(\d+)x(\d+)\+/gm)].map((m) => ({
    title: m[1],
    width: Number(m[2]),
    height: Number(m[3]),
  }));
}

// Whether the window titled `upper` is stacked above the one titled `lower` (xwininfo lists the
// top-level windows top first).
async function stacked_above(upper, lower) {
  const { stdout } = await run("xwininfo", ["-root", "-children"]);
  const titles = [...stdout.matchAll(/^\s+0x[0-9a-f]+ "(.*)": \(/gm)].map((m) => m[1]);
  return titles.includes(upper) && titles.indexOf(upper) < titles.indexOf(lower);
}

async function tile_button(driver, display_name) {
  const xpath = `//article[contains(@class,"provider-tile")][.//header/strong[text()="${display_name}"]]//div[contains(@class,"connect-action")]`;
  return driver.findElement({ xpath });
}

async function press_connect(driver, display_name) {
  const action = await tile_button(driver, display_name);
  await driver.executeScript(`arguments[0].scrollIntoView({ block: "center" })`, action);
  await (await action.findElement({ css: "button" })).click();
  return action;
}

async function connect_message(driver, display_name, timeout_ms = 20_000) {
  const action = await tile_button(driver, display_name);
  return wait_in_page(
    driver,
    `const m = arguments[0].querySelector(".connect-msg"); const b = arguments[0].querySelector("button");
     return m && !b.disabled ? m.textContent : null;`,
    `the message of ${display_name}`,
    timeout_ms,
    action,
  );
}

const profile_folders = (tmp) => readdirSync(tmp).filter((name) => name.startsWith("zemvari-claude-signin-webview-"));

describe("provider sign-in against local stand-ins", () => {
  const profile = new_profile();
  const tmp = mkdtempSync(path.join(os.tmpdir(), "zemvari-signin-tmp-"));
  const oauth = oauth_standin();
  const claude = claude_standin();
  const consoles = console_standin();
  const browser = stand_in_browser();
  let app;

  before(async () => {
    const provider = (slug, displayName, kind) => ({ id: slug, slug, displayName, kind, enabled: true });
    write_state_json(profile, {
      providers: [
        provider("chatgpt-subscription", "ChatGPT Plus", "subscription"),
        provider("claude-subscription", "Claude Max", "subscription"),
        provider("openai-api", "OpenAI API", "api"),
        provider("gemini-api", "Gemini API", "api"),
        provider("anthropic-api", "Anthropic API", "api"),
      ],
    });
    await Promise.all([listen(oauth.server, 18443), listen(claude.server, 18080), listen(consoles.server, 18081)]);
    app = await launch_app(profile, {
      binary: STANDIN_BINARY,
      env: { PATH: `${browser.dir}:${process.env.PATH}`, TMPDIR: tmp },
    });
    await complete_intro(app.driver);
    await write_local_storage(app.driver, "zemvari.windows.unofficialConnectorDisclosure.accepted.chatgpt_oauth", "true");
    await write_local_storage(app.driver, "zemvari.windows.unofficialConnectorDisclosure.accepted.claude_ai_cookie", "true");
  });
  after(async () => {
    await app?.close();
    for (const server of [oauth.server, claude.server, consoles.server]) server.close();
    for (const dir of [tmp, browser.dir]) rmSync(dir, { recursive: true, force: true });
  });

  it("ChatGPT: Connect signs in through the browser and stores the tokens in the keyring", async () => {
    await press_connect(app.driver, "ChatGPT Plus");
    assert.equal(await connect_message(app.driver, "ChatGPT Plus"), "Signed in with OpenAI OAuth and saved ChatGPT bearer credentials.");

    const query = oauth.seen.authorize.searchParams;
    assert.deepEqual([...query.keys()], [
      "response_type", "client_id", "redirect_uri", "scope", "code_challenge", "code_challenge_method",
      "state", "id_token_add_organizations", "codex_cli_simplified_flow", "originator",
    ]);
    assert.equal(query.get("client_id"), CLIENT_ID);
    assert.equal(query.get("redirect_uri"), "http://localhost:1455/auth/callback");
    assert.equal(oauth.seen.token.form.get("client_id"), CLIENT_ID);
    assert.match(oauth.seen.token.headers["user-agent"], /^codex-cli\/0\.131\.0 Zemvari\/0\.1 \(\+https:\/\/.+\)$/);
    assert.match(browser.page(), /<h1>Signed in to Zemvari<\/h1>/);

    for (const [key, value] of [["chatgpt_access_token", "at-e2e"], ["chatgpt_account_id", "acct-e2e"], ["chatgpt_refresh_token", "rt-e2e"]]) {
      assert.deepEqual(await invoke(app.driver, "vault_read", { key }), { ok: true, value }, key);
    }
  });

  it("Claude: the login window's two cookies land in the keyring, the window closes and its profile goes", async () => {
    await press_connect(app.driver, "Claude Max");
    await wait_until(async () => (await x_windows()).some((w) => w.title === "Sign in to 127.0.0.1"), 10_000, "the sign-in window");
    const window = (await x_windows()).find((w) => w.title === "Sign in to 127.0.0.1");
    assert.deepEqual([window.width, window.height], [900, 700]);
    await wait_until(() => profile_folders(tmp).length === 1, 10_000, "the window's own profile folder");
    const [folder] = profile_folders(tmp);
    assert.match(folder, /^zemvari-claude-signin-webview-\d+-\d+-0$/);
    assert.equal(statSync(path.join(tmp, folder)).mode & 0o777, 0o700, "the profile is the owner's alone");

    assert.equal(await connect_message(app.driver, "Claude Max"), "Captured sessionKey + lastActiveOrg from 127.0.0.1");
    assert.deepEqual(await invoke(app.driver, "vault_read", { key: "claude_ai_session_cookie" }), { ok: true, value: "sk-e2e" });
    assert.deepEqual(await invoke(app.driver, "vault_read", { key: "claude_ai_org_id" }), { ok: true, value: "org-e2e" });
    assert.deepEqual(claude.state.user_agents, [USER_AGENT]);
    // The outside page saw neither the bridge nor its message handler.
    assert.deepEqual(claude.state.reports.map(({ bridge, handler }) => [bridge, handler]), [["undefined", "false"]]);

    await wait_until(async () => !(await x_windows()).some((w) => w.title === "Sign in to 127.0.0.1"), 5_000, "the window to close");
    await wait_until(() => !existsSync(path.join(tmp, folder)), 5_000, "the profile folder to be removed");
  });

  it("Claude: a user who closes the window early gets the cookie-read failure within about 2 s", async () => {
    claude.state.mode = "close";
    claude.state.reports = [];
    const outcome = await invoke(app.driver, "signin_claude_ai");
    const answered = Date.now();
    assert.equal(outcome.ok, false);
    assert.equal(outcome.error, "read cookies: the window has been closed");
    // A fresh profile: nothing of the earlier sign-in's cookies.
    assert.deepEqual(claude.state.reports.filter((r) => r.cookies !== undefined).map((r) => r.cookies), [""]);
    const closing = claude.state.reports.find((r) => r.closing);
    assert.ok(closing, "the page closed its window");
    assert.ok(answered - Number(closing.closing) < 3_500, `answered ${answered - Number(closing.closing)} ms after the close`);
    assert.deepEqual(await invoke(app.driver, "vault_read", { key: "claude_ai_session_cookie" }), { ok: true, value: "sk-e2e" });
  });

  it("API keys: each Connect opens its key page once, a second one brings it forward; an unknown slug is refused", async () => {
    const pages = [
      ["OpenAI API", "/api-keys", "OpenAI API keys"],
      ["Gemini API", "/app/apikey", "Google Gemini API keys"],
      ["Anthropic API", "/settings/admin-keys", "Anthropic Admin keys"],
    ];
    const opened = "Opened console. After you copy the API key, click 'Paste key' below to save it.";
    for (const [name, page_path, title] of pages) {
      await press_connect(app.driver, name);
      assert.equal(await connect_message(app.driver, name), opened, name);
      await wait_until(() => consoles.requests.some((r) => r.path === page_path), 10_000, `the request for ${page_path}`);
      await wait_until(async () => (await x_windows()).some((w) => w.title === title), 10_000, `the window ${title}`);
      const window = (await x_windows()).find((w) => w.title === title);
      assert.deepEqual([window.width, window.height], [900, 700], title);
    }
    assert.ok(consoles.requests.every((r) => r.user_agent === USER_AGENT));

    // A second press while its page is open brings that window to the front and answers as the
    // first press did; the page is not loaded again.
    assert.equal(await stacked_above("OpenAI API keys", "Anthropic Admin keys"), false);
    await press_connect(app.driver, "OpenAI API");
    await wait_until(() => stacked_above("OpenAI API keys", "Anthropic Admin keys"), 5_000, "the OpenAI window in front");
    assert.equal(await connect_message(app.driver, "OpenAI API"), opened);
    assert.equal((await x_windows()).filter((w) => w.title === "OpenAI API keys").length, 1);
    assert.equal(consoles.requests.filter((r) => r.path === "/api-keys").length, 1);
    assert.deepEqual(await invoke(app.driver, "open_api_console", { slug: "OpenAI-api" }), {
      ok: false,
      error: "unknown provider slug: OpenAI-api",
    });
  });

  it("keeps a sign-in running across tab switches: Connect stays busy, and the result shows where the provider is shown next", async () => {
    claude.state.mode = "slow";
    const windows_before = claude.state.user_agents.length;
    const row_action = '[data-provider-id="claude-subscription"] .connect-action';
    await press_connect(app.driver, "Claude Max");
    await click(app.driver, '[data-testid="tab-providers"]');
    const button = await wait_in_page(
      app.driver,
      `const b = document.querySelector(arguments[0] + " button"); return b && { text: b.textContent, disabled: b.disabled };`,
      "the Claude row",
      10_000,
      row_action,
    );
    assert.deepEqual(button, { text: "Connecting...", disabled: true });
    await click(app.driver, '[data-testid="tab-overview"]');
    await click(app.driver, '[data-testid="tab-providers"]');

    const message = await wait_in_page(
      app.driver,
      `const a = document.querySelector(arguments[0]); const m = a && a.querySelector(".connect-msg");
       return m && !a.querySelector("button").disabled ? m.textContent : null;`,
      "the sign-in's result on the Providers row",
      30_000,
      row_action,
    );
    assert.equal(message, "Captured sessionKey + lastActiveOrg from 127.0.0.1");
    assert.equal(claude.state.user_agents.length, windows_before + 1, "one sign-in window");
    await click(app.driver, '[data-testid="tab-overview"]');
    await wait_in_page(app.driver, `return document.querySelector("article.provider-tile .connect-action") !== null`, "the Overview's tiles");
    assert.equal(await connect_message(app.driver, "Claude Max", 5_000), message);
  });
});
