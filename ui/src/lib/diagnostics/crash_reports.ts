// The page's crash-report client. It reports to the same project, release and environment as the
// native client: all three are the native build's settings (build_settings/crash_settings.ts).
// A build without an endpoint never starts the client, and the bundler leaves it out.
// The page's security policy admits no crash-report host, so the webview refuses its sends.

import * as Sentry from "@sentry/browser";
import type { BrowserOptions, SeverityLevel } from "@sentry/browser";
import { scrub_crash_event_page } from "./crash_filter";

declare const __ZEMVARI_CRASH_DSN__: string;
declare const __ZEMVARI_CRASH_RELEASE__: string;
declare const __ZEMVARI_CRASH_ENVIRONMENT__: string;

export const CRASH_DSN = __ZEMVARI_CRASH_DSN__;
export const CRASH_RELEASE = __ZEMVARI_CRASH_RELEASE__;
export const CRASH_ENVIRONMENT = __ZEMVARI_CRASH_ENVIRONMENT__;
export const CRASH_TRACES_SAMPLE_RATE = 0.05;

export function crash_report_options(dsn: string): BrowserOptions {
  const endpoint = dsn.trim();
  return {
    dsn: endpoint === "" ? undefined : endpoint,
    enabled: endpoint !== "",
    release: CRASH_RELEASE,
    environment: CRASH_ENVIRONMENT,
    // no personal data by default: no user, IP address, cookies, headers, bodies or queries
    dataCollection: {
      userInfo: false,
      cookies: false,
      httpHeaders: false,
      httpBodies: [],
      urlQueryParams: false,
    },
    tracesSampleRate: CRASH_TRACES_SAMPLE_RATE,
    beforeSend: (event) => scrub_crash_event_page(event),
  };
}

// Each entry point tests the build-time endpoint itself, so that without one every call to the
// client is dead code.
export function init_crash_reports(): void {
  if (CRASH_DSN === "") return;
  Sentry.init(crash_report_options(CRASH_DSN));
}

export interface CrashBreadcrumb {
  category: string;
  level: SeverityLevel;
  message: string;
}

export function add_crash_breadcrumb(breadcrumb: CrashBreadcrumb): void {
  if (CRASH_DSN === "") return;
  Sentry.addBreadcrumb(breadcrumb);
}

export function capture_crash_message(text: string, level: SeverityLevel): void {
  if (CRASH_DSN === "") return;
  Sentry.captureMessage(text, level);
}
