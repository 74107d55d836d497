// Before-send filter of the page's crash-report client: strips identifying fields and drops an
// event whose message or exception values still name a user folder or carry a secret.

import type { Event } from "@sentry/browser";
import { contains_path_marker, contains_sensitive_marker } from "./scrub";

export const scrubbed_crash_tags = ["user", "server_name", "hostname", "device", "device.family"] as const;

function event_texts(event: Event): string[] {
  const texts: unknown[] = [event.message, ...(event.exception?.values ?? []).map((entry) => entry.value)];
  return texts.filter((text): text is string => typeof text === "string" && text !== "");
}

export function event_holds_marker(event: Event): boolean {
  return event_texts(event).some((text) => contains_path_marker(text) || contains_sensitive_marker(text));
}

export function scrub_crash_event_page<E extends Event>(event: E): E | null {
  const scrubbed: E = { ...event };
  delete scrubbed.user;
  delete scrubbed.server_name;
  delete scrubbed.request;
  if (scrubbed.contexts) {
    const contexts = { ...scrubbed.contexts };
    delete contexts.device;
    scrubbed.contexts = contexts;
  }
  if (scrubbed.tags) {
    const tags = { ...scrubbed.tags };
    for (const tag of scrubbed_crash_tags) delete tags[tag];
    scrubbed.tags = tags;
  }
  return event_holds_marker(scrubbed) ? null : scrubbed;
}
