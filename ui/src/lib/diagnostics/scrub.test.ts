import { describe, expect, it } from "vitest";
import { contains_path_marker, contains_sensitive_marker, length_field_word, scrub_text } from "./scrub";

describe("scrub_text", () => {
  it.each([
    ["CRLF joins two lines with one space", "first line\r\nsecond line", "first line second line"],
    ["lone CR and tabs are white space", "a\tb\rc", "a b c"],
    ["runs of page white space collapse", "  a \u00a0\u2003\ufeff b  ", "a b"],
    ["empty text", "", ""],
    ["only blanks and line breaks", " \n \r\n\t ", ""],
    ["lower-case user path", "open c:/users/ann/state.json now", "open <path> now"],
    ["upper-case user path", "open C:/USERS/ANN/x", "open <path>"],
    ["backslash path", "at C:\\Users\\ann\\AppData", "at <path>"],
    ["path wins over secret", "/Users/ann/cookie.txt", "<path>"],
    ["authorization with punctuation", "Authorization: Bearer, value", "<redacted> <redacted> value"],
    ["bearer in any case", "BEARER", "<redacted>"],
    ["token= is a page-only marker", "refresh token=abc", "refresh <redacted>"],
    ["JWT prefix is a page-only marker", "id eyJhbGciOi", "id <redacted>"],
    ["OpenAI key prefix", "key sk-proj-123", "key <redacted>"],
    ["full Unicode folding: the Kelvin sign folds to k", "coo\u212aie=1", "<redacted>"],
    ["a look-alike letter does not match", "b\u0435arer", "b\u0435arer"],
    ["length-field word keeps its name", "api_key_len=51", "api_key_len=<redacted>"],
    ["length field among words", "sent body_len=42 bytes", "sent body_len=<redacted> bytes"],
    ["length field with a comma and a clean name", "body_len=42, done", "body_len=<redacted>, done"],
    ["length field with a comma and a secret name", "cookie_len=42, done", "<redacted> done"],
    ["digits glued to letters are no length field", "x_len=12ab", "x_len=12ab"],
    ["already scrubbed length field stays", "api_key_len=<redacted>", "api_key_len=<redacted>"],
    ["bare secret word stays", "secret kept", "secret kept"],
  ])("%s", (_case, input, expected) => {
    expect(scrub_text(input)).toBe(expected);
  });

  it("is stable when applied twice", () => {
    const once = scrub_text("Bearer abc\r\nkey_len=5 /var/log C:/Users/x token=1");
    expect(scrub_text(once)).toBe(once);
  });
});

describe("marker tests", () => {
  it.each([
    ["/private/tmp", true, false],
    ["\\USERS\\ann", true, false],
    ["/home/ann", false, false],
    ["Set-Cookie:", false, true],
    ["x-zemvari-signature:abc", false, true],
    ["APIKEY=1", false, true],
    ["harmless", false, false],
    ["", false, false],
  ])("%j", (text, path, secret) => {
    expect(contains_path_marker(text)).toBe(path);
    expect(contains_sensitive_marker(text)).toBe(secret);
  });

  it.each([
    ["api_key_len=12", true],
    ["a_len=<redacted>", true],
    ["_len=12", false],
    ["key_len=", false],
    ["key_len=12,", false],
    ["key-x_len=12", false],
  ])("length_field_word(%j) is %s", (word, expected) => {
    expect(length_field_word(word)).toBe(expected);
  });
});
