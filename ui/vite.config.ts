import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { crash_build_settings } from "./build_settings/crash_settings.ts";

// The approved external addresses: the native build's settings, else their defaults.
const approved_links_file =
  process.env.ZEMVARI_EXTERNAL_LINKS_JSON ||
  fileURLToPath(new URL("../src/core/links/approved_links.json", import.meta.url));
const approved_links = JSON.parse(readFileSync(approved_links_file, "utf8"));

// Without an endpoint the crash-report client is left out of the bundle altogether.
const crash_settings = crash_build_settings(process.env);

// The components are written against React's API and run on Preact's compatibility layer, which
// is a small fraction of React DOM's script to parse and run at every start. Tests run on it too.
const preact_compat = [
  { find: /^react$/, replacement: "preact/compat" },
  { find: /^react\/jsx-(dev-)?runtime$/, replacement: "preact/compat/jsx-runtime" },
  { find: /^react-dom$/, replacement: "preact/compat" },
  { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
];

// Each icon comes from its own module ("lucide-react/icons/<name>"). The index holds every icon,
// and in tests it resolves to the CommonJS build, which brings React itself.
const icons_one_by_one: Plugin = {
  name: "zemvari-icons-one-by-one",
  enforce: "pre",
  resolveId(source, importer) {
    if (source === "lucide-react" && importer && !importer.includes("/node_modules/")) {
      this.error(`${importer}: import each icon from "lucide-react/icons/<name>", not from "lucide-react"`);
    }
  },
};

// The page is compiled into the program: one module, one stylesheet, no inline code.
export default defineConfig({
  plugins: [icons_one_by_one],
  resolve: { alias: preact_compat },
  define: {
    __ZEMVARI_APPROVED_LINKS__: JSON.stringify(approved_links),
    __ZEMVARI_CRASH_DSN__: JSON.stringify(crash_settings.dsn),
    __ZEMVARI_CRASH_RELEASE__: JSON.stringify(crash_settings.release),
    __ZEMVARI_CRASH_ENVIRONMENT__: JSON.stringify(crash_settings.environment),
    // the platform whose words the page's texts use: the one the page is built on
    __ZEMVARI_PLATFORM__: JSON.stringify(process.platform === "win32" ? "windows" : "linux"),
  },
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: process.env.ZEMVARI_UI_OUT_DIR ?? "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      // the icons mark their modules "use client", which means nothing to a page without a server
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}", "build_settings/**/*.test.ts"],
    setupFiles: ["src/test/timezone_setup.ts"],
    restoreMocks: true,
    // The testing library and the icons import React: they go through Vite, so that they get
    // Preact too, the testing library as its ES module (Node would load its CommonJS one), with
    // React's act.
    alias: [
      { find: /^@testing-library\/react$/, replacement: "@testing-library/react/dist/@testing-library/react.esm.js" },
      { find: /^react-dom\/test-utils$/, replacement: fileURLToPath(new URL("src/test/preact_testing.ts", import.meta.url)) },
    ],
    server: { deps: { inline: ["@testing-library/react", "lucide-react"] } },
  },
});
