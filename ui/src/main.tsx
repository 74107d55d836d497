import "./styles/app.css";
import { options } from "preact";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./App";
import { init_crash_reports } from "./lib/diagnostics/crash_reports";
import { install_global_error_listeners } from "./lib/diagnostics/global_errors";
import { show_scrollbars_on_first_input } from "./lib/shell/scrollbars";

// Constants (marker lists, the tab and screen tables) are set up by the imports above.

// Effects run as soon as the render's task is done, before the next paint, as React runs them
// after a press or a key: a dialog holds the focus before the next key, and a screen's first
// fetch starts without waiting for a frame. (Preact's own default waits for the next frame.)
options.requestAnimationFrame = (run_effects) => queueMicrotask(run_effects);

init_crash_reports();
install_global_error_listeners(window);
show_scrollbars_on_first_input(document.documentElement, window);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
