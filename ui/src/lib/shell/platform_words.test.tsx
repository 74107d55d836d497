// @vitest-environment happy-dom
import { cleanup } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { texts_of_every_view } from "../../test/every_view";
import { PLATFORM, platform_word_table, platform_words } from "./platform_words";

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.unstubAllGlobals();
});

describe("the platform's words", () => {
  it("are this build's own, with a word for every word of the other platform", () => {
    expect(PLATFORM).toBe("linux");
    expect(platform_words).toBe(platform_word_table.linux);
    expect(Object.keys(platform_word_table.linux)).toEqual(Object.keys(platform_word_table.windows));
    expect(Object.values(platform_words).filter((word) => /Windows|Credential Manager/.test(word))).toEqual([]);
  });

  it("leave no view of this build naming parts of Windows", async () => {
    const texts = await texts_of_every_view();
    const naming = [...texts].filter((text) => /Windows|Credential Manager/.test(text));
    // the innermost texts that do, to say where
    expect(naming.filter((text) => !naming.some((other) => other !== text && text.includes(other)))).toEqual([]);
    // its own words do show
    expect(texts).toContain("Secrets via the system keyring (resource: dev.pellack.zemvari.windows).");
    expect(texts).toContain("Connect billing or usage sources from this desktop.");
  }, 20_000);
});
