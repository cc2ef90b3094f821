// The system-log page's actions on the stored logs: hiding the loaded ones,
// pruning old ones by the retention rules and clearing them all.
import * as bridge from "./desktopBridge";
import { makeErrorLog, makeLog, nowIso, sortLogsNewestFirst, type LogRecord } from "./logs";
import { startupPageSizes, type MainModelContext } from "./mainState";

export function createLogMaintenance({ getState, setState, addLogs }: MainModelContext, confirmDialog: (text: string) => boolean) {
  function clearVisibleLogs() {
    setState({ logs: [], hasMore: { ...getState().hasMore, logs: getState().logs.length > 0 ? true : getState().hasMore.logs } });
  }

  async function reloadNewestLogs() {
    const [page, count] = await Promise.all([
      bridge.queryRuntimeRecords<LogRecord>("log", { limit: startupPageSizes.logs, offset: 0, sort: "newest" }),
      bridge.countRuntimeRecords("log"),
    ]);
    setState({ logs: sortLogsNewestFirst(page), hasMore: { ...getState().hasMore, logs: count > startupPageSizes.logs } });
  }

  async function pruneLocalLogs() {
    const days = getState().preferences.logRetentionDays;
    const ok = confirmDialog(
      `将按规则清理旧日志和高频普通日志：系统日志保留 ${days} 天，调试和高频成功日志最多保留 3 天。是否继续？`,
    );
    if (!ok) return;
    const rules = {
      errorRetentionDays: days,
      warningRetentionDays: days,
      infoRetentionDays: days,
      debugRetentionDays: 3,
      shortRetentionDays: 3,
      keepErrors: 1000,
      keepWarnings: 1000,
      keepInfo: 1000,
      keepDebug: 200,
    };
    try {
      const result = await bridge.pruneRuntimeLogs(rules);
      if (!result) throw new Error("当前运行环境未返回日志清理结果。");
      await reloadNewestLogs();
      addLogs([
        makeLog({
          level: "warning",
          category: "app",
          scope: "系统日志",
          event: "logs.local_records_pruned",
          message: `已清理 ${result.deletedLogs} 条旧日志，当前剩余 ${result.remainingLogs} 条`,
          metadata: {
            deletedLogs: result.deletedLogs,
            remainingLogs: result.remainingLogs,
            infoRetentionDays: days,
            errorRetentionDays: days,
            warningRetentionDays: days,
            debugRetentionDays: 3,
            keepErrors: 1000,
            keepWarnings: 1000,
            keepInfo: 1000,
            keepDebug: 200,
          },
        }),
      ]);
    } catch (error) {
      addLogs([
        makeErrorLog({
          error,
          category: "app",
          scope: "系统日志",
          event: "logs.local_records_prune_failed",
          message: "清理旧日志失败",
          source: "MainApp.pruneLocalLogs",
        }),
      ]);
    }
  }

  async function clearLocalLogs() {
    if (!confirmDialog("这会清空本机 SQLite 中的系统日志记录，仅保留清空后的审计日志。是否继续？")) return;
    try {
      const reply = await bridge.clearRuntimeRecords("log");
      if (reply !== true) throw new Error("当前运行环境没有确认本地系统日志已清空。");
      await reloadNewestLogs();
      setState({ hasMore: { ...getState().hasMore, logs: false } });
      addLogs([
        makeLog({
          level: "warning",
          category: "app",
          scope: "系统日志",
          event: "logs.local_records_cleared",
          message: "已清空本地系统日志记录",
          metadata: { clearedAt: nowIso() },
        }),
      ]);
    } catch (error) {
      addLogs([
        makeErrorLog({
          error,
          category: "app",
          scope: "系统日志",
          event: "logs.local_records_clear_failed",
          message: "清空本地系统日志记录失败",
          source: "MainApp.clearLocalLogs",
        }),
      ]);
    }
  }

  return { clearVisibleLogs, pruneLocalLogs, clearLocalLogs };
}
