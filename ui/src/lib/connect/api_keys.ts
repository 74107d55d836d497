// Providers whose API keys the user pastes, and the checks a pasted key must pass.

import { platform_words } from "../shell/platform_words";

export interface ApiKeySlot {
  vaultKey: string;
  keyPrefix?: string;
}

export const api_key_slots: Readonly<Record<string, ApiKeySlot>> = {
  "openai-api": { vaultKey: "openai_admin_api_key", keyPrefix: "sk-admin-" },
  "anthropic-api": { vaultKey: "anthropic_admin_api_key", keyPrefix: "sk-ant-admin0" },
  "gemini-api": { vaultKey: "gemini_api_key" },
};

export function api_key_slot(slug: string): ApiKeySlot | null {
  return Object.hasOwn(api_key_slots, slug) ? api_key_slots[slug] : null;
}

export const min_key_length_to_save = 5;
export const min_key_length = 20;

export const key_saved_text = `Saved to ${platform_words.secretStore}.`;
export const key_save_failed_text =
  `Could not save the key to ${platform_words.secretStore}. Check local app permissions and try again.`;

export function key_placeholder(slug: string, keyPrefix?: string): string {
  return `Paste ${slug} key (${keyPrefix || "any"})`;
}

// The message that stops a save, or null when the key may be written.
export function key_rejection(value: string, keyPrefix?: string): string | null {
  if (keyPrefix && !value.startsWith(keyPrefix)) return `Key should start with "${keyPrefix}".`;
  if (value.length < min_key_length) return "Key looks too short.";
  return null;
}
