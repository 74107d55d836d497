// Display rules of the pairing panel and the status record the sync commands give.

export interface SyncStatus {
  running: boolean;
  port: number;
  hostname: string;
  fingerprintHex: string;
  pairUrl: string;
  pairPin: string;
  // Unix seconds at which the current PIN expires; 0: no expiry
  pairPinExpiresAt: number;
  // a start with retries is still trying; absent from an older native side
  starting?: boolean;
  // why the last start attempt failed; "" for none; absent from an older native side
  startError?: string;
}

export const pairing_failure_texts = {
  load: "Could not load pairing details.",
  regenerate: "Could not reset pairing credentials.",
  pin: "Could not refresh the pairing PIN.",
} as const;

export const pairing_texts = {
  notRunning: "Desktop sharing is not running. Restart sharing before pairing mobile devices.",
  starting: "Desktop sharing is starting. The QR code and PIN show here once it runs.",
  qrFailed: "Could not show the QR code. Pair with the manual PIN below.",
} as const;

export function start_failure_text(error: string): string {
  return `Last start attempt failed: ${error}`;
}

const CHECK_SHARING = " Check that Zemvari desktop sharing is running and try again.";

export function pairing_error_text(text: string): string {
  return text + CHECK_SHARING;
}

// A long fingerprint as its first and last 8 characters around "...".
export function short_fingerprint(text: string): string {
  if (text.length < 16) return text;
  return `${text.slice(0, 8)}...${text.slice(-8)}`;
}

// A six-character PIN as two groups of three.
export function group_pin(text: string): string {
  if (text.length !== 6) return text;
  return `${text.slice(0, 3)} ${text.slice(3)}`;
}

// The countdown to an expiry in Unix seconds, seen at now (ms): "now", "in 42s", "in 4m 05s".
export function pin_expiry_text(expiry: number, now: number = Date.now()): string {
  const left = Math.round(expiry - now / 1000);
  if (left <= 0) return "now";
  const minutes = Math.floor(left / 60);
  const seconds = left % 60;
  if (minutes === 0) return `in ${seconds}s`;
  return `in ${minutes}m ${String(seconds).padStart(2, "0")}s`;
}

const SVG_NAMESPACE = "http://www.w3.org/2000/svg";

// True when the text parses as one SVG document (an svg root in the SVG namespace).
export function is_svg_document(text: string): boolean {
  if (text === "" || typeof DOMParser !== "function") return false;
  const document = new DOMParser().parseFromString(text, "image/svg+xml");
  const root = document.documentElement;
  if (!root || document.getElementsByTagName("parsererror").length > 0) return false;
  return root.localName === "svg" && root.namespaceURI === SVG_NAMESPACE;
}
