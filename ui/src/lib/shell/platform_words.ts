// The words of the page's texts that name parts of the platform (its secret store, its
// notifications, its start-up entries), one set per platform; the build picks its own.

import table from "./platform_words.json";

declare const __ZEMVARI_PLATFORM__: string;

export type Platform = keyof typeof table;
export type PlatformWords = (typeof table)["linux"];

export const platform_word_table: Readonly<Record<Platform, PlatformWords>> = table;

export const PLATFORM: Platform = __ZEMVARI_PLATFORM__ === "windows" ? "windows" : "linux";

export const platform_words: PlatformWords = platform_word_table[PLATFORM];

// A word that opens a sentence: "this desktop" becomes "This desktop".
export function sentence_start(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}
