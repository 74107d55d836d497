// @vitest-environment happy-dom
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { useState } from "react";
import { render } from "../test/render_in_shell";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { privacy_policy_url } from "../lib/bridge/external_links";
import { ConnectAction } from "./ConnectAction";

let invoke: ReturnType<typeof vi.fn>;
let answer: (command: string) => Promise<unknown>;

beforeEach(() => {
  answer = async () => ({ kind: "chatgpt", saved_keys: ["chatgpt_access_token"], note: "ChatGPT connected." });
  invoke = vi.fn((command: string) => answer(command));
  vi.stubGlobal("__ZEMVARI_IPC__", { invoke });
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.unstubAllGlobals();
});

const connect = () => fireEvent.click(screen.getByRole("button", { name: "Connect" }));
const dialog = () => screen.queryByRole("dialog");

describe("ConnectAction", () => {
  it("asks the disclosure until accepted, then runs the sign-in directly", async () => {
    render(<ConnectAction slug="chatgpt-subscription" />);
    connect();
    expect(dialog()?.getAttribute("aria-labelledby")).toBe("unofficial-connector-title");
    expect(document.getElementById("unofficial-connector-title")?.textContent).toBe("Unofficial connector");
    expect(dialog()?.querySelectorAll(".disclosure-copy p")).toHaveLength(4);

    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(dialog()).toBeNull();
    expect(localStorage.length).toBe(0);
    expect(invoke).not.toHaveBeenCalled();

    connect();
    fireEvent.click(screen.getByRole("button", { name: "Privacy Policy" }));
    expect(invoke).toHaveBeenCalledWith("open_external_url", { url: privacy_policy_url });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Connect anyway" })));
    expect(localStorage.getItem("zemvari.windows.unofficialConnectorDisclosure.accepted.chatgpt_oauth")).toBe("true");
    expect(invoke).toHaveBeenLastCalledWith("signin_chatgpt", {});
    expect(screen.getByText("ChatGPT connected.").className).toBe("connect-msg");

    await act(async () => connect());
    expect(dialog()).toBeNull();
    expect(invoke.mock.calls.filter(([c]) => c === "signin_chatgpt")).toHaveLength(2);
  });

  it("keeps the acceptance of one kind from another", () => {
    localStorage.setItem("zemvari.windows.unofficialConnectorDisclosure.accepted.claude_ai_cookie", "true");
    render(<ConnectAction slug="chatgpt-subscription" />);
    connect();
    expect(dialog()).not.toBeNull();
  });

  it("stays on Connecting... until the command answers, then shows its failure text", async () => {
    let fail: (reason: string) => void = () => {};
    answer = () => new Promise((_, reject) => (fail = reject));
    render(<ConnectAction slug="openai-api" />);
    connect();
    expect(dialog()).toBeNull();
    const button = screen.getByRole("button") as HTMLButtonElement;
    expect([button.textContent, button.disabled]).toEqual(["Connecting...", true]);
    expect(invoke).toHaveBeenCalledWith("open_api_console", { slug: "openai-api" });
    await act(async () => fail("build webview: no display"));
    expect(screen.getByText("build webview: no display")).toBeTruthy();
    expect([button.textContent, button.disabled]).toEqual(["Connect", false]);
  });

  it("runs nothing for an unknown subscription after its disclosure", async () => {
    render(<ConnectAction slug="cursor-subscription" />);
    connect();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Connect anyway" })));
    expect(localStorage.getItem("zemvari.windows.unofficialConnectorDisclosure.accepted.beta_webview_cookie")).toBe("true");
    expect(invoke).not.toHaveBeenCalled();
    expect(document.querySelector(".connect-msg")).toBeNull();
  });

  it("keeps a provider's run and message for every control of it, also across a remount", async () => {
    let finish: (result: unknown) => void = () => {};
    answer = () => new Promise((resolve) => (finish = resolve));
    localStorage.setItem("zemvari.windows.unofficialConnectorDisclosure.accepted.claude_ai_cookie", "true");
    // a tile of one screen and a row of the next, within one run of the shell
    function Screens() {
      const [tab, set_tab] = useState<"overview" | "providers">("overview");
      return (
        <>
          <button type="button" onClick={() => set_tab(tab === "overview" ? "providers" : "overview")}>
            Switch
          </button>
          <div key={tab} data-testid={tab}>
            <ConnectAction slug="claude-subscription" />
            {tab === "providers" && <ConnectAction slug="openai-api" />}
          </div>
        </>
      );
    }
    render(<Screens />);
    connect();
    fireEvent.click(screen.getByRole("button", { name: "Switch" }));
    const [claude, openai] = within(screen.getByTestId("providers")).getAllByRole("button") as HTMLButtonElement[];
    expect([claude.textContent, claude.disabled]).toEqual(["Connecting...", true]);
    expect([openai.textContent, openai.disabled]).toEqual(["Connect", false]);
    fireEvent.click(claude);
    expect(invoke.mock.calls.filter(([c]) => c === "signin_claude_ai")).toHaveLength(1);

    await act(async () => finish({ kind: "claude_ai", saved_keys: [], note: "Captured sessionKey" }));
    fireEvent.click(screen.getByRole("button", { name: "Switch" }));
    const tile = screen.getByTestId("overview");
    expect(within(tile).getByText("Captured sessionKey").className).toBe("connect-msg");
    expect((within(tile).getByRole("button") as HTMLButtonElement).disabled).toBe(false);
  });
});
