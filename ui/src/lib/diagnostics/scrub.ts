// The page's text scrubber. Words that name a user folder become "<path>", words that carry a
// secret become "<redacted>", and the digits of length fields ("key_len=51") are hidden.

export const page_path_markers = [
  "/Users/",
  "/var/",
  "/private/",
  "C:\\Users\\",
  "C:/Users/",
  "\\Users\\",
] as const;

export const page_secret_markers = [
  "authorization",
  "bearer",
  "cookie",
  "set-cookie",
  "password",
  "secret=",
  "api_key",
  "apikey",
  "sk-", // OpenAI secret keys
  "eyj", // Base64url JSON Web Tokens, which begin with the encoding of {"
  "token=",
  "x-zemvari-signature",
] as const;

const lower_path_markers = page_path_markers.map((marker) => marker.toLowerCase());

// Tab, LF, VT, FF, CR, space, NBSP, Ogham space, U+2000..U+200A, line and paragraph separators,
// narrow NBSP, medium math space, ideographic space and the byte-order mark.
const page_white_space = /[\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+/;

const length_field_word_pattern = /^[A-Za-z0-9_]+_len=(?:[0-9]+|<redacted>)$/;
// Without the u flag \b is the boundary between [A-Za-z0-9_] and any other character.
const length_field_in_text = /\b([A-Za-z0-9_]*_len)=[0-9]+\b/g;

export function contains_path_marker(text: string): boolean {
  const lower = text.toLowerCase();
  return lower_path_markers.some((marker) => lower.includes(marker));
}

export function contains_sensitive_marker(text: string): boolean {
  const lower = text.toLowerCase();
  return page_secret_markers.some((marker) => lower.includes(marker));
}

export function length_field_word(word: string): boolean {
  return length_field_word_pattern.test(word);
}

function scrub_word(word: string): string {
  if (contains_path_marker(word)) return "<path>";
  if (!length_field_word(word) && contains_sensitive_marker(word)) return "<redacted>";
  return word;
}

export function scrub_text(text: string): string {
  const words = text
    .replace(/\r?\n/g, " ")
    .split(page_white_space)
    .filter((word) => word !== "")
    .map(scrub_word);
  return words.join(" ").replace(length_field_in_text, "$1=<redacted>").trim();
}
