// The page logger: every message is scrubbed, written to the console, handed to the page's
// crash-report client as a breadcrumb (errors also as a captured message) and forwarded to the
// native log through `log_event` without waiting.

import type { SeverityLevel } from "@sentry/browser";
import { add_crash_breadcrumb, capture_crash_message } from "./crash_reports";
import { invoke } from "../bridge/invoke";
import { scrub_text } from "./scrub";

export type PageLogLevel = "debug" | "info" | "notice" | "error" | "fault";

// Build switch: send page log calls to the page's crash-report client.
export const page_log_crash_forwarding = true;

interface LevelRoute {
  console: "debug" | "info" | "error";
  breadcrumb: SeverityLevel;
  captured: SeverityLevel | null;
}

const level_routes: Record<PageLogLevel, LevelRoute> = {
  debug: { console: "debug", breadcrumb: "debug", captured: null },
  info: { console: "info", breadcrumb: "info", captured: null },
  notice: { console: "info", breadcrumb: "info", captured: null },
  error: { console: "error", breadcrumb: "error", captured: "error" },
  fault: { console: "error", breadcrumb: "fatal", captured: "fatal" },
};

const DEFAULT_CATEGORY = "app";

export function ui_log(level: PageLogLevel, message: string, category?: string): void {
  const route = level_routes[level];
  const scrubbed_category = scrub_text(category ?? "") || DEFAULT_CATEGORY;
  const scrubbed_message = scrub_text(message);
  const line = `[${scrubbed_category}] ${scrubbed_message}`;

  console[route.console](line);
  if (page_log_crash_forwarding) {
    add_crash_breadcrumb({ category: scrubbed_category, level: route.breadcrumb, message: scrubbed_message });
    if (route.captured) capture_crash_message(line, route.captured);
  }
  invoke("log_event", { level, category: scrubbed_category, message: scrubbed_message }).catch(() => {
    // the native log is best effort: no retry, no second report
  });
}

export const UiLogger = {
  debug: (message: string, category?: string) => ui_log("debug", message, category),
  info: (message: string, category?: string) => ui_log("info", message, category),
  notice: (message: string, category?: string) => ui_log("notice", message, category),
  error: (message: string, category?: string) => ui_log("error", message, category),
  fault: (message: string, category?: string) => ui_log("fault", message, category),
} as const;
