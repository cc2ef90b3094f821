// Saving the main window's shell state (providers, key presence, preferences):
// debounced saves, the signature that skips echoes, and the gate that keeps
// every save shut until the stored shell state has been read.
import * as bridge from "./desktopBridge";
import { makeStorageErrorLog } from "./logs";
import type { MainModelContext, MainState } from "./mainState";
import type { BootstrapSnapshotPersistence } from "./toolWindows";
import { shellStateToSave } from "./windowState";

const persistDelayMs = 180;

export function shellStateSignature(state: Pick<MainState, "providers" | "keyPresence" | "preferences">): string {
  return JSON.stringify({
    providers: state.providers.map((p) => ({
      id: p.id,
      baseURL: p.baseURL,
      models: p.models,
      modelCatalog: p.modelCatalog,
      llmModel: p.llmModel,
      visionModel: p.visionModel,
      imageModel: p.imageModel,
      videoModel: p.videoModel,
      capabilities: p.capabilities,
      modelCapabilityOverrides: p.modelCapabilityOverrides,
    })),
    keyPresence: state.keyPresence,
    preferences: state.preferences,
  });
}

export type ShellPersistence = ReturnType<typeof createShellPersistence>;

export function createShellPersistence({ getState, addLogs }: MainModelContext) {
  let lastSavedSignature = "";
  let lastSnapshotSignature = "";
  let pendingSave: ReturnType<typeof setTimeout> | null = null;
  // Until the stored shell state has been read, the values on screen are
  // defaults (or changes made on top of them): saving them would put them
  // over what is stored. No save of any kind runs before then.
  let storedStateRead = false;
  let savingSignature: string | null = null;

  async function persistShellState(): Promise<void> {
    pendingSave = null;
    const snapshot = getState();
    const signature = shellStateSignature(snapshot);
    savingSignature = signature;
    try {
      await bridge.persistRuntimeState(shellStateToSave(snapshot));
      lastSavedSignature = signature;
      lastSnapshotSignature = signature;
    } catch (error) {
      addLogs([
        makeStorageErrorLog({
          error,
          scope: "本地运行时",
          event: "runtime.shell_state_persist_failed",
          message: "本地外壳状态保存失败",
          source: "runtimeShellPersistence.scheduleRuntimeShellStatePersistence",
        }),
      ]);
    } finally {
      if (savingSignature === signature) savingSignature = null;
    }
  }

  function scheduleShellStatePersistence() {
    if (pendingSave !== null) {
      clearTimeout(pendingSave);
      pendingSave = null;
    }
    if (!storedStateRead) return;
    const signature = shellStateSignature(getState());
    // An echo of the values being written right now needs no second save.
    if (signature === lastSavedSignature || signature === savingSignature) return;
    pendingSave = setTimeout(() => void persistShellState(), persistDelayMs);
  }

  /** Writes a pending save at once (the page is being hidden or closed). */
  function flushPendingSave(): Promise<void> | undefined {
    if (pendingSave === null) return undefined;
    clearTimeout(pendingSave);
    return persistShellState();
  }

  /** The bootstrap snapshot a new tool window reads is this same save. */
  const bootstrapSnapshot: BootstrapSnapshotPersistence = {
    signature: () => shellStateSignature(getState()),
    // Before the stored state was read nothing is saved as the snapshot: the new window reads the stored state.
    rememberedSnapshotSignature: () => (storedStateRead ? lastSnapshotSignature : shellStateSignature(getState())),
    async save(signature) {
      if (!storedStateRead) return;
      await bridge.persistRuntimeState(shellStateToSave(getState()));
      lastSavedSignature = signature;
      lastSnapshotSignature = signature;
    },
    counts: () => ({ providerCount: getState().providers.length, keyPresenceCount: Object.keys(getState().keyPresence).length }),
  };

  return {
    schedule: scheduleShellStatePersistence,
    flushPendingSave,
    bootstrapSnapshot,
    /** Whether the stored shell state has been read (saves are open). */
    storedStateRead: () => storedStateRead,
    /** The stored shell state is on screen: saves may run from now on. */
    markStoredStateRead() {
      storedStateRead = true;
    },
    /** Drops a save still waiting (the model stops). */
    cancelPending() {
      if (pendingSave !== null) clearTimeout(pendingSave);
      pendingSave = null;
    },
  };
}
