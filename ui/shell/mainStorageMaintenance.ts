// Work on the stored records as a whole: following a workspace migration with
// every stored file path, and the storage cleanup run from the settings page.
import * as bridge from "./desktopBridge";
import type { AppStorageInfo, StorageCleanupResult } from "./hostTypes";
import { makeLog, makeStorageErrorLog, nowIso, sortLogsNewestFirst } from "./logs";
import type { MainModelContext } from "./mainState";
import type { AssetRecord, TaskRecord } from "./records";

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

export function workspaceOf(info: AppStorageInfo | null | undefined): string {
  return info && info.usingCustomWorkspace ? info.workspaceDir : "";
}

/** How the records followed a migration: moved to the target, or kept on the old folder. */
export interface WorkspaceRewriteOutcome {
  rewritten: number;
  /** Records under the old folder whose file is not at the target (a failed or skipped copy). */
  keptAtSource: number;
}

/** Which of the paths exist; a check that fails counts as absent. */
async function presentPaths(paths: Iterable<string>): Promise<Set<string>> {
  const present = new Set<string>();
  const all = [...new Set(paths)];
  const batch = 50;
  for (let i = 0; i < all.length; i += batch) {
    await Promise.all(
      all.slice(i, i + batch).map(async (path) => {
        if (await bridge.localFileExists(path).catch(() => false)) present.add(path);
      }),
    );
  }
  return present;
}

export function createStorageMaintenance({ getState, setState, addLogs }: MainModelContext) {
  /**
   * After a workspace migration every stored task and asset under the old
   * folder whose file is now at the target points there — all of them, not
   * only the loaded page. A record whose file did not arrive keeps its old
   * path, which still leads to the file.
   */
  async function rewriteWorkspaceRecordPaths(source: string, target: string): Promise<WorkspaceRewriteOutcome> {
    const rewrite = <T extends { id: string; filePath?: unknown }>(record: T, kind: "task" | "asset"): T | null => {
      if (typeof record.filePath !== "string" || record.filePath === "") return null;
      const next = rewriteWorkspacePath(record.filePath, source, target);
      if (next === record.filePath) return null;
      return kind === "asset"
        ? ({ ...record, filePath: next, uri: bridge.filePathToAssetUri(next) } as T)
        : ({ ...record, filePath: next, updatedAt: nowIso() } as T);
    };
    const changed = { task: new Map<string, TaskRecord>(), asset: new Map<string, AssetRecord>() };
    for (const t of getState().tasks) {
      const r = rewrite(t, "task");
      if (r) changed.task.set(r.id, r);
    }
    for (const a of getState().assets) {
      const r = rewrite(a, "asset");
      if (r) changed.asset.set(r.id, r);
    }

    const failures: string[] = [];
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

    const candidates = [...changed.task.values(), ...changed.asset.values()];
    const present = await presentPaths(candidates.map((r) => r.filePath as string));
    let keptAtSource = 0;
    for (const kind of ["task", "asset"] as const) {
      for (const [id, r] of changed[kind]) {
        if (present.has(r.filePath as string)) continue;
        changed[kind].delete(id);
        keptAtSource += 1;
      }
    }
    if (changed.task.size > 0) setState({ tasks: getState().tasks.map((t) => changed.task.get(t.id) ?? t) });
    if (changed.asset.size > 0) setState({ assets: getState().assets.map((a) => changed.asset.get(a.id) ?? a) });

    const writes: Array<Promise<void>> = [];
    const write = (kind: "task" | "asset", record: { id: string }) =>
      writes.push(
        bridge.upsertRuntimeRecord(kind, record).then((ok) => {
          if (!ok) failures.push(`${kind}:${record.id}`);
        }),
      );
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
    return { rewritten: changed.task.size + changed.asset.size, keptAtSource };
  }

  async function runLocalStorageCleanup(): Promise<StorageCleanupResult | undefined> {
    const info = getState().storageInfo;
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
        logRetentionDays: getState().preferences.logRetentionDays,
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

  return { rewriteWorkspaceRecordPaths, runLocalStorageCleanup };
}
