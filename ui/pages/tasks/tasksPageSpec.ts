// The tasks page's record-page wiring: query options, query logs, forward
// loads and the export texts.
import { makeStorageErrorLog } from "../../shell/logs";
import type { TaskRecord } from "../../shell/records";
import type { LoadMore } from "../pageInputs";
import type { ExportLogTexts } from "../records/recordExport";
import type { RecordPageSpec } from "../records/recordPage";
import { taskCountOptions, taskPageOptions, tasksScope, type TaskFilters } from "./taskModel";

export function tasksRecordSpec(loadMore: () => LoadMore): RecordPageSpec<TaskRecord, TaskFilters> {
  return {
    kind: "task",
    scope: tasksScope,
    source: "TasksPage",
    countSlowMessage: "任务记录计数查询耗时偏高",
    pageSlowMessage: "任务记录分页查询耗时偏高",
    countOptions: taskCountOptions,
    pageOptions: taskPageOptions,
    mapPage: (records) => (records as TaskRecord[]).filter((r) => r && typeof r === "object" && typeof r.id === "string"),
    pageFailureLog: (error, ctx) =>
      makeStorageErrorLog({
        error,
        scope: tasksScope,
        event: "task.page_query_failed",
        message: "任务记录分页查询失败，已回退到本地已加载记录",
        source: "TasksPage.queryRuntimeRecords",
        metadata: { page: ctx.page, offset: ctx.offset, query: ctx.options.query, status: ctx.filters.status, sort: ctx.sort },
      }),
    loadAt: (options) => loadMore()("tasks", options),
  };
}

export const tasksExportTexts: ExportLogTexts = {
  scope: tasksScope,
  savedEvent: "tasks.exported",
  savedMessage: "已导出全部匹配任务记录",
  cancelledEvent: "tasks.export_cancelled",
  cancelledMessage: "已取消导出任务记录",
  failedEvent: "tasks.export_failed",
  failedMessage: "导出任务记录失败",
  failedSource: "TasksPage.exportMatchingTasks",
};
