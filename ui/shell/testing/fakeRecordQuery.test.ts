import { describe, expect, it } from "vitest";
import { filterFakeRecords, queryFakeRecords } from "./fakeRecordQuery";

const assets = [
  { id: "img", type: "image", title: "b", createdAt: "2026-01-03", metadata: { toolId: "main-image" }, updatedAt: "1" },
  { id: "exp", type: "image", source: "export", title: "A", createdAt: "2026-01-02", toolId: "other", updatedAt: "2" },
  { id: "role", type: "video", assetRole: "export", title: "c", createdAt: "2026-01-01", updatedAt: "3" },
];
const logs = [
  { id: "l1", level: "all", category: "app", message: "100% done", createdAt: "2026-01-01" },
  { id: "l2", level: "error", category: "provider", message: "Timeout", createdAt: "2026-01-02" },
];
const ids = (list: Array<Record<string, unknown>>) => list.map((r) => r.id);

describe("fake record queries", () => {
  it.each<[string, Array<Record<string, unknown>>, Record<string, unknown>, string[]]>([
    ["asset", assets, { assetCategory: "export" }, ["exp", "role"]],
    ["asset", assets, { assetCategory: " image " }, ["img"]],
    ["asset", assets, { assetCategory: "all" }, ["img", "exp", "role"]],
    ["asset", assets, { toolId: "main-image" }, ["img"]],
    ["asset", assets, { toolId: "all", createdAfter: "2026-01-02" }, ["img", "exp"]],
    ["log", logs, { level: "all" }, ["l1", "l2"]],
    ["log", logs, { level: " all" }, ["l1"]],
    ["log", logs, { query: "TIME" }, ["l2"]],
    ["log", logs, { query: "1_0%" }, ["l1"]],
    ["log", logs, { category: "provider", status: "failed" }, ["l2"]],
  ])("%s with %j", (kind, records, options, expected) => {
    expect(ids(filterFakeRecords(kind, records, options))).toEqual(expected);
  });

  it("sorts and pages as the host does", () => {
    expect(ids(queryFakeRecords("asset", assets, { sort: "title" }))).toEqual(["exp", "img", "role"]);
    expect(ids(queryFakeRecords("asset", assets, { sort: "oldest" }))).toEqual(["role", "exp", "img"]);
    expect(ids(queryFakeRecords("asset", assets, { sort: "progress", limit: 0 }))).toEqual(["img"]);
    expect(ids(queryFakeRecords("asset", assets, { offset: 1, limit: 1 }))).toEqual(["exp"]);
    const tasks = [
      { id: "t1", progress: 10, updatedAt: "1" },
      { id: "t2", progress: 90, updatedAt: "2" },
    ];
    expect(ids(queryFakeRecords("task", tasks, { sort: "progress" }))).toEqual(["t2", "t1"]);
  });
});
