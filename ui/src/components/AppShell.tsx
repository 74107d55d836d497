import { useCallback, useEffect, useState } from "react";
import type { LucideIcon } from "lucide-react";
import ChartColumn from "lucide-react/icons/chart-column";
import ChartLine from "lucide-react/icons/chart-line";
import Layers from "lucide-react/icons/layers";
import Settings from "lucide-react/icons/settings";
import { keep_focus_clear_of_tabbar } from "../lib/shell/into_view";
import { screens, type TabId } from "../screens";
import { OnboardingModal, is_onboarding_seen, mark_onboarding_seen } from "./OnboardingModal";
import { RenderErrorBoundary } from "./RenderErrorBoundary";
import { RunStateProvider } from "./run_state";

interface AppTab {
  id: TabId;
  label: string;
  icon: LucideIcon;
}

export const app_tabs: readonly AppTab[] = [
  { id: "overview", label: "Overview", icon: ChartColumn },
  { id: "statistics", label: "Statistics", icon: ChartLine },
  { id: "providers", label: "Providers", icon: Layers },
  { id: "settings", label: "Settings", icon: Settings },
];

function ActiveScreen({ tab, onShowIntro }: { tab: TabId; onShowIntro: () => void }) {
  if (tab === "settings") {
    const SettingsScreen = screens.settings;
    return SettingsScreen ? <SettingsScreen onShowIntro={onShowIntro} /> : null;
  }
  const Screen = screens[tab];
  return Screen ? <Screen /> : null;
}

export function AppShell() {
  const [active_tab, set_active_tab] = useState<TabId>("overview");
  const [intro_visible, set_intro_visible] = useState(() => !is_onboarding_seen());

  useEffect(() => keep_focus_clear_of_tabbar(window), []);

  const show_intro = useCallback(() => set_intro_visible(true), []);
  const dismiss_intro = useCallback(() => set_intro_visible(false), []);
  const complete_intro = useCallback(() => {
    mark_onboarding_seen();
    set_intro_visible(false);
  }, []);

  return (
    <RunStateProvider>
      <div className="shell" data-testid="app-shell">
        <nav className="tabbar" aria-label="Main">
          {app_tabs.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              type="button"
              className={id === active_tab ? "tab active" : "tab"}
              aria-current={id === active_tab ? "page" : undefined}
              data-testid={`tab-${id}`}
              onClick={() => set_active_tab(id)}
            >
              <Icon size={16} aria-hidden="true" />
              {label}
            </button>
          ))}
        </nav>
        <div className="screen" data-testid="app-screen">
          {/* keyed by tab: every tab change mounts the new screen afresh */}
          <RenderErrorBoundary key={active_tab}>
            <ActiveScreen tab={active_tab} onShowIntro={show_intro} />
          </RenderErrorBoundary>
        </div>
        {intro_visible && <OnboardingModal onDismiss={dismiss_intro} onGetStarted={complete_intro} />}
      </div>
    </RunStateProvider>
  );
}
