// The gallery's file and record operations: open, scan for missing files,
// relocate one or many, remove one or many. Each logs its outcome and tells
// the caller what to apply to the page; none throws.
import * as bridge from "../../shell/desktopBridge";
import { makeLog, makeStorageErrorLog, nowIso, type LogRecord } from "../../shell/logs";
import type { AssetRecord } from "../../shell/records";
import type { AddLogs } from "../pageInputs";
import { revealExistingFile, revealFailureNotice, type OpenOutcome } from "../records/revealFile";
import { galleryScope, hasRealFile, relocatableFileName } from "./galleryModel";

const assetMeta = (a: AssetRecord) => ({ assetId: a.id, title: a.title, filePath: a.filePath ?? "" });

function note(level: "info" | "warning", event: string, message: string, metadata: Record<string, unknown>, recoverable?: boolean): LogRecord {
  return makeLog({ level, category: "storage", scope: galleryScope, event, message, recoverable: recoverable || undefined, metadata });
}

function failure(error: unknown, event: string, message: string, source: string, metadata: Record<string, unknown>): LogRecord {
  return makeStorageErrorLog({ error, scope: galleryScope, event, message, source: `GalleryPage.${source}`, metadata });
}

/** Opens the file's location. Only a file that is not on disk is marked missing. */
export async function openAsset(asset: AssetRecord, addLogs: AddLogs): Promise<OpenOutcome> {
  const meta = assetMeta(asset);
  if (!hasRealFile(asset)) {
    addLogs([note("warning", "gallery.asset_path_missing", "画廊产物没有可打开的本地文件路径", meta)]);
    return { missing: true, notice: null };
  }
  const outcome = await revealExistingFile(asset.filePath as string);
  if (outcome.kind === "revealed") addLogs([note("info", "gallery.asset_revealed", "已打开画廊文件位置", meta)]);
  else if (outcome.kind === "missing") addLogs([note("warning", "gallery.asset_file_missing", "画廊文件不存在，需要重新定位", meta, true)]);
  else if (outcome.kind === "check-failed") addLogs([failure(outcome.error, "gallery.asset_file_check_failed", "检测画廊文件是否存在失败", "openAsset", meta)]);
  else if (outcome.kind === "reveal-failed") addLogs([failure(outcome.error, "gallery.asset_reveal_failed", "打开画廊文件位置失败", "openAsset", meta)]);
  else addLogs([note("warning", "gallery.asset_reveal_failed", "无法打开画廊文件位置", meta, true)]);
  return { missing: outcome.kind === "missing", notice: revealFailureNotice(outcome) };
}

/** Checks every visible asset; resolves to the ids now missing, or null when the scan failed. */
export async function scanMissingFiles(visible: AssetRecord[], addLogs: AddLogs): Promise<Set<string> | null> {
  const missing = new Set<string>();
  try {
    for (const asset of visible) {
      if (!hasRealFile(asset) || !(await bridge.localFileExists(asset.filePath as string))) missing.add(asset.id);
    }
  } catch (error) {
    addLogs([
      failure(error, "gallery.file_integrity_scan_failed", "画廊文件完整性检测失败", "scanGalleryMissingFiles", {
        checkedAssets: visible.length,
      }),
    ]);
    return null;
  }
  const metadata = { checkedAssets: visible.length, missingAssets: missing.size };
  addLogs([
    missing.size > 0
      ? note("warning", "gallery.file_integrity_scanned", "画廊文件完整性检测发现缺失文件", metadata, true)
      : note("info", "gallery.file_integrity_scanned", "画廊文件完整性检测通过", metadata),
  ]);
  return missing;
}

function relocated(asset: AssetRecord, filePath: string, extra: Record<string, unknown>): AssetRecord {
  return {
    ...asset,
    filePath,
    uri: bridge.filePathToAssetUri(filePath),
    metadata: { ...(asset.metadata ?? {}), previousFilePath: asset.filePath ?? "", ...extra },
  };
}

const upsertFalse = () => new Error("upsertRuntimeRecord(asset) returned false");

/** Lets the user pick the moved file; resolves to the written record, or null. */
export async function relocateAsset(asset: AssetRecord, addLogs: AddLogs): Promise<AssetRecord | null> {
  let chosen: string | undefined;
  try {
    chosen = await bridge.selectLocalFile();
  } catch (error) {
    addLogs([failure(error, "gallery.asset_relocate_failed", "画廊资产重新定位文件失败", "relocateAsset", assetMeta(asset))]);
    return null;
  }
  if (!chosen) return null;
  const next = relocated(asset, chosen, { relocatedAt: nowIso() });
  const recordMeta = { assetId: asset.id, title: asset.title, previousFilePath: asset.filePath ?? "", filePath: chosen };
  let ok: boolean;
  try {
    ok = await bridge.upsertRuntimeRecord("asset", next);
  } catch (error) {
    addLogs([failure(error, "gallery.asset_relocate_record_failed", "画廊资产重新定位记录写入失败", "relocateAsset", recordMeta)]);
    return null;
  }
  if (!ok) {
    addLogs([failure(upsertFalse(), "gallery.asset_relocate_record_failed", "画廊资产重新定位记录写入失败", "relocateAsset", recordMeta)]);
    return null;
  }
  addLogs([note("info", "gallery.asset_relocated", "画廊资产已重新定位本地文件", recordMeta)]);
  return next;
}

/**
 * Finds the missing files by name under one folder. `setRunning` brackets the
 * search and the writes; resolves to the records written.
 */
export async function batchRelocate(
  visible: AssetRecord[],
  missing: ReadonlySet<string>,
  addLogs: AddLogs,
  setRunning: (running: boolean) => void,
): Promise<AssetRecord[]> {
  const lacking = visible.filter((a) => missing.has(a.id) || !hasRealFile(a));
  const candidates = lacking
    .map((asset) => ({ asset, name: relocatableFileName(asset.filePath) }))
    .filter((c): c is { asset: AssetRecord; name: string } => c.name !== undefined);
  if (candidates.length === 0) {
    addLogs([
      note(
        "warning",
        "gallery.assets_batch_relocate_skipped",
        "没有可按文件名批量重新定位的缺失资产",
        { missingAssets: lacking.length, relocatableAssets: 0 },
        true,
      ),
    ]);
    return [];
  }
  let rootDir: string | undefined;
  try {
    rootDir = await bridge.selectLocalDir();
  } catch (error) {
    addLogs([failure(error, "gallery.assets_batch_relocate_failed", "选择批量重新定位搜索目录失败", "batchRelocateMissingAssets", {})]);
    return [];
  }
  if (!rootDir) return [];
  setRunning(true);
  try {
    const names = [...new Set(candidates.map((c) => c.name.toLowerCase()))];
    const found = await bridge.findLocalFilesByNames(rootDir, names, 8);
    const written: AssetRecord[] = [];
    const failedIds: string[] = [];
    const at = nowIso();
    for (const { asset, name } of candidates) {
      const path = found[name.toLowerCase()];
      if (typeof path !== "string" || path === "") continue;
      const next = relocated(asset, path, { batchRelocatedAt: at, batchRelocateRootDir: rootDir });
      if (await bridge.upsertRuntimeRecord("asset", next)) written.push(next);
      else failedIds.push(asset.id);
    }
    if (failedIds.length > 0) {
      addLogs([
        failure(upsertFalse(), "gallery.assets_batch_relocate_record_failed", "部分画廊批量重新定位记录写入失败", "batchRelocateMissingAssets", {
          rootDir,
          failedAssetIds: failedIds,
          failedCount: failedIds.length,
        }),
      ]);
    }
    const allDone = written.length === candidates.length && failedIds.length === 0;
    addLogs([
      note(
        written.length > 0 && failedIds.length === 0 ? "info" : "warning",
        "gallery.assets_batch_relocated",
        written.length > 0 ? "画廊缺失文件已批量重新定位" : "未在所选目录中匹配到缺失文件",
        {
          searchRootDir: rootDir,
          missingAssets: lacking.length,
          relocatableAssets: candidates.length,
          relocatedAssets: written.length,
          recordFailedAssets: failedIds.length,
          unmatchedAssets: candidates.length - written.length - failedIds.length,
          relocatedAssetIds: written.map((a) => a.id),
        },
        !allDone,
      ),
    ]);
    return written;
  } catch (error) {
    addLogs([
      failure(error, "gallery.assets_batch_relocate_failed", "画廊缺失文件批量重新定位失败", "batchRelocateMissingAssets", { rootDir }),
    ]);
    return [];
  } finally {
    setRunning(false);
  }
}

export interface RemovalOutcome {
  recordDeleted: boolean;
  fileDeleted: boolean;
  fileFailed: boolean;
}

/**
 * Deletes the record and, when asked for a real file, the file. A record that
 * could not be deleted keeps its file: the entry stays in the gallery.
 */
async function removeOne(asset: AssetRecord, deleteFile: boolean, source: string, addLogs: AddLogs): Promise<RemovalOutcome> {
  const meta = assetMeta(asset);
  let recordDeleted = false;
  try {
    recordDeleted = await bridge.deleteRuntimeRecord("asset", asset.id);
    if (!recordDeleted) throw new Error("deleteRuntimeRecord(asset) returned false");
  } catch (error) {
    addLogs([failure(error, "gallery.asset_record_delete_failed", "画廊记录删除失败", source, meta)]);
    return { recordDeleted: false, fileDeleted: false, fileFailed: false };
  }
  if (!deleteFile || !hasRealFile(asset)) return { recordDeleted, fileDeleted: false, fileFailed: false };
  try {
    const fileDeleted = await bridge.deleteLocalFile(asset.filePath as string);
    return { recordDeleted, fileDeleted, fileFailed: !fileDeleted };
  } catch (error) {
    addLogs([failure(error, "gallery.asset_file_delete_failed", "画廊本地文件删除失败", source, meta)]);
    return { recordDeleted, fileDeleted: false, fileFailed: true };
  }
}

export async function removeAsset(asset: AssetRecord, deleteFile: boolean, addLogs: AddLogs): Promise<RemovalOutcome> {
  const outcome = await removeOne(asset, deleteFile, "confirmRemoveAsset", addLogs);
  const deleteFileRequested = deleteFile && hasRealFile(asset);
  const metadata = { ...assetMeta(asset), recordDeleted: outcome.recordDeleted, deleteFileRequested, fileDeleted: outcome.fileDeleted };
  if (!outcome.recordDeleted) {
    addLogs([note("warning", "gallery.asset_remove_failed", "画廊记录删除失败，产物仍保留在画廊中", metadata, true)]);
  } else if (outcome.fileFailed) {
    addLogs([note("warning", "gallery.asset_file_delete_failed", "画廊记录已移除，但本地文件删除失败", metadata, true)]);
  } else if (outcome.fileDeleted) {
    addLogs([note("info", "gallery.asset_removed_with_file", "画廊记录和本地文件已删除", metadata)]);
  } else {
    addLogs([note("info", "gallery.asset_removed", "已从画廊移除记录", metadata)]);
  }
  return outcome;
}

/** Removes each asset in turn; resolves to the ids whose records were deleted. */
export async function removeAssets(assets: AssetRecord[], deleteFiles: boolean, addLogs: AddLogs): Promise<Set<string>> {
  const removed = new Set<string>();
  let recordDeleteFailedCount = 0;
  let fileDeletedCount = 0;
  let fileDeleteFailedCount = 0;
  for (const asset of assets) {
    const outcome = await removeOne(asset, deleteFiles, "confirmBatchRemoveAssets", addLogs);
    if (outcome.recordDeleted) removed.add(asset.id);
    else recordDeleteFailedCount += 1;
    if (outcome.fileDeleted) fileDeletedCount += 1;
    if (outcome.fileFailed) fileDeleteFailedCount += 1;
  }
  const failed = recordDeleteFailedCount > 0 || fileDeleteFailedCount > 0;
  addLogs([
    note(
      failed ? "warning" : "info",
      deleteFiles ? "gallery.assets_batch_removed_with_files" : "gallery.assets_batch_removed",
      failed ? "批量移除完成，但部分记录或本地文件删除失败" : "批量移除画廊资产完成",
      {
        assetCount: assets.length,
        recordDeletedCount: removed.size,
        recordDeleteFailedCount,
        deleteFilesRequested: deleteFiles,
        fileDeletedCount,
        fileDeleteFailedCount,
      },
      failed,
    ),
  ]);
  return removed;
}
