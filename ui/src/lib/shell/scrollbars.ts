// The page's overlay scrollbars wait for the first input. WebKitGTK flashes an overlay scrollbar
// when a page first becomes scrollable and fades it out over several seconds, and every frame of
// that fade recomposites the whole window (the tab bar's blur included) while nobody has touched
// anything. Once the pointer, the wheel, a key or a touch reaches the page, the scrollbars are the
// system's own again and show on scrolling and hovering as in any other window. Classic
// scrollbars, which take room and never fade, show from the start.

export const SCROLLBARS_ATTRIBUTE = "data-scrollbars";

const FIRST_INPUT_EVENTS = ["pointermove", "pointerdown", "wheel", "keydown", "touchstart"] as const;

// A scrollbar that takes room narrows its box's content: overlay ones do not.
export function scrollbars_take_room(document: Document): boolean {
  const probe = document.createElement("div");
  probe.style.cssText = "position:absolute;top:-200px;width:100px;height:100px;overflow:scroll;scrollbar-width:auto";
  document.body.append(probe);
  const room = probe.offsetWidth - probe.clientWidth;
  probe.remove();
  return room > 0;
}

export function show_scrollbars_on_first_input(root: HTMLElement, target: Window): void {
  const show = () => {
    for (const type of FIRST_INPUT_EVENTS) target.removeEventListener(type, show, true);
    root.setAttribute(SCROLLBARS_ATTRIBUTE, "shown");
  };
  if (scrollbars_take_room(root.ownerDocument)) {
    show();
    return;
  }
  for (const type of FIRST_INPUT_EVENTS) target.addEventListener(type, show, { capture: true, passive: true });
}
