// Local privacy overrides laid over every fetched snapshot before a screen uses it.

import type { PrivacyState, ProviderStoreState } from "../usage/snapshot";
import { read_bool_setting } from "./storage";

export type PrivacyFlag = keyof PrivacyState;

export const privacy_override_keys = {
  hideOverview: "zemvari.windows.privacy.hideOverview",
  hideMenuBar: "zemvari.windows.privacy.hideMenuBar",
  hideWidget: "zemvari.windows.privacy.hideWidget",
  hideCosts: "zemvari.windows.privacy.hideCosts",
  hideBudget: "zemvari.windows.privacy.hideBudget",
} as const;

export type PrivacyOverrideKey = (typeof privacy_override_keys)[keyof typeof privacy_override_keys];

const flag_by_key: Record<PrivacyOverrideKey, PrivacyFlag> = {
  [privacy_override_keys.hideOverview]: "hideInOverview",
  [privacy_override_keys.hideMenuBar]: "hideOnMenuBar",
  [privacy_override_keys.hideWidget]: "hideOnWidget",
  [privacy_override_keys.hideCosts]: "hideCosts",
  [privacy_override_keys.hideBudget]: "hideBudget",
};

export function privacy_field_for_key(key: PrivacyOverrideKey): PrivacyFlag {
  return flag_by_key[key];
}

export function read_privacy_override(key: string, fallback: boolean): boolean {
  return read_bool_setting(key, fallback);
}

export function apply_privacy_overrides<T extends ProviderStoreState>(snapshot: T): T {
  const received: Partial<PrivacyState> = snapshot.privacy ?? {};
  const privacy: PrivacyState = {
    ...received,
    hideOnMenuBar: read_privacy_override(privacy_override_keys.hideMenuBar, Boolean(received.hideOnMenuBar)),
    hideOnWidget: read_privacy_override(privacy_override_keys.hideWidget, Boolean(received.hideOnWidget)),
    hideInOverview: read_privacy_override(privacy_override_keys.hideOverview, Boolean(received.hideInOverview)),
    hideCosts: read_privacy_override(privacy_override_keys.hideCosts, received.hideCosts === true),
    hideBudget: read_privacy_override(privacy_override_keys.hideBudget, received.hideBudget === true),
  };
  return { ...snapshot, privacy };
}
