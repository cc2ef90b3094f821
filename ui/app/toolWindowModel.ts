// The state and operations of a standalone tool window, without React: the
// light bootstrap, logs in batches, browser-only saving, runtime sync with
// the other windows and the tool's context.
import { applyToolAgentBinding } from "../domain/agents";
import { mergeProviderPresets } from "../domain/providers";
import { toolAgentCatalog } from "../domain/toolAgentCatalog";
import * as bridge from "../shell/desktopBridge";
import { errorTextForSeller } from "../shell/errors";
import { withKeyProblem } from "../shell/mainKeyPresence";
import { scheduleIdleCheck } from "../shell/idle";
import { makeErrorLog, makeLog, makeStorageErrorLog, mergeLogRecords, normalizeLogRecord, type LogRecord } from "../shell/logs";
import { desktopAppVersion, mainWindowTitle } from "../shell/mainModel";
import { sanitizePreferences } from "../shell/preferences";
import { withRoiDefaults, type RoiHistoryRecord } from "../shell/records";
import { createRuntimeStore, type RuntimeStore } from "../shell/runtimeStore";
import { emitRuntimeRecordSync, emitRuntimeSync } from "../shell/runtimeSync";
import { storageTroubleOf, type StorageProblem } from "../shell/storageProblem";
import { createToolWindowStorage } from "./toolWindowStorage";
import { getToolModule, type ToolModule } from "./toolModules";
import { createToolWindowContextBuilder } from "../shell/toolWindowContext";
import { initialRuntimeWindowState, recordListRefs, shellStateToSave, subscribeWindowSync, type RuntimeWindowState } from "../shell/windowState";

export const logBatchMs = 80;
export const bootstrapTimeoutMs = 8000;
export const browserSaveDelayMs = 300;
const unregisteredToolName = "未注册工具";

export interface ToolWindowAppState extends RuntimeWindowState {
  ready: boolean;
  dirty: boolean;
  saving: boolean;
  /** Set while the local database cannot be written; the window says so and hands its records to the main window. */
  storageProblem: StorageProblem | null;
}

export function initialToolWindowState(): ToolWindowAppState {
  return {
    ...initialRuntimeWindowState(),
    ready: false,
    dirty: false,
    saving: false,
    storageProblem: null,
  };
}

export function toolWindowTitle(tool: Pick<ToolModule, "name"> | undefined): string {
  return tool ? `QAVO · ${tool.name} v${desktopAppVersion}` : mainWindowTitle;
}

function nextFrame(callback: () => void): () => void {
  if (typeof requestAnimationFrame === "function") {
    const id = requestAnimationFrame(() => callback());
    return () => cancelAnimationFrame(id);
  }
  const timer = setTimeout(callback, 16);
  return () => clearTimeout(timer);
}

/** Writes records at once (close failures, crash records): the window may be going away. */
export function writeLogsNow(entries: Array<Partial<LogRecord>>): void {
  const normalized = entries.map(normalizeLogRecord);
  void bridge.appendRuntimeLogs(normalized).catch(() => false);
  void emitRuntimeRecordSync("runtime-logs-created", normalized, "tool");
}

export type ToolWindowModel = ReturnType<typeof createToolWindowModel>;

export function createToolWindowModel(toolId: string) {
  const tool = getToolModule(toolId);
  const toolName = tool?.name ?? unregisteredToolName;
  let state = initialToolWindowState();
  const listeners = new Set<() => void>();

  // Per run of the application (a strict-mode remount starts a new one).
  let runToken = 0;
  let stops: Array<() => void> = [];
  let logQueue: LogRecord[] = [];
  let logTimer: ReturnType<typeof setTimeout> | null = null;
  let saveTimer: ReturnType<typeof setTimeout> | null = null;
  let keyCheckCancel: (() => void) | null = null;
  let keyCheckToken = 0;
  // Providers this window asked the host about.
  const keyChecked = new Set<string>();

  function notify() {
    for (const listener of [...listeners]) listener();
  }

  function setState(patch: Partial<ToolWindowAppState>) {
    const prev = state;
    state = { ...state, ...patch };
    if (
      state.ready &&
      (!prev.ready ||
        prev.providers !== state.providers ||
        prev.selectedProviderId !== state.selectedProviderId ||
        prev.keyPresence !== state.keyPresence)
    ) {
      refreshKeyPresence();
    }
    if (state.ready && !prev.ready && state.dirty) scheduleBrowserSave();
    notify();
  }

  const lists = recordListRefs(() => state, setState);

  // -------------------------------------------------------------------------
  // The window's own log: merged at once, written and announced in 80 ms batches.

  function flushLogs() {
    if (logTimer !== null) clearTimeout(logTimer);
    logTimer = null;
    if (logQueue.length === 0) return;
    const batch = logQueue;
    logQueue = [];
    storage.storeLogs(batch);
    void emitRuntimeRecordSync("runtime-logs-created", batch, "tool");
  }

  function log(entries: Array<Partial<LogRecord> | null | undefined>) {
    const normalized = entries.filter((e): e is Partial<LogRecord> => !!e).map(normalizeLogRecord);
    if (normalized.length === 0) return;
    lists.logs.set(mergeLogRecords(normalized, state.logs, 500));
    logQueue.push(...normalized);
    if (logTimer === null) logTimer = setTimeout(flushLogs, logBatchMs);
  }

  // -------------------------------------------------------------------------
  // Saving: never inside the desktop; outside it, 300 ms after the last change.

  function markDirty() {
    state = { ...state, dirty: true };
    scheduleBrowserSave();
    notify();
  }

  function scheduleBrowserSave() {
    if (bridge.isDesktopRuntime()) return;
    if (saveTimer !== null) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      void persistInBrowser();
    }, browserSaveDelayMs);
  }

  async function persistInBrowser() {
    if (bridge.isDesktopRuntime() || !state.ready || !state.dirty || state.saving) return;
    setState({ dirty: false, saving: true });
    try {
      await bridge.persistRuntimeState(shellStateToSave(state));
    } catch (error) {
      log([
        makeStorageErrorLog({
          error,
          scope: "工具窗口运行时",
          event: "runtime.persist_failed",
          message: "工具窗口本地状态保存失败",
          source: "StandaloneToolWindowApp.persistRuntimeState",
        }),
      ]);
    } finally {
      setState({ saving: false });
      if (state.dirty) scheduleBrowserSave();
    }
  }

  // -------------------------------------------------------------------------
  // Record store and agent binding

  // -------------------------------------------------------------------------
  // Storage trouble (toolWindowStorage.ts)

  const storage = createToolWindowStorage({
    getState: () => state,
    setState,
    lists,
    currentRun: () => runToken,
    reload: (run) => void reloadStoredState(run),
  });

  const store: RuntimeStore = createRuntimeStore({
    getPlatformId: () => state.selectedPlatformId,
    getProviderId: () => state.selectedProviderId,
    ...lists,
    normalizeAsset: bridge.withAssetUri,
    sync: true,
    syncOrigin: "tool",
    markDirty,
    writer: storage.writer,
    writeLogs: (entries) => storage.storeLogs(entries),
  });

  function setToolAgentBinding(bindToolId: string, agentId: string) {
    const target = toolAgentCatalog.find((t) => t.id === bindToolId);
    const result = applyToolAgentBinding({ preferences: state.preferences, tool: target, toolId: bindToolId, agentId });
    if (!result.rejected) {
      setState({ preferences: result.preferences });
      void emitRuntimeSync("runtime-preferences-updated", result.preferences);
    }
    markDirty();
  }

  // -------------------------------------------------------------------------
  // Key presence of the selected provider (no event: only the main window
  // announces keys). A key the stored map calls not ready is asked about once
  // too: the map keeps no cause, and a key that cannot be read must say why
  // here as in the main window.

  function refreshKeyPresence() {
    keyCheckCancel?.();
    keyCheckCancel = null;
    const token = ++keyCheckToken;
    const provider = state.providers.find((p) => p.id === state.selectedProviderId) ?? state.providers[0];
    if (!provider) return;
    const known = state.keyPresence[provider.id];
    if (known === true || (known === false && (keyChecked.has(provider.id) || provider.id in state.keyProblems))) return;
    keyCheckCancel = scheduleIdleCheck(() => {
      const start = Date.now();
      bridge.hasProviderKey(provider).then(
        (ready) => {
          if (token !== keyCheckToken) return;
          keyChecked.add(provider.id);
          setState({
            keyPresence: { ...state.keyPresence, [provider.id]: ready },
            keyProblems: withKeyProblem(state.keyProblems, provider.id, undefined),
          });
          log([
            makeLog({
              level: "info",
              category: "provider",
              scope: "工具窗口启动",
              event: "tool_window.active_provider_key_checked",
              message: "工具窗口当前 Provider Key 状态扫描完成",
              durationMs: Date.now() - start,
              metadata: {
                toolId,
                providerId: provider.id,
                providerCount: state.providers.length,
                readyProviderCount: ready ? 1 : 0,
                source: "keychain",
              },
            }),
          ]);
        },
        (error: unknown) => {
          if (token !== keyCheckToken) return;
          keyChecked.add(provider.id);
          setState({
            keyPresence: { ...state.keyPresence, [provider.id]: false },
            keyProblems: withKeyProblem(state.keyProblems, provider.id, errorTextForSeller(error, "已保存的 API Key 无法读取。")),
          });
          log([
            makeErrorLog({
              error,
              category: "provider",
              scope: "工具窗口启动",
              event: "tool_window.active_provider_key_check_failed",
              message: "工具窗口当前 Provider Key 状态扫描失败",
              source: "StandaloneToolWindowApp.providerKeyPresence",
              metadata: { toolId, providerId: provider.id },
            }),
          ]);
        },
      );
    });
  }

  // -------------------------------------------------------------------------
  // Start-up

  async function runStartup(token: number): Promise<void> {
    const alive = () => token === runToken;
    const start = Date.now();
    const timeout = setTimeout(() => {
      if (!alive()) return;
      log([
        makeLog({
          level: "warning",
          category: "ui",
          scope: "工具窗口启动",
          event: "tool_window.bootstrap_timeout",
          message: "工具窗口启动超过 8 秒仍未完成",
          durationMs: Date.now() - start,
          recoverable: true,
          metadata: { toolId, toolName },
        }),
      ]);
    }, bootstrapTimeoutMs);
    log([
      makeLog({
        level: "info",
        category: "ui",
        scope: "工具窗口启动",
        event: "tool_window.bootstrap_started",
        message: "工具窗口开始初始化",
        metadata: { toolId, toolName },
      }),
    ]);
    try {
      await bridge.initializeLocalRuntime();
      const loaded = await loadStoredState(alive);
      if (!loaded) return;
      const { boot, preferences, patch } = loaded;
      setState({ ...patch, tasks: [], assets: [], toolRuns: [] });
      const storageFolder = boot.storageInfo?.workspaceDir || bridge.customWorkspaceDir(preferences.workspaceDir);
      log([
        makeLog({
          level: "info",
          category: "storage",
          scope: "工具窗口启动",
          event: "tool_window.bootstrap_state_loaded",
          message: "工具窗口轻量启动状态已加载",
          durationMs: Date.now() - start,
          metadata: { toolId, providerCount: patch.providers?.length ?? 0, workspaceDir: storageFolder || "default" },
        }),
      ]);
      if (!boot.storageInfo) {
        bridge.getAppStorageInfo(preferences.workspaceDir).then(
          (info) => {
            if (!alive() || !info) return;
            const next: Partial<ToolWindowAppState> = { storageInfo: info };
            if (info.usingCustomWorkspace) next.preferences = { ...state.preferences, workspaceDir: info.workspaceDir };
            setState(next);
          },
          (error: unknown) => {
            if (!alive()) return;
            log([
              makeStorageErrorLog({
                error,
                scope: "工具窗口运行时",
                event: "storage.info_load_failed",
                message: "工具窗口读取本地存储目录失败",
                source: "StandaloneToolWindowApp.getAppStorageInfo",
              }),
            ]);
          },
        );
      }
    } catch (error) {
      if (alive()) {
        log([
          makeStorageErrorLog({
            error,
            scope: "工具窗口运行时",
            event: "runtime.init_failed",
            message: "工具窗口轻量启动状态加载失败",
            source: "StandaloneToolWindowApp.loadToolWindowBootstrapState",
          }),
        ]);
        if (storageTroubleOf(error)) {
          storage.show(error);
          // The folders do not need the database: pictures can still be made, their records are held.
          await readStorageInfo(alive);
        }
      }
    } finally {
      clearTimeout(timeout);
      if (alive()) {
        setState({ ready: true });
        const cancelFrame = nextFrame(() => {
          if (!alive()) return;
          log([
            makeLog({
              level: "info",
              category: "ui",
              scope: "工具窗口启动",
              event: "tool_window.render_ready",
              message: "工具窗口首帧已准备完成",
              metadata: { toolId, toolName },
            }),
          ]);
        });
        stops.push(cancelFrame);
      }
    }
  }

  /** The stored shell state and ROI history, as this window shows them; undefined when the window went. */
  async function loadStoredState(alive: () => boolean) {
    const boot = await bridge.loadToolWindowBootstrapState();
    if (!alive()) return undefined;
    const preferences = sanitizePreferences(boot.preferences);
    let roiHistory: RoiHistoryRecord[] = [];
    try {
      roiHistory = (await bridge.queryRuntimeRecords<RoiHistoryRecord>("roiHistory", { limit: 300 })).map(withRoiDefaults);
    } catch (error) {
      log([
        makeStorageErrorLog({
          error,
          scope: "工具窗口运行时",
          event: "roi.history_load_failed",
          message: "工具窗口读取 ROI 历史记录失败",
          source: "StandaloneToolWindowApp.loadRoiHistory",
          metadata: { toolId },
        }),
      ]);
    }
    if (!alive()) return undefined;
    bridge.setActiveWorkspaceDir(preferences.workspaceDir);
    const patch: Partial<ToolWindowAppState> = {
      providers: mergeProviderPresets(boot.providers),
      keyPresence: boot.keyPresence ?? {},
      roiHistory,
      preferences,
    };
    if (typeof preferences.defaultProviderId === "string" && preferences.defaultProviderId !== "") {
      patch.selectedProviderId = preferences.defaultProviderId;
    }
    if (boot.storageInfo) patch.storageInfo = boot.storageInfo;
    return { boot, preferences, patch };
  }

  async function readStorageInfo(alive: () => boolean): Promise<void> {
    try {
      const info = await bridge.getAppStorageInfo(state.preferences.workspaceDir);
      if (alive() && info) setState({ storageInfo: info });
    } catch (error) {
      if (!alive()) return;
      log([
        makeStorageErrorLog({
          error,
          scope: "工具窗口运行时",
          event: "storage.info_load_failed",
          message: "工具窗口读取本地存储目录失败",
          source: "StandaloneToolWindowApp.getAppStorageInfo",
        }),
      ]);
    }
  }

  // The storage is usable again (a "重试" or a keep-aside in the main window):
  // the stored state is read again and the notice goes. The last call wins.
  let reloadToken = 0;
  async function reloadStoredState(token: number): Promise<void> {
    const mine = ++reloadToken;
    const alive = () => token === runToken && mine === reloadToken;
    try {
      const loaded = await loadStoredState(alive);
      if (!loaded) return;
      setState(loaded.patch);
      storage.usable();
      if (!loaded.boot.storageInfo) await readStorageInfo(alive);
      log([
        makeLog({
          level: "info",
          category: "storage",
          scope: "工具窗口运行时",
          event: "tool_window.storage_reloaded",
          message: "本地数据库恢复可用，工具窗口已重新读取本地状态",
          metadata: { toolId },
        }),
      ]);
    } catch (error) {
      if (!alive()) return;
      if (storageTroubleOf(error)) storage.show(error);
      log([
        makeStorageErrorLog({
          error,
          scope: "工具窗口运行时",
          event: "tool_window.storage_reload_failed",
          message: "工具窗口重新读取本地状态失败",
          source: "StandaloneToolWindowApp.reloadStoredState",
          metadata: { toolId },
        }),
      ]);
    }
  }

  let startupPromise: Promise<void> = Promise.resolve();

  function start(): () => void {
    const token = ++runToken;
    if (typeof document !== "undefined") document.title = toolWindowTitle(tool);

    stops.push(
      subscribeWindowSync(setState, lists, {
        getState: () => state,
        onError: (error) =>
          log([
            makeStorageErrorLog({
              error,
              scope: "工具窗口运行时",
              event: "storage.info_load_failed",
              message: "工具窗口读取本地存储目录失败",
              source: "StandaloneToolWindowApp.followWorkspace",
            }),
          ]),
      }),
    );

    // A batch still waiting when the page goes would be lost: write it now.
    const onPageHide = () => flushLogs();
    const onVisibility = () => {
      if (document.visibilityState === "hidden") flushLogs();
    };
    window.addEventListener("pagehide", onPageHide);
    document.addEventListener("visibilitychange", onVisibility);
    stops.push(() => {
      window.removeEventListener("pagehide", onPageHide);
      document.removeEventListener("visibilitychange", onVisibility);
    });

    stops.push(storage.follow(token));

    startupPromise = runStartup(token);
    return () => {
      if (token !== runToken) return;
      runToken += 1;
      for (const stop of stops.splice(0)) stop();
      keyCheckCancel?.();
      keyCheckCancel = null;
      keyCheckToken += 1;
      if (saveTimer !== null) clearTimeout(saveTimer);
      saveTimer = null;
      flushLogs();
    };
  }

  const setPlatformId = (id: string) => setState({ selectedPlatformId: id });

  const buildContext = createToolWindowContextBuilder({ tool, setPlatformId, setToolAgentBinding, store });

  return {
    toolId,
    tool,
    getState: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    start,
    whenStarted: () => startupPromise,
    log,
    flushLogs,
    store,
    setToolAgentBinding,
    buildContext,
  };
}

/** Closes this window; a failure goes to the log at once. */
export async function closeThisWindow(): Promise<void> {
  try {
    await bridge.closeCurrentWindow();
  } catch (error) {
    writeLogsNow([
      makeErrorLog({
        error,
        category: "ui",
        scope: "工具窗口",
        event: "tool_window.close_current_failed",
        message: "关闭当前工具窗口失败",
        source: "StandaloneToolWindowApp.closeCurrentWindow",
      }),
    ]);
  }
}

export function toolIdFromLocation(search: string = typeof window !== "undefined" ? window.location.search : ""): string {
  return new URLSearchParams(search).get("toolId") ?? "";
}
