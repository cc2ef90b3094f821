import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { exportJson } from "../../shell/desktopBridge";
import type { RuntimeQueryOptions } from "../../shell/hostTypes";
import type { LogRecord } from "../../shell/logs";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { readAllMatching, runRecordExport, type ExportCounts } from "./recordExport";

let fake: FakeHost;
let logs: LogRecord[];
const addLogs = (entries: Array<Partial<LogRecord>>) => logs.push(...(entries as LogRecord[]));
const at = new Date("2026-03-01T08:09:10.123Z");

const errorLogs = (n: number) =>
  Array.from({ length: n }, (_, i) => ({
    id: `log_${i}`,
    level: i % 2 ? "error" : "info",
    category: "app",
    event: "e",
    scope: "s",
    message: `m${i}`,
    createdAt: new Date(Date.UTC(2026, 0, 1, 0, 0, 0, i)).toISOString(),
  }));

const batches = () => fake.callsOf("query_runtime_records").map((c) => (c.args!.options as RuntimeQueryOptions));

beforeEach(() => {
  fake = installFakeHost();
  logs = [];
});
afterEach(() => fake.uninstall());

describe("reading all matching records", () => {
  it("1,234 matching logs with the count known: batches of 500, 500 and 234, then stop", async () => {
    fake.seed("log", [...errorLogs(2468)]);
    const all = await readAllMatching("log", { level: "error", sort: "newest" }, 1234);
    expect(all).toHaveLength(1234);
    expect(batches().map((o) => [o.offset, o.limit, o.level])).toEqual([
      [0, 500, "error"],
      [500, 500, "error"],
      [1000, 500, "error"],
    ]);
    expect(new Set(all.map((r) => (r as LogRecord).id)).size).toBe(1234);
  });

  it("with the count unknown stops at the first short batch, and at an exact multiple after the empty one", async () => {
    fake.seed("log", errorLogs(700));
    expect(await readAllMatching("log", {}, null)).toHaveLength(700);
    expect(batches().map((o) => o.offset)).toEqual([0, 500]);
    fake.calls.length = 0;
    fake.seed("log", errorLogs(1000));
    expect(await readAllMatching("log", {}, null)).toHaveLength(1000);
    expect(batches().map((o) => o.offset)).toEqual([0, 500, 1000]);
  });
});

describe("an export", () => {
  const counts: ExportCounts = {
    noun: "Log",
    listKey: "logs",
    exportScope: "all_matching",
    filters: { query: "timeout", level: "error", category: "all" },
    total: 40,
    filtered: 12,
    databaseMatchCount: 1234,
  };
  const texts = {
    scope: "系统日志",
    savedEvent: "logs.exported",
    savedMessage: "已导出全部匹配系统日志",
    cancelledEvent: "logs.export_cancelled",
    cancelledMessage: "已取消导出系统日志",
    failedEvent: "logs.export_failed",
    failedMessage: "导出系统日志失败",
    failedSource: "LogsPage.exportLogs",
  };
  const run = (collect: () => Promise<unknown[]>, over: Partial<ExportCounts> = {}) =>
    runRecordExport({
      collect,
      counts: { ...counts, ...over },
      filePrefix: "qavo-logs-all",
      description: "QAVO 日志 JSON",
      texts,
      exportJson,
      addLogs,
      now: () => at,
    });
  const savedFile = () => {
    const args = fake.callsOf("save_data_url_dialog")[0].args!;
    const json = new TextDecoder().decode(Uint8Array.from(atob(String(args.dataUrl).split(",")[1]), (c) => c.charCodeAt(0)));
    return { args, file: JSON.parse(json) as Record<string, unknown> };
  };

  it("writes the header fields in order, under the timed file name and description, and logs the saved path shortened", async () => {
    fake.handle("save_data_url_dialog", () => "/home/user/exports/qavo-logs-all.json");
    const saved = await run(async () => [{ id: "a" }, { id: "b" }]);
    expect(saved).toBe("/home/user/exports/qavo-logs-all.json");
    const { args, file } = savedFile();
    expect(args).toMatchObject({ defaultFilename: "qavo-logs-all-2026-03-01T08-09-10-123Z.json", extension: "json", description: "QAVO 日志 JSON" });
    expect(Object.keys(file)).toEqual([
      "exportedAt",
      "exportScope",
      "filters",
      "totalLogCount",
      "filteredLogCount",
      "databaseMatchCount",
      "exportedLogCount",
      "logs",
    ]);
    expect(file).toMatchObject({ exportedAt: at.toISOString(), exportScope: "all_matching", exportedLogCount: 2, databaseMatchCount: 1234 });
    expect(logs).toHaveLength(1);
    expect(logs[0]).toMatchObject({
      level: "info",
      category: "app",
      scope: "系统日志",
      event: "logs.exported",
      message: "已导出全部匹配系统日志",
      metadata: { filePath: ".../exports/qavo-logs-all.json", exportedLogCount: 2, filteredLogCount: 12, databaseMatchCount: 1234 },
    });
  });

  it("leaves databaseMatchCount out when the count is unknown", async () => {
    await run(async () => [], { databaseMatchCount: null, noun: "Asset", listKey: "assets" });
    expect(Object.keys(savedFile().file)).toEqual([
      "exportedAt",
      "exportScope",
      "filters",
      "totalAssetCount",
      "filteredAssetCount",
      "exportedAssetCount",
      "assets",
    ]);
  });

  it("cancelled: a recoverable warning without metadata, nothing written", async () => {
    fake.handle("save_data_url_dialog", () => null);
    expect(await run(async () => [{ id: "a" }])).toBeUndefined();
    expect(logs.map((l) => [l.level, l.event, l.message, l.recoverable, l.metadata])).toEqual([
      ["warning", "logs.export_cancelled", "已取消导出系统日志", true, undefined],
    ]);
  });

  it("outside the desktop the file is downloaded and logged as saved under its name", async () => {
    fake.uninstall();
    URL.createObjectURL = vi.fn(() => "blob:export");
    URL.revokeObjectURL = vi.fn();
    const downloads: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      downloads.push(this.download);
    });
    try {
      await run(async () => [{ id: "a" }]);
    } finally {
      click.mockRestore();
    }
    expect(downloads).toEqual(["qavo-logs-all-2026-03-01T08-09-10-123Z.json"]);
    expect(logs.map((l) => [l.level, l.event, l.message])).toEqual([["info", "logs.exported", "已导出全部匹配系统日志"]]);
    expect(logs[0].metadata).toMatchObject({ filePath: ".../qavo-logs-all-2026-03-01T08-09-10-123Z.json", exportedLogCount: 1 });
  });

  it("a failed read never reaches the dialog and logs the error with the filters", async () => {
    fake.failNext("query_runtime_records", "sqlite_io_error: disk I/O error");
    const saved = await run(() => readAllMatching("log", {}, null));
    expect(saved).toBeUndefined();
    expect(fake.callsOf("save_data_url_dialog")).toHaveLength(0);
    expect(logs[0]).toMatchObject({
      level: "error",
      category: "app",
      event: "logs.export_failed",
      message: "导出系统日志失败",
      source: "LogsPage.exportLogs",
      metadata: { filters: counts.filters },
    });
  });

  it("never asks for more than 500 records per batch", async () => {
    fake.seed("log", errorLogs(1601));
    const query = vi.fn((kind: string, o: RuntimeQueryOptions) => fake.invoke("query_runtime_records", { options: { kind, ...o } }) as Promise<unknown[]>);
    await readAllMatching("log", {}, null, query);
    expect(query.mock.calls.map(([, o]) => o.limit)).toEqual([500, 500, 500, 500]);
  });
});
