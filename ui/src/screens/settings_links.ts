// The legal and support links of the About card; each is one of the approved external links.

import type { LucideIcon } from "lucide-react";
import ExternalLink from "lucide-react/icons/external-link";
import Mail from "lucide-react/icons/mail";
import ShieldCheck from "lucide-react/icons/shield-check";
import { privacy_policy_url, support_mail_url, terms_of_use_url } from "../lib/bridge/external_links";

export const legal_links: readonly { label: string; icon: LucideIcon; url: string }[] = [
  { label: "Privacy Policy", icon: ShieldCheck, url: privacy_policy_url },
  { label: "Terms of Use", icon: ExternalLink, url: terms_of_use_url },
  { label: "Support", icon: Mail, url: support_mail_url },
];
