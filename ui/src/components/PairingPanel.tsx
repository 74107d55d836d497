import { useCallback, useEffect, useMemo, useState } from "react";
import RefreshCcw from "lucide-react/icons/refresh-ccw";
import { use_dialog_focus } from "./dialog_focus";
import { invoke } from "../lib/bridge/invoke";
import { notify_desktop_sharing } from "../lib/notifications/notifications";
import {
  group_pin,
  is_svg_document,
  pairing_error_text,
  pairing_failure_texts,
  pin_expiry_text,
  short_fingerprint,
  type SyncStatus,
} from "../lib/connect/pairing";

const TICK_MS = 1000;

// The card "Share with mobile devices": the QR code of the pairing link, host, fingerprint and
// manual PIN while sharing runs, a restart offer while it does not.
export function PairingPanel() {
  const [status, set_status] = useState<SyncStatus | null>(null);
  const [qr_markup, set_qr_markup] = useState("");
  const [confirming, set_confirming] = useState(false);
  const [error, set_error] = useState<string | null>(null);
  const [now, set_now] = useState(() => Date.now());
  const [restarting, set_restarting] = useState(false);
  const [refreshing_pin, set_refreshing_pin] = useState(false);

  const load_pairing = useCallback(async (manual: boolean) => {
    if (manual) set_restarting(true);
    try {
      const current = await invoke<SyncStatus>("syncd_status");
      set_status(current);
      if (current.running) {
        notify_desktop_sharing(true);
        set_qr_markup(await invoke<string>("syncd_pair_qr_svg"));
      } else {
        const started = await invoke<SyncStatus>("syncd_start_if_needed");
        set_status(started);
        notify_desktop_sharing(started.running);
        if (started.running) set_qr_markup(await invoke<string>("syncd_pair_qr_svg"));
      }
      set_error(null);
    } catch {
      notify_desktop_sharing(false);
      set_error(pairing_error_text(pairing_failure_texts.load));
    } finally {
      if (manual) set_restarting(false);
    }
  }, []);

  const regenerate_pairing = async () => {
    try {
      set_status(await invoke<SyncStatus>("syncd_regenerate"));
      set_qr_markup(await invoke<string>("syncd_pair_qr_svg"));
      set_confirming(false);
      set_error(null);
    } catch {
      set_error(pairing_error_text(pairing_failure_texts.regenerate));
    }
  };

  const refresh_pairing_pin = async () => {
    set_refreshing_pin(true);
    try {
      set_status(await invoke<SyncStatus>("syncd_refresh_pin"));
      set_error(null);
    } catch {
      set_error(pairing_error_text(pairing_failure_texts.pin));
    } finally {
      set_refreshing_pin(false);
    }
  };

  useEffect(() => {
    void load_pairing(false);
  }, [load_pairing]);

  useEffect(() => {
    const timer = setInterval(() => set_now(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, []);

  // Our own command's markup, inserted only once it reads as an SVG document.
  const qr_html = useMemo(() => (is_svg_document(qr_markup) ? qr_markup : ""), [qr_markup]);

  return (
    <section className="settings-card sync-share" data-testid="sync-share-panel">
      <h2>Share with mobile devices</h2>
      {error && <p className="error">{error}</p>}
      {status?.running ? (
        <>
          <div className="sync-share-row">
            <div className="qr" data-testid="sync-pair-qr" dangerouslySetInnerHTML={{ __html: qr_html }} />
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
              onClick={() => set_confirming(true)}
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
                disabled={refreshing_pin}
                onClick={() => void refresh_pairing_pin()}
              >
                <RefreshCcw size={15} className={refreshing_pin ? "spin" : undefined} aria-hidden="true" />
                {refreshing_pin ? "Refreshing…" : "Refresh PIN"}
              </button>
            </div>
            {status.pairPinExpiresAt > 0 && (
              <span className="muted small">Expires {pin_expiry_text(status.pairPinExpiresAt, now)}</span>
            )}
          </div>
          {confirming && (
            <RegenerateConfirmation onCancel={() => set_confirming(false)} onRegenerate={() => void regenerate_pairing()} />
          )}
        </>
      ) : (
        <div className="sync-share-recovery">
          <p className="muted">Desktop sharing is not running. Restart sharing before pairing mobile devices.</p>
          <button
            type="button"
            className="actions-btn inline-icon"
            disabled={restarting}
            onClick={() => void load_pairing(true)}
          >
            <RefreshCcw size={15} className={restarting ? "spin" : undefined} aria-hidden="true" />
            {restarting ? "Refreshing…" : "Restart sharing"}
          </button>
        </div>
      )}
    </section>
  );
}

// The regenerate confirmation: keyboard focus moves into it, stays inside while it is open and
// goes back to "Regenerate pair credentials" when it closes.
function RegenerateConfirmation({ onCancel, onRegenerate }: { onCancel: () => void; onRegenerate: () => void }) {
  const dialog = use_dialog_focus<HTMLDivElement>();
  return (
    <div className="dialog" role="dialog" aria-label="Regenerate pair credentials" ref={dialog}>
      <p>Existing paired mobile devices will need to re-scan the QR code.</p>
      <div className="actions">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="destructive" onClick={onRegenerate}>
          Regenerate
        </button>
      </div>
    </div>
  );
}
