// Builds the page as CMake does for a build with a crash-report endpoint: the client is in the
// bundle and reports the build's release and environment, not built-in ones. (The default build,
// without an endpoint, is checked against the embedded script by the native asset tests.)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, expect, it } from "vitest";

const ui_dir = fileURLToPath(new URL("..", import.meta.url));
const vite = path.join(ui_dir, "node_modules", "vite", "bin", "vite.js");
const out_dir = mkdtempSync(path.join(tmpdir(), "zemvari-page-build-"));
afterAll(() => rmSync(out_dir, { recursive: true, force: true }));

it("a build with an endpoint carries the client with the build's release and environment", () => {
  const dsn = "https://0123456789abcdef0123456789abcdef@crash.example.invalid/42";
  execFileSync(process.execPath, [vite, "build", "--logLevel", "error"], {
    cwd: ui_dir,
    stdio: ["ignore", "ignore", "inherit"],
    env: {
      ...process.env,
      NODE_ENV: "production",
      ZEMVARI_UI_OUT_DIR: out_dir,
      ZEMVARI_CRASH_DSN: dsn,
      ZEMVARI_CRASH_RELEASE: "zemvari-windows@9.8.7-check",
      ZEMVARI_CRASH_ENVIRONMENT: "bench-check",
    },
  });
  const assets = readdirSync(path.join(out_dir, "assets"));
  expect(assets.filter((name) => name.endsWith(".js"))).toHaveLength(1);
  expect(assets.filter((name) => name.endsWith(".css"))).toHaveLength(1);
  const script = readFileSync(path.join(out_dir, "assets", assets.find((name) => name.endsWith(".js"))!), "utf8");
  // (booleans, so that a failure does not print the whole bundle)
  expect({
    client: script.includes("__SENTRY__"),
    endpoint: script.includes(dsn),
    release: script.includes("zemvari-windows@9.8.7-check"),
    environment: script.includes("bench-check"),
    built_in_release: script.includes("zemvari-windows@0.7.2"),
  }).toEqual({ client: true, endpoint: true, release: true, environment: true, built_in_release: false });
}, 120_000);
