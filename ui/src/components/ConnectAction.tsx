import { useState } from "react";
import { run_connector } from "../lib/connect/connect";
import { accept_disclosure, disclosure_kind, is_disclosure_accepted, type DisclosureKind } from "../lib/connect/disclosure";
import { StatusMessage } from "./StatusMessage";
import { UnofficialConnectorDisclosure } from "./UnofficialConnectorDisclosure";

// The Connect button of one provider: asks the disclosure first where its connector needs one.
export function ConnectAction({ slug }: { slug: string }) {
  const [busy, set_busy] = useState(false);
  const [message, set_message] = useState<string | null>(null);
  const [dialog_kind, set_dialog_kind] = useState<DisclosureKind | null>(null);

  const run = async () => {
    set_busy(true);
    set_message(null);
    set_message(await run_connector(slug));
    set_busy(false);
  };

  const connect = () => {
    const kind = disclosure_kind(slug);
    if (kind !== null && !is_disclosure_accepted(kind)) set_dialog_kind(kind);
    else void run();
  };

  const accept = () => {
    if (dialog_kind !== null) accept_disclosure(dialog_kind);
    set_dialog_kind(null);
    void run();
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
