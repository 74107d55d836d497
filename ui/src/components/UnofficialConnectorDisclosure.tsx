import { createPortal } from "react-dom";
import { privacy_policy_url } from "../lib/bridge/external_links";
import { invoke } from "../lib/bridge/invoke";
import { use_dialog_focus } from "./dialog_focus";
import { platform_words } from "../lib/shell/platform_words";

const disclosure_paragraphs = [
  "Zemvari reads these numbers the only way they are available: by signing you in to the provider's own page and reading your own usage. There is no official API for subscription limits.",
  "This is not an official integration, and it is not endorsed by the provider. The provider's terms generally expect automated access to go through their API. You are using your own account.",
  `Your session cookie or token is stored in ${platform_words.keychain} on this device and is never sent to us or anywhere else. Zemvari never reads your conversations.`,
  "Providers change these internal endpoints without notice, so this connector can stop working at any time. Zemvari will tell you when it does.",
];

export interface UnofficialConnectorDisclosureProps {
  onCancel: () => void;
  onAccept: () => void;
}

// The one-time notice before an unofficial connector first runs. Its two buttons close it, and
// Escape, which is its Cancel; a click on the overlay does not. Drawn into the document body so
// that no faded or clipped ancestor changes it.
export function UnofficialConnectorDisclosure({ onCancel, onAccept }: UnofficialConnectorDisclosureProps) {
  // a failure to open the page is left to the page's handler of unhandled failures
  const dialog = use_dialog_focus<HTMLElement>({ onEscape: onCancel });
  const open_privacy_policy = () => void invoke("open_external_url", { url: privacy_policy_url });
  return createPortal(
    <div className="modal-backdrop" role="presentation">
      <section
        ref={dialog}
        className="disclosure-sheet"
        role="dialog"
        aria-modal="true"
        aria-labelledby="unofficial-connector-title"
        data-testid="unofficial-connector-disclosure"
      >
        <header>
          <h2 id="unofficial-connector-title">Unofficial connector</h2>
        </header>
        <div className="disclosure-copy">
          {disclosure_paragraphs.map((text) => (
            <p key={text}>{text}</p>
          ))}
          <button type="button" className="link-button" onClick={open_privacy_policy}>
            Privacy Policy
          </button>
        </div>
        <footer>
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="primary" onClick={onAccept}>
            Connect anyway
          </button>
        </footer>
      </section>
    </div>,
    document.body,
  );
}
