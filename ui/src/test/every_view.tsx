// Opens every view of the page in turn (the welcome dialog, each tab, each Settings section, the
// connector disclosure) on a small snapshot, and gives the text of every element it met.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { vi } from "vitest";
import { AppShell } from "../components/AppShell";
import { stub_bridge } from "./bridge_stub";

const running = {
  running: true,
  port: 7642,
  hostname: "zemvari-desk",
  fingerprintHex: "ab".repeat(32),
  pairUrl: "lanternix://pair",
  pairPin: "042917",
  pairPinExpiresAt: 0,
};

export async function texts_of_every_view(): Promise<Set<string>> {
  stub_bridge({
    zemvari_overview: () => ({
      providers: [{ id: "claude", slug: "claude-subscription", displayName: "Claude", kind: "subscription", enabled: true }],
      privacy: { hideCosts: true },
      budgetMonitoringEnabled: true,
      monthlyBudgetUsd: 100,
    }),
    vault_list: () => [],
    log_event: () => null,
    log_dir_path: () => "/tmp/logs",
    "plugin:autostart|is_enabled": () => Promise.reject("no plugin"),
    syncd_status: () => running,
    syncd_pair_qr_svg: () => "",
  });
  vi.stubGlobal("Notification", Object.assign(function Notification() {}, { permission: "denied" }));
  const texts = new Set<string>();
  const collect = () => {
    for (const element of document.body.querySelectorAll("*")) texts.add(element.textContent ?? "");
    for (const element of document.body.querySelectorAll("[placeholder], [aria-label]")) {
      texts.add(element.getAttribute("placeholder") ?? "");
      texts.add(element.getAttribute("aria-label") ?? "");
    }
  };
  await act(async () => {
    render(<AppShell />);
  });
  collect();
  fireEvent.click(screen.getByRole("button", { name: "Get started" }));

  for (const tab of ["overview", "statistics", "providers", "settings"]) {
    await act(async () => fireEvent.click(screen.getByTestId(`tab-${tab}`)));
    await waitFor(() => expect_loaded(tab));
    collect();
  }
  for (const section of ["data", "display", "alertsPrivacy", "app"]) {
    await act(async () => fireEvent.click(screen.getByTestId(`settings-rail-${section}`)));
    collect();
  }
  await act(async () => fireEvent.click(screen.getByTestId("tab-providers")));
  await waitFor(() => expect_loaded("providers"));
  fireEvent.click(screen.getByRole("button", { name: "Connect" }));
  collect();
  return texts;
}

function expect_loaded(tab: string): void {
  const marks: Record<string, string> = {
    overview: ".provider-tile",
    statistics: "[data-testid='statistics-screen']",
    providers: ".provider-row",
    settings: "[data-testid='sync-pair-qr']",
  };
  if (!document.querySelector(marks[tab]!)) throw new Error(`${tab} has not loaded`);
}
