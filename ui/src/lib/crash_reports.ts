// The page's crash-report client. It reports to the same project as the native client when the
// build sets an endpoint (VITE_ZEMVARI_CRASH_DSN); without one the client stays disabled.
// The page's security policy admits no crash-report host, so the webview refuses its sends.

import * as Sentry from "@sentry/browser";
import type { BrowserOptions, SeverityLevel } from "@sentry/browser";
import { scrub_crash_event_page } from "./crash_filter";

declare global {
  interface ImportMetaEnv {
    readonly VITE_ZEMVARI_CRASH_DSN?: string;
  }
}

export const CRASH_RELEASE = "zemvari-windows@0.7.2";
export const CRASH_ENVIRONMENT = "production";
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

export function init_crash_reports(dsn: string = import.meta.env.VITE_ZEMVARI_CRASH_DSN ?? ""): void {
  Sentry.init(crash_report_options(dsn));
}

export interface CrashBreadcrumb {
  category: string;
  level: SeverityLevel;
  message: string;
}

export function add_crash_breadcrumb(breadcrumb: CrashBreadcrumb): void {
  Sentry.addBreadcrumb(breadcrumb);
}

export function capture_crash_message(text: string, level: SeverityLevel): void {
  Sentry.captureMessage(text, level);
}
