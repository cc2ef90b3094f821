import type { StorageCleanupResult } from "../../shell/hostTypes";
import { cleanupNotice, folderTiles, formatBytes, pathCutParts, usageTiles } from "./storageModel";

it.each([
  [0, "0 B"],
  [undefined, "0 B"],
  [1023, "1023 B"],
  [1024, "1.0 KB"],
  [1536, "1.5 KB"],
  [5 * 1024 * 1024 + 200 * 1024, "5.2 MB"],
  [3 * 1024 ** 3, "3.0 GB"],
  [2048 * 1024 ** 3, "2048.0 GB"],
])("%s bytes read %s", (n, text) => {
  expect(formatBytes(n)).toBe(text);
});

const result = (patch: Partial<StorageCleanupResult>): StorageCleanupResult => ({
  deletedLogs: 0,
  deletedTasks: 0,
  deletedAssets: 0,
  deletedToolRuns: 0,
  deletedTempFiles: 0,
  deletedExportFiles: 0,
  deletedLogFiles: 0,
  deletedBytes: 0,
  errors: [],
  ...patch,
});

it.each([
  ["records and files", result({ deletedLogs: 5, deletedTasks: 2, deletedAssets: 1, deletedToolRuns: 1, deletedTempFiles: 2, deletedUploadFiles: 1, deletedExportFiles: 1, deletedLogFiles: 1, deletedBytes: 1536 }), "已清理 9 条记录、5 个文件，释放 1.5 KB。"],
  ["only video files", result({ deletedVideoFiles: 3, deletedBytes: 3 * 1024 * 1024 }), "已清理 0 条记录、3 个文件，释放 3.0 MB。"],
  ["with file errors", result({ deletedTempFiles: 1, deletedBytes: 10, errors: ["a", "b"] }), "已清理 0 条记录、1 个文件，释放 10 B。有 2 个文件未能处理。"],
  ["no result", undefined, "清理没有返回结果，请查看系统日志。"],
])("clean-up notice: %s", (_name, r, text) => {
  expect(cleanupNotice(r)).toBe(text);
});

it("folders and usage wait in yellow until the desktop answers; growing temp, video and log folders are yellow", () => {
  expect(folderTiles(null).every((t) => t.value === "等待桌面端初始化" && t.tone === "yellow")).toBe(true);
  expect(usageTiles(null).map((t) => t.value)).toEqual(Array(7).fill("等待统计"));
  // Nothing is coming when the local data could not be loaded: no tile says it is waiting.
  expect(folderTiles(null, true).map((t) => t.value)).toEqual(Array(8).fill("无法读取，原因见页面顶部的提示"));
  expect(usageTiles(null, true).map((t) => t.value)).toEqual(Array(7).fill("无法统计，原因见页面顶部的提示"));
  const tiles = usageTiles({
    workspaceDir: "/w",
    totalBytes: 2048,
    fileCount: 4,
    assetsBytes: 0,
    uploadsBytes: 0,
    generatedBytes: 1024,
    videosBytes: 1,
    exportsBytes: 0,
    avatarsBytes: 0,
    tempBytes: 0,
    logsBytes: 1023,
    errors: [],
  });
  expect(tiles.map((t) => `${t.label}=${t.value}/${t.tone}`)).toEqual([
    "工作区占用=2.0 KB · 4 个文件/green",
    "生成素材=1.0 KB/green",
    "视频素材=1 B/yellow",
    "导出文件=0 B/green",
    "上传素材=0 B/green",
    "临时文件=0 B/green",
    "日志文件=1023 B/yellow",
  ]);
});

describe("path cut in the middle", () => {
  it.each([
    ["/home/u/.local/share/app/assets", ["/home/u/.local/share/app", "/assets"]],
    ["/home/u/.local/share/app/exports/", ["/home/u/.local/share/app", "/exports/"]],
    ["C:\\Users\\u\\app\\logs", ["C:\\Users\\u\\app", "\\logs"]],
    ["/assets", ["/assets", ""]],
    ["assets", ["assets", ""]],
  ])("%s keeps its last folder whole", (path, parts) => {
    expect(pathCutParts(path)).toEqual(parts);
  });
});
