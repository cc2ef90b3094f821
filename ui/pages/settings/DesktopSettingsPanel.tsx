// The desktop settings panel: the "桌面端偏好" and "本地存储" sections over
// one store, so switching between them keeps what was read.
import { useEffect, useState, useSyncExternalStore } from "react";
import type { SettingsPageInputs } from "../pageInputs";
import { DesktopSection } from "./DesktopSection";
import { createDesktopSettingsStore } from "./desktopSettingsStore";
import { StorageSection } from "./StorageSection";

export interface DesktopSettingsPanelProps extends SettingsPageInputs {
  section: "desktop" | "storage";
}

export function DesktopSettingsPanel(props: DesktopSettingsPanelProps) {
  const [store] = useState(() => createDesktopSettingsStore(props));
  store.setInputs(props);
  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);
  const workspace = props.preferences.workspaceDir;

  useEffect(() => {
    if (props.section === "desktop") void store.refreshDiagnostics();
    else void store.refreshUsage();
  }, [store, props.section, workspace]);

  return props.section === "desktop" ? (
    <DesktopSection store={store} state={state} preferences={props.preferences} />
  ) : (
    <StorageSection store={store} state={state} preferences={props.preferences} storageInfo={props.storageInfo} storageUnavailable={props.storageUnavailable} />
  );
}

export default DesktopSettingsPanel;
