// What the testing library expects of React, for components that run on Preact's compatibility
// layer: React's act (reached through the react-dom/test-utils alias), and change events as that
// layer hears them.
import { fireEvent } from "@testing-library/dom";
import { options } from "preact";
import { setImmediate } from "node:timers";

type Flush = () => void;

// an awaited act gives up when renders keep queueing more renders for this many tasks
const kMaxSettleTasks = 100;

let depth = 0;
let queued_render: Flush | null = null;
let queued_effects: Flush[] = [];
let scheduling: Pick<typeof options, "debounceRendering" | "requestAnimationFrame"> = {};

function hold_scheduling() {
  scheduling = { debounceRendering: options.debounceRendering, requestAnimationFrame: options.requestAnimationFrame };
  options.debounceRendering = (render) => void (queued_render = render);
  options.requestAnimationFrame = (effects) => void queued_effects.push(effects);
}

function release_scheduling() {
  options.debounceRendering = scheduling.debounceRendering;
  options.requestAnimationFrame = scheduling.requestAnimationFrame;
}

// Runs the queued renders and effects, and what they queue, until none are left; true when
// there were any.
function flush(): boolean {
  let worked = false;
  for (;;) {
    if (queued_render) {
      const render = queued_render;
      queued_render = null;
      render();
    } else if (queued_effects.length) {
      const effects = queued_effects;
      queued_effects = [];
      for (const run of effects) run();
    } else {
      return worked;
    }
    worked = true;
  }
}

// A task at a time, until a task passes with nothing to flush: the promise chains a callback set
// going (a bridge answer and the state it sets) settle as React's act lets them. Node's own
// setImmediate, which fake timers leave alone.
async function settle() {
  for (let task = 0; task < kMaxSettleTasks; task++) {
    await new Promise((resolve) => setImmediate(resolve));
    if (!flush()) return;
  }
  throw new Error(`act: renders were still being queued after ${kMaxSettleTasks} tasks`);
}

function is_thenable(value: unknown): value is PromiseLike<unknown> {
  return typeof (value as PromiseLike<unknown> | null)?.then === "function";
}

// React's act: the callback's renders and effects are flushed before it returns; awaited, it
// also waits for the work they started. An inner act leaves the flushing to the outer one.
export function act<T>(callback: () => T | Promise<T>): PromiseLike<T> {
  if (depth > 0) {
    const result = callback();
    return is_thenable(result) ? result : Promise.resolve(result);
  }
  depth++;
  hold_scheduling();
  const finish = () => {
    try {
      flush();
    } finally {
      release_scheduling();
      depth--;
    }
  };
  let result: T | Promise<T>;
  try {
    result = callback();
  } catch (error) {
    finish();
    throw error;
  }
  if (is_thenable(result)) {
    const pending = result;
    return (async () => {
      try {
        const value = await pending;
        flush();
        await settle();
        return value;
      } finally {
        finish();
      }
    })();
  }
  finish();
  const value = result;
  return {
    then(resolve, reject) {
      return act(async () => value).then(resolve, reject);
    },
  };
}

// The compatibility layer hands a text field's or slider's onChange the input event, which the
// browser fires at every edit before the change at its end. A change fired by a test stands for
// such an edit, so the field hears its input event first.
const fire_change = fireEvent.change;
fireEvent.change = (node, init) => {
  const hears_input =
    node instanceof HTMLTextAreaElement ||
    (node instanceof HTMLInputElement && !["checkbox", "radio", "file"].includes(node.type));
  if (hears_input) fireEvent.input(node, init);
  return fire_change(node, init);
};
