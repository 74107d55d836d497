// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { OnboardingModal } from "./OnboardingModal";
import { UnofficialConnectorDisclosure } from "./UnofficialConnectorDisclosure";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

// An opener button, the dialog while open, and a control outside it.
function Harness({ dialog }: { dialog: "intro" | "disclosure" }) {
  const [open, set_open] = useState(false);
  const close = () => set_open(false);
  return (
    <>
      <button type="button" onClick={() => set_open(true)}>
        Open
      </button>
      <button type="button">Outside</button>
      {open && dialog === "intro" && <OnboardingModal onDismiss={close} onGetStarted={close} />}
      {open && dialog === "disclosure" && <UnofficialConnectorDisclosure onCancel={close} onAccept={close} />}
    </>
  );
}

const tab = (shift = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Tab", shiftKey: shift });
const focused = () => document.activeElement?.textContent;

describe("dialog focus", () => {
  it("keeps Tab and Shift+Tab inside the disclosure and returns focus to the opener", () => {
    vi.stubGlobal("__ZEMVARI_IPC__", { invoke: vi.fn(async () => null) });
    render(<Harness dialog="disclosure" />);
    const opener = screen.getByText("Open");
    opener.focus();
    fireEvent.click(opener);
    expect(focused()).toBe("Privacy Policy");
    tab(true);
    expect(focused()).toBe("Connect anyway");
    tab();
    expect(focused()).toBe("Privacy Policy");
    // WebKitGTK's Shift+Tab: an unnamed key with the Tab code
    fireEvent.keyDown(document.activeElement!, { key: "Unidentified", code: "Tab", shiftKey: true });
    expect(focused()).toBe("Connect anyway");
    tab();
    // focus that has left the dialog is brought back by the next Tab
    screen.getByText("Outside").focus();
    tab();
    expect(focused()).toBe("Privacy Policy");
    fireEvent.click(screen.getByText("Cancel"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("closes the disclosure on Escape, as its Cancel, and gives focus back to the opener", () => {
    vi.stubGlobal("__ZEMVARI_IPC__", { invoke: vi.fn(async () => null) });
    render(<Harness dialog="disclosure" />);
    const opener = screen.getByText("Open");
    opener.focus();
    fireEvent.click(opener);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
    // other keys leave it open
    fireEvent.click(opener);
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    expect(screen.queryByRole("dialog")).not.toBeNull();
  });

  it("focuses Get started, keeps Tab on it, and gives focus back after Escape", () => {
    render(<Harness dialog="intro" />);
    const opener = screen.getByText("Open");
    opener.focus();
    fireEvent.click(opener);
    expect(focused()).toBe("Get started");
    tab();
    expect(focused()).toBe("Get started");
    tab(true);
    expect(focused()).toBe("Get started");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});
