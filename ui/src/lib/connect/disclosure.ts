// One-time disclosures of the unofficial connectors, accepted per kind of connector.

import { read_text, remove_key, write_text } from "../settings/storage";

export const disclosure_kinds = ["claude_ai_cookie", "chatgpt_oauth", "beta_webview_cookie"] as const;

export type DisclosureKind = (typeof disclosure_kinds)[number];

export function disclosure_key(kind: DisclosureKind): string {
  return `zemvari.windows.unofficialConnectorDisclosure.accepted.${kind}`;
}

export function disclosure_kind(slug: string): DisclosureKind | null {
  if (slug === "claude-subscription") return "claude_ai_cookie";
  if (slug === "chatgpt-subscription") return "chatgpt_oauth";
  if (slug.endsWith("-api")) return null;
  if (slug.endsWith("-subscription")) return "beta_webview_cookie";
  return null;
}

export function is_disclosure_accepted(kind: DisclosureKind): boolean {
  return read_text(disclosure_key(kind)) === "true";
}

export function accept_disclosure(kind: DisclosureKind): void {
  write_text(disclosure_key(kind), "true");
}

export function reset_disclosures(): void {
  for (const kind of disclosure_kinds) remove_key(disclosure_key(kind));
}
