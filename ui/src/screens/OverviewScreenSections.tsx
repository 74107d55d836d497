// The five sections of the Overview, each drawn from the held snapshot.

import type { JSX } from "react";
import type { LucideIcon } from "lucide-react";
import CreditCard from "lucide-react/icons/credit-card";
import DollarSign from "lucide-react/icons/dollar-sign";
import KeyRound from "lucide-react/icons/key-round";
import UserRound from "lucide-react/icons/user-round";
import { GroupHeader, ProviderGroup } from "../components/ProviderGroup";
import { burn_forecast } from "../lib/pace/forecast";
import { gauge_tone } from "../lib/usage/gauge";
import { samples_for_window, type HistorySample } from "../lib/history/history";
import { format_money, top_usage_window, type OverviewFigures } from "../lib/usage/overview";
import type { SectionId } from "../lib/usage/overview_layout";
import { normalize_window_label } from "../lib/pace/pace_window";
import type { Provider, ProviderStoreState } from "../lib/usage/snapshot";
import { platform_words } from "../lib/shell/platform_words";

export interface SectionProps {
  snapshot: ProviderStoreState;
  figures: OverviewFigures;
  history: readonly HistorySample[];
}

export function MonthStat({ label, value }: { label: string; value: string }) {
  return (
    <div className="month-stat">
      <span>{label}</span>
      <strong>{value}</strong>
    </div>
  );
}

// The right-hand header text of the month and budget cards.
function cost_header_right(figures: OverviewFigures): string {
  if (!figures.masked) return format_money(figures.monthTotal);
  return figures.budgetActive ? `${figures.budgetPercent}%` : "Usage only";
}

function RiskRow({ snapshot, history }: Omit<SectionProps, "figures">) {
  const top = top_usage_window(snapshot);
  if (top === null) return null;
  const samples = samples_for_window(history, top.providerId, top.windowLabel);
  const forecast = burn_forecast(top.percent, top.resetAt, top.windowLabel, samples);
  return (
    <div className="risk-row">
      <span>{`${top.providerName} · ${normalize_window_label(top.windowLabel)}`}</span>
      <strong className={`pace-${forecast.tone}`}>{forecast.text}</strong>
    </div>
  );
}

function MonthToDateSection({ snapshot, figures, history }: SectionProps) {
  const value = (text: string) => (figures.masked ? "--" : text);
  return (
    <section className="truth-group month-hero" data-testid="overview-section-monthToDate">
      <GroupHeader title="Month to date" icon={DollarSign} headerRight={cost_header_right(figures)} />
      <p className="month-hero-copy">Includes monthly subscriptions, extra paid credits, and API spend this month.</p>
      <RiskRow snapshot={snapshot} history={history} />
      <div className="month-stat-grid">
        <MonthStat label="Subscriptions" value={value(format_money(figures.subscriptionTotal, 0))} />
        <MonthStat label="Extra credits" value={value(format_money(figures.extraTotal))} />
        <MonthStat label="API spend" value={value(format_money(figures.apiTotal))} />
      </div>
    </section>
  );
}

function budget_hint(figures: OverviewFigures): string {
  if (figures.budgetHidden) return `Budget details are hidden on ${platform_words.thisDesktop}.`;
  if (figures.masked) return "Cost monitoring is in usage-only mode.";
  const rest = figures.monthTotal - figures.subscriptionTotal;
  return `cost monitoring · subscriptions ${format_money(figures.subscriptionTotal)} · API + extra ${format_money(rest)}`;
}

function BudgetSection({ figures }: SectionProps) {
  const tone = gauge_tone(figures.budgetRatio);
  return (
    <section className="truth-group budget-card" data-testid="overview-section-budget">
      <GroupHeader
        title={figures.budgetActive ? "Monthly spend" : "Current costs"}
        icon={DollarSign}
        headerRight={cost_header_right(figures)}
      />
      {figures.budgetActive && !figures.budgetHidden ? (
        <>
          <div className="budget-row">
            <span>Budget</span>
            <strong>{figures.masked ? "Hidden" : format_money(figures.budget, 0)}</strong>
          </div>
          <div className={`gauge-bar tint-${tone}`}>
            <div className="gauge-fill" style={{ width: `${figures.budgetPercent}%` }} />
          </div>
          <div className="budget-row muted">
            <span className={`usage-${tone}`}>{`${figures.budgetPercent}% of budget`}</span>
            <span>Subscriptions fixed · API + extra in groups below</span>
          </div>
        </>
      ) : (
        <p className="empty-hint">{budget_hint(figures)}</p>
      )}
    </section>
  );
}

interface GroupSectionSpec {
  title: string;
  icon: LucideIcon;
  providers: (figures: OverviewFigures) => Provider[];
  headerRight?: (figures: OverviewFigures) => string;
  emptyHint: string;
}

const group_sections: Record<"subscriptionUsage" | "extraCredits" | "apiSpend", GroupSectionSpec> = {
  subscriptionUsage: {
    title: "1 · Subscription usage",
    icon: UserRound,
    providers: (f) => f.subscriptions,
    headerRight: (f) => (f.masked ? "Usage only" : `$${Math.round(f.subscriptionTotal)} / mo total`),
    emptyHint: "No subscriptions enabled — add or enable in Providers.",
  },
  extraCredits: {
    title: "2 · Extra paid credits",
    icon: CreditCard,
    providers: (f) => f.extras,
    emptyHint: "No extra-usage monitors active.",
  },
  apiSpend: {
    title: "3 · API remaining + used",
    icon: KeyRound,
    providers: (f) => f.apis,
    emptyHint: "No API providers enabled.",
  },
};

function group_section(id: keyof typeof group_sections) {
  const spec = group_sections[id];
  return function GroupSection({ figures, history }: SectionProps) {
    return (
      <ProviderGroup
        testId={`overview-section-${id}`}
        title={spec.title}
        icon={spec.icon}
        providers={spec.providers(figures)}
        hideCosts={figures.masked}
        history={history}
        headerRight={spec.headerRight?.(figures)}
        emptyHint={spec.emptyHint}
      />
    );
  };
}

const section_components: Record<SectionId, (props: SectionProps) => JSX.Element> = {
  monthToDate: MonthToDateSection,
  budget: BudgetSection,
  subscriptionUsage: group_section("subscriptionUsage"),
  extraCredits: group_section("extraCredits"),
  apiSpend: group_section("apiSpend"),
};

export function OverviewSection({ id, ...props }: SectionProps & { id: SectionId }) {
  const Section = section_components[id];
  return <Section {...props} />;
}
