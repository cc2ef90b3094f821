// The user's changes to providers, preferences and keys made in the main
// window: applied and sent to the other windows (saving follows the state).
import { normalizeProviders, type ProviderConfig } from "../domain/providers";
import * as bridge from "./desktopBridge";
import { makeLog, makeStorageErrorLog } from "./logs";
import { publishKeyPresence, publishKeyProblems, withKeyProblem } from "./mainKeyPresence";
import type { MainModelContext, MainState } from "./mainState";
import type { AppPreferences } from "./preferences";
import { emitRuntimeSync } from "./runtimeSync";
import type { NativeToolWindows } from "./toolWindows";

export const providerBroadcastDelayMs = 300;

export function createProviderSettings(
  { getState, setState, addLogs }: MainModelContext,
  toolWindows: NativeToolWindows,
  /** Told before a key save is answered, so a presence check begun earlier cannot undo it. */
  keyChanged: (providerId: string) => void = () => {},
) {
  function switchProvider(id: string) {
    flushProviderBroadcast();
    const previous = getState().selectedProviderId;
    const prefs = getState().preferences;
    const preferences: AppPreferences = {
      ...prefs,
      defaultProviderId: id,
      fallbackProviderId: prefs.fallbackProviderId === id ? previous : prefs.fallbackProviderId,
    };
    setState({ selectedProviderId: id, preferences });
    toolWindows.followProviderSwitch(previous, id);
    void emitRuntimeSync("runtime-preferences-updated", preferences);
  }

  function changePreferences(preferences: AppPreferences) {
    const patch: Partial<MainState> = { preferences };
    if (preferences.defaultProviderId) patch.selectedProviderId = preferences.defaultProviderId;
    setState(patch);
    void emitRuntimeSync("runtime-preferences-updated", preferences);
  }

  // Typing in a provider field changes the list at every keystroke; the other
  // windows get it once the typing pauses (or at once when something else
  // needs them current), not a copy of every model per keystroke.
  let pendingBroadcast: ReturnType<typeof setTimeout> | null = null;

  function flushProviderBroadcast() {
    if (pendingBroadcast === null) return;
    clearTimeout(pendingBroadcast);
    pendingBroadcast = null;
    void emitRuntimeSync("runtime-providers-updated", getState().providers);
  }

  function changeProviders(providers: ProviderConfig[]) {
    const normalized = normalizeProviders(providers);
    setState({ providers: normalized });
    if (pendingBroadcast !== null) clearTimeout(pendingBroadcast);
    pendingBroadcast = setTimeout(flushProviderBroadcast, providerBroadcastDelayMs);
  }

  async function saveKey(provider: ProviderConfig, keyText: string): Promise<boolean> {
    flushProviderBroadcast();
    const common = {
      category: "storage",
      scope: "系统设置",
      detail: provider.name,
      providerId: provider.id,
      source: "SettingsPage.saveProviderKey",
      metadata: { apiKeyRef: provider.apiKeyRef, baseURL: provider.baseURL },
    };
    try {
      const result = await bridge.saveProviderKey(provider, keyText).finally(() => keyChanged(provider.id));
      // Read back: whatever could not be read before has been replaced.
      if (result) {
        const problems = withKeyProblem(getState().keyProblems, provider.id, undefined);
        if (problems !== getState().keyProblems) publishKeyProblems({ setState }, problems);
      }
      publishKeyPresence({ setState }, { ...getState().keyPresence, [provider.id]: result });
      addLogs([
        result
          ? makeLog({ ...common, level: "info", event: "provider_key.saved", message: "API Key 已保存到本地安全存储" })
          : makeLog({ ...common, level: "error", event: "provider_key.save_failed", message: "API Key 保存失败", recoverable: true }),
      ]);
      return result;
    } catch (error) {
      publishKeyPresence({ setState }, { ...getState().keyPresence, [provider.id]: false });
      addLogs([
        makeStorageErrorLog({
          error,
          scope: "系统设置",
          event: "provider_key.save_failed",
          message: "API Key 保存失败",
          source: "SettingsPage.saveProviderKey",
          metadata: { providerId: provider.id, apiKeyRef: provider.apiKeyRef, baseURL: provider.baseURL },
        }),
      ]);
      throw new Error(`API Key 保存失败：${error instanceof Error ? error.message : String(error)}`);
    }
  }

  return { switchProvider, changePreferences, changeProviders, saveKey, flushProviderBroadcast };
}
