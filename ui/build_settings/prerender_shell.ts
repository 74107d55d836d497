// Writes the shell's markup (shell_markup.tsx) into the built index.html. The markup module is
// built for Node with the page's own settings (aliases, defines, plugins), run once, and removed.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build, type Plugin, type UserConfig } from "vite";

const empty_root = '<div id="root"></div>';
const markup_entry = fileURLToPath(new URL("shell_markup.tsx", import.meta.url));

async function render_shell(page: Pick<UserConfig, "root" | "resolve" | "define" | "plugins">): Promise<string> {
  const out_dir = mkdtempSync(path.join(tmpdir(), "zemvari-shell-markup-"));
  try {
    await build({
      ...page,
      configFile: false,
      logLevel: "warn",
      ssr: { noExternal: true },
      build: {
        ssr: markup_entry,
        outDir: out_dir,
        emptyOutDir: true,
        rollupOptions: { output: { entryFileNames: "shell_markup.mjs" } },
      },
    });
    const { shell_markup } = await import(pathToFileURL(path.join(out_dir, "shell_markup.mjs")).href);
    return shell_markup();
  } finally {
    rmSync(out_dir, { recursive: true, force: true });
  }
}

export function prerender_shell(page: Pick<UserConfig, "root" | "resolve" | "define" | "plugins">): Plugin {
  return {
    name: "zemvari-prerender-shell",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      async handler(html) {
        if (!html.includes(empty_root)) throw new Error(`index.html: no ${empty_root} to write the shell into`);
        return html.replace(empty_root, `<div id="root">${await render_shell(page)}</div>`);
      },
    },
  };
}
