// Renders as the shell does: inside the work-in-flight state that the shell keeps for the run.
import { render as render_plain, type RenderOptions } from "@testing-library/react";
import type { ReactElement } from "react";
import { RunStateProvider } from "../components/run_state";

export function render(ui: ReactElement, options: Omit<RenderOptions, "wrapper"> = {}) {
  return render_plain(ui, { wrapper: RunStateProvider, ...options });
}
