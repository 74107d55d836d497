import { useEffect, useMemo, useState } from "react";
import RefreshCcw from "lucide-react/icons/refresh-ccw";
import { use_dialog_focus } from "./dialog_focus";
import { use_run_state, use_store_value } from "./run_state";
import {
  group_pin,
  is_svg_document,
  pairing_texts,
  pin_expiry_text,
  short_fingerprint,
  start_failure_text,
} from "../lib/connect/pairing";
import {
  load_pairing,
  look_for_new_pin,
  open_pairing,
  refresh_pairing_pin,
  regenerate_pairing,
  sharing_view,
  shown_pairing_error,
  start_error_of,
  type PairingStore,
} from "../lib/connect/pairing_session";

const TICK_MS = 1000;

// The card "Share with mobile devices": the QR code of the pairing link, host, fingerprint and
// manual PIN while sharing runs, a restart offer while it does not. Its state and requests are the
// shell's (pairing_session), so they outlive the panel.
export function PairingPanel() {
  const { pairing } = use_run_state();
  const state = use_store_value(pairing);
  const [now, set_now] = useState(() => Date.now());
  const { status } = state;
  const error = shown_pairing_error(state);

  useEffect(() => {
    open_pairing(pairing);
  }, [pairing]);

  useEffect(() => {
    const timer = setInterval(() => set_now(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, []);

  // a PIN whose countdown has run out is replaced by the daemon: show the new one
  useEffect(() => {
    void look_for_new_pin(pairing);
  }, [pairing, now, status]);

  // Our own command's markup, inserted only once it reads as an SVG document.
  const qr_markup = state.qrMarkup;
  const qr_html = useMemo(() => (qr_markup !== null && is_svg_document(qr_markup) ? qr_markup : null), [qr_markup]);
  const qr_failed = qr_markup !== null && qr_html === null;
  const view = sharing_view(state);
  const start_error = start_error_of(status);

  return (
    <section className="settings-card sync-share" data-testid="sync-share-panel">
      <h2>Share with mobile devices</h2>
      {error && <p className="error">{error}</p>}
      {view === "running" && status ? (
        <>
          <div className="sync-share-row">
            {qr_failed ? (
              <div className="qr qr-failed" data-testid="sync-pair-qr" role="img" aria-label={pairing_texts.qrFailed}>
                <p>{pairing_texts.qrFailed}</p>
              </div>
            ) : (
              <div className="qr" data-testid="sync-pair-qr" dangerouslySetInnerHTML={{ __html: qr_html ?? "" }} />
            )}
            <div className="meta">
              <span className="mono">{`${status.hostname}:${status.port}`}</span>
              <span className="muted small">Fingerprint</span>
              <span className="mono small selectable">{short_fingerprint(status.fingerprintHex)}</span>
              <span className="muted small">
                Scan from Zemvari mobile (Settings &gt; Pair with desktop). Stay on the same Wi-Fi network.
              </span>
            </div>
          </div>
          <div className="actions">
            <button
              type="button"
              className="small"
              data-testid="sync-regenerate-credentials"
              onClick={() => pairing.update((held) => ({ ...held, confirming: true }))}
            >
              Regenerate pair credentials
            </button>
          </div>
          <div className="manual-pin">
            <h3>Manual PIN</h3>
            <div className="actions">
              <span className="mono selectable">{group_pin(status.pairPin)}</span>
              <button
                type="button"
                data-testid="sync-refresh-pin"
                disabled={state.refreshingPin}
                onClick={() => void refresh_pairing_pin(pairing)}
              >
                <RefreshCcw size={15} className={state.refreshingPin ? "spin" : undefined} aria-hidden="true" />
                {state.refreshingPin ? "Refreshing…" : "Refresh PIN"}
              </button>
            </div>
            {status.pairPinExpiresAt > 0 && (
              <span className="muted small">Expires {pin_expiry_text(status.pairPinExpiresAt, now)}</span>
            )}
          </div>
          {state.confirming && <RegenerateConfirmation pairing={pairing} regenerating={state.regenerating} />}
        </>
      ) : (
        <div className="sync-share-recovery">
          {view === "starting" ? (
            // one message: the start runs, and why its last attempt failed
            <p className="muted" role="status">
              {pairing_texts.starting}
              {start_error !== "" && (
                <>
                  {" "}
                  <span className="small sync-start-error">{start_failure_text(start_error)}</span>
                </>
              )}
            </p>
          ) : (
            <>
              <p className="muted">{pairing_texts.notRunning}</p>
              {start_error !== "" && <p className="small sync-start-error">{start_failure_text(start_error)}</p>}
            </>
          )}
          {view === "stopped" && (
            <button
              type="button"
              className="actions-btn inline-icon"
              disabled={state.loading}
              onClick={() => void load_pairing(pairing, true)}
            >
              <RefreshCcw size={15} className={state.restarting ? "spin" : undefined} aria-hidden="true" />
              {state.restarting ? "Refreshing…" : "Restart sharing"}
            </button>
          )}
        </div>
      )}
    </section>
  );
}

// The regenerate confirmation: keyboard focus moves into it, stays inside while it is open and
// goes back to "Regenerate pair credentials" when it closes; Escape is its Cancel.
function RegenerateConfirmation({ pairing, regenerating }: { pairing: PairingStore; regenerating: boolean }) {
  const cancel = () => pairing.update((held) => ({ ...held, confirming: false }));
  const dialog = use_dialog_focus<HTMLDivElement>({ onEscape: cancel });
  return (
    <div className="dialog" role="dialog" aria-label="Regenerate pair credentials" ref={dialog}>
      <p>Existing paired mobile devices will need to re-scan the QR code.</p>
      <div className="actions">
        <button type="button" onClick={cancel}>
          Cancel
        </button>
        <button
          type="button"
          className="destructive"
          disabled={regenerating}
          onClick={() => void regenerate_pairing(pairing)}
        >
          {regenerating ? "Regenerating…" : "Regenerate"}
        </button>
      </div>
    </div>
  );
}
