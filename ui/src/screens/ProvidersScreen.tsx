// Providers: every provider of the snapshot, subscriptions and paid APIs apart, with its state,
// this month's spend and the controls that connect it or store its key.

import { useCallback, useEffect, useState } from "react";
import type { LucideIcon } from "lucide-react";
import CreditCard from "lucide-react/icons/credit-card";
import KeyRound from "lucide-react/icons/key-round";
import RefreshCcw from "lucide-react/icons/refresh-ccw";
import { ProviderRow } from "../components/ProviderRow";
import { invoke } from "../lib/bridge/invoke";
import { partition_by_enabled } from "../lib/usage/overview";
import { apply_privacy_overrides } from "../lib/settings/privacy";
import { costs_masked, providers_load_error_text } from "../lib/usage/providers";
import type { Provider, ProviderStoreState } from "../lib/usage/snapshot";
import { platform_words } from "../lib/shell/platform_words";

export interface ProviderSectionProps {
  title: string;
  icon: LucideIcon;
  kind: "subscription" | "api";
  providers: readonly Provider[];
  vaultKeys: readonly string[];
  hideCosts: boolean;
  onKeySaved?: () => void;
}

export function ProviderSection({
  title,
  icon: Icon,
  kind,
  providers,
  vaultKeys,
  hideCosts,
  onKeySaved,
}: ProviderSectionProps) {
  const of_kind = providers.filter((p) => p.kind === kind);
  const { enabled, disabled } = partition_by_enabled(of_kind);
  const row = (provider: Provider, index: number) => (
    <li key={`${index}:${provider.id}`}>
      <ProviderRow provider={provider} vaultKeys={vaultKeys} hideCosts={hideCosts} onKeySaved={onKeySaved} />
    </li>
  );
  return (
    <section className="truth-group" data-testid={`providers-section-${kind}`}>
      <header>
        <Icon size={18} className="icon" aria-hidden="true" />
        <h2>{`${title} (${of_kind.length})`}</h2>
      </header>
      {of_kind.length === 0 ? (
        <p className="empty-hint">{`No ${title.toLowerCase()} configured on ${platform_words.thisDesktop}.`}</p>
      ) : (
        <ul className="provider-list">
          {enabled.map(row)}
          {disabled.length > 0 && (
            <li>
              <details className="disabled-providers">
                <summary>{`Disabled (${disabled.length})`}</summary>
                <ul className="provider-list">{disabled.map(row)}</ul>
              </details>
            </li>
          )}
        </ul>
      )}
    </section>
  );
}

export function ProvidersScreen() {
  const [snapshot, set_snapshot] = useState<ProviderStoreState | null>(null);
  const [vault_keys, set_vault_keys] = useState<string[]>([]);
  const [error, set_error] = useState<string | null>(null);
  const [reloading, set_reloading] = useState(false);

  const load_providers = useCallback(async (manual: boolean) => {
    set_error(null);
    if (manual) set_reloading(true);
    try {
      set_snapshot(apply_privacy_overrides(await invoke<ProviderStoreState>("zemvari_overview")));
      set_vault_keys(await invoke<string[]>("vault_list"));
    } catch {
      set_error(providers_load_error_text);
    } finally {
      if (manual) set_reloading(false);
    }
  }, []);

  useEffect(() => {
    void load_providers(false);
  }, [load_providers]);

  // a key saved from a row shows as stored at once
  const reread_vault_keys = useCallback(async () => {
    try {
      set_vault_keys(await invoke<string[]>("vault_list"));
    } catch {
      set_error(providers_load_error_text);
    }
  }, []);

  const providers = snapshot?.providers ?? [];
  const hide_costs = snapshot ? costs_masked(snapshot) : false;
  return (
    <main className="container" data-testid="providers-screen">
      <header className="header">
        <h1>Providers</h1>
        <p>Subscriptions and paid APIs that contribute to monthly AI spend.</p>
      </header>
      {error !== null && (
        <div className="error" role="alert">
          {error}
        </div>
      )}
      <button
        type="button"
        className="actions-btn inline-icon"
        data-testid="providers-reload"
        disabled={reloading}
        onClick={() => void load_providers(true)}
      >
        <RefreshCcw size={15} className={reloading ? "spin" : undefined} aria-hidden="true" />
        {reloading ? "Refreshing…" : "Reload"}
      </button>
      {snapshot && (
        <div className="provider-sections">
          {(
            [
              ["Subscriptions", CreditCard, "subscription"],
              ["APIs", KeyRound, "api"],
            ] as const
          ).map(([title, icon, kind]) => (
            <ProviderSection
              key={kind}
              title={title}
              icon={icon}
              kind={kind}
              providers={providers}
              vaultKeys={vault_keys}
              hideCosts={hide_costs}
              onKeySaved={() => void reread_vault_keys()}
            />
          ))}
        </div>
      )}
    </main>
  );
}
