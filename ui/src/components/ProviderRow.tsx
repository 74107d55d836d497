import { api_key_slot } from "../lib/connect/api_keys";
import { gauge_tone, provider_connector_issue, tile_price_texts } from "../lib/usage/gauge";
import { reset_text, normalize_window_label } from "../lib/pace/pace_window";
import {
  api_spend_text,
  is_key_stored,
  most_used_window,
  no_window_text,
  provider_month_stats,
  provider_status_label,
} from "../lib/usage/providers";
import { is_subscription } from "../lib/usage/overview";
import type { Provider } from "../lib/usage/snapshot";
import { finite_number, whole_percent } from "../lib/usage/usage_fraction";
import { ConnectAction } from "./ConnectAction";
import { PasteKeyForm } from "./PasteKeyForm";

interface RowProps {
  provider: Provider;
  hideCosts: boolean;
}

// One line about the provider's state: its most used window, or its API spend.
export function ProviderDetail({ provider, hideCosts }: RowProps) {
  if (!is_subscription(provider)) return <p className="provider-detail">{api_spend_text(provider, hideCosts)}</p>;
  const issue = provider_connector_issue(provider);
  if (issue) {
    return (
      <div className={`connector-issue compact ${issue.state}`}>
        <strong>{issue.title}</strong>
        <span>{issue.badge}</span>
        <p>{issue.message}</p>
      </div>
    );
  }
  const top = most_used_window(provider);
  if (top === null) return <p className="provider-detail">{no_window_text}</p>;
  const [label, state] = top;
  const percent = finite_number(state.directPercent);
  const reset = reset_text(state.resetAt);
  return (
    <p className="provider-detail">
      {normalize_window_label(label)}
      {percent !== null && (
        <>
          {" · "}
          <span className={`usage-${gauge_tone(percent)}`}>{`${whole_percent(percent)}% used`}</span>
        </>
      )}
      {` · ${reset.relative} · ${reset.absolute}`}
    </p>
  );
}

export interface ProviderRowProps extends RowProps {
  vaultKeys: readonly string[];
  // a key was saved from the row: the stored keys are worth reading again
  onKeySaved?: () => void;
}

export function ProviderRow({ provider, vaultKeys, hideCosts, onKeySaved }: ProviderRowProps) {
  const key_stored = is_key_stored(provider, vaultKeys);
  const slot = api_key_slot(provider.slug);
  const month_lines = hideCosts ? [] : provider_month_stats(provider);
  const enabled = provider.enabled === true;
  return (
    <article
      className="provider-row"
      data-provider-id={provider.id}
      style={provider.brandHex ? { borderLeftColor: `#${provider.brandHex}` } : undefined}
    >
      <header>
        <span className="provider-name">{provider.displayName}</span>
        <span className="kind">{provider.kind === "api" ? "API" : "Subscription"}</span>
        {tile_price_texts(provider, hideCosts).map((text) => (
          <span key={text} className="price">
            {text}
          </span>
        ))}
        <span className={enabled ? "pill on" : "pill off"}>{enabled ? "Enabled" : "Disabled"}</span>
        {key_stored && <span className="pill connected">Connected</span>}
        <span className="pill neutral">{provider_status_label(provider, key_stored)}</span>
      </header>
      <ProviderDetail provider={provider} hideCosts={hideCosts} />
      {month_lines.length > 0 && (
        <section className="month-stats" aria-label={`${provider.displayName} this month`}>
          <h3>This month</h3>
          <ul>
            {month_lines.map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
        </section>
      )}
      <div className="row-actions">
        <ConnectAction slug={provider.slug} />
        {slot && (
          <PasteKeyForm slug={provider.slug} vaultKey={slot.vaultKey} keyPrefix={slot.keyPrefix} onSaved={onKeySaved} />
        )}
      </div>
    </article>
  );
}
