// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import {
  can_move_section,
  load_overview_layout,
  normalize_hidden_sections,
  normalize_section_order,
  overview_layout_keys as keys,
  overview_section_ids,
  OverviewLayoutStore,
} from "./overview_layout";

afterEach(() => localStorage.clear());

const stored = (key: string) => localStorage.getItem(key);
const defaults = [...overview_section_ids];

describe("normalising stored lists", () => {
  it.each([
    [["apiSpend", "apiSpend", "nope"], ["apiSpend", "monthToDate", "budget", "subscriptionUsage", "extraCredits"]],
    ["budget", defaults],
    [null, defaults],
    [[], defaults],
  ])("order %j", (value, order) => {
    expect(normalize_section_order(value)).toEqual(order);
  });

  it("keeps known hidden ids once, in stored order", () => {
    expect(normalize_hidden_sections(["budget", 3, "apiSpend", "budget"])).toEqual(["budget", "apiSpend"]);
    expect(normalize_hidden_sections({ budget: true })).toEqual([]);
  });

  it.each([
    ["monthToDate", -1, false],
    ["monthToDate", 1, true],
    ["apiSpend", 1, false],
    ["apiSpend", -1, true],
  ] as const)("can_move_section(%s, %i) is %j", (id, step, expected) => {
    expect(can_move_section(defaults, id, step)).toBe(expected);
  });
});

describe("loading and seeding", () => {
  it("hides the budget on the first run when the budget switch is stored on, and seeds once", () => {
    localStorage.setItem("zemvari.windows.privacy.hideBudget", "true");
    expect(load_overview_layout()).toEqual({ order: defaults, hidden: ["budget"] });
    expect([stored(keys.seeded), stored(keys.hidden)]).toEqual(["true", '["budget"]']);

    localStorage.setItem(keys.hidden, "[]");
    expect(load_overview_layout().hidden).toEqual([]);
  });

  it("reads malformed stored lists as empty", () => {
    localStorage.setItem(keys.seeded, "true");
    localStorage.setItem(keys.order, "{not json");
    localStorage.setItem(keys.hidden, "");
    expect(load_overview_layout()).toEqual({ order: defaults, hidden: [] });
  });
});

describe("layout store", () => {
  it("swaps on a move and writes both lists", () => {
    const store = new OverviewLayoutStore({ order: defaults, hidden: [] });
    const moved = store.move("budget", -1);
    expect(moved.order.slice(0, 2)).toEqual(["budget", "monthToDate"]);
    expect(JSON.parse(stored(keys.order)!)).toEqual(moved.order);
    expect(stored(keys.hidden)).toBe("[]");
  });

  it("writes nothing for a move that is not allowed", () => {
    const store = new OverviewLayoutStore({ order: defaults, hidden: [] });
    expect(store.move("monthToDate", -1).order).toEqual(defaults);
    expect(stored(keys.order)).toBeNull();
  });

  it("toggles visibility by appending and removing", () => {
    const store = new OverviewLayoutStore({ order: defaults, hidden: ["apiSpend"] });
    expect(store.toggleVisibility("budget").hidden).toEqual(["apiSpend", "budget"]);
    expect(store.toggleVisibility("apiSpend").hidden).toEqual(["budget"]);
    expect([store.isVisible("apiSpend"), store.isVisible("budget")]).toEqual([true, false]);
    expect(JSON.parse(stored(keys.hidden)!)).toEqual(["budget"]);
  });
});
