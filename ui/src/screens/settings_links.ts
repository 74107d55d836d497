// The legal and support links of the About card; each is one of the approved external links.

import { ExternalLink, Mail, ShieldCheck, type LucideIcon } from "lucide-react";
import { privacy_policy_url, support_mail_url, terms_of_use_url } from "../lib/bridge/external_links";

export const legal_links: readonly { label: string; icon: LucideIcon; url: string }[] = [
  { label: "Privacy Policy", icon: ShieldCheck, url: privacy_policy_url },
  { label: "Terms of Use", icon: ExternalLink, url: terms_of_use_url },
  { label: "Support", icon: Mail, url: support_mail_url },
];
