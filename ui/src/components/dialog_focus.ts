// Keyboard focus for a modal dialog: it moves into the dialog when it opens, Tab and Shift+Tab
// cycle within it while it is open, Escape acts as its Cancel, and it returns to the control
// that had it when it closes.

import { useEffect, useRef, type RefObject } from "react";

const focusable_selector = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type='hidden'])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(", ");

function focusable_within(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(focusable_selector)];
}

export interface DialogFocusOptions {
  // the control to focus first (else the dialog's first focusable control)
  initial?: RefObject<HTMLElement | null>;
  // what Escape does, pressed anywhere while the dialog is open
  onEscape?: () => void;
}

// Gives the ref for the dialog element.
export function use_dialog_focus<T extends HTMLElement>({ initial, onEscape }: DialogFocusOptions = {}): RefObject<T | null> {
  const dialog = useRef<T>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useEffect(() => {
    const container = dialog.current;
    if (!container) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    (initial?.current ?? focusable_within(container)[0] ?? container).focus();

    const keep_tab_inside = (event: KeyboardEvent) => {
      // WebKitGTK names Shift+Tab's key "Unidentified" (the ISO_Left_Tab key symbol); its code stays
      if (event.key !== "Tab" && event.code !== "Tab") return;
      const focusable = focusable_within(container);
      const first = focusable[0];
      const last = focusable[focusable.length - 1];
      const active = document.activeElement;
      const inside = active instanceof Node && container.contains(active);
      if (!first || !last) {
        event.preventDefault();
        return;
      }
      if (event.shiftKey ? !inside || active === first : !inside || active === last) {
        event.preventDefault();
        (event.shiftKey ? last : first).focus();
      }
    };
    const cancel_on_escape = (event: KeyboardEvent) => {
      if (event.key === "Escape") escape.current?.();
    };
    document.addEventListener("keydown", keep_tab_inside, true);
    window.addEventListener("keydown", cancel_on_escape);
    return () => {
      document.removeEventListener("keydown", keep_tab_inside, true);
      window.removeEventListener("keydown", cancel_on_escape);
      if (opener?.isConnected) opener.focus();
    };
    // runs once per opening: the dialog element and its first control exist from the first render
  }, []);

  return dialog;
}
