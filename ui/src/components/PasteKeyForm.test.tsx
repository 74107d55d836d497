// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PasteKeyForm } from "./PasteKeyForm";
import { platform_words as words } from "../lib/shell/platform_words";

let invoke: ReturnType<typeof vi.fn>;

beforeEach(() => {
  invoke = vi.fn(async () => null);
  vi.stubGlobal("__ZEMVARI_IPC__", { invoke });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function form(prefix?: string) {
  render(<PasteKeyForm slug={prefix ? "openai-api" : "gemini-api"} vaultKey="the_key" keyPrefix={prefix} />);
  const input = screen.getByPlaceholderText(prefix ? `Paste openai-api key (${prefix})` : "Paste gemini-api key (any)");
  const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
  const type = (value: string) => fireEvent.change(input, { target: { value } });
  const submit = () => act(async () => fireEvent.click(save));
  return { input: input as HTMLInputElement, save, type, submit };
}

const status = () => document.querySelector(".paste-status")?.textContent;

describe("PasteKeyForm", () => {
  it("enables Save from 5 characters and checks length and prefix before writing", async () => {
    const f = form("sk-admin-");
    expect(f.input.type).toBe("password");
    f.type("sk-a");
    expect(f.save.disabled).toBe(true);
    f.type("sk-admin-0123456789");
    expect(f.save.disabled).toBe(false);
    await f.submit();
    expect(status()).toBe("Key looks too short.");
    f.type("sk-live-01234567890123456789");
    await f.submit();
    expect(status()).toBe('Key should start with "sk-admin-".');
    expect(invoke).not.toHaveBeenCalled();
  });

  it("writes the key exactly as typed and empties the field", async () => {
    const f = form();
    f.type("  AIzaSyA-0123456789abcdef  ");
    await f.submit();
    expect(invoke).toHaveBeenCalledWith("vault_write", { key: "the_key", value: "  AIzaSyA-0123456789abcdef  " });
    expect(status()).toBe(`Saved to ${words.secretStore}.`);
    expect(f.input.value).toBe("");
  });

  it("shows the fixed failure text and keeps the value", async () => {
    invoke.mockRejectedValueOnce("PasswordVault.Add: access denied");
    const f = form();
    f.type("x".repeat(24));
    await f.submit();
    expect(status()).toBe(`Could not save the key to ${words.secretStore}. Check local app permissions and try again.`);
    expect(f.input.value).toBe("x".repeat(24));
  });
});
