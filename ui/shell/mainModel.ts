// The main window's state and behaviour, kept free of React so that start-up,
// saving, sync and the record operations can be driven with fake timers.
import { mergeProviderPresets, normalizeProviders, type ProviderConfig } from "../ai/providers";
import { compareZh } from "../ai/locale";
import * as bridge from "./desktopBridge";
import type { AppStorageInfo, KeyPresence, RuntimeDiagnostics, RuntimeQueryOptions, StorageCleanupResult } from "./hostTypes";
import { scheduleIdleCheck, runWhenIdle } from "./idle";
import {
  makeErrorLog,
  makeLog,
  makeSlowOperationLog,
  makeStorageErrorLog,
  mergeLogRecords,
  normalizeLogRecord,
  nowIso,
  sortLogsNewestFirst,
  type LogRecord,
} from "./logs";
import { sanitizePreferences, type AppPreferences } from "./preferences";
import { withRoiDefaults, type AssetRecord, type RoiHistoryRecord, type TaskRecord, type ToolRunRecord } from "./records";
import { createRuntimeStore, type RuntimeStore } from "./runtimeStore";
import { emitRuntimeRecordSync, emitRuntimeSync } from "./runtimeSync";
import type { ToolTheme } from "./toolRegistry";
import { startLocalQueueSimulator } from "./queueSimulator";
import { startToolsPagePreload } from "./toolModules";
import { createNativeToolWindows, type NativeToolWindows, type ToolWindowEntry } from "./toolWindows";
import { initialRuntimeWindowState, recordListRefs, shellStateToSave, subscribeWindowSync, type RuntimeWindowState } from "./windowState";

export type { ToolWindowEntry };

export const desktopAppVersion = "1.0.6";
export const mainWindowTitle = `QAVO verar v${desktopAppVersion}`;

export type AppPageId = "home" | "tools" | "tasks" | "gallery" | "logs" | "settings";
export type RecordListName = "tasks" | "assets" | "logs";

export const appPages: Array<{ id: AppPageId; label: string; title: string; subtitle: string }> = [
  { id: "home", label: "首页", title: "首页", subtitle: "查看电商营销日历、产品公告和当前软件运行状态" },
  { id: "tools", label: "verar", title: "verar", subtitle: "按平台档案运行独立工具，批量任务会进入本地队列" },
  { id: "tasks", label: "任务记录", title: "任务记录", subtitle: "追踪本机任务状态、进度和产物写入情况" },
  { id: "gallery", label: "画廊", title: "画廊", subtitle: "管理本地生成历史和可复用素材" },
  { id: "logs", label: "系统日志", title: "系统日志", subtitle: "第一时间定位 Provider、任务队列和本地存储问题" },
  { id: "settings", label: "系统设置", title: "系统设置", subtitle: "配置 Provider、模型列表和本机安全存储" },
];

export const startupPageSizes = { tasks: 120, assets: 120, logs: 250, roiHistory: 120, toolRuns: 120 } as const;
const persistDelayMs = 180;


export interface MainState extends RuntimeWindowState {
  page: AppPageId;
  sidebarCollapsed: boolean;
  toolWindows: ToolWindowEntry[];
  activeToolWindowId: string | null;
  activeToolTheme: ToolTheme | null;
  settingsSection: string;
  hasMore: Record<RecordListName, boolean>;
  loadingMore: Record<RecordListName, boolean>;
  runtimeReady: boolean;
}

export function initialMainState(): MainState {
  return {
    page: "home",
    sidebarCollapsed: false,
    ...initialRuntimeWindowState(),
    toolWindows: [],
    activeToolWindowId: null,
    activeToolTheme: null,
    settingsSection: "model",
    hasMore: { tasks: false, assets: false, logs: false },
    loadingMore: { tasks: false, assets: false, logs: false },
    runtimeReady: false,
  };
}

export function selectedProviderOf(state: Pick<MainState, "providers" | "selectedProviderId">): ProviderConfig | undefined {
  return state.providers.find((p) => p.id === state.selectedProviderId) ?? state.providers[0];
}

export function shellThemeClass(state: Pick<MainState, "page" | "activeToolTheme">): string {
  if (state.page === "tools") return `theme-${state.activeToolTheme ?? "tools"}`;
  return `theme-${state.page}`;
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


export function makeRuntimeDiagnosticsLog(d: RuntimeDiagnostics): LogRecord {
  const failedWritableDirs = Object.entries(d.directoriesWritable ?? {})
    .filter(([, ok]) => ok === false)
    .map(([name]) => name);
  const errors = Array.isArray(d.errors) ? d.errors : [];
  const attention =
    failedWritableDirs.length > 0 || d.sqliteReady === false || d.keyringReady === false || d.logFts?.available === false || errors.length > 0;
  const runtimeProblem =
    (d.os === "windows" && d.webView2Runtime?.installed === false) ||
    (d.webView2Runtime?.error !== undefined && d.webView2Runtime?.error !== null);
  const warn = attention || runtimeProblem;
  return makeLog({
    level: warn ? "warning" : "info",
    category: "app",
    scope: "运行环境",
    event: warn ? "system.runtime_diagnostics_warning" : "system.runtime_diagnostics_loaded",
    message: warn ? "运行环境诊断完成，发现需要关注的项目" : "运行环境诊断完成",
    recoverable: warn ? true : undefined,
    metadata: {
      os: d.os,
      arch: d.arch,
      appVersion: d.appVersion,
      webView2Runtime: d.webView2Runtime,
      windowScaleFactor: d.windowScaleFactor,
      mainWindowInnerSize: d.mainWindowInnerSize,
      appDataDir: d.appDataDir,
      workspaceDir: d.workspaceDir,
      databasePath: d.databasePath,
      sqliteReady: d.sqliteReady,
      logFts: d.logFts,
      keyringReady: d.keyringReady,
      keyringInitialized: d.keyringInitialized,
      keyringWritable: d.keyringWritable,
      keyringReadable: d.keyringReadable,
      keyringDeletable: d.keyringDeletable,
      failedWritableDirs,
      pathContainsUnicode: d.pathContainsUnicode,
      pathContainsSpaces: d.pathContainsSpaces,
      errorCount: errors.length,
      errors: errors.slice(0, 5),
    },
  });
}

/** Maps a file path under the source folder to the same place under the target folder. */
export function rewriteWorkspacePath(path: string, source: string, target: string): string {
  if (!path) return path;
  const clean = (v: string) => v.trim().replace(/\\/g, "/").replace(/\/+$/, "");
  const p = clean(path);
  const s = clean(source);
  const t = clean(target);
  if (!s || !t) return path;
  const folded = (v: string) => (/^[A-Za-z]:\//.test(v) || v.startsWith("//") ? v.toLowerCase() : v);
  const pc = folded(p);
  const sc = folded(s);
  if (pc === sc) return t;
  if (!pc.startsWith(`${sc}/`)) return path;
  const rest = p.slice(s.length).replace(/^\/+/, "");
  return rest ? `${t}/${rest}` : t;
}

export interface MainModelOptions {
  confirm?: (text: string) => boolean;
}

export type MainModel = ReturnType<typeof createMainWindowModel>;

export function createMainWindowModel(options: MainModelOptions = {}) {
  let state = initialMainState();
  const listeners = new Set<() => void>();
  const confirmDialog = options.confirm ?? ((text: string) => window.confirm(text));

  let lastSavedSignature = "";
  let lastSnapshotSignature = "";
  let pendingSave: ReturnType<typeof setTimeout> | null = null;
  // False after a start-up that failed before the stored shell state was
  // applied, until the user changes providers, preferences or a key.
  let shellStateTrusted = true;
  let savingSignature: string | null = null;
  let keyScanCancel: (() => void) | null = null;
  let keyScanToken = 0;
  let pendingTransition: { from: AppPageId; to: AppPageId; source: string; start: number } | null = null;
  const stops: Array<() => void> = [];

  function notify() {
    for (const l of [...listeners]) l();
  }

  function setState(patch: Partial<MainState>) {
    const prev = state;
    state = { ...state, ...patch };
    const shellChanged =
      prev.providers !== state.providers || prev.keyPresence !== state.keyPresence || prev.preferences !== state.preferences;
    if (state.runtimeReady && (shellChanged || !prev.runtimeReady)) scheduleShellStatePersistence();
    if (state.runtimeReady && (prev.providers !== state.providers || prev.selectedProviderId !== state.selectedProviderId)) {
      refreshProviderKeyPresence();
    }
    if (prev.page !== state.page) followToolsPagePreload();
    notify();
  }

  const lists = recordListRefs(() => state, setState);

  const store: RuntimeStore = createRuntimeStore({
    getPlatformId: () => state.selectedPlatformId,
    getProviderId: () => state.selectedProviderId,
    ...lists,
    normalizeAsset: bridge.withAssetUri,
    sync: false,
  });

  // Tool modules are preloaded while the tools page is shown; leaving cancels.
  let started = false;
  let cancelToolsPreload: (() => void) | null = null;
  function followToolsPagePreload() {
    if (started && state.page === "tools") {
      if (!cancelToolsPreload) cancelToolsPreload = startToolsPagePreload((entries) => addLogs(entries));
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
    void bridge.appendRuntimeLogs(normalized);
    void emitRuntimeRecordSync("runtime-logs-created", normalized, "main");
  }

  // -------------------------------------------------------------------------
  // Shell-state persistence

  async function persistShellState(): Promise<void> {
    pendingSave = null;
    const snapshot = state;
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
    if (!shellStateTrusted) return;
    const signature = shellStateSignature(state);
    // An echo of the values being written right now needs no second save.
    if (signature === lastSavedSignature || signature === savingSignature) return;
    pendingSave = setTimeout(() => void persistShellState(), persistDelayMs);
  }

  // A tool window's preferences change (an agent binding) received while the
  // stored shell state is not applied: the stored providers and keys are read
  // again and kept, so saving the change does not put the defaults over them.
  let adoptingStoredShell = false;
  async function adoptStoredShellForChange(): Promise<void> {
    if (adoptingStoredShell) return;
    adoptingStoredShell = true;
    try {
      const stored = await bridge.loadToolWindowBootstrapState();
      // A change the user made meanwhile is already trusted and saved.
      if (shellStateTrusted) return;
      shellStateTrusted = true;
      setState({
        providers: mergeProviderPresets(stored.providers as ProviderConfig[]),
        keyPresence: { ...stored.keyPresence, ...state.keyPresence },
      });
    } catch {
      // Unreadable, so nothing stored can be kept: saved like a change made here.
      shellStateTrusted = true;
      scheduleShellStatePersistence();
    } finally {
      adoptingStoredShell = false;
    }
  }

  function applyOtherWindowChange(patch: Partial<MainState>) {
    setState(patch);
    if (patch.preferences && !shellStateTrusted) void adoptStoredShellForChange();
  }

  /** Writes a pending save at once (the page is being hidden or closed). */
  function flushPendingSave(): Promise<void> | undefined {
    if (pendingSave === null) return undefined;
    clearTimeout(pendingSave);
    return persistShellState();
  }

  // -------------------------------------------------------------------------
  // Key presence

  function refreshProviderKeyPresence() {
    keyScanCancel?.();
    const token = ++keyScanToken;
    const cancels: Array<() => void> = [];
    keyScanCancel = () => {
      for (const c of cancels) c();
    };
    const alive = () => token === keyScanToken;
    const selected = selectedProviderOf(state);
    if (!selected) {
      setState({ keyPresence: {} });
      void emitRuntimeSync("runtime-key-presence-updated", {});
      return;
    }
    const source = "MainApp.providerKeyPresence";
    if (!(selected.id in state.keyPresence)) {
      cancels.push(
        scheduleIdleCheck(
          () => {
            const start = Date.now();
            bridge.hasProviderKey(selected).then(
              (ready) => {
                if (!alive()) return;
                if (state.keyPresence[selected.id] !== ready) {
                  const map = { ...state.keyPresence, [selected.id]: ready };
                  setState({ keyPresence: map });
                  void emitRuntimeSync("runtime-key-presence-updated", map);
                }
                addLogs([
                  makeSlowOperationLog({
                    category: "provider",
                    scope: "模型与 API",
                    event: "provider.active_key_check_slow",
                    message: "当前 Provider Key 状态检测耗时偏高",
                    durationMs: Date.now() - start,
                    source,
                    metadata: { providerId: selected.id, providerCount: state.providers.length, ready },
                  }),
                ]);
              },
              (error: unknown) => {
                if (!alive()) return;
                addLogs([
                  makeErrorLog({
                    error,
                    category: "provider",
                    scope: "模型与 API",
                    event: "provider.active_key_check_failed",
                    message: "当前 Provider Key 状态检测失败",
                    source,
                    metadata: { providerId: selected.id },
                  }),
                ]);
              },
            );
          },
          80,
          1200,
        ),
      );
    }
    const others = state.providers.filter((p) => p.id !== selected.id && !(p.id in state.keyPresence));
    if (others.length === 0) return;
    cancels.push(
      runWhenIdle(
        () => {
          void (async () => {
            const start = Date.now();
            const found: KeyPresence = {};
            try {
              for (const p of others) {
                found[p.id] = await bridge.hasProviderKey(p);
                if (!alive()) return;
              }
            } catch (error) {
              if (!alive()) return;
              addLogs([
                makeErrorLog({
                  error,
                  category: "provider",
                  scope: "模型与 API",
                  event: "provider.keys_refresh_failed",
                  message: "Provider Key 状态后台刷新失败",
                  source,
                }),
              ]);
              return;
            }
            const changed = Object.entries(found).filter(([id, v]) => state.keyPresence[id] !== v);
            let map = state.keyPresence;
            if (changed.length > 0) {
              map = { ...state.keyPresence, ...Object.fromEntries(changed) };
              setState({ keyPresence: map });
              void emitRuntimeSync("runtime-key-presence-updated", map);
            }
            addLogs([
              makeSlowOperationLog({
                category: "provider",
                scope: "模型与 API",
                event: "provider.keys_refresh_slow",
                message: "Provider Key 状态后台刷新耗时偏高",
                durationMs: Date.now() - start,
                source,
                metadata: {
                  providerCount: others.length,
                  readyProviderCount: Object.values(map).filter((v) => v === true).length,
                },
              }),
            ]);
          })();
        },
        1800,
        800,
      ),
    );
  }

  // -------------------------------------------------------------------------
  // Start-up

  function workspaceOf(info: AppStorageInfo | null | undefined): string {
    return info && info.usingCustomWorkspace ? info.workspaceDir : "";
  }

  async function runStartupTempCleanup(info: AppStorageInfo) {
    try {
      const result = await bridge.runStorageCleanup({
        workspaceDir: workspaceOf(info),
        logRetentionDays: 0,
        tempRetentionDays: 7,
        exportRetentionDays: 0,
        videoRetentionDays: 0,
      });
      if (!result) return;
      const errorCount = Array.isArray(result.errors) ? result.errors.length : 0;
      const happened =
        (result.deletedTempFiles ?? 0) !== 0 ||
        (result.deletedUploadFiles ?? 0) !== 0 ||
        (result.deletedBytes ?? 0) !== 0 ||
        errorCount > 0;
      if (!happened) return;
      addLogs([
        makeLog({
          level: errorCount > 0 ? "warning" : "info",
          category: "storage",
          scope: "启动清理",
          event: "storage.startup_temp_cleanup_completed",
          message: errorCount > 0 ? "启动临时文件清理完成，但存在失败项" : "启动临时文件清理完成",
          recoverable: errorCount > 0 ? true : undefined,
          metadata: {
            workspaceDir: info.workspaceDir,
            deletedTempFiles: result.deletedTempFiles,
            deletedUploadFiles: result.deletedUploadFiles ?? 0,
            deletedVideoFiles: result.deletedVideoFiles ?? 0,
            deletedBytes: result.deletedBytes,
            errorCount,
          },
        }),
      ]);
    } catch (error) {
      addLogs([
        makeStorageErrorLog({
          error,
          scope: "启动清理",
          event: "storage.startup_temp_cleanup_failed",
          message: "启动临时文件清理失败",
          source: "MainApp.runStartupTempCleanup",
        }),
      ]);
    }
  }

  async function logRuntimeDiagnostics(folder: string) {
    try {
      const diagnostics = await bridge.getRuntimeDiagnostics(folder);
      if (!diagnostics) {
        addLogs([
          makeLog({
            level: "warning",
            category: "app",
            scope: "运行环境",
            event: "system.runtime_diagnostics_unavailable",
            message: "当前环境无法读取桌面运行诊断",
            recoverable: true,
            metadata: { runtime: "browser-fallback" },
          }),
        ]);
        return;
      }
      addLogs([makeRuntimeDiagnosticsLog(diagnostics)]);
    } catch (error) {
      addLogs([
        makeErrorLog({
          error,
          category: "app",
          scope: "运行环境",
          event: "system.runtime_diagnostics_failed",
          message: "运行环境诊断失败",
          source: "MainApp.logRuntimeDiagnostics",
        }),
      ]);
    }
  }

  async function backgroundSteps(bootstrapInfo: AppStorageInfo | undefined) {
    bridge.setActiveWorkspaceDir(state.preferences.workspaceDir);
    let info: AppStorageInfo | undefined = bootstrapInfo;
    if (!info) {
      try {
        info = await bridge.getAppStorageInfo(state.preferences.workspaceDir);
      } catch (error) {
        addLogs([
          makeErrorLog({
            error,
            category: "storage",
            scope: "本地存储",
            event: "storage.info_load_failed",
            message: "启动时读取本地存储目录失败",
            source: "MainApp.getAppStorageInfo",
          }),
        ]);
        return;
      }
    }
    if (!info) {
      // Outside the desktop there is no storage information; diagnostics still say so.
      await logRuntimeDiagnostics(state.preferences.workspaceDir);
      return;
    }
    const patch: Partial<MainState> = { storageInfo: info };
    if (info.usingCustomWorkspace) patch.preferences = { ...state.preferences, workspaceDir: info.workspaceDir };
    setState(patch);
    await Promise.all([logRuntimeDiagnostics(state.preferences.workspaceDir), runStartupTempCleanup(info)]);
  }

  let startupPromise: Promise<void> | null = null;

  async function runStartup(): Promise<void> {
    const firstTime = Date.now();
    const pending: LogRecord[] = [];
    let applied = false;
    try {
      await bridge.initializeLocalRuntime();
      const bootstrap = await bridge.loadToolWindowBootstrapState();
      const secondTime = Date.now();
      const [tasks, assets, logs, roiHistory, toolRuns] = await Promise.all([
        bridge.queryRuntimeRecords<TaskRecord>("task", { limit: startupPageSizes.tasks, offset: 0 }),
        bridge.queryRuntimeRecords<AssetRecord>("asset", { limit: startupPageSizes.assets, offset: 0 }),
        bridge.queryRuntimeRecords<LogRecord>("log", { limit: startupPageSizes.logs, offset: 0 }),
        bridge.queryRuntimeRecords<RoiHistoryRecord>("roiHistory", { limit: startupPageSizes.roiHistory, offset: 0 }),
        bridge.queryRuntimeRecords<ToolRunRecord>("toolRun", { limit: startupPageSizes.toolRuns, offset: 0 }),
      ]);
      const counts = () => ({
        tasks: loaded.tasks.length,
        assets: loaded.assets.length,
        logs: loaded.logs.length,
        roiHistory: loaded.roiHistory.length,
        toolRuns: loaded.toolRuns.length,
      });
      let loaded = { tasks, assets, logs, roiHistory, toolRuns };
      const queryDuration = Date.now() - secondTime;
      let providers = bootstrap.providers;
      let keyPresence: KeyPresence = bootstrap.keyPresence ?? {};
      let preferences = bootstrap.preferences;
      let hasMore = {
        tasks: tasks.length >= startupPageSizes.tasks,
        assets: assets.length >= startupPageSizes.assets,
        logs: logs.length >= startupPageSizes.logs,
      };
      const allEmpty = [tasks, assets, logs, roiHistory, toolRuns].every((l) => l.length === 0);
      if (allEmpty) {
        const legacy = await bridge.loadRuntimeState();
        const any = [legacy.tasks, legacy.assets, legacy.logs, legacy.roiHistory, legacy.toolRuns].some((l) => l.length > 0);
        if (any) {
          providers = legacy.providers;
          keyPresence = legacy.keyPresence ?? {};
          preferences = legacy.preferences;
          loaded = {
            tasks: legacy.tasks.slice(0, startupPageSizes.tasks),
            assets: legacy.assets.slice(0, startupPageSizes.assets),
            logs: legacy.logs.slice(0, startupPageSizes.logs),
            roiHistory: legacy.roiHistory.slice(0, startupPageSizes.roiHistory),
            toolRuns: legacy.toolRuns.slice(0, startupPageSizes.toolRuns),
          };
          hasMore = {
            tasks: legacy.tasks.length > startupPageSizes.tasks,
            assets: legacy.assets.length > startupPageSizes.assets,
            logs: legacy.logs.length > startupPageSizes.logs,
          };
        }
      }
      const querySlow = makeSlowOperationLog({
        category: "storage",
        scope: "启动加载",
        event: "runtime.initial_records_query_slow",
        message: "启动首批本地记录查询耗时偏高",
        durationMs: queryDuration,
        source: "MainApp.initializeLocalRuntime",
        metadata: counts(),
      });
      const prepared = {
        preferences: sanitizePreferences(preferences),
        assets: loaded.assets.map((a) => bridge.withAssetUri(a)),
        logs: loaded.logs.length > 0 ? sortLogsNewestFirst(loaded.logs) : [],
        roiHistory: loaded.roiHistory.map(withRoiDefaults),
        toolRuns: loaded.toolRuns ?? [],
        providers: mergeProviderPresets(providers ?? []),
        keyPresence: keyPresence ?? {},
      };
      const bootSlow = makeSlowOperationLog({
        category: "storage",
        scope: "启动加载",
        event: "runtime.bootstrap_slow",
        message: "桌面端运行时初始化耗时偏高",
        durationMs: Date.now() - firstTime,
        source: "MainApp.initializeLocalRuntime",
        metadata: counts(),
      });
      const cleared = bridge.clearFallbackProviderSecretsForPublishedRuntime();
      const patch: Partial<MainState> = {
        tasks: loaded.tasks,
        assets: prepared.assets,
        logs: prepared.logs,
        roiHistory: prepared.roiHistory,
        toolRuns: prepared.toolRuns,
        providers: prepared.providers,
        keyPresence: prepared.keyPresence,
        hasMore,
        preferences: prepared.preferences,
      };
      if (prepared.preferences.defaultProviderId) patch.selectedProviderId = prepared.preferences.defaultProviderId;
      setState(patch);
      applied = true;
      if (querySlow) pending.push(querySlow);
      if (bootSlow) pending.push(bootSlow);
      addLogs(pending);
      void backgroundSteps(bootstrap.storageInfo);
      if (cleared > 0) {
        addLogs([
          makeLog({
            level: "warning",
            category: "storage",
            scope: "密钥安全",
            event: "provider_keys.local_storage_secrets_cleared",
            message: "已清理旧版本遗留的浏览器本地 API Key 缓存",
            metadata: { clearedSecretCount: cleared },
          }),
        ]);
      }
    } catch (error) {
      addLogs([
        makeErrorLog({
          error,
          category: "storage",
          scope: "本地运行时",
          event: "runtime.init_failed",
          message: "本地状态加载失败，已回退到内存状态",
          source: "MainApp.initializeLocalRuntime",
        }),
      ]);
      // Nothing stored was applied: the defaults on screen must not be saved
      // over the user's stored providers, keys and preferences (a key check
      // alone would start such a save). A change the user makes is saved.
      if (!applied) shellStateTrusted = false;
    } finally {
      setState({ runtimeReady: true });
      refreshProviderKeyPresence();
    }
  }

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
    snapshot: {
      signature: () => shellStateSignature(state),
      // Untrusted defaults are never saved as the snapshot: the new window reads the stored state.
      rememberedSnapshotSignature: () => (shellStateTrusted ? lastSnapshotSignature : shellStateSignature(state)),
      async save(signature) {
        await bridge.persistRuntimeState(shellStateToSave(state));
        lastSavedSignature = signature;
        lastSnapshotSignature = signature;
      },
      counts: () => ({ providerCount: state.providers.length, keyPresenceCount: Object.keys(state.keyPresence).length }),
    },
    showToolsPage: (source) => navigatePage("tools", source),
    collapseSidebar: () => setState({ sidebarCollapsed: true }),
  });

  // -------------------------------------------------------------------------
  // Navigation and shell actions

  function navigatePage(page: AppPageId, source = "navigation") {
    if (page === state.page) return;
    pendingTransition = { from: state.page, to: page, source, start: Date.now() };
    setState({ page });
  }

  function navigateFromSidebar(page: AppPageId) {
    const patch: Partial<MainState> = { sidebarCollapsed: true };
    if (page === "settings") patch.settingsSection = "model";
    navigatePage(page, "sidebar");
    setState(patch);
  }

  function openModelSettingsFromHeader() {
    navigatePage("settings", "header-model-settings");
    setState({ settingsSection: "model", sidebarCollapsed: true });
  }

  /** Called once the current page has rendered. */
  function pageRendered(page: AppPageId) {
    const t = pendingTransition;
    if (!t || t.to !== page) return;
    pendingTransition = null;
    addLogs([
      makeSlowOperationLog({
        category: "ui",
        scope: "主界面",
        event: "app.page_switch_slow",
        message: "页面切换耗时偏高",
        durationMs: Date.now() - t.start,
        source: "MainApp.navigatePage",
        metadata: { from: t.from, to: t.to, source: t.source },
      }),
    ]);
  }

  function switchProvider(id: string) {
    shellStateTrusted = true;
    const previous = state.selectedProviderId;
    const prefs = state.preferences;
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
    shellStateTrusted = true;
    const patch: Partial<MainState> = { preferences };
    if (preferences.defaultProviderId) patch.selectedProviderId = preferences.defaultProviderId;
    setState(patch);
    void emitRuntimeSync("runtime-preferences-updated", preferences);
  }

  function changeProviders(providers: ProviderConfig[]) {
    shellStateTrusted = true;
    const normalized = normalizeProviders(providers);
    setState({ providers: normalized });
    void emitRuntimeSync("runtime-providers-updated", normalized);
  }

  async function saveKey(provider: ProviderConfig, keyText: string): Promise<boolean> {
    shellStateTrusted = true;
    const common = {
      category: "storage",
      scope: "系统设置",
      detail: provider.name,
      providerId: provider.id,
      source: "SettingsPage.saveProviderKey",
      metadata: { apiKeyRef: provider.apiKeyRef, baseURL: provider.baseURL },
    };
    try {
      const result = await bridge.saveProviderKey(provider, keyText);
      const map = { ...state.keyPresence, [provider.id]: result };
      setState({ keyPresence: map });
      void emitRuntimeSync("runtime-key-presence-updated", map);
      addLogs([
        result
          ? makeLog({ ...common, level: "info", event: "provider_key.saved", message: "API Key 已保存到本地安全存储" })
          : makeLog({ ...common, level: "error", event: "provider_key.save_failed", message: "API Key 保存失败", recoverable: true }),
      ]);
      return result;
    } catch (error) {
      const map = { ...state.keyPresence, [provider.id]: false };
      setState({ keyPresence: map });
      void emitRuntimeSync("runtime-key-presence-updated", map);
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

  // -------------------------------------------------------------------------
  // Record and storage operations

  function clearVisibleLogs() {
    setState({ logs: [], hasMore: { ...state.hasMore, logs: state.logs.length > 0 ? true : state.hasMore.logs } });
  }

  async function reloadNewestLogs() {
    const [page, count] = await Promise.all([
      bridge.queryRuntimeRecords<LogRecord>("log", { limit: startupPageSizes.logs, offset: 0, sort: "newest" }),
      bridge.countRuntimeRecords("log"),
    ]);
    setState({ logs: sortLogsNewestFirst(page), hasMore: { ...state.hasMore, logs: count > startupPageSizes.logs } });
  }

  async function pruneLocalLogs() {
    const days = state.preferences.logRetentionDays;
    const ok = confirmDialog(
      `将按规则清理旧日志和高频普通日志：系统日志保留 ${days} 天，调试和高频成功日志最多保留 3 天。是否继续？`,
    );
    if (!ok) return;
    const rules = {
      errorRetentionDays: days,
      warningRetentionDays: days,
      infoRetentionDays: days,
      debugRetentionDays: 3,
      shortRetentionDays: 3,
      keepErrors: 1000,
      keepWarnings: 1000,
      keepInfo: 1000,
      keepDebug: 200,
    };
    try {
      const result = await bridge.pruneRuntimeLogs(rules);
      if (!result) throw new Error("当前运行环境未返回日志清理结果。");
      await reloadNewestLogs();
      addLogs([
        makeLog({
          level: "warning",
          category: "app",
          scope: "系统日志",
          event: "logs.local_records_pruned",
          message: `已清理 ${result.deletedLogs} 条旧日志，当前剩余 ${result.remainingLogs} 条`,
          metadata: {
            deletedLogs: result.deletedLogs,
            remainingLogs: result.remainingLogs,
            infoRetentionDays: days,
            errorRetentionDays: days,
            warningRetentionDays: days,
            debugRetentionDays: 3,
            keepErrors: 1000,
            keepWarnings: 1000,
            keepInfo: 1000,
            keepDebug: 200,
          },
        }),
      ]);
    } catch (error) {
      addLogs([
        makeErrorLog({
          error,
          category: "app",
          scope: "系统日志",
          event: "logs.local_records_prune_failed",
          message: "清理旧日志失败",
          source: "MainApp.pruneLocalLogs",
        }),
      ]);
    }
  }

  async function clearLocalLogs() {
    if (!confirmDialog("这会清空本机 SQLite 中的系统日志记录，仅保留清空后的审计日志。是否继续？")) return;
    try {
      const reply = await bridge.clearRuntimeRecords("log");
      if (reply !== true) throw new Error("当前运行环境没有确认本地系统日志已清空。");
      await reloadNewestLogs();
      setState({ hasMore: { ...state.hasMore, logs: false } });
      addLogs([
        makeLog({
          level: "warning",
          category: "app",
          scope: "系统日志",
          event: "logs.local_records_cleared",
          message: "已清空本地系统日志记录",
          metadata: { clearedAt: nowIso() },
        }),
      ]);
    } catch (error) {
      addLogs([
        makeErrorLog({
          error,
          category: "app",
          scope: "系统日志",
          event: "logs.local_records_clear_failed",
          message: "清空本地系统日志记录失败",
          source: "MainApp.clearLocalLogs",
        }),
      ]);
    }
  }

  function mergeById<T extends { id: string }>(incoming: T[], loaded: T[]): T[] {
    const byId = new Map(incoming.map((r) => [r.id, r]));
    const merged = loaded.map((r) => byId.get(r.id) ?? r);
    const known = new Set(loaded.map((r) => r.id));
    return [...merged, ...incoming.filter((r) => !known.has(r.id))];
  }

  function timeOf(r: { createdAt?: unknown }): number {
    const t = typeof r.createdAt === "string" ? Date.parse(r.createdAt) : NaN;
    return Number.isNaN(t) ? 0 : t;
  }

  function sortByTime<T extends { createdAt?: unknown }>(list: T[], sort?: string): T[] {
    const sorted = [...list].sort((a, b) => timeOf(b) - timeOf(a));
    return sort === "oldest" ? sorted.reverse() : sorted;
  }

  const activeFilter = (v: unknown) => typeof v === "string" && v !== "" && v !== "all";

  async function loadMoreRuntimeRecords(list: RecordListName, filters: RuntimeQueryOptions = {}) {
    const pageSize = list === "logs" ? startupPageSizes.logs : startupPageSizes[list];
    const limit = filters.limit ?? pageSize;
    const offset = filters.offset ?? state[list].length;
    setState({ loadingMore: { ...state.loadingMore, [list]: true } });
    const start = Date.now();
    let received = 0;
    try {
      if (list === "logs") {
        const result = await bridge.queryRuntimeRecords<LogRecord>("log", {
          limit,
          offset,
          query: filters.query,
          level: filters.level,
          category: filters.category,
          sort: filters.sort,
        });
        received = result.length;
        const logs = mergeLogRecords(result, state.logs, state.logs.length + result.length + 50);
        const patch: Partial<MainState> = { logs };
        if (!activeFilter(filters.query) && !activeFilter(filters.level) && !activeFilter(filters.category)) {
          patch.hasMore = { ...state.hasMore, logs: result.length >= limit };
        }
        setState(patch);
      } else if (list === "assets") {
        const result = (
          await bridge.queryRuntimeRecords<AssetRecord>("asset", {
            limit,
            offset,
            query: filters.query,
            toolId: filters.toolId,
            assetCategory: filters.assetCategory,
            createdAfter: filters.createdAfter,
            sort: filters.sort,
          })
        ).map((a) => bridge.withAssetUri(a));
        received = result.length;
        let assets = mergeById(result, state.assets);
        assets =
          filters.sort === "title"
            ? [...assets].sort((a, b) => compareZh(String(a.title ?? ""), String(b.title ?? "")))
            : sortByTime(assets, filters.sort);
        const patch: Partial<MainState> = { assets };
        if (![filters.query, filters.toolId, filters.assetCategory, filters.createdAfter].some(activeFilter)) {
          patch.hasMore = { ...state.hasMore, assets: result.length >= limit };
        }
        setState(patch);
      } else {
        const result = await bridge.queryRuntimeRecords<TaskRecord>("task", {
          limit,
          offset,
          query: filters.query,
          status: filters.status,
          sort: filters.sort,
        });
        received = result.length;
        let tasks = mergeById(result, state.tasks);
        tasks =
          filters.sort === "progress"
            ? [...tasks].sort((a, b) => (Number(b.progress) || 0) - (Number(a.progress) || 0))
            : sortByTime(tasks, filters.sort);
        const patch: Partial<MainState> = { tasks };
        if (!activeFilter(filters.query) && !activeFilter(filters.status)) {
          patch.hasMore = { ...state.hasMore, tasks: result.length >= limit };
        }
        setState(patch);
      }
    } catch (error) {
      addLogs([
        makeErrorLog({
          error,
          category: "storage",
          scope: "本地记录",
          event: "runtime.records_load_more_failed",
          message: "加载更多本地记录失败",
          source: "MainApp.loadMoreRuntimeRecords",
          metadata: { kind: list },
        }),
      ]);
    } finally {
      addLogs([
        makeSlowOperationLog({
          category: "storage",
          scope: "本地记录",
          event: "runtime.records_query_slow",
          message: "本地记录查询耗时偏高",
          durationMs: Date.now() - start,
          source: "MainApp.loadMoreRuntimeRecords",
          metadata: { kind: list, limit, offset, loadedCount: received, filters },
        }),
      ]);
      setState({ loadingMore: { ...state.loadingMore, [list]: false } });
    }
  }

  /**
   * After a workspace migration every stored task and asset under the old
   * folder points to the new one — all of them, not only the loaded page.
   */
  async function rewriteWorkspaceRecordPaths(source: string, target: string): Promise<void> {
    const rewrite = <T extends { id: string; filePath?: unknown }>(record: T, kind: "task" | "asset"): T | null => {
      if (typeof record.filePath !== "string" || record.filePath === "") return null;
      const next = rewriteWorkspacePath(record.filePath, source, target);
      if (next === record.filePath) return null;
      return kind === "asset"
        ? ({ ...record, filePath: next, uri: bridge.filePathToAssetUri(next) } as T)
        : ({ ...record, filePath: next, updatedAt: nowIso() } as T);
    };
    const changed = { task: new Map<string, TaskRecord>(), asset: new Map<string, AssetRecord>() };
    for (const t of state.tasks) {
      const r = rewrite(t, "task");
      if (r) changed.task.set(r.id, r);
    }
    for (const a of state.assets) {
      const r = rewrite(a, "asset");
      if (r) changed.asset.set(r.id, r);
    }
    if (changed.task.size > 0) setState({ tasks: state.tasks.map((t) => changed.task.get(t.id) ?? t) });
    if (changed.asset.size > 0) setState({ assets: state.assets.map((a) => changed.asset.get(a.id) ?? a) });

    const failures: string[] = [];
    const writes: Array<Promise<void>> = [];
    const write = (kind: "task" | "asset", record: { id: string }) =>
      writes.push(
        bridge.upsertRuntimeRecord(kind, record).then((ok) => {
          if (!ok) failures.push(`${kind}:${record.id}`);
        }),
      );
    const pageSize = 500;
    try {
      for (const kind of ["task", "asset"] as const) {
        for (let offset = 0; ; offset += pageSize) {
          const page = await bridge.queryRuntimeRecords<TaskRecord & AssetRecord>(kind, { limit: pageSize, offset, sort: "oldest" });
          for (const stored of page) {
            if (typeof stored?.id !== "string" || changed[kind].has(stored.id)) continue;
            const r = rewrite(stored, kind);
            if (r) changed[kind].set(r.id, r);
          }
          if (page.length < pageSize) break;
        }
      }
    } catch (error) {
      failures.push(error instanceof Error ? error.message : String(error));
    }
    for (const kind of ["task", "asset"] as const) for (const r of changed[kind].values()) write(kind, r);
    await Promise.all(writes);
    if (failures.length > 0) {
      addLogs([
        makeStorageErrorLog({
          error: new Error(`工作区迁移后 ${failures.length} 条记录路径未能更新`),
          scope: "本地记录",
          event: "runtime.workspace_path_rewrite_failed",
          message: "工作区迁移后部分记录路径更新失败",
          source: "MainApp.rewriteWorkspaceRecordPaths",
          metadata: { failedCount: failures.length, failed: failures.slice(0, 20) },
        }),
      ]);
    }
  }

  async function runLocalStorageCleanup(): Promise<StorageCleanupResult | undefined> {
    const info = state.storageInfo;
    const logCleanupFailure = (error: unknown) =>
      addLogs([
        makeStorageErrorLog({
          error,
          scope: "自动清理",
          event: "storage.cleanup_failed",
          message: "本地存储清理失败",
          source: "MainApp.runLocalStorageCleanup",
        }),
      ]);
    let result: StorageCleanupResult | undefined;
    try {
      result = await bridge.runStorageCleanup({
        workspaceDir: workspaceOf(info),
        logRetentionDays: state.preferences.logRetentionDays,
        tempRetentionDays: 7,
        exportRetentionDays: 90,
        videoRetentionDays: 180,
      });
    } catch (error) {
      logCleanupFailure(error);
      return undefined;
    }
    if (!result) {
      addLogs([
        makeLog({
          level: "error",
          category: "storage",
          scope: "自动清理",
          event: "storage.cleanup_failed",
          message: "本地存储清理失败，当前环境没有返回清理结果",
          recoverable: true,
        }),
      ]);
      return undefined;
    }
    try {
      const all = await bridge.loadRuntimeState();
      setState({
        tasks: all.tasks,
        assets: all.assets.map((a) => bridge.withAssetUri(a)),
        logs: sortLogsNewestFirst(all.logs),
        roiHistory: all.roiHistory ?? [],
        toolRuns: all.toolRuns ?? [],
        // Everything was reloaded: nothing more to page in.
        hasMore: { tasks: false, assets: false, logs: false },
      });
    } catch (error) {
      logCleanupFailure(error);
      return undefined;
    }
    const errorCount = Array.isArray(result.errors) ? result.errors.length : 0;
    addLogs([
      makeLog({
        level: errorCount > 0 ? "warning" : "info",
        category: "storage",
        scope: "自动清理",
        event: "storage.cleanup_completed",
        message: "本地存储清理完成",
        recoverable: errorCount > 0 ? true : undefined,
        metadata: {
          deletedLogs: result.deletedLogs,
          deletedTasks: result.deletedTasks,
          deletedAssets: result.deletedAssets,
          deletedToolRuns: result.deletedToolRuns,
          deletedTempFiles: result.deletedTempFiles,
          deletedUploadFiles: result.deletedUploadFiles ?? 0,
          deletedVideoFiles: result.deletedVideoFiles ?? 0,
          deletedExportFiles: result.deletedExportFiles,
          deletedLogFiles: result.deletedLogFiles,
          deletedBytes: result.deletedBytes,
          errorCount,
        },
      }),
    ]);
    return result;
  }

  function getSupportDiagnosticsRecords() {
    return { tasks: state.tasks, assets: state.assets, logs: state.logs, toolRuns: state.toolRuns };
  }

  // -------------------------------------------------------------------------
  // Life cycle

  function start(): () => void {
    const unsubscribeSync = subscribeWindowSync(applyOtherWindowChange, lists);
    stops.push(unsubscribeSync);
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
    const onPageHide = () => void flushPendingSave();
    window.addEventListener("error", onError);
    window.addEventListener("unhandledrejection", onRejection);
    window.addEventListener("pagehide", onPageHide);
    stops.push(() => {
      window.removeEventListener("error", onError);
      window.removeEventListener("unhandledrejection", onRejection);
      window.removeEventListener("pagehide", onPageHide);
    });
    stops.push(() => keyScanCancel?.());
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
      if (pendingSave !== null) clearTimeout(pendingSave);
      pendingSave = null;
      keyScanToken += 1;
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
    setAssets: (assets: AssetRecord[]) => setState({ assets }),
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
