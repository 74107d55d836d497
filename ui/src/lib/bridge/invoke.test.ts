import { afterEach, describe, expect, it, vi } from "vitest";
import { BRIDGE_MISSING_TEXT, invoke } from "./invoke";

afterEach(() => vi.unstubAllGlobals());

function stub_bridge(implementation: (command: string, args: object) => Promise<unknown>) {
  const bridge = { invoke: vi.fn(implementation) };
  vi.stubGlobal("__ZEMVARI_IPC__", bridge);
  return bridge;
}

describe("invoke", () => {
  it("sends an empty argument object for a command without arguments", async () => {
    const bridge = stub_bridge(async () => ({ providers: [] }));
    await expect(invoke("zemvari_overview")).resolves.toEqual({ providers: [] });
    expect(bridge.invoke).toHaveBeenCalledWith("zemvari_overview", {});
  });

  it("passes the argument object unchanged", async () => {
    const bridge = stub_bridge(async () => null);
    await invoke("open_api_console", { slug: "openai-api" });
    expect(bridge.invoke).toHaveBeenCalledWith("open_api_console", { slug: "openai-api" });
  });

  it.each([
    ["an Error", new Error("syncd not running")],
    ["a text", "syncd not running"],
  ])("turns a rejection with %s into the plain error text", async (_case, reason) => {
    stub_bridge(() => Promise.reject(reason));
    await expect(invoke("syncd_refresh_pin")).rejects.toBe("syncd not running");
  });

  it("rejects with a fixed text when the bridge is absent", async () => {
    vi.stubGlobal("__ZEMVARI_IPC__", undefined);
    await expect(invoke("zemvari_overview")).rejects.toBe(BRIDGE_MISSING_TEXT);
  });

  it("rejects instead of throwing when the bridge throws", async () => {
    stub_bridge(() => {
      throw new Error("bridge broke");
    });
    await expect(invoke("greet")).rejects.toBe("bridge broke");
  });
});
