// The logs page's record-page wiring: query options, query logs, forward
// loads and the export texts.
import { makeErrorLog, mergeLogRecords, type LogRecord } from "../../shell/logs";
import type { LoadMore } from "../pageInputs";
import { recordPageSize } from "../records/paging";
import type { RecordPageSpec } from "../records/recordPage";
import { logCountOptions, logPageOptions, logsScope, type LogFilters } from "./logsModel";

export function logsRecordSpec(loadMore: () => LoadMore): RecordPageSpec<LogRecord, LogFilters> {
  return {
    kind: "log",
    scope: logsScope,
    source: "LogsPage",
    countSlowMessage: "系统日志计数查询耗时偏高",
    pageSlowMessage: "系统日志分页查询耗时偏高",
    countOptions: logCountOptions,
    pageOptions: (search, filters) => logPageOptions(search, filters),
    mapPage: (records) => (records as LogRecord[]).filter((r) => r && typeof r === "object" && typeof r.id === "string"),
    pageSlowMetadata: (ctx, returned) => ({
      kind: "log",
      offset: ctx.offset,
      limit: ctx.limit,
      query: ctx.options.query,
      level: ctx.filters.level,
      category: ctx.filters.category,
      returned,
    }),
    pageFailureLog: (error, ctx) =>
      makeErrorLog({
        error,
        category: "storage",
        scope: logsScope,
        event: "logs.page_query_failed",
        message: "系统日志分页查询失败，已回退到已加载记录",
        source: "LogsPage.queryRuntimeRecords",
        metadata: { offset: ctx.offset, limit: ctx.limit, query: ctx.options.query, level: ctx.filters.level, category: ctx.filters.category },
      }),
    loadAt: (options) => loadMore()("logs", options),
  };
}

/** Page 1 of the logs: the first 30 loaded matches merged into the database page. */
export function mergeFirstLogPage(databasePage: LogRecord[], loadedMatches: LogRecord[]): LogRecord[] {
  return mergeLogRecords(loadedMatches.slice(0, recordPageSize), databasePage, recordPageSize);
}

export const logsExportTexts = {
  scope: logsScope,
  savedEvent: "logs.exported",
  cancelledEvent: "logs.export_cancelled",
  cancelledMessage: "已取消导出系统日志",
  failedEvent: "logs.export_failed",
  failedMessage: "导出系统日志失败",
  failedSource: "LogsPage.exportLogs",
};
