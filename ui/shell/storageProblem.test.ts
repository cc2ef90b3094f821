import { expect, it } from "vitest";
import { describeStorageProblem, setAsideCountsText } from "./storageProblem";
import { makeStorageInfo } from "./testing/fakeHost";
import type { AppStorageInfo } from "./hostTypes";

const info = makeStorageInfo() as unknown as AppStorageInfo;
const file = "/data/app/qavo-davoduz.sqlite";

// The host's own texts, as the start-up receives them.
it.each([
  ["sqlite_locked: 记录运行时数据库迁移失败：database is locked", "locked", false, ["数据文件夹", "数据库文件"]],
  [`sqlite_corrupt: 检查运行时数据库失败：database disk image is malformed（${file}）`, "damaged", true, ["数据文件夹", "数据库文件"]],
  [`sqlite_corrupt: 检查运行时数据库失败：file is not a database（${file}）`, "damaged", true, ["数据文件夹", "数据库文件"]],
  [`运行时数据库不属于本应用：${file} 中只有其他程序的数据表（orders），没有本应用的数据`, "foreign", true, ["数据文件夹", "数据库文件"]],
  ["运行时数据库迁移名称不匹配：v2 期望 runtime_time_indexes，实际 x", "foreign", true, ["数据文件夹", "数据库文件"]],
  [`sqlite_permission: 检查运行时数据库失败：数据库文件只能读取，不能写入（${file}）`, "permission", false, ["数据文件夹", "数据库文件"]],
  ["无法使用文件夹 /proc/x/com.qavo.ecommerce-toolbox：上级文件夹不存在，或那里不允许新建文件夹（No such file or directory (os error 2)）", "folder", false, ["文件夹", "数据文件夹"]],
  ["sqlite_io_error: 读取运行时外壳状态失败：disk I/O error", "other", false, ["数据文件夹", "数据库文件"]],
] as const)("%s → %s", (text, kind, canKeepAside, labels) => {
  const problem = describeStorageProblem(text, info);
  expect(problem.kind).toBe(kind);
  expect(problem.canKeepAside).toBe(canKeepAside);
  expect(problem.places.map((p) => p.label)).toEqual(labels);
  // The seller reads Chinese first and never a class token.
  expect(problem.title).toMatch(/^[\u4e00-\u9fff]/);
  expect(problem.cause).not.toMatch(/sqlite_|file_/);
  expect(problem.cause.length).toBeGreaterThan(0);
});

it("a folder the host could not create is named even without any storage information", () => {
  const problem = describeStorageProblem(
    new Error("无法使用文件夹 /home/seller/.local/share/com.qavo.ecommerce-toolbox：当前用户没有读写权限（Permission denied (os error 13)）"),
    null,
  );
  expect(problem.kind).toBe("folder");
  expect(problem.places).toEqual([{ label: "文件夹", path: "/home/seller/.local/share/com.qavo.ecommerce-toolbox" }]);
  expect(problem.cause).toContain("当前用户没有读写权限");
});

const none = { tasks: 0, assets: 0, logs: 0, otherRecords: 0, settings: 0 };
it.each([
  [
    "everything read",
    { copied: { tasks: 3, assets: 2, logs: 9, otherRecords: 0, settings: 1 }, unreadable: none, complete: true },
    "已复制：任务 3 条、画廊图片 2 张、日志 9 条、其他记录 0 条、设置 1 项",
  ],
  [
    "losses named only for the kinds that had them",
    { copied: { ...none, tasks: 1 }, unreadable: { ...none, logs: 4, settings: 1 }, complete: false },
    "已复制：任务 1 条、画廊图片 0 张、日志 0 条、其他记录 0 条、设置 0 项；无法读取：日志 4 条、设置 1 项",
  ],
  [
    "a loss without a count is still said",
    { copied: { ...none, assets: 5 }, unreadable: none, complete: false },
    "已复制：任务 0 条、画廊图片 5 张、日志 0 条、其他记录 0 条、设置 0 项；原文件中另有一部分内容已经无法读取",
  ],
])("keep-aside counts: %s", (_name, result, text) => {
  expect(setAsideCountsText(result)).toBe(text);
});
