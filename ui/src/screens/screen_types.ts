// The shell's tabs and the props the shell hands the Settings screen.

export type TabId = "overview" | "statistics" | "providers" | "settings";

export interface SettingsScreenProps {
  // shows the welcome dialog again
  onShowIntro: () => void;
}
