// The screen each tab of the shell mounts. A tab whose screen is null shows an empty screen area.
// To add a screen, import it here and put it in its slot.

import type { ComponentType } from "react";
import { OverviewScreen } from "./OverviewScreen";
import { ProvidersScreen } from "./ProvidersScreen";
import { SettingsScreen } from "./SettingsScreen";
import type { SettingsScreenProps } from "./screen_types";
import { StatisticsScreen } from "./StatisticsScreen";

export type { SettingsScreenProps, TabId } from "./screen_types";

export interface ScreenRegistry {
  overview: ComponentType | null;
  statistics: ComponentType | null;
  providers: ComponentType | null;
  settings: ComponentType<SettingsScreenProps> | null;
}

export const screens: ScreenRegistry = {
  overview: OverviewScreen,
  statistics: StatisticsScreen,
  providers: ProvidersScreen,
  settings: SettingsScreen,
};
