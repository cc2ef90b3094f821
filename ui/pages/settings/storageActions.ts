// The workspace actions of the storage section: usage, refresh, choose,
// migrate, reset and open.
import * as bridge from "../../shell/desktopBridge";
import type { AppStorageInfo, StorageUsage } from "../../shell/hostTypes";
import { makeLog, makeStorageErrorLog, type LogRecord } from "../../shell/logs";
import { defaultWorkspaceSentinel, type AppPreferences } from "../../shell/preferences";
import type { DesktopSettingsInputs } from "../pageInputs";
import { migrationNotice } from "./storageModel";

export interface StorageActionDeps {
  inputs: () => DesktopSettingsInputs;
  preferences: () => AppPreferences;
  patchPreferences: (patch: Partial<AppPreferences>) => void;
  log: (entries: LogRecord[]) => void;
  ask: (text: string) => boolean;
  setUsage: (usage: StorageUsage | null) => void;
  /** The outcome of the latest migration, shown in the storage section. */
  setMigrationNotice: (text: string) => void;
}

const migrationConfirmText =
  "迁移会复制当前工作区的 assets 和 logs 到新目录，并更新画廊/任务中的本地路径。已存在的同名文件会跳过，不会覆盖。是否继续？";

const storageScope = { category: "storage", scope: "本地存储" } as const;

/** The preference value for a storage answer: its folder for a custom workspace, else the default. */
function workspacePreference(info: AppStorageInfo): string {
  return info.usingCustomWorkspace ? info.workspaceDir : defaultWorkspaceSentinel;
}

export function createStorageActions(deps: StorageActionDeps) {
  const { log } = deps;
  const failure = (error: unknown, event: string, message: string, source: string, metadata?: Record<string, unknown>) =>
    log([makeStorageErrorLog({ error, scope: "本地存储", event, message, source, metadata })]);

  async function refreshUsage(): Promise<void> {
    try {
      const usage = await bridge.getStorageUsage(deps.preferences().workspaceDir);
      if (usage) deps.setUsage(usage);
    } catch (error) {
      failure(error, "storage.usage_failed", "读取本地存储占用失败", "SettingsPage.refreshStorageUsage");
    }
  }

  async function refreshStorageInfo(): Promise<void> {
    let info: AppStorageInfo | undefined;
    try {
      info = await bridge.getAppStorageInfo(deps.preferences().workspaceDir);
    } catch (error) {
      failure(error, "storage.info_failed", "刷新本地存储目录失败", "SettingsPage.refreshStorageInfo");
      return;
    }
    if (!info) {
      log([
        makeLog({
          level: "warning",
          ...storageScope,
          event: "storage.info_unavailable",
          message: "当前运行环境无法读取应用数据目录",
          recoverable: true,
          source: "SettingsPage.refreshStorageInfo",
          metadata: { runtime: "browser-fallback" },
        }),
      ]);
      return;
    }
    deps.inputs().setStorageInfo(info);
    bridge.setActiveWorkspaceDir(info.usingCustomWorkspace ? info.workspaceDir : "");
    deps.patchPreferences({ workspaceDir: workspacePreference(info) });
    await refreshUsage();
    log([
      makeLog({
        level: "info",
        ...storageScope,
        event: "storage.info_refreshed",
        message: "已刷新本地存储目录",
        metadata: { appDataDir: info.appDataDir, workspaceDir: info.workspaceDir, databasePath: info.databasePath },
      }),
    ]);
  }

  async function chooseWorkspace(): Promise<void> {
    let info: AppStorageInfo | undefined;
    try {
      info = await bridge.selectWorkspaceDir();
    } catch (error) {
      failure(error, "storage.workspace_select_failed", "选择工作区目录失败", "SettingsPage.chooseWorkspaceDirectory");
      return;
    }
    if (!info) return;
    deps.inputs().setStorageInfo(info);
    deps.patchPreferences({ workspaceDir: info.workspaceDir });
    await refreshUsage();
    log([
      makeLog({
        level: "info",
        ...storageScope,
        event: "storage.workspace_changed",
        message: "已切换工作区目录，后续新生成文件会保存到该目录",
        metadata: { workspaceDir: info.workspaceDir, migration: "new_files_only" },
      }),
    ]);
  }

  async function migrateWorkspace(): Promise<void> {
    const current = deps.inputs().storageInfo;
    if (!current) {
      log([
        makeLog({
          level: "warning",
          ...storageScope,
          event: "storage.migration_missing_source",
          message: "请先刷新当前工作区，再执行迁移",
          recoverable: true,
        }),
      ]);
      return;
    }
    if (!deps.ask(migrationConfirmText)) return;
    let target: AppStorageInfo | undefined;
    try {
      target = await bridge.selectWorkspaceDir(false);
    } catch (error) {
      failure(error, "storage.migration_target_select_failed", "选择迁移目标工作区失败", "SettingsPage.migrateToNewWorkspaceDirectory");
      return;
    }
    if (!target) return;
    deps.setMigrationNotice("");
    const source = current.workspaceDir;
    const dirs = { sourceWorkspaceDir: source, targetWorkspaceDir: target.workspaceDir };
    let result: Awaited<ReturnType<typeof bridge.migrateWorkspaceFiles>>;
    try {
      result = await bridge.migrateWorkspaceFiles(source, target.workspaceDir);
    } catch (error) {
      failure(error, "storage.migration_failed", "工作区迁移失败", "SettingsPage.migrateWorkspaceFiles", dirs);
      return;
    }
    if (!result) {
      // Nothing was copied: the old folder stays active and no path is rewritten.
      log([
        makeLog({
          level: "error",
          ...storageScope,
          event: "storage.migration_failed",
          message: "工作区迁移失败",
          recoverable: true,
          source: "SettingsPage.migrateWorkspaceFiles",
          metadata: dirs,
        }),
      ]);
      return;
    }
    bridge.setActiveWorkspaceDir(target.workspaceDir);
    deps.inputs().setStorageInfo(target);
    const records = await deps.inputs().rewriteWorkspaceRecordPaths(source, target.workspaceDir);
    deps.patchPreferences({ workspaceDir: target.workspaceDir });
    deps.setMigrationNotice(migrationNotice(result, records, source));
    const errors = Array.isArray(result.errors) ? result.errors : [];
    const metadata = {
      ...dirs,
      copiedFiles: result.copiedFiles,
      skippedFiles: result.skippedFiles,
      failedFiles: result.failedFiles,
      copiedBytes: result.copiedBytes,
      recordsKeptAtSource: records.keptAtSource,
      errors: errors.slice(0, 5),
    };
    log([
      result.failedFiles > 0 || errors.length > 0 || records.keptAtSource > 0
        ? makeLog({
            level: "warning",
            ...storageScope,
            event: "storage.migration_completed_with_errors",
            message: "工作区迁移完成，但存在部分失败文件",
            recoverable: true,
            metadata,
          })
        : makeLog({ level: "info", ...storageScope, event: "storage.migration_completed", message: "工作区迁移完成", metadata }),
    ]);
    await refreshUsage();
  }

  async function resetWorkspace(): Promise<void> {
    // New files go to the default folder only once its information is read:
    // a failed read leaves folder, preference and information all as they were.
    let info: AppStorageInfo | undefined;
    try {
      info = await bridge.getAppStorageInfo(defaultWorkspaceSentinel);
    } catch (error) {
      failure(error, "storage.workspace_reset_failed", "恢复默认工作区目录失败", "SettingsPage.resetWorkspaceDirectory");
      return;
    }
    bridge.setActiveWorkspaceDir("");
    if (info) deps.inputs().setStorageInfo(info);
    deps.patchPreferences({ workspaceDir: defaultWorkspaceSentinel });
    await refreshUsage();
    log([
      makeLog({
        level: "info",
        ...storageScope,
        event: "storage.workspace_reset",
        message: "已恢复默认工作区目录，后续新生成文件会保存到系统默认位置",
        metadata: { workspaceDir: info?.workspaceDir ?? defaultWorkspaceSentinel },
      }),
    ]);
  }

  async function openWorkspace(): Promise<void> {
    let opened: boolean;
    try {
      opened = await bridge.openWorkspaceDir();
    } catch (error) {
      failure(error, "storage.workspace_open_failed", "打开当前工作区目录失败", "SettingsPage.openCurrentWorkspaceDirectory");
      return;
    }
    log([
      opened
        ? makeLog({ level: "info", ...storageScope, event: "storage.workspace_opened", message: "已打开当前工作区目录" })
        : makeLog({
            level: "warning",
            ...storageScope,
            event: "storage.workspace_open_failed",
            message: "无法打开当前工作区目录，请先刷新或选择工作区",
            recoverable: true,
          }),
    ]);
  }

  return { refreshUsage, refreshStorageInfo, chooseWorkspace, migrateWorkspace, resetWorkspace, openWorkspace };
}

export { migrationConfirmText };
