// The system log page: level tiles, filters and actions, the paged event
// list and the detail dialog. Logic lives in logsModel.ts.
import { Download, FlaskConical, Search } from "lucide-react";
import { useMemo, useRef, useState } from "react";
import type { LogRecord } from "../../shell/logs";
import type { LogsPageInputs } from "../pageInputs";
import { pageItems, pageWindow, recordPageSize, showLoadMore } from "../records/paging";
import { PaginationControls } from "../records/PaginationControls";
import { readAllMatching, runRecordExport } from "../records/recordExport";
import { useRecordPage } from "../records/useRecordPage";
import { LogDetailDialog } from "./LogDetailDialog";
import {
  copyLogDetail,
  filterLogs,
  levelCounts,
  levelLabel,
  logLevels,
  logsViewForExport,
  makeTestErrorLog,
  moduleOptions,
  retentionDaysFrom,
  runLogMaintenance,
  type LogFilters,
} from "./logsModel";
import { logsExportTexts, logsRecordSpec, mergeFirstLogPage } from "./logsPageSpec";
import { localTime } from "../records/format";

// Newest first, keeping the record objects (and so their cached search texts).
function newestFirst(logs: LogRecord[]): LogRecord[] {
  const t = (l: LogRecord) => {
    const v = Date.parse(l.createdAt);
    return Number.isNaN(v) ? 0 : v;
  };
  return [...logs].sort((a, b) => t(b) - t(a));
}

export default function LogsPage(props: LogsPageInputs) {
  const latest = useRef(props);
  latest.current = props;
  const [records, page] = useRecordPage<LogRecord, LogFilters>(
    () => logsRecordSpec(() => latest.current.loadMore),
    { addLogs: (entries) => latest.current.addLogs(entries) },
    { filters: { level: "all", category: "all" }, sort: "newest" },
  );
  const [highlighted, setHighlighted] = useState<string | null>(() => props.logs[0]?.id ?? null);
  const [detail, setDetail] = useState<LogRecord | null>(null);
  const [exporting, setExporting] = useState<"view" | "all" | null>(null);
  const [maintenance, setMaintenance] = useState<"prune" | "clear" | null>(null);

  const logs = useMemo(() => newestFirst(props.logs), [props.logs]);
  const matches = useMemo(() => filterLogs(logs, page.filters, page.search), [logs, page.filters, page.search]);
  records.setLoadedMatches(matches.length);
  const win = pageWindow(page.page, page.count, matches.length);
  const items = pageItems(win, page.databasePage, matches, mergeFirstLogPage);
  const counts = levelCounts(logs);
  const filtered = page.filters.level !== "all" || page.filters.category !== "all" || page.search.trim() !== "";

  const exportLogs = async (scope: "view" | "all") => {
    setExporting(scope);
    const s = records.getState();
    const sanitize = latest.current.sanitizeLogForExport;
    await runRecordExport({
      collect: async () => {
        const list =
          scope === "view"
            ? logsViewForExport(items, matches, s.databasePage !== null)
            : ((await readAllMatching("log", records.exportOptions(), s.count)) as LogRecord[]);
        return list.map((l) => sanitize(l));
      },
      counts: {
        noun: "Log",
        listKey: "logs",
        exportScope: scope === "view" ? "loaded_view" : "all_matching",
        filters: { query: s.searchInput.trim(), level: s.filters.level, category: s.filters.category },
        total: logs.length,
        filtered: matches.length,
        databaseMatchCount: s.count,
      },
      filePrefix: `qavo-logs-${scope}`,
      description: "QAVO 日志 JSON",
      texts: { ...logsExportTexts, savedMessage: scope === "view" ? "已导出当前视图系统日志" : "已导出全部匹配系统日志" },
      exportJson: latest.current.exportJson,
      addLogs: latest.current.addLogs,
    });
    setExporting(null);
  };

  const maintain = (action: "prune" | "clear") =>
    void runLogMaintenance(
      action === "prune" ? latest.current.pruneLocalLogs : latest.current.clearLocalLogs,
      (running) => setMaintenance(running ? action : null),
      () => {
        setHighlighted(null);
        setDetail(null);
        records.refresh();
      },
    );

  const copy = (log: LogRecord) => void copyLogDetail(log, latest.current.addLogs, globalThis.navigator?.clipboard);
  const loadMore = () =>
    void props.loadMore("logs", { ...records.exportOptions(), offset: matches.length, limit: recordPageSize });

  const allDisabled = exporting !== null || page.count === 0 || (page.count === null && matches.length === 0);
  let listNote = "";
  if (page.loading) listNote = "，分页读取中。";
  else if (page.count !== null) listNote = `，本地匹配 ${page.count} 条。`;
  else listNote = `，已加载总数 ${logs.length} 条。`;

  return (
    <section className="page-workspace page-workspace-diagnostics diagnostics-page" data-page="logs">
      <div className="log-summary-grid">
        {logLevels.map((level) => (
          <div key={level} className={`panel log-metric ${level}`}>
            <span>{levelLabel(level)}</span>
            <strong>{counts[level]}</strong>
          </div>
        ))}
      </div>

      <div className="panel log-toolbar">
        <div className="log-toolbar-filters">
          <label className="log-retention-field">
            <span>保留天数</span>
            <input
              type="number"
              min={1}
              max={7}
              value={props.preferences.logRetentionDays}
              onChange={(e) => props.changePreferences({ ...props.preferences, logRetentionDays: retentionDaysFrom(e.target.value) })}
            />
          </label>
          <label className="search-field">
            <span>搜索</span>
            <Search size={15} aria-hidden="true" />
            <input
              type="search"
              placeholder="搜索范围、事件码、任务 ID、供应商、错误详情..."
              value={page.searchInput}
              onChange={(e) => records.typeSearch(e.target.value)}
            />
          </label>
          <label>
            <span>级别</span>
            <select value={page.filters.level} onChange={(e) => records.setFilters({ level: e.target.value })}>
              <option value="all">全部级别</option>
              {logLevels.map((level) => (
                <option key={level} value={level}>
                  {levelLabel(level)}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>模块</span>
            <select value={page.filters.category} onChange={(e) => records.setFilters({ category: e.target.value })}>
              <option value="all">全部模块</option>
              {moduleOptions(logs).map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </label>
          <label className="log-debug-toggle">
            <input
              type="checkbox"
              checked={props.preferences.enableDebugLogs}
              onChange={(e) => props.changePreferences({ ...props.preferences, enableDebugLogs: e.target.checked })}
            />
            调试
          </label>
        </div>
        <div className="log-toolbar-actions">
          <button type="button" className="secondary-action" onClick={() => props.addLogs([makeTestErrorLog()])}>
            <FlaskConical size={15} aria-hidden="true" />
            测试错误
          </button>
          <button type="button" className="secondary-action" disabled={exporting !== null || items.length === 0} onClick={() => void exportLogs("view")}>
            <Download size={15} aria-hidden="true" />
            {exporting === "view" ? "导出中" : "导出当前视图"}
          </button>
          <button type="button" className="secondary-action" disabled={allDisabled} onClick={() => void exportLogs("all")}>
            <Download size={15} aria-hidden="true" />
            {exporting === "all" ? "导出中" : "导出全部匹配"}
          </button>
        </div>
        <div className="log-toolbar-danger">
          <button type="button" className="secondary-action" onClick={props.clearVisibleLogs}>
            隐藏当前加载
          </button>
          <button type="button" className="danger-action" disabled={maintenance !== null} onClick={() => maintain("prune")}>
            {maintenance === "prune" ? "清理中" : "清理旧日志"}
          </button>
          <button type="button" className="danger-action" disabled={maintenance !== null} onClick={() => maintain("clear")}>
            {maintenance === "clear" ? "清空中" : "清空本地日志"}
          </button>
        </div>
      </div>

      <div className="panel log-table-panel">
        <div className="section-heading">
          <div>
            <h2>事件流</h2>
            <p>
              当前显示 {items.length} 条日志{listNote}
            </p>
          </div>
        </div>
        <div className="log-list" role="region" aria-label="日志列表" tabIndex={0}>
          {items.map((log) => (
            <button
              key={log.id}
              type="button"
              className={`log-row ${log.level}${log.id === highlighted ? " active" : ""}`}
              data-log-id={log.id}
              onClick={() => {
                setHighlighted(log.id);
                setDetail(log);
              }}
            >
              <span className="log-level">{levelLabel(String(log.level))}</span>
              <span className="log-scope">{log.scope}</span>
              <strong className="log-message">{log.message}</strong>
              <code className="log-event">{log.event}</code>
              <time>{localTime(log.createdAt)}</time>
            </button>
          ))}
          {items.length === 0 && !page.loading && <div className="empty">没有符合筛选条件的日志。</div>}
        </div>
        <div className="log-list-footer">
          {showLoadMore(props.hasMore, page.count, matches.length, filtered) ? (
            <div className="load-more-row">
              <button type="button" className="secondary-action" disabled={props.loading} onClick={loadMore}>
                {props.loading ? "加载中" : "加载更多日志"}
              </button>
            </div>
          ) : (
            <span />
          )}
          <PaginationControls {...win} onPageChange={(p) => void records.goToPage(p)} />
        </div>
      </div>

      {detail && <LogDetailDialog log={detail} onClose={() => setDetail(null)} onCopy={() => copy(detail)} />}
    </section>
  );
}
