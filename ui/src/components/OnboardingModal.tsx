import { useRef } from "react";
import { use_dialog_focus } from "./dialog_focus";
import { read_bool_setting, write_bool_setting } from "../lib/settings/storage";
import { platform_words } from "../lib/shell/platform_words";

export const ONBOARDING_SEEN_KEY = "zemvari.windows.onboarding.seen";

export function is_onboarding_seen(): boolean {
  return read_bool_setting(ONBOARDING_SEEN_KEY, false);
}

export function mark_onboarding_seen(): void {
  write_bool_setting(ONBOARDING_SEEN_KEY, true);
}

export const intro_steps = [
  {
    title: "What Zemvari does",
    text: "Tracks AI subscriptions, API spend, budgets, and usage windows.",
  },
  {
    title: "Add providers in Providers tab",
    text: `Connect billing or usage sources from ${platform_words.thisDesktop}.`,
  },
  {
    title: "Share with mobile devices from Settings",
    text: "Pair phones from Settings when you want a read-only mirror.",
  },
  {
    title: "Privacy: data stays local",
    text: `Provider credentials and snapshots stay on ${platform_words.thisDesktop} unless you choose to share.`,
  },
] as const;

interface OnboardingModalProps {
  onDismiss: () => void;
  onGetStarted: () => void;
}

export function OnboardingModal({ onDismiss, onGetStarted }: OnboardingModalProps) {
  const get_started = useRef<HTMLButtonElement>(null);
  const dialog = use_dialog_focus<HTMLElement>({ initial: get_started, onEscape: onDismiss });

  return (
    <div
      className="modal-backdrop"
      role="presentation"
      data-testid="onboarding-backdrop"
      onMouseDown={(event) => {
        // only a press that starts on the backdrop itself closes the dialog
        if (event.target === event.currentTarget) onDismiss();
      }}
    >
      <section
        ref={dialog}
        className="settings-card intro-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="windows-intro-title"
        data-testid="onboarding-modal"
      >
        <h2 id="windows-intro-title">Welcome to Zemvari</h2>
        <ol className="intro-steps">
          {intro_steps.map((step) => (
            <li key={step.title}>
              <strong>{step.title}</strong>
              <span>{step.text}</span>
            </li>
          ))}
        </ol>
        <div className="intro-actions">
          <button
            ref={get_started}
            type="button"
            className="actions-btn"
            data-testid="onboarding-get-started"
            onClick={onGetStarted}
          >
            Get started
          </button>
        </div>
      </section>
    </div>
  );
}
