import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { add_crash_breadcrumb, capture_crash_message } from "./crash_reports";
import { UiLogger, ui_log, type PageLogLevel } from "./logger";

vi.mock("./crash_reports", () => ({
  add_crash_breadcrumb: vi.fn(),
  capture_crash_message: vi.fn(),
}));

let bridge: { invoke: ReturnType<typeof vi.fn> };

beforeEach(() => {
  bridge = { invoke: vi.fn(async () => null) };
  vi.stubGlobal("__ZEMVARI_IPC__", bridge);
  vi.mocked(add_crash_breadcrumb).mockClear();
  vi.mocked(capture_crash_message).mockClear();
  for (const method of ["debug", "info", "error"] as const) vi.spyOn(console, method).mockImplementation(() => {});
});

afterEach(() => vi.unstubAllGlobals());

describe("ui_log", () => {
  it.each<[PageLogLevel, "debug" | "info" | "error", string, string | null]>([
    ["debug", "debug", "debug", null],
    ["info", "info", "info", null],
    ["notice", "info", "info", null],
    ["error", "error", "error", "error"],
    ["fault", "error", "fatal", "fatal"],
  ])("%s: console %s, breadcrumb %s, captured %s", (level, console_method, breadcrumb_level, captured) => {
    ui_log(level, "Bearer abc failed", "sync");

    expect(console[console_method]).toHaveBeenCalledWith("[sync] <redacted> abc failed");
    expect(add_crash_breadcrumb).toHaveBeenCalledWith({
      category: "sync",
      level: breadcrumb_level,
      message: "<redacted> abc failed",
    });
    if (captured) {
      expect(capture_crash_message).toHaveBeenCalledWith("[sync] <redacted> abc failed", captured);
    } else {
      expect(capture_crash_message).not.toHaveBeenCalled();
    }
    expect(bridge.invoke).toHaveBeenCalledWith("log_event", {
      level,
      category: "sync",
      message: "<redacted> abc failed",
    });
  });

  it.each([
    ["absent", undefined, "app"],
    ["empty", "", "app"],
    ["all blank", " \t\n ", "app"],
    ["holding a user path", "C:/Users/ann", "<path>"],
  ])("a category that is %s logs as %j", (_case, category, expected) => {
    ui_log("info", "  ", category);
    expect(console.info).toHaveBeenCalledWith(`[${expected}] `);
    expect(bridge.invoke).toHaveBeenCalledWith("log_event", { level: "info", category: expected, message: "" });
  });

  it("ignores a failed log_event and returns at once", async () => {
    bridge.invoke.mockImplementation(() => Promise.reject(new Error("Command log_event not found")));
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      expect(UiLogger.fault("gone", "window")).toBeUndefined();
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(unhandled).not.toHaveBeenCalled();
      expect(bridge.invoke).toHaveBeenCalledTimes(1);
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });

  it("still logs to the console and crash client without the bridge", () => {
    vi.stubGlobal("__ZEMVARI_IPC__", undefined);
    UiLogger.error("no bridge", "app");
    expect(console.error).toHaveBeenCalledWith("[app] no bridge");
    expect(capture_crash_message).toHaveBeenCalledWith("[app] no bridge", "error");
  });
});
