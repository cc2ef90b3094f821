// What every window holds of the runtime (the main window and each tool
// window alike): selections, providers, records, preferences, storage
// information and key presence, with the list handles and the sync wiring
// that both kinds of window use the same way.
import { normalizeProviders, providerPresets, type ProviderConfig } from "../domain/providers";
import * as bridge from "./desktopBridge";
import type { AppStorageInfo, KeyPresence, KeyProblems, PersistedState } from "./hostTypes";
import type { LogRecord } from "./logs";
import { defaultAppPreferences, sanitizePreferences, type AppPreferences } from "./preferences";
import type { AssetRecord, RoiHistoryRecord, TaskRecord, ToolRunRecord } from "./records";
import { applyRuntimeRecordEvent, applyRuntimeShellEvent, subscribeRuntimeSync, type ListRef } from "./runtimeSync";

export interface RuntimeWindowState {
  selectedPlatformId: string;
  selectedProviderId: string;
  providers: ProviderConfig[];
  tasks: TaskRecord[];
  assets: AssetRecord[];
  logs: LogRecord[];
  toolRuns: ToolRunRecord[];
  roiHistory: RoiHistoryRecord[];
  preferences: AppPreferences;
  storageInfo: AppStorageInfo | null;
  keyPresence: KeyPresence;
  /** Keys that are stored but could not be read, with the cause; never saved. */
  keyProblems: KeyProblems;
}

export function initialRuntimeWindowState(): RuntimeWindowState {
  return {
    selectedPlatformId: "amazon",
    selectedProviderId: "apimart",
    providers: providerPresets.map((p) => ({ ...p })),
    tasks: [],
    assets: [],
    logs: [],
    toolRuns: [],
    roiHistory: [],
    preferences: defaultAppPreferences(),
    storageInfo: null,
    keyPresence: {},
    keyProblems: {},
  };
}

export type RecordListKey = "tasks" | "assets" | "logs" | "toolRuns" | "roiHistory";
export type RecordListRefs = { [K in RecordListKey]: ListRef<RuntimeWindowState[K][number]> };

/** Handles on the five record lists of a window's current state. */
export function recordListRefs(
  getState: () => RuntimeWindowState,
  setState: (patch: Partial<RuntimeWindowState>) => void,
): RecordListRefs {
  const ref = <K extends RecordListKey>(key: K): ListRef<RuntimeWindowState[K][number]> => ({
    get: () => getState()[key] as RuntimeWindowState[K][number][],
    set: (next) => setState({ [key]: next } as Partial<RuntimeWindowState>),
  });
  return {
    tasks: ref("tasks"),
    assets: ref("assets"),
    logs: ref("logs"),
    toolRuns: ref("toolRuns"),
    roiHistory: ref("roiHistory"),
  };
}

export interface WorkspaceFollower {
  getState: () => RuntimeWindowState;
  onError: (error: unknown) => void;
}

/**
 * A window that did not change the workspace itself (a tool window) moves
 * with preferences naming another one: its bridge writes there from now on
 * and its storage information is read again.
 */
export function followWorkspace(previous: unknown, next: unknown, follower: WorkspaceFollower, setState: (patch: Partial<RuntimeWindowState>) => void): void {
  const target = bridge.customWorkspaceDir(next);
  if (bridge.customWorkspaceDir(previous) === target) return;
  bridge.setActiveWorkspaceDir(target);
  bridge.getAppStorageInfo(target === "" ? undefined : target).then(
    (info) => {
      // A later change wins over this answer.
      if (info && bridge.customWorkspaceDir(follower.getState().preferences.workspaceDir) === target) setState({ storageInfo: info });
    },
    (error: unknown) => follower.onError(error),
  );
}

/** Applies the other windows' sync events to this window's state. */
export function subscribeWindowSync(
  setState: (patch: Partial<RuntimeWindowState>) => void,
  lists: RecordListRefs,
  follower?: WorkspaceFollower,
): () => void {
  return subscribeRuntimeSync((event, payload) => {
    const shell = applyRuntimeShellEvent(
      event,
      payload,
      {
        setPreferences: (preferences) => {
          const previous = follower?.getState().preferences.workspaceDir;
          setState({ preferences });
          if (follower) followWorkspace(previous, preferences.workspaceDir, follower, setState);
        },
        setSelectedProviderId: (id) => setState({ selectedProviderId: id }),
        setProviders: (providers) => setState({ providers }),
        setKeyPresence: (keyPresence) => setState({ keyPresence }),
        setKeyProblems: (keyProblems) => setState({ keyProblems }),
      },
      sanitizePreferences,
      (list) => normalizeProviders(list),
    );
    if (!shell) applyRuntimeRecordEvent(event, payload, lists as never, (a) => bridge.withAssetUri(a as AssetRecord));
  });
}

/** The shell state as saved: the records live in their own tables. */
export function shellStateToSave(state: Pick<RuntimeWindowState, "providers" | "keyPresence" | "preferences">): PersistedState {
  return {
    tasks: [],
    assets: [],
    logs: [],
    providers: state.providers,
    keyPresence: state.keyPresence,
    roiHistory: [],
    toolRuns: [],
    preferences: state.preferences,
  };
}
