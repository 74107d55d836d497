import { api_key_slot } from "../lib/connect/api_keys";
import { extra_usage_text, provider_connector_issue, tile_price_texts, type ConnectorIssue } from "../lib/usage/gauge";
import { samples_for_window, type HistorySample } from "../lib/history/history";
import type { Provider } from "../lib/usage/snapshot";
import { ConnectAction } from "./ConnectAction";
import { PasteKeyForm } from "./PasteKeyForm";
import { UsageGauge } from "./UsageGauge";

export const connect_block_slugs = [
  "claude-subscription",
  "chatgpt-subscription",
  "openai-api",
  "anthropic-api",
  "gemini-api",
];

export interface ProviderTileProps {
  provider: Provider;
  hideCosts?: boolean;
  history?: readonly HistorySample[];
}

function ConnectorIssueNotice({ issue }: { issue: ConnectorIssue }) {
  return (
    <div className={`connector-issue ${issue.state}`}>
      <strong>{issue.title}</strong>
      <span>{issue.badge}</span>
      <p>{issue.message}</p>
    </div>
  );
}

function ConnectBlock({ slug }: { slug: string }) {
  const slot = api_key_slot(slug);
  return (
    <div className="connect-block">
      <ConnectAction slug={slug} />
      {slot && <PasteKeyForm slug={slug} vaultKey={slot.vaultKey} keyPrefix={slot.keyPrefix} />}
    </div>
  );
}

// One provider: its price or spend, extra usage, a gauge per usage window, or how to connect it.
export function ProviderTile({ provider, hideCosts = false, history = [] }: ProviderTileProps) {
  const windows = Object.entries(provider.windowStates ?? {});
  const issue = provider_connector_issue(provider);
  const border = provider.brandHex ? `#${provider.brandHex}` : undefined;
  const extra = provider.extraUsage;
  return (
    <article className="provider-tile" style={border ? { borderLeftColor: border } : undefined}>
      <header>
        <strong>{provider.displayName}</strong>
        {tile_price_texts(provider, hideCosts).map((text) => (
          <span key={text} className="price">
            {text}
          </span>
        ))}
      </header>
      {extra?.enabled === true && <p className="extra">{extra_usage_text(extra, hideCosts)}</p>}
      {windows.length > 0 ? (
        <div className="windows">
          {issue && <ConnectorIssueNotice issue={issue} />}
          {windows.map(([label, state]) => (
            <UsageGauge
              key={label}
              label={label}
              percent={state.directPercent}
              confidence={state.confidence}
              resetAt={state.resetAt}
              sourceNote={state.sourceNote}
              samples={samples_for_window(history, provider.id, label)}
              staleUnknown={issue !== null}
            />
          ))}
        </div>
      ) : (
        <>
          {provider.note && <p className="note">{provider.note}</p>}
          {connect_block_slugs.includes(provider.slug) && <ConnectBlock slug={provider.slug} />}
        </>
      )}
    </article>
  );
}
