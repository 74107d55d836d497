// Window-wide listeners that log uncaught errors and unhandled rejections. They leave the events
// alone, so the crash-report client still captures them by itself.

import { UiLogger } from "./logger";
import { describe_rejection } from "./rejection";

const WINDOW_CATEGORY = "window";

export function window_error_text(event: Pick<ErrorEvent, "message" | "filename" | "lineno" | "colno">): string {
  const location = event.filename ? `${event.filename}:${event.lineno}:${event.colno}` : "unknown";
  return `${event.message || "Window error"} (${location})`;
}

export function rejection_text(reason: unknown): string {
  return `Unhandled rejection: ${describe_rejection(reason)}`;
}

export function install_global_error_listeners(target: Window): void {
  target.addEventListener("error", (event: ErrorEvent) => {
    UiLogger.error(window_error_text(event), WINDOW_CATEGORY);
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    UiLogger.error(rejection_text(event.reason), WINDOW_CATEGORY);
  });
}
