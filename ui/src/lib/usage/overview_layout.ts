// Order and visibility of the Overview's sections, kept in local storage.

import { privacy_override_keys } from "../settings/privacy";
import { read_json_setting, read_text, write_json_setting, write_text } from "../settings/storage";

export const overview_section_ids = ["monthToDate", "budget", "subscriptionUsage", "extraCredits", "apiSpend"] as const;

export type SectionId = (typeof overview_section_ids)[number];

export const overview_layout_keys = {
  order: "zemvari.windows.overview.sectionOrder.v1",
  hidden: "zemvari.windows.overview.hiddenSections.v1",
  seeded: "zemvari.windows.overview.layoutSeeded.v1",
} as const;

export interface OverviewLayout {
  order: SectionId[];
  hidden: SectionId[];
}

const section_titles: Record<SectionId, string> = {
  monthToDate: "Month to date",
  budget: "Budget / monthly spend",
  subscriptionUsage: "Subscription usage",
  extraCredits: "Extra credits",
  apiSpend: "API spend",
};

export function is_section_id(value: unknown): value is SectionId {
  return typeof value === "string" && (overview_section_ids as readonly string[]).includes(value);
}

export function section_title(id: SectionId): string {
  return section_titles[id];
}

function unique_section_ids(value: unknown[]): SectionId[] {
  const ids: SectionId[] = [];
  for (const item of value) if (is_section_id(item) && !ids.includes(item)) ids.push(item);
  return ids;
}

export function normalize_section_order(value: unknown): SectionId[] {
  if (!Array.isArray(value)) return [...overview_section_ids];
  const ids = unique_section_ids(value);
  for (const id of overview_section_ids) if (!ids.includes(id)) ids.push(id);
  return ids;
}

export function normalize_hidden_sections(value: unknown): SectionId[] {
  return Array.isArray(value) ? unique_section_ids(value) : [];
}

export function can_move_section(order: readonly SectionId[], id: SectionId, step: number): boolean {
  const index = order.indexOf(id);
  return index >= 0 && index + step >= 0 && index + step <= order.length - 1;
}

function write_layout(layout: OverviewLayout): void {
  write_json_setting(overview_layout_keys.order, layout.order);
  write_json_setting(overview_layout_keys.hidden, layout.hidden);
}

// Reads the stored layout; on the first run seeds the hidden list from the stored budget switch.
export function load_overview_layout(): OverviewLayout {
  const order = normalize_section_order(read_json_setting(overview_layout_keys.order) ?? []);
  const hidden = normalize_hidden_sections(read_json_setting(overview_layout_keys.hidden) ?? []);
  if (read_text(overview_layout_keys.seeded) === "true") return { order, hidden };
  if (read_text(privacy_override_keys.hideBudget) === "true" && !hidden.includes("budget")) hidden.push("budget");
  write_text(overview_layout_keys.seeded, "true");
  write_json_setting(overview_layout_keys.hidden, hidden);
  return { order, hidden };
}

export class OverviewLayoutStore {
  private layout: OverviewLayout;

  constructor(layout?: OverviewLayout) {
    const start = layout ?? load_overview_layout();
    this.layout = { order: [...start.order], hidden: [...start.hidden] };
  }

  current(): OverviewLayout {
    return { order: [...this.layout.order], hidden: [...this.layout.hidden] };
  }

  canMove(id: SectionId, step: number): boolean {
    return can_move_section(this.layout.order, id, step);
  }

  isVisible(id: SectionId): boolean {
    return !this.layout.hidden.includes(id);
  }

  move(id: SectionId, step: number): OverviewLayout {
    if (!this.canMove(id, step)) return this.current();
    const order = [...this.layout.order];
    const index = order.indexOf(id);
    [order[index], order[index + step]] = [order[index + step], order[index]];
    this.layout = { order, hidden: this.layout.hidden };
    write_layout(this.layout);
    return this.current();
  }

  toggleVisibility(id: SectionId): OverviewLayout {
    const hidden = this.isVisible(id) ? [...this.layout.hidden, id] : this.layout.hidden.filter((h) => h !== id);
    this.layout = { order: this.layout.order, hidden };
    write_layout(this.layout);
    return this.current();
  }
}
