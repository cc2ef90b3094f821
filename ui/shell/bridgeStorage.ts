// Storage and workspace commands: diagnostics, storage info and usage,
// choosing and migrating the workspace folder, cleanup.
import type {
  AppStorageInfo,
  RuntimeDatabaseSetAside,
  RuntimeDiagnostics,
  StorageCleanupOptions,
  StorageCleanupResult,
  StorageUsage,
  WorkspaceMigrationResult,
} from "./hostTypes";
import { revealPath } from "./bridgeFiles";
import { invoke, isDesktopRuntime } from "./bridgeHost";
import { atLeast } from "./bridgeRecords";
import { boundWorkspaceArgs, customWorkspaceDir, setActiveWorkspaceDir } from "./bridgeWorkspace";

/**
 * `checkLogIndex: false` leaves out the log index's integrity check, which reads every indexed text;
 * the start-up report does, a report the seller asks for keeps it.
 */
export async function getRuntimeDiagnostics(
  folder?: string,
  options: { checkLogIndex?: boolean } = {},
): Promise<RuntimeDiagnostics | undefined> {
  if (!isDesktopRuntime()) return undefined;
  const args = boundWorkspaceArgs(folder);
  if (options.checkLogIndex === false) return invoke<RuntimeDiagnostics>("get_runtime_diagnostics", { ...args, checkLogIndex: false });
  return invoke<RuntimeDiagnostics>("get_runtime_diagnostics", args);
}

export async function getAppStorageInfo(folder?: string): Promise<AppStorageInfo | undefined> {
  if (!isDesktopRuntime()) return undefined;
  return invoke<AppStorageInfo>("get_app_storage_info", boundWorkspaceArgs(folder));
}

export async function getStorageUsage(folder?: string): Promise<StorageUsage | undefined> {
  if (!isDesktopRuntime()) return undefined;
  return invoke<StorageUsage>("get_storage_usage", boundWorkspaceArgs(folder));
}

export async function selectWorkspaceDir(activate?: boolean): Promise<AppStorageInfo | undefined> {
  if (!isDesktopRuntime()) return undefined;
  const reply = await invoke<AppStorageInfo | null>("select_workspace_dir");
  if (!reply) return undefined;
  if (activate !== false) setActiveWorkspaceDir(reply.workspaceDir);
  return reply;
}

export async function migrateWorkspaceFiles(source: string, target: string): Promise<WorkspaceMigrationResult | undefined> {
  if (!isDesktopRuntime()) return undefined;
  return invoke<WorkspaceMigrationResult>("migrate_workspace_files", {
    sourceWorkspaceDir: source,
    targetWorkspaceDir: target,
  });
}

export async function runStorageCleanup(options: StorageCleanupOptions): Promise<StorageCleanupResult | undefined> {
  if (!isDesktopRuntime()) return undefined;
  const log = options.logRetentionDays;
  const sent = {
    workspaceDir: customWorkspaceDir(options.workspaceDir),
    logRetentionDays:
      typeof log !== "number" || !Number.isFinite(log) || log <= 0 ? 0 : Math.min(7, Math.max(1, Math.floor(log))),
    tempRetentionDays: atLeast(options.tempRetentionDays, 0),
    exportRetentionDays: atLeast(options.exportRetentionDays, 0),
    videoRetentionDays: atLeast(options.videoRetentionDays ?? 0, 0),
  };
  return invoke<StorageCleanupResult>("run_storage_cleanup", { options: sent });
}

/** Keeps a refused runtime database aside and starts a new one with what it
 *  still gives up; only on the seller's choice. Nothing outside the desktop. */
export async function setAsideRuntimeDatabase(): Promise<RuntimeDatabaseSetAside | undefined> {
  if (!isDesktopRuntime()) return undefined;
  return invoke<RuntimeDatabaseSetAside>("set_aside_runtime_database");
}

export async function openWorkspaceDir(): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  const info = await getAppStorageInfo();
  if (!info) return false;
  return revealPath(info.workspaceDir);
}
