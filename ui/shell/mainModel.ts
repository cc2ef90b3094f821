// The main window's state and behaviour, kept free of React so that start-up,
// saving, sync and the record operations can be driven with fake timers.
import * as bridge from "./desktopBridge";
import type { AppStorageInfo } from "./hostTypes";
import { errorTextForSeller } from "./errors";
import { makeErrorLog, makeLog, makeStorageErrorLog, mergeLogRecords, normalizeLogRecord, type LogRecord } from "./logs";
import { createKeyPresenceScan } from "./mainKeyPresence";
import { createLogMaintenance } from "./mainLogMaintenance";
import { createNavigation } from "./mainNavigation";
import { createProviderSettings } from "./mainProviderSettings";
import { createRecordPaging } from "./mainRecordPaging";
import { createShellPersistence } from "./mainShellPersistence";
import { createStartup } from "./mainStartup";
import { createStartupChecks } from "./mainStartupChecks";
import { initialMainState, type MainModelContext, type MainState } from "./mainState";
import { createStorageMaintenance } from "./mainStorageMaintenance";
import { createMainWindowSync } from "./mainWindowSync";
import type { AssetRecord, RuntimeRecordKind } from "./records";
import { createRecordWriter, type RecordWrite } from "./recordWriter";
import { createRuntimeStore, type RuntimeStore } from "./runtimeStore";
import { emitRuntimeRecordSync, readStorageChange, subscribeRuntimeSync } from "./runtimeSync";
import { databaseCommands, storageTroubleOf } from "./storageProblem";
import { startLocalQueueSimulator } from "./queueSimulator";
import { setAsideCountsText } from "./storageProblem";
import { createNativeToolWindows, type NativeToolWindows, type ToolWindowEntry } from "./toolWindows";
import { recordListRefs } from "./windowState";

export type { ToolWindowEntry };
export {
  appPages,
  initialMainState,
  selectedProviderOf,
  shellThemeClass,
  startupPageSizes,
  type AppPageId,
  type MainState,
  type RecordListName,
} from "./mainState";
export { shellStateSignature } from "./mainShellPersistence";
export { makeRuntimeDiagnosticsLog } from "./mainStartupChecks";
export { rewriteWorkspacePath, type WorkspaceRewriteOutcome } from "./mainStorageMaintenance";

export const desktopAppVersion = "1.0.6";
export const keepAsideConfirmText =
  "原数据库文件会加上时间改名，留在同一个文件夹里，不会删除；随后新建数据库，并把原文件中还能读出的设置和记录复制回来。是否继续？";
export const mainWindowTitle = `QAVO verar v${desktopAppVersion}`;

export interface MainModelOptions {
  confirm?: (text: string) => boolean;
  /** Starts preloading the tool bundles for the tools page; returns its cancel. */
  preloadToolsPage?: (log: (entries: LogRecord[]) => void) => () => void;
}

export type MainModel = ReturnType<typeof createMainWindowModel>;

const recordKinds: ReadonlySet<string> = new Set(["task", "asset", "toolRun", "roiHistory"]);

function isRecordWithId(value: unknown): value is { id: string; [key: string]: unknown } {
  return typeof value === "object" && value !== null && typeof (value as { id?: unknown }).id === "string";
}

function isRecordWrite(value: unknown): value is RecordWrite {
  if (typeof value !== "object" || value === null) return false;
  const w = value as Partial<RecordWrite>;
  if (typeof w.id !== "string" || w.id === "" || typeof w.kind !== "string" || !recordKinds.has(w.kind)) return false;
  return w.op === "delete" || (w.op === "upsert" && isRecordWithId(w.record) && w.record.id === w.id);
}

export function createMainWindowModel(options: MainModelOptions = {}) {
  let state = initialMainState();
  const listeners = new Set<() => void>();
  const confirmDialog = options.confirm ?? ((text: string) => window.confirm(text));

  const stops: Array<() => void> = [];

  function notify() {
    for (const l of [...listeners]) l();
  }

  function setState(patch: Partial<MainState>) {
    const prev = state;
    state = { ...state, ...patch };
    // While the notice is up the records wait; a load that succeeds writes them.
    if (state.storageNotice?.problem && state.storageNotice !== prev.storageNotice) writer.hold();
    const shellChanged =
      prev.providers !== state.providers || prev.keyPresence !== state.keyPresence || prev.preferences !== state.preferences;
    if (state.runtimeReady && (shellChanged || !prev.runtimeReady)) persistence.schedule();
    if (state.runtimeReady && (prev.providers !== state.providers || prev.selectedProviderId !== state.selectedProviderId)) {
      refreshProviderKeyPresence();
    }
    if (prev.page !== state.page) followToolsPagePreload();
    notify();
  }

  const lists = recordListRefs(() => state, setState);

  // The main window outlives the tool windows: it holds their records too.
  const writer = createRecordWriter({
    onTrouble: (error, trouble) => {
      if (trouble === "refused") showRefusal(error);
    },
  });

  const store: RuntimeStore = createRuntimeStore({
    getPlatformId: () => state.selectedPlatformId,
    getProviderId: () => state.selectedProviderId,
    ...lists,
    normalizeAsset: bridge.withAssetUri,
    sync: false,
    writer,
    // As the window's own logs: held while the notice is up, stored by the load that succeeds.
    writeLogs: (entries) => {
      if (!state.storageNotice?.problem) void bridge.appendRuntimeLogs(entries);
    },
  });

  // Tool modules are preloaded while the tools page is shown; leaving cancels.
  let started = false;
  let cancelToolsPreload: (() => void) | null = null;
  function followToolsPagePreload() {
    if (started && state.page === "tools") {
      if (!cancelToolsPreload && options.preloadToolsPage) cancelToolsPreload = options.preloadToolsPage((entries) => addLogs(entries));
    } else if (cancelToolsPreload) {
      cancelToolsPreload();
      cancelToolsPreload = null;
    }
  }

  // -------------------------------------------------------------------------
  // Logs

  function addLogs(entries: Array<Partial<LogRecord> | null | undefined>) {
    const normalized = entries.filter((e): e is Partial<LogRecord> => !!e).map(normalizeLogRecord);
    if (normalized.length === 0) return;
    lists.logs.set(mergeLogRecords(normalized, state.logs));
    // While the local data cannot be loaded every write would wait on it or
    // fail: the logs stay on screen and are stored once a load succeeds.
    if (!state.storageNotice?.problem) void bridge.appendRuntimeLogs(normalized);
    void emitRuntimeRecordSync("runtime-logs-created", normalized, "main");
  }

  const context: MainModelContext = { getState: () => state, setState, addLogs };

  // -------------------------------------------------------------------------
  // Shell-state persistence, other windows' changes and key presence

  const persistence = createShellPersistence(context);
  const windowSync = createMainWindowSync(context, persistence, lists);
  const keyPresence = createKeyPresenceScan(context);
  const { refreshProviderKeyPresence } = keyPresence;

  // -------------------------------------------------------------------------
  // Start-up

  const startupChecks = createStartupChecks(context);
  const { runStartup, showStorageProblem } = createStartup(context, {
    markStoredStateRead: persistence.markStoredStateRead,
    refreshProviderKeyPresence,
    backgroundSteps: startupChecks.backgroundSteps,
    releaseHeldWrites: () => writer.release(),
  });

  /** A database command answered with a refusal after the start-up: the notice, as at start-up. */
  function showRefusal(error: unknown): void {
    // The start-up and the notice's own actions show what they meet themselves.
    if (!state.runtimeReady || state.storageNotice?.problem) return;
    writer.hold();
    addLogs([
      makeStorageErrorLog({
        error,
        scope: "本地运行时",
        event: "runtime.database_refused",
        message: "本地数据库已停止写入",
        source: "MainApp.showRefusal",
      }),
    ]);
    void showStorageProblem(error);
  }

  const recordKindOfEvent: Record<string, RuntimeRecordKind> = {
    "runtime-task-updated": "task",
    "runtime-asset-created": "asset",
    "runtime-tool-run-updated": "toolRun",
    "runtime-roi-history-updated": "roiHistory",
  };

  /** Storage changes told by the host (or a window) and records the tool windows could not write. */
  function followStorageEvents(): () => void {
    return subscribeRuntimeSync((event, payload) => {
      if (event === "runtime-storage-changed") {
        const change = readStorageChange(payload);
        if (!change) return;
        if (change.refused) {
          showRefusal(new Error(change.reason || "本地数据库已停止写入。"));
          return;
        }
        const notice = state.storageNotice;
        if (notice?.problem) {
          if (!notice.busy) void retryStartup();
        } else void writer.release();
        return;
      }
      if (event === "runtime-records-held") {
        const held = payload as { writes?: unknown; reason?: unknown } | null;
        const writes = Array.isArray(held?.writes) ? held.writes.filter(isRecordWrite) : [];
        if (writes.length > 0) writer.accept(writes, new Error(typeof held?.reason === "string" ? held.reason : ""));
        return;
      }
      const kind = recordKindOfEvent[event];
      const record = (payload as { record?: unknown } | null)?.record;
      if (kind && isRecordWithId(record)) writer.refresh(kind, record);
    });
  }
  let startupPromise: Promise<void> | null = null;

  /** "重试" on the storage notice: the whole start-up again. */
  async function retryStartup(): Promise<void> {
    const notice = state.storageNotice;
    if (!notice?.problem || notice.busy) return;
    setState({ storageNotice: { ...notice, busy: "retry", message: "" } });
    await runStartup();
    const after = state.storageNotice;
    if (after?.problem) setState({ storageNotice: { ...after, busy: null, message: "重试后仍然无法读取，原因见上方。" } });
  }

  /** Only on the seller's choice: the refused file is renamed aside and a new database takes what it still gives. */
  async function keepDamagedDatabaseAside(): Promise<void> {
    const notice = state.storageNotice;
    if (!notice?.problem?.canKeepAside || notice.busy) return;
    if (!confirmDialog(keepAsideConfirmText)) return;
    setState({ storageNotice: { ...notice, busy: "keepAside", message: "" } });
    const failed = (message: string) =>
      setState({ storageNotice: { ...(state.storageNotice ?? notice), busy: null, message } });
    let result;
    try {
      result = await bridge.setAsideRuntimeDatabase();
    } catch (error) {
      addLogs([
        makeStorageErrorLog({
          error,
          scope: "本地运行时",
          event: "runtime.database_set_aside_failed",
          message: "保留原数据库文件并新建数据库失败",
          source: "MainApp.keepDamagedDatabaseAside",
        }),
      ]);
      failed(`没有完成：${errorTextForSeller(error)}`);
      return;
    }
    if (!result) {
      failed("当前环境无法处理本地数据库文件。");
      return;
    }
    addLogs([
      makeLog({
        level: "warning",
        category: "storage",
        scope: "本地运行时",
        event: "runtime.database_set_aside",
        message: "已保留原数据库文件并新建数据库",
        metadata: {
          keptPath: result.keptPath,
          restored: result.restored,
          copied: result.copied,
          unreadable: result.unreadable,
          complete: result.complete,
        },
      }),
    ]);
    await runStartup();
    if (state.storageNotice) return;
    setState({
      storageNotice: {
        problem: null,
        busy: null,
        message: `原数据库文件已改名保留为 ${result.keptPath}。已新建数据库。${setAsideCountsText(result)}。`,
      },
    });
  }

  // -------------------------------------------------------------------------
  // Navigation

  const { navigatePage, navigateFromSidebar, openModelSettingsFromHeader, pageRendered } = createNavigation(context);

  // -------------------------------------------------------------------------
  // Tool windows: the controller owns entries, dock focus, opening and reconciliation

  const toolWindows: NativeToolWindows = createNativeToolWindows({
    getState: () => ({
      toolWindows: state.toolWindows,
      activeToolWindowId: state.activeToolWindowId,
      activeToolTheme: state.activeToolTheme,
    }),
    setState: (patch) => setState(patch),
    selectedPlatformId: () => state.selectedPlatformId,
    selectedProviderId: () => state.selectedProviderId,
    addLogs: (entries) => addLogs(entries),
    snapshot: persistence.bootstrapSnapshot,
    showToolsPage: (source) => navigatePage("tools", source),
    collapseSidebar: () => setState({ sidebarCollapsed: true }),
  });

  // -------------------------------------------------------------------------
  // Shell actions, record and storage operations

  const { switchProvider, changePreferences, changeProviders, saveKey, flushProviderBroadcast } = createProviderSettings(
    context,
    toolWindows,
    keyPresence.keyChanged,
  );
  const { clearVisibleLogs, pruneLocalLogs, clearLocalLogs } = createLogMaintenance(context, confirmDialog);
  const { loadMoreRuntimeRecords } = createRecordPaging(context);
  const { rewriteWorkspaceRecordPaths, runLocalStorageCleanup } = createStorageMaintenance(context);
  const { flushPendingSave } = persistence;

  function getSupportDiagnosticsRecords() {
    return { tasks: state.tasks, assets: state.assets, logs: state.logs, toolRuns: state.toolRuns };
  }

  // -------------------------------------------------------------------------
  // Life cycle

  function start(): () => void {
    const unsubscribeSync = windowSync.subscribe();
    stops.push(unsubscribeSync);
    stops.push(followStorageEvents());
    stops.push(
      bridge.onHostFailure((command, error) => {
        if (databaseCommands.has(command) && storageTroubleOf(error) === "refused") showRefusal(error);
      }),
    );
    stops.push(() => writer.stop());
    stops.push(toolWindows.subscribe());

    const onError = (e: ErrorEvent) => {
      addLogs([
        makeErrorLog({
          error: e.error ?? e.message,
          category: "ui",
          scope: "前端运行时",
          event: "window.error",
          message: "捕获到未处理的前端错误",
          source: [e.filename, e.lineno, e.colno].join(":"),
        }),
      ]);
    };
    const onRejection = (e: PromiseRejectionEvent) => {
      addLogs([
        makeErrorLog({
          error: e.reason,
          category: "ui",
          scope: "前端运行时",
          event: "window.unhandled_rejection",
          message: "捕获到未处理的异步错误",
          source: "window.unhandledrejection",
        }),
      ]);
    };
    const onPageHide = () => {
      flushProviderBroadcast();
      void flushPendingSave();
    };
    window.addEventListener("error", onError);
    window.addEventListener("unhandledrejection", onRejection);
    window.addEventListener("pagehide", onPageHide);
    stops.push(() => {
      window.removeEventListener("error", onError);
      window.removeEventListener("unhandledrejection", onRejection);
      window.removeEventListener("pagehide", onPageHide);
    });
    stops.push(() => keyPresence.cancel());
    stops.push(
      startLocalQueueSimulator({
        getTasks: () => state.tasks,
        getPreferences: () => state.preferences,
        setTasks: (tasks) => setState({ tasks }),
        prependAssets: (assets) => setState({ assets: [...assets, ...state.assets] }),
        addLogs: (entries) => addLogs(entries),
        subscribe: (listener) => {
          listeners.add(listener);
          return () => void listeners.delete(listener);
        },
      }),
    );
    started = true;
    followToolsPagePreload();
    stops.push(() => {
      started = false;
      followToolsPagePreload();
    });

    // A remount (strict mode) subscribes again but never loads twice.
    if (!startupPromise) startupPromise = runStartup();
    return () => {
      for (const stop of stops.splice(0)) stop();
      persistence.cancelPending();
      keyPresence.invalidate();
    };
  }

  return {
    getState: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start,
    whenStarted: () => startupPromise ?? Promise.resolve(),
    store,
    addLogs,
    navigatePage,
    navigateFromSidebar,
    openModelSettingsFromHeader,
    pageRendered,
    toggleSidebar: () => setState({ sidebarCollapsed: !state.sidebarCollapsed }),
    setSettingsSection: (section: string) => setState({ settingsSection: section }),
    setStorageInfo: (info: AppStorageInfo | null) => setState({ storageInfo: info }),
    retryStartup,
    keepDamagedDatabaseAside,
    /** "重新保存" on the notice of settings that could not be saved. */
    retrySettingsSave: () => persistence.retrySaveNow(),
    /** Closes a notice that only reported what a repair did. */
    dismissStorageNotice: () => {
      if (state.storageNotice && !state.storageNotice.problem) setState({ storageNotice: null });
    },
    setAssets: (update: (assets: AssetRecord[]) => AssetRecord[]) => setState({ assets: update(state.assets) }),
    switchProvider,
    changePreferences,
    changeProviders,
    saveKey,
    openTool: toolWindows.openTool,
    focusDockToolWindow: toolWindows.focusDockToolWindow,
    toolWindows,
    clearVisibleLogs,
    pruneLocalLogs,
    clearLocalLogs,
    loadMoreRuntimeRecords,
    rewriteWorkspaceRecordPaths,
    runLocalStorageCleanup,
    getSupportDiagnosticsRecords,
    flushPendingSave,
    refreshProviderKeyPresence,
  };
}
