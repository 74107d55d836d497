// A year of history for 20 provider windows at the 10,000-sample cap: the cost of what every
// Overview refresh and Statistics redraw runs. Prints the median of each case in milliseconds.
//   npx vitest bench --run bench/history.bench.ts

import { bench, describe } from "vitest";
import { burn_forecast } from "../src/lib/pace/forecast";
import {
  HISTORY_KEY,
  type HistorySample,
  load_history,
  MAX_SAMPLES,
  record_history_sample,
  samples_for_window,
  samples_from_overview,
} from "../src/lib/history/history";
import type { StatsSelection } from "../src/lib/history/history_selection";
import { build_series } from "../src/lib/history/history_series";
import { MemoryStorage } from "../src/lib/history/history_test_fixtures";
import type { ProviderStoreState } from "../src/lib/usage/snapshot";

const HOUR = 3_600_000;
const YEAR = 365 * 24 * HOUR;
const START = Date.UTC(2026, 0, 1);
const PROVIDERS = ["claude-subscription", "chatgpt-subscription", "openai-api", "anthropic-api", "gemini-api"];
const LABELS = ["Current session", "Weekly · All models", "Opus · All models", "Daily"];

let now = START + YEAR;

function snapshot_at(time: number): ProviderStoreState {
  const tick = Math.floor(time / 61_000);
  return {
    providers: PROVIDERS.map((id, p) => ({
      id,
      slug: id,
      displayName: `Provider ${p}`,
      kind: "subscription",
      enabled: true,
      windowStates: Object.fromEntries(
        LABELS.map((label, w) => [
          label,
          { directPercent: ((tick + p * 7 + w * 13) % 100) / 100, resetAt: new Date(time + (w + 1) * 5 * HOUR).toISOString() },
        ]),
      ),
    })),
  };
}

function year_of_samples(): HistorySample[] {
  const samples: HistorySample[] = [];
  const windows = PROVIDERS.length * LABELS.length;
  const interval = YEAR / (MAX_SAMPLES / windows);
  for (let t = START; samples.length < MAX_SAMPLES; t += interval) {
    samples.push(...samples_from_overview(snapshot_at(t), t));
  }
  return samples.slice(0, MAX_SAMPLES);
}

const year = year_of_samples();
const storage = new MemoryStorage({ [HISTORY_KEY]: JSON.stringify(year) });
globalThis.localStorage = storage;
let history = record_history_sample(snapshot_at(now), now);

// Two stored texts the page has not seen, for the first read after a screen mounts.
const unseen_texts = [0.11, 0.12].map((percent) => JSON.stringify([{ ...year[0]!, percent }, ...year.slice(1)]));
let unseen = 0;

// tinybench reports means; the median is taken here from the same runs. A case that returns a
// number reports that duration in place of its whole run.
function timed(name: string, run: () => number | void) {
  const durations: number[] = [];
  const fn = () => {
    const begin = performance.now();
    const part = run();
    durations.push(typeof part === "number" ? part : performance.now() - begin);
  };
  const teardown = (_task: unknown, mode: string) => {
    if (mode === "run") {
      const sorted = durations.slice().sort((a, b) => a - b);
      const median = sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
      console.log(`median ${name}: ${median.toFixed(3)} ms over ${sorted.length} runs`);
    }
    durations.length = 0;
  };
  bench(name, fn, { time: 1000, teardown });
}

describe(`history at the cap (${MAX_SAMPLES} samples, 20 windows)`, () => {
  timed("record one more fetch", () => {
    now += 61_000;
    history = record_history_sample(snapshot_at(now), now);
  });

  // a screen loads the history when it mounts; its first record then finds the text known
  timed("load_history on mount (stored text parsed)", () => {
    storage.setItem(HISTORY_KEY, unseen_texts[unseen++ % 2]!);
    history = load_history();
  });

  timed("reference: JSON.parse and JSON.stringify of the stored text", () => {
    JSON.stringify(JSON.parse(unseen_texts[0]!));
  });

  timed("record the first fetch after mount", () => {
    storage.setItem(HISTORY_KEY, unseen_texts[unseen++ % 2]!);
    load_history();
    const begin = performance.now();
    history = record_history_sample(snapshot_at(now), now);
    return performance.now() - begin;
  });

  timed("tiles: samples_for_window and burn_forecast of 20 windows", () => {
    const overview = snapshot_at(now);
    for (const p of overview.providers ?? []) {
      for (const [label, state] of Object.entries(p.windowStates ?? {})) {
        burn_forecast(state.directPercent, state.resetAt, label, samples_for_window(history, p.id, label), now);
      }
    }
  });

  const selections: StatsSelection[] = [
    { granularity: "hourly", range: "7d" },
    { granularity: "daily", range: "365d" },
    { granularity: "monthly", range: "12m" },
  ];
  for (const selection of selections) {
    timed(`build_series ${selection.granularity} ${selection.range}`, () => {
      build_series(snapshot_at(now), history, selection, now);
    });
  }
});
