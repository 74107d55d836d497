// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { SCROLLBARS_ATTRIBUTE, show_scrollbars_on_first_input } from "./scrollbars";

describe("scrollbars on first input", () => {
  afterEach(() => document.documentElement.removeAttribute(SCROLLBARS_ATTRIBUTE));

  it.each(["pointermove", "pointerdown", "wheel", "keydown", "touchstart"])("shows them on the first %s", (type) => {
    show_scrollbars_on_first_input(document.documentElement, window);
    expect(document.documentElement.hasAttribute(SCROLLBARS_ATTRIBUTE)).toBe(false);
    window.dispatchEvent(new Event(type));
    expect(document.documentElement.getAttribute(SCROLLBARS_ATTRIBUTE)).toBe("shown");
  });

  it("stays hidden through other events and stops listening once shown", () => {
    const remove = vi.spyOn(window, "removeEventListener");
    show_scrollbars_on_first_input(document.documentElement, window);
    window.dispatchEvent(new Event("resize"));
    window.dispatchEvent(new Event("focus"));
    expect(document.documentElement.hasAttribute(SCROLLBARS_ATTRIBUTE)).toBe(false);
    // a key pressed inside the page reaches the window's capturing listener first
    document.body.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true }));
    expect(document.documentElement.getAttribute(SCROLLBARS_ATTRIBUTE)).toBe("shown");
    expect(remove.mock.calls.map(([type]) => type).sort()).toEqual(["keydown", "pointerdown", "pointermove", "touchstart", "wheel"]);
    remove.mockRestore();
  });

  it("shows classic scrollbars, which take room, from the start", () => {
    const width = vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(100);
    const client = vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(88);
    show_scrollbars_on_first_input(document.documentElement, window);
    expect(document.documentElement.getAttribute(SCROLLBARS_ATTRIBUTE)).toBe("shown");
    expect(document.body.children).toHaveLength(0);
    width.mockRestore();
    client.mockRestore();
  });
});
