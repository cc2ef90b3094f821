import { describe, expect, it, vi } from "vitest";
import { makeLog, type LogRecord } from "../../shell/logs";
import {
  copyLogDetail,
  detailFields,
  filterLogs,
  levelCounts,
  makeTestErrorLog,
  moduleLabel,
  moduleOptions,
  previewText,
  retentionDaysFrom,
  runLogMaintenance,
  truncationNote,
} from "./logsModel";

const log = (over: Partial<LogRecord>): LogRecord => makeLog({ level: "info", category: "app", scope: "s", event: "e", message: "m", ...over });

describe("log filters", () => {
  const list = [
    log({ id: "1", level: "error", category: "provider", message: "HTTP 401", metadata: { model: "gpt-image-1" } }),
    log({ id: "2", level: "warning", category: "storage", taskId: "task_9" }),
    log({ id: "3", level: "info", category: "custom-area" }),
    log({ id: "4", level: "debug", category: "provider" }),
  ];
  it.each([
    [{ level: "all", category: "all" }, "", ["1", "2", "3", "4"]],
    [{ level: "error", category: "all" }, "", ["1"]],
    [{ level: "all", category: "provider" }, "", ["1", "4"]],
    [{ level: "all", category: "all" }, " GPT-IMAGE ", ["1"]],
    [{ level: "all", category: "all" }, "task_9", ["2"]],
    [{ level: "warning", category: "provider" }, "", []],
  ])("%j with %j", (filters, search, ids) => {
    expect(filterLogs(list, filters, search).map((l) => l.id)).toEqual(ids);
  });

  it("offers only the modules present, unlisted ones raw", () => {
    expect(moduleOptions(list)).toEqual([
      ["provider", "供应商"],
      ["storage", "本地存储"],
      ["custom-area", "custom-area"],
    ]);
    expect(moduleLabel("runtime")).toBe("运行时");
    expect(levelCounts(list)).toEqual({ error: 1, warning: 1, info: 1, debug: 1 });
  });
});

describe("detail dialog", () => {
  it("previews 20,000 characters of metadata as 8000 and the note; copying takes the whole record", async () => {
    const big = { id: "big", level: "error", category: "app", event: "e", scope: "s", message: "m", createdAt: "2026-01-01T00:00:00Z", metadata: { blob: "x".repeat(20_000) } };
    const shown = previewText(big.metadata);
    expect(shown).toBe(`${JSON.stringify(big.metadata, null, 2).slice(0, 8000)}\n\n${truncationNote}`);
    expect(previewText("short text")).toBe("short text");
    const writeText = vi.fn(async (_t: string) => undefined);
    const logs: LogRecord[] = [];
    expect(await copyLogDetail(big, (e) => logs.push(...(e as LogRecord[])), { writeText })).toBe(true);
    expect(JSON.parse(writeText.mock.calls[0][0])).toEqual(big);
    expect(writeText.mock.calls[0][0]).toContain("x".repeat(20_000));
    expect(logs[0]).toMatchObject({ event: "logs.copy_selected", metadata: { copiedLogId: "big", copiedLogEvent: "e", copiedLogLevel: "error" } });
  });

  it("without a clipboard logs the failure with its reason", async () => {
    const logs: LogRecord[] = [];
    expect(await copyLogDetail(log({}), (e) => logs.push(...(e as LogRecord[])), undefined)).toBe(false);
    expect(logs[0]).toMatchObject({ level: "error", category: "app", event: "logs.copy_selected_failed", detail: "当前环境不支持剪贴板写入。" });
  });

  it("lists the present fields with labels", () => {
    const fields = detailFields(log({ level: "warning", category: "", statusCode: 0, durationMs: 12, recoverable: false, requestId: "" }), () => "T");
    expect(fields).toEqual([
      ["级别", "警告"],
      ["模块", "unknown"],
      ["范围", "s"],
      ["事件码", "e"],
      ["时间", "T"],
      ["HTTP 状态", "0"],
      ["耗时", "12ms"],
      ["可恢复", "否"],
    ]);
  });
});

describe("page actions", () => {
  it.each([
    ["0", 1],
    ["", 3],
    ["abc", 3],
    ["4.7", 4],
    ["12", 7],
    ["-2", 1],
  ])("retention %j stores %s", (text, days) => {
    expect(retentionDaysFrom(text)).toBe(days);
  });

  it("the test entry", () => {
    const a = makeTestErrorLog();
    expect(a).toMatchObject({
      level: "error",
      category: "provider",
      scope: "诊断测试",
      event: "diagnostics.test_error",
      message: "这是一条用于验证日志筛选、详情和导出的测试错误",
      detail: "Provider 返回 401 Unauthorized；请检查 API Key、Base URL、模型名称和账户余额。",
      statusCode: 401,
      providerId: "apimart",
      platformId: "amazon",
      source: "LogsPage.addTestError",
      recoverable: true,
      metadata: { endpoint: "/v1/images/generations", model: "gpt-image-1", hint: "测试日志，不是真实 API 报错" },
    });
    expect(a.requestId).toMatch(/^req_[0-9a-f-]{36}$/);
    expect(makeTestErrorLog().requestId).not.toBe(a.requestId);
  });

  it("maintenance marks its run and refreshes afterwards; a failure still clears the mark", async () => {
    const marks: boolean[] = [];
    const after = vi.fn();
    await runLogMaintenance(async () => undefined, (r) => marks.push(r), after);
    expect([marks, after.mock.calls.length]).toEqual([[true, false], 1]);
    await expect(runLogMaintenance(async () => Promise.reject(new Error("x")), (r) => marks.push(r), after)).rejects.toThrow("x");
    expect(marks).toEqual([true, false, true, false]);
  });
});
