// Start-up of the main window: the local runtime is opened, the stored shell
// state and the first page of every record list are loaded (or the legacy
// single-file state when the tables are empty) and applied in one change.
// A database another program holds is waited for a while, try after try on
// a timer (the host answers a held lock at once); a start-up that cannot load
// shows the storage notice, and "重试" runs it again. Records held meanwhile
// are written as soon as the set-up succeeds, before the first page is read.
import { mergeProviderPresets } from "../domain/providers";
import * as bridge from "./desktopBridge";
import type { AppStorageInfo, KeyPresence } from "./hostTypes";
import type { KeyPresenceScanOptions } from "./mainKeyPresence";
import { makeErrorLog, makeLog, makeSlowOperationLog, mergeLogRecords, sortLogsNewestFirst, type LogRecord } from "./logs";
import { startupPageSizes, type MainModelContext, type MainState } from "./mainState";
import { sanitizePreferences } from "./preferences";
import { withRoiDefaults, type AssetRecord, type RoiHistoryRecord, type TaskRecord, type ToolRunRecord } from "./records";
import { emitStorageUsable } from "./runtimeSync";
import { describeStorageProblem, isLockedStorageError } from "./storageProblem";

/** How long a start-up waits for a database another program holds before the notice says so. */
export const startupLockWaitMs = 15_000;
export const startupLockRetryMs = 1_000;

export interface StartupDeps {
  /** Called once the stored shell state is applied: saves may run from then on. */
  markStoredStateRead: () => void;
  refreshProviderKeyPresence: (options?: KeyPresenceScanOptions) => void;
  backgroundSteps: (bootstrapInfo: AppStorageInfo | undefined) => Promise<void>;
  /** The set-up succeeded: records held while it could not be written go now, in order. */
  releaseHeldWrites: () => Promise<void>;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createStartup({ getState, setState, addLogs }: MainModelContext, deps: StartupDeps) {
  const { markStoredStateRead, refreshProviderKeyPresence, backgroundSteps, releaseHeldWrites } = deps;

  /** The notice naming the folder or file and the cause; the paths come from the host when it can give them. */
  async function showStorageProblem(error: unknown): Promise<void> {
    let info = getState().storageInfo;
    if (!info) {
      try {
        info = (await bridge.getAppStorageInfo()) ?? null;
      } catch {
        // The folder error itself names the folder.
      }
    }
    setState({ storageNotice: { problem: describeStorageProblem(error, info), busy: null, message: "" } });
  }

  async function runStartup(): Promise<void> {
    const firstTime = Date.now();
    for (;;) {
      if ((await loadAndApply(firstTime)) !== "locked") return;
      await pause(startupLockRetryMs);
    }
  }

  /** One try; "locked" asks for another while the wait lasts. */
  async function loadAndApply(firstTime: number): Promise<"done" | "failed" | "locked"> {
    const pending: LogRecord[] = [];
    let applied = false;
    let waitingForLock = false;
    // Logs made while nothing could be loaded stay on screen and are stored now.
    const afterNotice = !!getState().storageNotice?.problem;
    const sessionLogs = afterNotice ? getState().logs : [];
    try {
      await bridge.initializeLocalRuntime();
      // Before the first page is read, so that the page holds them.
      await releaseHeldWrites();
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
        logs: sessionLogs.length > 0 ? mergeLogRecords(sessionLogs, prepared.logs) : prepared.logs,
        roiHistory: prepared.roiHistory,
        toolRuns: prepared.toolRuns,
        providers: prepared.providers,
        keyPresence: prepared.keyPresence,
        hasMore,
        preferences: prepared.preferences,
      };
      if (prepared.preferences.defaultProviderId) patch.selectedProviderId = prepared.preferences.defaultProviderId;
      patch.storageNotice = null;
      markStoredStateRead();
      setState(patch);
      applied = true;
      if (sessionLogs.length > 0) void bridge.appendRuntimeLogs(sessionLogs);
      // The tool windows follow at once (the host tells them too when it set the file up again).
      if (afterNotice) void emitStorageUsable();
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
      return "done";
    } catch (error) {
      if (!applied && isLockedStorageError(error) && Date.now() - firstTime < startupLockWaitMs) {
        waitingForLock = true;
        return "locked";
      }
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
      // Nothing stored was applied: the notice names the place and the cause,
      // and nothing is saved over the stored state until a load succeeds.
      if (!applied) await showStorageProblem(error);
      return "failed";
    } finally {
      if (!waitingForLock) {
        setState({ runtimeReady: true });
        // The stored map is last run's answer: a key may have become unreadable since.
        refreshProviderKeyPresence({ verify: true });
      }
    }
  }

  return { runStartup, showStorageProblem };
}
