// The three record pages' query wiring: the options they send and the logs
// they write when a query is slow or fails.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LogRecord } from "../../shell/logs";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { createdAfterFor } from "../gallery/galleryModel";
import { galleryRecordSpec } from "../gallery/galleryPageSpec";
import { logsRecordSpec } from "../logs/logsPageSpec";
import { tasksRecordSpec } from "../tasks/tasksPageSpec";
import { createRecordPage, type RecordPageSpec } from "./recordPage";

let fake: FakeHost;
let logs: LogRecord[];
let clock: number;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeHost();
  logs = [];
  clock = 0;
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

const createdAfter = createdAfterFor("30", Date.parse("2026-03-01T00:00:00Z"));
const pages: Array<[string, () => RecordPageSpec<unknown, never>, Record<string, unknown>, Record<string, unknown>, Record<string, unknown>, Record<string, unknown>]> = [
  [
    "gallery",
    () => galleryRecordSpec() as never,
    { filters: { category: "image", toolId: "main-image", days: "30", createdAfter }, sort: "title" },
    { kind: "asset", query: "杯子", toolId: "main-image", assetCategory: "image", createdAfter, sort: "title", offset: 0, limit: 30 },
    {
      level: "error",
      category: "storage",
      event: "gallery.page_query_failed",
      message: "画廊分页查询失败，已回退到本地已加载记录",
      source: "GalleryPage.queryRuntimeRecords",
      metadata: expect.objectContaining({ page: 1, offset: 0, query: "杯子", toolId: "main-image", assetCategory: "image", sort: "title" }),
    },
    { countSlow: "画廊资产计数查询耗时偏高", pageSlow: "画廊分页查询耗时偏高", scope: "画廊" },
  ],
  [
    "tasks",
    () => tasksRecordSpec(() => vi.fn()) as never,
    { filters: { status: "failed" }, sort: "progress" },
    { kind: "task", query: "杯子", status: "failed", sort: "progress", offset: 0, limit: 30 },
    {
      level: "error",
      category: "storage",
      event: "task.page_query_failed",
      message: "任务记录分页查询失败，已回退到本地已加载记录",
      source: "TasksPage.queryRuntimeRecords",
      metadata: expect.objectContaining({ page: 1, offset: 0, query: "杯子", status: "failed", sort: "progress" }),
    },
    { countSlow: "任务记录计数查询耗时偏高", pageSlow: "任务记录分页查询耗时偏高", scope: "任务记录" },
  ],
  [
    "logs",
    () => logsRecordSpec(() => vi.fn()) as never,
    { filters: { level: "error", category: "provider" }, sort: "oldest" },
    { kind: "log", query: "杯子", level: "error", category: "provider", sort: "newest", offset: 0, limit: 30 },
    {
      level: "error",
      category: "storage",
      event: "logs.page_query_failed",
      message: "系统日志分页查询失败，已回退到已加载记录",
      source: "LogsPage.queryRuntimeRecords",
      metadata: { offset: 0, limit: 30, query: "杯子", level: "error", category: "provider" },
    },
    { countSlow: "系统日志计数查询耗时偏高", pageSlow: "系统日志分页查询耗时偏高", scope: "系统日志" },
  ],
];

describe.each(pages)("%s page queries", (_name, spec, initial, pageOptions, failure, texts) => {
  function start() {
    const page = createRecordPage(spec(), { addLogs: (e) => logs.push(...(e as LogRecord[])), now: () => clock }, initial as never);
    page.start();
    return page;
  }

  it("sends its filters and sort, and logs a failed page query", async () => {
    const page = start();
    await vi.advanceTimersByTimeAsync(0);
    fake.failNext("query_runtime_records", "sqlite_io_error: disk I/O error");
    page.typeSearch(" 杯子 ");
    await vi.advanceTimersByTimeAsync(250);
    expect(fake.callsOf("query_runtime_records").at(-1)!.args).toEqual({ options: pageOptions });
    expect(logs.find((l) => l.event === failure.event)).toMatchObject({ ...failure, scope: texts.scope });
  });

  it("logs slow answers with its own texts", async () => {
    fake.handle("count_runtime_records", () => {
      clock += 2500;
      return 3;
    });
    start();
    await vi.advanceTimersByTimeAsync(0);
    const slow = logs.find((l) => l.event === "runtime.records_count_slow");
    expect(slow).toMatchObject({ level: "warning", message: texts.countSlow, scope: texts.scope, category: "storage" });
    fake.handle("count_runtime_records", () => 3);
    fake.handle("query_runtime_records", () => {
      clock += 400;
      return [];
    });
    logs = [];
    start();
    await vi.advanceTimersByTimeAsync(0);
    expect(logs.find((l) => l.event === "runtime.records_page_query_slow")).toMatchObject({ level: "info", message: texts.pageSlow });
  });
});
