#!/usr/bin/env node
// Writes the sample snapshot with its times moved so that its latest reading is now: the usage
// windows reset as far ahead, and the renewal was seen as long ago, as in the sample.
//
//   node scripts/demo-state.mjs <sample state.json> <output state.json> [now in ms]
import { readFileSync, writeFileSync } from "node:fs";

const [sample_path, output_path, now_text] = process.argv.slice(2);
if (!sample_path || !output_path) {
  console.error("usage: demo-state.mjs <sample state.json> <output state.json> [now in ms]");
  process.exit(2);
}
const now = now_text === undefined ? Date.now() : Number(now_text);
const time_members = new Set(["lastReadAt", "resetAt", "observedAt"]);
const sample = JSON.parse(readFileSync(sample_path, "utf8"));

// Every date-time text of the members above, wherever it stands.
function each_time(value, visit) {
  if (Array.isArray(value)) return value.forEach((item) => each_time(item, visit));
  if (value === null || typeof value !== "object") return;
  for (const [key, member] of Object.entries(value)) {
    if (time_members.has(key) && typeof member === "string") visit(value, key);
    else each_time(member, visit);
  }
}

let latest_reading = -Infinity;
each_time(sample, (holder, key) => {
  if (key === "lastReadAt") latest_reading = Math.max(latest_reading, Date.parse(holder[key]));
});
if (!Number.isFinite(latest_reading)) throw new Error(`${sample_path} has no lastReadAt to move from`);
// Whole minutes, so the shown times stay as round as the sample's.
const shift = Math.floor((now - latest_reading) / 60_000) * 60_000;
each_time(sample, (holder, key) => {
  const time = Date.parse(holder[key]);
  if (Number.isFinite(time)) holder[key] = new Date(time + shift).toISOString().replace(".000Z", "Z");
});
writeFileSync(output_path, `${JSON.stringify(sample, null, 2)}\n`);
