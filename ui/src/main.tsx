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

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
