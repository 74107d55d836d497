import type { LucideIcon } from "lucide-react";
import type { HistorySample } from "../lib/history/history";
import type { Provider } from "../lib/usage/snapshot";
import { ProviderTile } from "./ProviderTile";

export interface GroupHeaderProps {
  title: string;
  icon: LucideIcon;
  headerRight?: string;
}

// The header row of a group card: icon, title and an optional text on the right.
export function GroupHeader({ title, icon: Icon, headerRight }: GroupHeaderProps) {
  return (
    <header>
      <Icon className="icon" aria-hidden="true" />
      <h2>{title}</h2>
      {headerRight && <span className="header-right">{headerRight}</span>}
    </header>
  );
}

export interface ProviderGroupProps {
  title: string;
  icon: LucideIcon;
  providers: readonly Provider[];
  hideCosts?: boolean;
  history?: readonly HistorySample[];
  headerRight?: string;
  emptyHint: string;
  testId?: string;
}

// A group card of provider tiles, or its hint while the group is empty.
export function ProviderGroup({
  title,
  icon,
  providers,
  hideCosts = false,
  history = [],
  headerRight,
  emptyHint,
  testId,
}: ProviderGroupProps) {
  return (
    <section className="truth-group" data-testid={testId}>
      <GroupHeader title={title} icon={icon} headerRight={headerRight} />
      {providers.length === 0 ? (
        <p className="empty-hint">{emptyHint}</p>
      ) : (
        <ul>
          {providers.map((provider, index) => (
            <li key={`${index}:${provider.id}`}>
              <ProviderTile provider={provider} hideCosts={hideCosts} history={history} />
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
