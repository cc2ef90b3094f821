// What the logs page derives from log records: labels, search text, the
// local filter, the level tiles, the detail previews, the retention input,
// the test entry, copying and the maintenance flow.
import type { RuntimeQueryOptions } from "../../shell/hostTypes";
import { createId, makeErrorLog, makeLog, type LogRecord } from "../../shell/logs";
import type { AddLogs } from "../pageInputs";
import { jsonPart, joinSearchParts, searchTextCache } from "../records/searchText";

export const logsScope = "系统日志";

export interface LogFilters {
  level: string;
  category: string;
}

export const logLevels = ["error", "warning", "info", "debug"] as const;

export const levelLabels: Record<string, string> = { error: "错误", warning: "警告", info: "信息", debug: "调试" };

export const moduleLabels: Record<string, string> = {
  app: "应用",
  provider: "供应商",
  storage: "本地存储",
  task: "任务",
  ui: "界面",
  gallery: "画廊",
  tool: "工具",
  export: "导出",
  system: "系统",
  runtime: "运行时",
};

export const levelLabel = (level: string) => levelLabels[level] ?? level;
export const moduleLabel = (category: string) => moduleLabels[category] ?? category;

export const logSearchText = searchTextCache<LogRecord>((l) =>
  joinSearchParts([l.scope, l.event, l.message, l.detail, l.taskId, l.providerId, l.platformId, l.source, l.stack, jsonPart(l.metadata)]),
);

export function filterLogs(logs: LogRecord[], filters: LogFilters, search: string): LogRecord[] {
  const needle = search.trim().toLowerCase();
  return logs.filter(
    (l) =>
      (filters.level === "all" || l.level === filters.level) &&
      (filters.category === "all" || l.category === filters.category) &&
      (needle === "" || logSearchText(l).includes(needle)),
  );
}

export function levelCounts(logs: LogRecord[]): Record<(typeof logLevels)[number], number> {
  const counts = { error: 0, warning: 0, info: 0, debug: 0 };
  for (const l of logs) if (l.level in counts) counts[l.level as keyof typeof counts] += 1;
  return counts;
}

/** The modules present among the loaded logs, in order of first appearance. */
export function moduleOptions(logs: LogRecord[]): Array<[string, string]> {
  const seen = new Set<string>();
  for (const l of logs) if (typeof l.category === "string" && l.category !== "") seen.add(l.category);
  return [...seen].map((c) => [c, moduleLabel(c)]);
}

export function logCountOptions(search: string, f: LogFilters): RuntimeQueryOptions {
  return { query: search.trim(), level: f.level, category: f.category };
}

export function logPageOptions(search: string, f: LogFilters): RuntimeQueryOptions {
  return { ...logCountOptions(search, f), sort: "newest" };
}

export const previewLimit = 8000;
export const truncationNote = "... 内容较长，已截断预览。复制详情可获取完整日志。";

/** A text as it is, anything else as indented JSON; cut at 8000 characters. */
export function previewText(value: unknown): string {
  let text: string;
  if (typeof value === "string") text = value;
  else {
    try {
      text = JSON.stringify(value, null, 2) ?? String(value);
    } catch {
      text = String(value);
    }
  }
  return text.length > previewLimit ? `${text.slice(0, previewLimit)}\n\n${truncationNote}` : text;
}

/** The retention input: whole days 1..7, 3 when the text is not a number. */
export function retentionDaysFrom(text: string): number {
  const value = text.trim() === "" ? NaN : Number(text);
  if (!Number.isFinite(value)) return 3;
  return Math.min(7, Math.max(1, Math.floor(value)));
}

export function makeTestErrorLog(): LogRecord {
  return makeLog({
    level: "error",
    category: "provider",
    scope: "诊断测试",
    event: "diagnostics.test_error",
    message: "这是一条用于验证日志筛选、详情和导出的测试错误",
    detail: "Provider 返回 401 Unauthorized；请检查 API Key、Base URL、模型名称和账户余额。",
    statusCode: 401,
    providerId: "apimart",
    platformId: "amazon",
    requestId: createId("req"),
    source: "LogsPage.addTestError",
    recoverable: true,
    metadata: { endpoint: "/v1/images/generations", model: "gpt-image-1", hint: "测试日志，不是真实 API 报错" },
  });
}

/** Copies the whole record as indented JSON and logs the outcome; never throws. */
export async function copyLogDetail(log: LogRecord, addLogs: AddLogs, clipboard: Pick<Clipboard, "writeText"> | undefined): Promise<boolean> {
  try {
    if (!clipboard || typeof clipboard.writeText !== "function") throw new Error("当前环境不支持剪贴板写入。");
    await clipboard.writeText(JSON.stringify(log, null, 2));
    addLogs([
      makeLog({
        level: "info",
        category: "app",
        scope: logsScope,
        event: "logs.copy_selected",
        message: "已复制选中的系统日志详情",
        metadata: { copiedLogId: log.id, copiedLogEvent: log.event, copiedLogLevel: log.level },
      }),
    ]);
    return true;
  } catch (error) {
    addLogs([
      makeErrorLog({
        error,
        category: "app",
        scope: logsScope,
        event: "logs.copy_selected_failed",
        message: "复制系统日志详情失败",
        source: "LogsPage.copySelectedLog",
      }),
    ]);
    return false;
  }
}

/** The "当前视图" export: the shown page when a database page is known, else every loaded match. */
export function logsViewForExport(shown: LogRecord[], loadedMatches: LogRecord[], databasePageKnown: boolean): LogRecord[] {
  return databasePageKnown ? shown : loadedMatches;
}

/**
 * Prune or clear: the action's mark is on while it runs; afterwards the page
 * goes back to page 1 and queries again, also after a failure.
 */
export async function runLogMaintenance(
  action: () => Promise<void>,
  setRunning: (running: boolean) => void,
  afterwards: () => void,
): Promise<void> {
  setRunning(true);
  try {
    await action();
    afterwards();
  } finally {
    setRunning(false);
  }
}

/** The detail dialog's field grid: the present fields with their labels. */
export function detailFields(log: LogRecord, formatTime: (iso: string) => string): Array<[string, string]> {
  const rows: Array<[string, unknown]> = [
    ["级别", levelLabel(String(log.level))],
    ["模块", log.category ? moduleLabel(log.category) : "unknown"],
    ["范围", log.scope],
    ["事件码", log.event],
    ["时间", log.createdAt ? formatTime(log.createdAt) : undefined],
    ["HTTP 状态", log.statusCode],
    ["任务 ID", log.taskId],
    ["供应商", log.providerId],
    ["平台", log.platformId],
    ["请求 ID", log.requestId],
    ["耗时", typeof log.durationMs === "number" ? `${log.durationMs}ms` : undefined],
    ["来源", log.source],
    ["可恢复", typeof log.recoverable === "boolean" ? (log.recoverable ? "是" : "否") : undefined],
  ];
  return rows.filter(([, v]) => v !== undefined && v !== null && v !== "").map(([k, v]) => [k, String(v)]);
}
