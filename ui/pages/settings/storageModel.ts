// What the storage section shows: folders, usage, sizes, the clean-up scope
// and the notices of a clean-up and a migration.
import type { AppStorageInfo, StorageCleanupResult, StorageUsage, WorkspaceMigrationResult } from "../../shell/hostTypes";
import type { WorkspaceRewriteOutcome } from "../../shell/mainModel";
import type { Tone } from "./settingsModel";

const units = ["B", "KB", "MB", "GB"];

/** 0 or absent → "0 B"; bytes without decimals, larger units with one. */
export function formatBytes(n: number | null | undefined): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n <= 0) return "0 B";
  const i = Math.max(0, Math.min(Math.floor(Math.log(n) / Math.log(1024)), units.length - 1));
  const value = n / 1024 ** i;
  return `${i === 0 ? Math.round(value) : value.toFixed(1)} ${units[i]}`;
}

export interface StorageTile {
  label: string;
  value: string;
  tone: Tone;
}

const folderFields: ReadonlyArray<[string, keyof AppStorageInfo]> = [
  ["系统应用数据目录", "appDataDir"],
  ["SQLite 数据库", "databasePath"],
  ["生成素材", "generatedDir"],
  ["视频素材", "videosDir"],
  ["导出文件", "exportsDir"],
  ["头像文件", "avatarsDir"],
  ["上传素材", "uploadsDir"],
  ["日志目录", "logsDir"],
];

/** A path split for a cut in its middle: the head may shrink to an ellipsis,
 *  the tail (the last folder, with its separator) stays whole, so folders
 *  under one root still read apart. */
export function pathCutParts(path: string): [head: string, tail: string] {
  const trimmed = path.replace(/[\\/]+$/, "");
  const at = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return at <= 0 ? [path, ""] : [path.slice(0, at), path.slice(at)];
}

/** `unavailable`: the local data could not be loaded, so no folders are coming (the main window's notice says why). */
export function folderTiles(info: AppStorageInfo | null | undefined, unavailable = false): StorageTile[] {
  return folderFields.map(([label, field]) => {
    const value = info ? info[field] : undefined;
    if (typeof value === "string" && value !== "") return { label, value, tone: "green" };
    return { label, value: unavailable ? "无法读取，原因见页面顶部的提示" : "等待桌面端初始化", tone: "yellow" };
  });
}

export function usageTiles(usage: StorageUsage | null | undefined, unavailable = false): StorageTile[] {
  const rows: ReadonlyArray<[string, keyof StorageUsage, boolean]> = [
    ["生成素材", "generatedBytes", false],
    ["视频素材", "videosBytes", true],
    ["导出文件", "exportsBytes", false],
    ["上传素材", "uploadsBytes", false],
    ["临时文件", "tempBytes", true],
    ["日志文件", "logsBytes", true],
  ];
  if (!usage) {
    const value = unavailable ? "无法统计，原因见页面顶部的提示" : "等待统计";
    return ["工作区占用", ...rows.map(([label]) => label)].map((label) => ({ label, value, tone: "yellow" }));
  }
  return [
    { label: "工作区占用", value: `${formatBytes(usage.totalBytes)} · ${usage.fileCount ?? 0} 个文件`, tone: "green" },
    ...rows.map(([label, field, warnAboveZero]): StorageTile => {
      const bytes = usage[field] as number | undefined;
      return { label, value: formatBytes(bytes), tone: warnAboveZero && typeof bytes === "number" && bytes > 0 ? "yellow" : "green" };
    }),
  ];
}

export function workspaceSummary(info: AppStorageInfo | null | undefined, preferenceDir: string): { folder: string; text: string } {
  const custom = info ? info.usingCustomWorkspace : false;
  return {
    folder: info?.workspaceDir || preferenceDir,
    text: custom
      ? "当前使用自定义工作区。后续新生成文件、导出文件和上传素材会保存到这里；SQLite 索引仍保留在系统应用数据目录。"
      : "当前使用系统默认工作区。你可以选择自定义目录，后续新生成文件会保存到新工作区。",
  };
}

export function cleanupScope(logRetentionDays: number): ReadonlyArray<[string, string]> {
  return [
    ["系统日志", `${logRetentionDays} 天前的日志记录和日志文件`],
    ["高频日志", "3 天前的调试日志和高频成功日志"],
    ["任务记录", "7 天前的失败或取消任务"],
    ["画廊资产", "7 天前的临时或草稿资产记录，不删除正式画廊素材"],
    ["临时文件", "7 天前的临时目录文件"],
    ["上传缓存", "7 天前的上传临时文件"],
    ["导出文件", "90 天前的导出目录文件"],
    ["视频文件", "180 天前的视频素材目录文件；正式画廊视频索引不会被自动删除"],
  ];
}

const count = (n: number | undefined) => (typeof n === "number" && Number.isFinite(n) ? n : 0);

export function cleanupNotice(result: StorageCleanupResult | undefined): string {
  if (!result) return "清理没有返回结果，请查看系统日志。";
  const records = count(result.deletedLogs) + count(result.deletedTasks) + count(result.deletedAssets) + count(result.deletedToolRuns);
  const files =
    count(result.deletedTempFiles) +
    count(result.deletedUploadFiles) +
    count(result.deletedExportFiles) +
    count(result.deletedLogFiles) +
    count(result.deletedVideoFiles);
  const errors = Array.isArray(result.errors) ? result.errors.length : 0;
  const text = `已清理 ${records} 条记录、${files} 个文件，释放 ${formatBytes(result.deletedBytes)}。`;
  return errors > 0 ? `${text}有 ${errors} 个文件未能处理。` : text;
}

/** What a finished migration tells the seller: failed files, and records left on the old folder. */
export function migrationNotice(result: WorkspaceMigrationResult, records: WorkspaceRewriteOutcome, source: string): string {
  const text = `已迁移到新工作区：复制 ${count(result.copiedFiles)} 个文件，跳过 ${count(result.skippedFiles)} 个。`;
  const failed = count(result.failedFiles);
  const kept = count(records.keptAtSource);
  const parts = [failed > 0 ? `迁移完成，但 ${failed} 个文件复制失败（已复制 ${count(result.copiedFiles)} 个，详情见系统日志）。` : text];
  if (kept > 0) parts.push(`${kept} 条画廊/任务记录的文件不在新工作区，仍使用原工作区目录 ${source}，请勿删除该目录。`);
  return parts.join("");
}
