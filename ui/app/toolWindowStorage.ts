// A tool window and the local database: the notice while it cannot be
// written (refused, or held by another program, read again with growing
// pauses), its records handed to the main window (which outlives it), its
// logs kept until it reads the storage again, and the host's (or the main
// window's) word that the storage is refused or usable again.
import * as bridge from "../shell/desktopBridge";
import { errorMessageOf } from "../shell/errors";
import type { LogRecord } from "../shell/logs";
import { createRecordWriter, type RecordWrite } from "../shell/recordWriter";
import { emitRuntimeSync, readStorageChange, subscribeRuntimeSync } from "../shell/runtimeSync";
import { databaseCommands, describeStorageProblem, storageTroubleOf, type StorageProblem } from "../shell/storageProblem";
import type { AppStorageInfo } from "../shell/hostTypes";
import type { RecordListRefs } from "../shell/windowState";

/** How often a window that found the database held by another program reads it again (doubling up to the maximum). */
export const storageLockRetryMs = 2000;
export const storageLockRetryMaxMs = 16_000;

interface StorageWindowState {
  storageProblem: StorageProblem | null;
  storageInfo: AppStorageInfo | null;
}

export interface ToolWindowStorageDeps {
  getState: () => StorageWindowState;
  setState: (patch: { storageProblem: StorageProblem | null }) => void;
  lists: RecordListRefs;
  /** The window's current run; a timer or an event of an older one does nothing. */
  currentRun: () => number;
  /** Reads the stored state again; calls `usable()` when it succeeded. */
  reload: (run: number) => void;
}

export function createToolWindowStorage({ getState, setState, lists, currentRun, reload }: ToolWindowStorageDeps) {
  let lockRetry: ReturnType<typeof setTimeout> | null = null;
  let lockTries = 0;
  // The host's own text of the problem on screen: the main window classifies what it is handed by it.
  let problemText: string | null = null;
  let heldLogs: LogRecord[] = [];

  function show(error: unknown) {
    const problem = describeStorageProblem(error, getState().storageInfo);
    problemText = errorMessageOf(error);
    setState({ storageProblem: problem });
    // Another program's lock usually goes by itself, without a "重试" anywhere;
    // the pauses grow, since each try makes the host wait for the lock a while.
    if (problem.kind === "locked" && lockRetry === null) {
      const run = currentRun();
      const pause = Math.min(storageLockRetryMs * 2 ** lockTries, storageLockRetryMaxMs);
      lockTries += 1;
      lockRetry = setTimeout(() => {
        lockRetry = null;
        if (run === currentRun() && getState().storageProblem) reload(run);
      }, pause);
    }
  }

  /** The stored state was read again: the notice goes and the logs kept meanwhile are stored. */
  function usable() {
    problemText = null;
    lockTries = 0;
    setState({ storageProblem: null });
    if (heldLogs.length === 0) return;
    const held = heldLogs;
    heldLogs = [];
    void bridge.appendRuntimeLogs(held).catch(() => false);
  }

  /** Logs made while the database cannot be written wait here (the main window shows them meanwhile). */
  function storeLogs(entries: LogRecord[]) {
    if (getState().storageProblem) heldLogs.push(...entries);
    else void bridge.appendRuntimeLogs(entries).catch(() => false);
  }

  const listOfKind = { task: lists.tasks, asset: lists.assets, toolRun: lists.toolRuns, roiHistory: lists.roiHistory } as const;

  function handOver(write: RecordWrite, error: unknown) {
    // The list's copy is the newest: later changes were sent to the main window already.
    const list = write.op === "upsert" ? (listOfKind[write.kind as keyof typeof listOfKind]?.get() as Array<{ id: string }> | undefined) : undefined;
    const current = list?.find((r) => r.id === write.id) as RecordWrite["record"] | undefined;
    const sent = current ? { ...write, record: current } : write;
    void emitRuntimeSync("runtime-records-held", { writes: [sent], reason: errorMessageOf(error) });
  }

  const writer = createRecordWriter({
    onTrouble: (error, trouble) => {
      if (trouble === "refused") show(error);
    },
    handOver,
    // Known unusable: no write waits on the database (a held lock answers only after a while).
    knownTrouble: () => (getState().storageProblem ? problemText : null),
  });

  /** Follows the storage events and every database answer from now on; returns the stop. */
  function follow(run: number): () => void {
    const stopEvents = subscribeRuntimeSync((event, payload) => {
      if (event !== "runtime-storage-changed" || run !== currentRun()) return;
      const change = readStorageChange(payload);
      if (!change) return;
      if (change.refused) show(new Error(change.reason || "本地数据库已停止写入。"));
      else if (getState().storageProblem || !getState().storageInfo) reload(run);
    });
    const stopFailures = bridge.onHostFailure((command, error) => {
      if (run === currentRun() && databaseCommands.has(command) && storageTroubleOf(error) === "refused") show(error);
    });
    return () => {
      stopEvents();
      stopFailures();
      if (lockRetry !== null) clearTimeout(lockRetry);
      lockRetry = null;
    };
  }

  return { writer, show, usable, storeLogs, follow };
}
