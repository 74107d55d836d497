// Keyboard focus for a modal dialog: it moves into the dialog when it opens, Tab and Shift+Tab
// cycle within it while it is open, and it returns to the control that had it when it closes.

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

// Gives the ref for the dialog element; `initial` names the control to focus first (else the
// dialog's first focusable control).
export function use_dialog_focus<T extends HTMLElement>(initial?: RefObject<HTMLElement | null>): RefObject<T | null> {
  const dialog = useRef<T>(null);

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
    document.addEventListener("keydown", keep_tab_inside, true);
    return () => {
      document.removeEventListener("keydown", keep_tab_inside, true);
      if (opener?.isConnected) opener.focus();
    };
    // runs once per opening: the dialog element and its first control exist from the first render
  }, []);

  return dialog;
}
