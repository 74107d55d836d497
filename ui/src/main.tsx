import "./styles/app.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./App";
import { init_crash_reports } from "./lib/diagnostics/crash_reports";
import { install_global_error_listeners } from "./lib/diagnostics/global_errors";
import { show_scrollbars_on_first_input } from "./lib/shell/scrollbars";

// Constants (marker lists, the tab and screen tables) are set up by the imports above.
init_crash_reports();
install_global_error_listeners(window);
show_scrollbars_on_first_input(document.documentElement, window);

// The first render replaces the shell's prerendered markup within this task, so the picture
// stays; hydrating instead would keep the markup's attributes where the stored settings differ.
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
