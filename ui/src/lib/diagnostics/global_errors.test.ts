// @vitest-environment happy-dom
import { beforeAll, describe, expect, it, vi } from "vitest";
import { install_global_error_listeners } from "./global_errors";
import { UiLogger } from "./logger";

vi.mock("./logger", () => ({ UiLogger: { error: vi.fn() } }));

describe("global error listeners", () => {
  beforeAll(() => install_global_error_listeners(window));

  it("logs a window error with its location and leaves the event alone", () => {
    const event = new ErrorEvent("error", { message: "boom", filename: "app://localhost/a.js", lineno: 2, colno: 5, cancelable: true });
    window.dispatchEvent(event);
    expect(UiLogger.error).toHaveBeenLastCalledWith("boom (app://localhost/a.js:2:5)", "window");
    expect(event.defaultPrevented).toBe(false);
  });

  it("logs an unhandled rejection with its reason", () => {
    const event = new Event("unhandledrejection", { cancelable: true }) as Event & { reason?: unknown };
    event.reason = "plain text";
    window.dispatchEvent(event);
    expect(UiLogger.error).toHaveBeenLastCalledWith("Unhandled rejection: plain text", "window");
    expect(event.defaultPrevented).toBe(false);
  });
});
