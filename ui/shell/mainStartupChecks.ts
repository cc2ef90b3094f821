// What start-up does in the background once the stored state is on screen:
// the storage information, the runtime diagnostics log and the temp cleanup.
import * as bridge from "./desktopBridge";
import type { AppStorageInfo, RuntimeDiagnostics } from "./hostTypes";
import { makeErrorLog, makeLog, makeStorageErrorLog, type LogRecord } from "./logs";
import type { MainModelContext, MainState } from "./mainState";
import { workspaceOf } from "./mainStorageMaintenance";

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

export function createStartupChecks({ getState, setState, addLogs }: MainModelContext) {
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
      // Not the log index's integrity check: it reads every indexed text, and
      // a damaged index is found by the searches or the due full check.
      const diagnostics = await bridge.getRuntimeDiagnostics(folder, { checkLogIndex: false });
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
    bridge.setActiveWorkspaceDir(getState().preferences.workspaceDir);
    let info: AppStorageInfo | undefined = bootstrapInfo;
    if (!info) {
      try {
        info = await bridge.getAppStorageInfo(getState().preferences.workspaceDir);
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
      await logRuntimeDiagnostics(getState().preferences.workspaceDir);
      return;
    }
    const patch: Partial<MainState> = { storageInfo: info };
    if (info.usingCustomWorkspace) patch.preferences = { ...getState().preferences, workspaceDir: info.workspaceDir };
    setState(patch);
    await Promise.all([logRuntimeDiagnostics(getState().preferences.workspaceDir), runStartupTempCleanup(info)]);
  }

  return { backgroundSteps };
}
