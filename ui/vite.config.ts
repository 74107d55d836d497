import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { crash_build_settings } from "./build_settings/crash_settings.ts";

// The approved external addresses: the native build's settings, else their defaults.
const approved_links_file =
  process.env.ZEMVARI_EXTERNAL_LINKS_JSON ||
  fileURLToPath(new URL("../src/lib/links/approved_links.json", import.meta.url));
const approved_links = JSON.parse(readFileSync(approved_links_file, "utf8"));

// Without an endpoint the crash-report client is left out of the bundle altogether.
const crash_settings = crash_build_settings(process.env);

// Each icon comes from its own module ("lucide-react/icons/<name>"). The index holds every icon,
// some 5,000 modules, for the build to read and for every test to load.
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
  plugins: [react(), icons_one_by_one],
  define: {
    __ZEMVARI_APPROVED_LINKS__: JSON.stringify(approved_links),
    __ZEMVARI_CRASH_DSN__: JSON.stringify(crash_settings.dsn),
    __ZEMVARI_CRASH_RELEASE__: JSON.stringify(crash_settings.release),
    __ZEMVARI_CRASH_ENVIRONMENT__: JSON.stringify(crash_settings.environment),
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
      output: {
        inlineDynamicImports: true,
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
  },
});
