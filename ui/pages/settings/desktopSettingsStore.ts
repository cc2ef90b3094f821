// State and operations of the desktop settings panel ("桌面端偏好" and
// "本地存储"), kept apart from the view so they can be driven without one.
import * as bridge from "../../shell/desktopBridge";
import { errorTextForSeller } from "../../shell/errors";
import type { RuntimeDiagnostics, StorageUsage } from "../../shell/hostTypes";
import { makeErrorLog, makeLog, makeStorageErrorLog, normalizeLogRecord, shortenPathForDisplay, type LogRecord } from "../../shell/logs";
import { makeRuntimeDiagnosticsLog } from "../../shell/mainModel";
import { defaultWorkspaceSentinel, type AppPreferences } from "../../shell/preferences";
import type { DesktopSettingsInputs } from "../pageInputs";
import { rebuildDoneNotice, rebuildFailedNotice, rebuildStartedNotice } from "./diagnosticsModel";
import { applyPreferencePatch } from "./settingsModel";
import { cleanupNotice } from "./storageModel";
import { buildSupportDiagnostics, supportDiagnosticsFileName } from "./supportDiagnostics";
import { createStorageActions } from "./storageActions";

export { migrationConfirmText } from "./storageActions";
export type { DesktopSettingsInputs };

export interface DesktopSettingsState {
  usage: StorageUsage | null;
  diagnostics: RuntimeDiagnostics | null;
  rebuilding: boolean;
  rebuildNotice: string;
  cleanupRunning: boolean;
  cleanupConfirmOpen: boolean;
  cleanupNotice: string;
  migrationNotice: string;
}

export interface DesktopSettingsDeps {
  /** Confirmation dialogs; the page's `confirm()` by default. */
  confirm?: (text: string) => boolean;
  now?: () => Date;
}

const runtimeScope = { category: "app", scope: "运行环境" } as const;

export function createDesktopSettingsStore(initial: DesktopSettingsInputs, deps: DesktopSettingsDeps = {}) {
  let inputs = initial;
  // Preferences sent but not yet back through the inputs: a second patch in
  // the same turn builds on them instead of the stale inputs.
  let pendingPreferences: AppPreferences | null = null;
  let state: DesktopSettingsState = {
    usage: null,
    diagnostics: null,
    rebuilding: false,
    rebuildNotice: "",
    cleanupRunning: false,
    cleanupConfirmOpen: false,
    cleanupNotice: "",
    migrationNotice: "",
  };
  const listeners = new Set<() => void>();
  const setState = (patch: Partial<DesktopSettingsState>) => {
    state = { ...state, ...patch };
    for (const l of [...listeners]) l();
  };
  const log = (entries: LogRecord[]) => inputs.addLogs(entries);
  const now = () => (deps.now ? deps.now() : new Date());
  const ask = (text: string) => (deps.confirm ? deps.confirm(text) : window.confirm(text));

  const preferences = () => pendingPreferences ?? inputs.preferences;

  function setInputs(next: DesktopSettingsInputs) {
    if (next.preferences !== inputs.preferences) pendingPreferences = null;
    inputs = next;
  }

  function patchPreferences(patch: Partial<AppPreferences>) {
    const result = applyPreferencePatch(preferences(), patch);
    if (!result) return;
    pendingPreferences = result.preferences;
    inputs.changePreferences(result.preferences);
    log([result.log]);
  }

  // -------------------------------------------------------------------------
  // Diagnostics

  async function refreshDiagnostics(): Promise<void> {
    try {
      const diagnostics = await bridge.getRuntimeDiagnostics(preferences().workspaceDir);
      if (!diagnostics) {
        log([
          makeLog({
            level: "warning",
            ...runtimeScope,
            event: "system.runtime_diagnostics_unavailable",
            message: "当前环境无法读取桌面运行诊断",
            recoverable: true,
            source: "SettingsPage.refreshRuntimeDiagnostics",
            metadata: { runtime: "browser-fallback" },
          }),
        ]);
        return;
      }
      setState({ diagnostics });
      log([makeRuntimeDiagnosticsLog(diagnostics)]);
    } catch (error) {
      log([
        makeErrorLog({
          error,
          ...runtimeScope,
          event: "system.runtime_diagnostics_failed",
          message: "刷新运行环境诊断失败",
          source: "SettingsPage.refreshRuntimeDiagnostics",
        }),
      ]);
    }
  }

  /** Rebuild logs go to the page and are stored at once, before and after the rebuild itself. */
  function rebuildLog(entry: LogRecord) {
    log([entry]);
    void bridge.appendRuntimeLogs([normalizeLogRecord(entry)]).catch(() => undefined);
  }

  async function rebuildLogIndex(): Promise<void> {
    if (state.rebuilding) return;
    setState({ rebuilding: true, rebuildNotice: rebuildStartedNotice });
    const logScope = { category: "storage", scope: "系统日志" } as const;
    try {
      rebuildLog(makeLog({ level: "info", ...logScope, event: "logs.fts_rebuild_started", message: "开始重建日志全文索引" }));
      const answer = await bridge.rebuildLogFts();
      if (!answer) throw new Error("桌面运行时没有返回日志全文索引重建结果");
      rebuildLog(
        answer.ready
          ? makeLog({ level: "info", ...logScope, event: "logs.fts_rebuilt", message: "日志全文索引已重建", metadata: { logFts: answer } })
          : makeLog({
              level: "warning",
              ...logScope,
              event: "logs.fts_rebuilt",
              message: "日志全文索引重建完成，但仍未完整",
              recoverable: true,
              metadata: { logFts: answer },
            }),
      );
      let fts = answer;
      try {
        const diagnostics = await bridge.getRuntimeDiagnostics(preferences().workspaceDir);
        if (diagnostics) {
          setState({ diagnostics });
          rebuildLog(makeRuntimeDiagnosticsLog(diagnostics));
          if (diagnostics.logFts) fts = diagnostics.logFts;
        }
      } catch (error) {
        rebuildLog(
          makeErrorLog({
            error,
            ...runtimeScope,
            event: "logs.fts_rebuild_diagnostics_refresh_failed",
            message: "日志全文索引已重建，但刷新运行诊断失败",
            source: "SettingsPage.rebuildRuntimeLogFts",
          }),
        );
      }
      setState({ rebuildNotice: rebuildDoneNotice(fts) });
    } catch (error) {
      setState({ rebuildNotice: rebuildFailedNotice(errorTextForSeller(error, "")) });
      rebuildLog(
        makeErrorLog({
          error,
          ...logScope,
          event: "logs.fts_rebuild_failed",
          message: "重建日志全文索引失败",
          source: "SettingsPage.rebuildRuntimeLogFts",
        }),
      );
    } finally {
      setState({ rebuilding: false });
    }
  }

  async function exportSupportDiagnostics(): Promise<void> {
    const source = "SettingsPage.exportSupportDiagnostics";
    let diagnostics = state.diagnostics;
    try {
      const fresh = await bridge.getRuntimeDiagnostics(preferences().workspaceDir);
      if (fresh) {
        diagnostics = fresh;
        setState({ diagnostics: fresh });
      }
    } catch (error) {
      log([
        makeErrorLog({
          error,
          ...runtimeScope,
          event: "system.support_diagnostics_runtime_failed",
          message: "导出诊断包时刷新运行环境失败",
          source,
        }),
      ]);
    }
    let nativeToolWindows: Awaited<ReturnType<typeof bridge.listOpenToolWindows>> = [];
    try {
      nativeToolWindows = await bridge.listOpenToolWindows();
    } catch (error) {
      log([
        makeErrorLog({
          error,
          category: "ui",
          scope: "工具窗口",
          event: "system.support_diagnostics_windows_failed",
          message: "导出诊断包时读取工具窗口失败",
          source,
        }),
      ]);
    }
    try {
      const at = now();
      const file = buildSupportDiagnostics({
        diagnostics,
        storageInfo: inputs.storageInfo,
        preferences: preferences(),
        providers: inputs.providers,
        keyPresence: inputs.keyPresence,
        records: inputs.getSupportDiagnosticsRecords(),
        shellToolWindows: inputs.toolWindows,
        nativeToolWindows,
        now: at,
      });
      const fileName = supportDiagnosticsFileName(at);
      const saved = await inputs.exportJson(fileName, file, "QAVO 支持诊断包 JSON");
      // Outside the desktop the file was downloaded: there is no path and nothing was cancelled.
      const filePath = saved ?? (bridge.isDesktopRuntime() ? undefined : fileName);
      log([
        filePath
          ? makeLog({
              level: "info",
              ...runtimeScope,
              event: "system.support_diagnostics_exported",
              message: "已导出支持诊断包",
              source,
              metadata: { filePath: shortenPathForDisplay(filePath), logCount: file.recentLogs.length },
            })
          : makeLog({
              level: "warning",
              ...runtimeScope,
              event: "system.support_diagnostics_cancelled",
              message: "已取消导出支持诊断包",
              recoverable: true,
              source,
            }),
      ]);
    } catch (error) {
      log([
        makeStorageErrorLog({
          error,
          scope: "运行环境",
          event: "system.support_diagnostics_export_failed",
          message: "导出支持诊断包失败",
          source,
        }),
      ]);
    }
  }

  // -------------------------------------------------------------------------
  // Storage

  const storage = createStorageActions({
    inputs: () => inputs,
    preferences,
    patchPreferences,
    log,
    ask,
    setUsage: (usage) => setState({ usage }),
    setMigrationNotice: (migrationNotice) => setState({ migrationNotice }),
  });

  async function runCleanup(): Promise<void> {
    if (state.cleanupRunning) return;
    setState({ cleanupConfirmOpen: false, cleanupRunning: true, cleanupNotice: "" });
    try {
      const result = await inputs.runLocalStorageCleanup();
      setState({ cleanupNotice: cleanupNotice(result) });
      if (result) await storage.refreshUsage();
    } catch (error) {
      setState({ cleanupNotice: cleanupNotice(undefined) });
      log([
        makeStorageErrorLog({ error, scope: "本地存储", event: "storage.cleanup_failed", message: "本地存储清理失败", source: "SettingsPage.runCleanup" }),
      ]);
    } finally {
      setState({ cleanupRunning: false });
    }
  }

  return {
    getState: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    setInputs,
    preferences,
    patchPreferences,
    refreshDiagnostics,
    rebuildLogIndex,
    exportSupportDiagnostics,
    ...storage,
    openCleanup: () => setState({ cleanupConfirmOpen: true }),
    closeCleanup: () => {
      if (!state.cleanupRunning) setState({ cleanupConfirmOpen: false });
    },
    runCleanup,
    /** True while the preference names the default workspace. */
    usesDefaultWorkspace: () => bridge.isDefaultWorkspaceDir(preferences().workspaceDir),
    defaultWorkspace: defaultWorkspaceSentinel,
  };
}

export type DesktopSettingsStore = ReturnType<typeof createDesktopSettingsStore>;
