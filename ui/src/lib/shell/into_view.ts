// The window scrolls under the sticky tab bar: a part brought into view, and a control that takes
// the keyboard focus, stop clear of it. (Done here rather than with the root's scroll padding,
// which WebKit's automation does not honour when it scrolls an element to click it.)

const TABBAR_SELECTOR = ".tabbar";
// room left between the bar and what stops under it
const GAP_PX = 8;

function bar_bottom(document: Document): number {
  return document.querySelector(TABBAR_SELECTOR)?.getBoundingClientRect().bottom ?? 0;
}

// Scrolls the element's top to just under the bar, unless it already shows in the upper half of
// the window.
export function bring_into_view(element: HTMLElement): void {
  const view = element.ownerDocument.defaultView;
  if (!view) return;
  const clear = bar_bottom(element.ownerDocument) + GAP_PX;
  const top = element.getBoundingClientRect().top;
  if (top >= clear && top <= view.innerHeight / 2) return;
  view.scrollBy(0, top - clear);
}

// After the browser has scrolled a control that the keyboard focused into view (it does so after
// the focus events), a control left under the bar is moved down clear of it. Controls of a modal
// dialog do not scroll with the window.
export function keep_focus_clear_of_tabbar(view: Window): () => void {
  const document = view.document;
  const check = (event: FocusEvent) => {
    const target = event.target;
    if (!(target instanceof HTMLElement) || target.closest("[aria-modal='true']")) return;
    view.requestAnimationFrame(() => {
      const bar = document.querySelector(TABBAR_SELECTOR);
      if (document.activeElement !== target || !bar || bar.contains(target) || !target.matches(":focus-visible")) return;
      const covered = bar.getBoundingClientRect().bottom - target.getBoundingClientRect().top;
      if (covered > 0) view.scrollBy(0, -(covered + GAP_PX));
    });
  };
  document.addEventListener("focusin", check);
  return () => document.removeEventListener("focusin", check);
}
