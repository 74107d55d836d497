import { Component, type ReactNode } from "react";
import { UiLogger } from "../lib/diagnostics/logger";
import { describe_rejection } from "../lib/diagnostics/rejection";

export const render_error_text = "Zemvari could not show this screen.";

const RENDER_CATEGORY = "render";

export function render_error_log_text(error: unknown): string {
  return `Render error: ${describe_rejection(error)}`;
}

interface RenderErrorBoundaryProps {
  children: ReactNode;
}

interface RenderErrorBoundaryState {
  failed: boolean;
}

// An exception while drawing a screen leaves a short error with a Reload button in its place
// (the tab bar and the work in flight stay), and goes to the log and the crash reports. Reload
// mounts the screen afresh, so it fetches again.
export class RenderErrorBoundary extends Component<RenderErrorBoundaryProps, RenderErrorBoundaryState> {
  state: RenderErrorBoundaryState = { failed: false };

  static getDerivedStateFromError(): RenderErrorBoundaryState {
    return { failed: true };
  }

  componentDidCatch(error: unknown): void {
    UiLogger.error(render_error_log_text(error), RENDER_CATEGORY);
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <main className="container render-error" role="alert" data-testid="render-error">
        <p>{render_error_text}</p>
        <button type="button" className="actions-btn" onClick={() => this.setState({ failed: false })}>
          Reload
        </button>
      </main>
    );
  }
}
