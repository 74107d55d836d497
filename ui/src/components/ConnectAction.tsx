import { useState } from "react";
import { connect_run_of, start_connect_run } from "../lib/connect/connect_runs";
import { accept_disclosure, disclosure_kind, is_disclosure_accepted, type DisclosureKind } from "../lib/connect/disclosure";
import { use_run_state, use_store_value } from "./run_state";
import { StatusMessage } from "./StatusMessage";
import { UnofficialConnectorDisclosure } from "./UnofficialConnectorDisclosure";

// The Connect button of one provider: asks the disclosure first where its connector needs one.
// Its run and message belong to the provider for the whole run of the page, so any screen that
// shows the provider shows them.
export function ConnectAction({ slug }: { slug: string }) {
  const { connect: runs } = use_run_state();
  const { busy, message } = connect_run_of(use_store_value(runs), slug);
  const [dialog_kind, set_dialog_kind] = useState<DisclosureKind | null>(null);

  const run = () => void start_connect_run(runs, slug);

  const connect = () => {
    const kind = disclosure_kind(slug);
    if (kind !== null && !is_disclosure_accepted(kind)) set_dialog_kind(kind);
    else run();
  };

  const accept = () => {
    if (dialog_kind !== null) accept_disclosure(dialog_kind);
    set_dialog_kind(null);
    run();
  };

  return (
    <div className="connect-action">
      <button type="button" disabled={busy} onClick={connect}>
        {busy ? "Connecting..." : "Connect"}
      </button>
      <StatusMessage className="connect-msg" message={message} />
      {dialog_kind !== null && <UnofficialConnectorDisclosure onCancel={() => set_dialog_kind(null)} onAccept={accept} />}
    </div>
  );
}
