// Colour rule, connector-failure rule and texts of the provider tiles and usage gauges.

import type { ExtraUsage } from "./snapshot";
import { clamp_fraction, finite_number, whole_percent } from "./usage_fraction";


export type GaugeTone = "teal" | "amber" | "red";

export function gauge_tone(value: number): GaugeTone {
  const clamped = clamp_fraction(finite_number(value) ?? 0);
  if (clamped < 0.5) return "teal";
  if (clamped < 0.8) return "amber";
  return "red";
}

export interface ConnectorIssue {
  state: "needsReconnect" | "retrying";
  title: string;
  badge: string;
  gaugeUnknown: true;
  message: string;
}

const reconnect_words = ["reconnect", "expired", "unauthorized", "http 403", "cloudflare", "no usage data"];

export function connector_issue(error?: string | null): ConnectorIssue | null {
  const message = (error ?? "").trim();
  if (message === "") return null;
  const lower = message.toLowerCase();
  if (reconnect_words.some((word) => lower.includes(word))) {
    return { state: "needsReconnect", title: "Connector stopped working", badge: "Reconnect", gaugeUnknown: true, message };
  }
  return { state: "retrying", title: "Usage temporarily unavailable", badge: "Retrying", gaugeUnknown: true, message };
}

// The issue of a provider's connector: the Claude web error when present, else the ChatGPT one.
export function provider_connector_issue(provider: {
  claudeAiUsageError?: string | null;
  chatgptUsageError?: string | null;
}): ConnectorIssue | null {
  return connector_issue(provider.claudeAiUsageError ?? provider.chatgptUsageError);
}

const known_confidences = ["official", "estimated", "stale", "imported"];

export function confidence_class(confidence: string): string {
  const lower = confidence.toLowerCase();
  return known_confidences.includes(lower) ? lower : "other";
}

export interface GaugeFigures {
  used: number;
  left: number;
  tone: GaugeTone;
}

export function gauge_figures(percent: number | null | undefined): GaugeFigures {
  const share = clamp_fraction(finite_number(percent) ?? 0);
  return { used: whole_percent(share), left: whole_percent(1 - share), tone: gauge_tone(share) };
}

export function gauge_value_text(figures: GaugeFigures, staleUnknown: boolean): string {
  return staleUnknown ? "Usage unknown" : `${figures.used}% used · ${figures.left}% left`;
}

const NBSP = "\u00a0";

export function extra_usage_text(extra: ExtraUsage, hideCosts: boolean): string {
  const spent = extra.spentMonthToDateUsd ?? 0;
  const cap = extra.monthCapUsd;
  if (hideCosts) {
    if (typeof cap !== "number" || !(cap > 0)) return "Extra usage enabled";
    const share = Math.min(Math.max(whole_percent(spent / cap), 0), 100);
    return `${share}% of extra credits`;
  }
  const base = `${extra.currency ?? ""} ${spent.toFixed(2)}`;
  return typeof cap === "number" ? `${base} ${NBSP}/${NBSP} cap ${cap.toFixed(2)}` : base;
}

// The price texts of a tile header, in display order; none while costs are hidden.
export function tile_price_texts(
  provider: { monthlyPriceUsd?: number | null; apiSpendMtd?: number | null },
  hideCosts: boolean,
): string[] {
  if (hideCosts) return [];
  const texts: string[] = [];
  if (typeof provider.monthlyPriceUsd === "number") texts.push(`$${Math.round(provider.monthlyPriceUsd)} / mo`);
  if (typeof provider.apiSpendMtd === "number") texts.push(`$${provider.apiSpendMtd.toFixed(2)} MTD`);
  return texts;
}
