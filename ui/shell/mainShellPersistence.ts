// Saving the main window's shell state (providers, key presence, preferences):
// debounced saves, the signature that skips echoes, and the gate that keeps
// every save shut until the stored shell state has been read.
import * as bridge from "./desktopBridge";
import { errorMessageOf, hostTextForDisplay, withoutClassTokens } from "./errors";
import { makeStorageErrorLog } from "./logs";
import type { MainModelContext, MainState, SettingsSaveProblem } from "./mainState";
import { isLockedStorageError, storageTroubleOf } from "./storageProblem";
import type { BootstrapSnapshotPersistence } from "./toolWindows";
import { shellStateToSave } from "./windowState";

const persistDelayMs = 180;
/** A save the database did not take is tried again after these pauses, then the seller is told. */
export const shellSaveRetryDelaysMs = [1_000, 2_000, 4_000, 8_000] as const;

const unsavedAfterNote = "保存之前，屏幕上的设置只在这次打开时有效。";

export function settingsSaveProblemOf(error: unknown): SettingsSaveProblem {
  const locked = isLockedStorageError(error);
  // A lock is explained by the advice below; other causes keep their explanation.
  const shown = locked ? withoutClassTokens(errorMessageOf(error)) : hostTextForDisplay(errorMessageOf(error));
  const cause = shown.trim() || "没有收到具体原因。";
  const advice = locked
    ? `本地数据库正被其他程序（例如数据库查看工具、备份或同步软件）占用。请关闭它，然后点击“重新保存”。${unsavedAfterNote}`
    : `请检查磁盘空间和数据文件夹，然后点击“重新保存”。${unsavedAfterNote}`;
  return { cause, advice, busy: false };
}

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

export function createShellPersistence({ getState, setState, addLogs }: MainModelContext) {
  let lastSavedSignature = "";
  let lastSnapshotSignature = "";
  let pendingSave: ReturnType<typeof setTimeout> | null = null;
  // Until the stored shell state has been read, the values on screen are
  // defaults (or changes made on top of them): saving them would put them
  // over what is stored. No save of any kind runs before then.
  let storedStateRead = false;
  let savingSignature: string | null = null;
  // Saves that failed in a row since the last one that answered.
  let failedTries = 0;

  async function persistShellState(): Promise<void> {
    pendingSave = null;
    const snapshot = getState();
    const signature = shellStateSignature(snapshot);
    savingSignature = signature;
    try {
      await bridge.persistRuntimeState(shellStateToSave(snapshot));
      lastSavedSignature = signature;
      lastSnapshotSignature = signature;
      failedTries = 0;
      if (getState().settingsSaveProblem) setState({ settingsSaveProblem: null });
    } catch (error) {
      saveFailed(error);
    } finally {
      if (savingSignature === signature) savingSignature = null;
    }
  }

  /** Tried again after a pause (another program's lock usually goes); failing that, the seller is told. */
  function saveFailed(error: unknown): void {
    const givingUp = failedTries >= shellSaveRetryDelaysMs.length;
    if (failedTries === 0 || givingUp) {
      addLogs([
        makeStorageErrorLog({
          error,
          scope: "本地运行时",
          event: "runtime.shell_state_persist_failed",
          message: givingUp ? "本地外壳状态多次保存失败，已提示用户" : "本地外壳状态保存失败，稍后重试",
          source: "runtimeShellPersistence.scheduleRuntimeShellStatePersistence",
          metadata: { tries: failedTries + 1 },
        }),
      ]);
    }
    // A refused database has its own notice, which says that settings are not saved.
    if (storageTroubleOf(error) === "refused") {
      failedTries = 0;
      return;
    }
    if (givingUp) {
      failedTries = 0;
      setState({ settingsSaveProblem: settingsSaveProblemOf(error) });
      return;
    }
    const delay = shellSaveRetryDelaysMs[failedTries];
    failedTries += 1;
    if (pendingSave === null) pendingSave = setTimeout(() => void persistShellState(), delay);
  }

  /** "重新保存" on the notice: one save now. */
  async function retrySaveNow(): Promise<void> {
    const problem = getState().settingsSaveProblem;
    if (!problem || problem.busy) return;
    if (pendingSave !== null) clearTimeout(pendingSave);
    pendingSave = null;
    setState({ settingsSaveProblem: { ...problem, busy: true } });
    failedTries = shellSaveRetryDelaysMs.length;
    await persistShellState();
    const after = getState().settingsSaveProblem;
    if (after?.busy) setState({ settingsSaveProblem: { ...after, busy: false } });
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
    retrySaveNow,
    /** Drops a save still waiting (the model stops). */
    cancelPending() {
      if (pendingSave !== null) clearTimeout(pendingSave);
      pendingSave = null;
    },
  };
}
