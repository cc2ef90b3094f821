// The task records page: summary cards, filters, the paged task history and
// the file actions. Logic lives in taskModel.ts, taskActions.ts and
// errorExplanations.ts.
import { Activity, CheckCircle2, Download, ListChecks, ScanSearch, Search, TriangleAlert } from "lucide-react";
import { useMemo, useRef, useState } from "react";
import type { TaskRecord } from "../../shell/records";
import type { TasksPageInputs } from "../pageInputs";
import { mergeByIdSorted, pageItems, pageWindow, showLoadMore } from "../records/paging";
import { PaginationControls } from "../records/PaginationControls";
import { readAllMatching, runRecordExport } from "../records/recordExport";
import { useRecordPage } from "../records/useRecordPage";
import { useStableActions } from "../records/useStableActions";
import { TaskCard, type TaskCardActions } from "./TaskCard";
import { openTaskFile, relocateTaskFile, scanTaskFiles } from "./taskActions";
import { compareTasks, filterTasks, isRealTaskFile, taskSortOptions, taskStatusFilters, taskSummaryCards, type TaskFilters } from "./taskModel";
import { tasksExportTexts, tasksRecordSpec } from "./tasksPageSpec";

const cardIcons = { running: Activity, succeeded: CheckCircle2, failed: TriangleAlert, all: ListChecks } as const;

export default function TasksPage(props: TasksPageInputs) {
  const latest = useRef(props);
  latest.current = props;
  const [records, page] = useRecordPage<TaskRecord, TaskFilters>(
    () => tasksRecordSpec(() => latest.current.loadMore),
    { addLogs: (entries) => latest.current.addLogs(entries) },
    { filters: { status: "all" }, sort: "newest" },
  );
  const addLogs = props.addLogs;
  const [missing, setMissing] = useState<ReadonlySet<string>>(new Set());
  const [scanning, setScanning] = useState(false);
  const [exporting, setExporting] = useState(false);
  // Why the last "打开文件位置" did not show the file; the next open replaces it.
  const [openNotice, setOpenNotice] = useState<string | null>(null);

  const matches = useMemo(() => filterTasks(props.tasks, page.filters, page.search, page.sort), [props.tasks, page.filters, page.search, page.sort]);
  records.followLoadedMatches(matches);
  const win = pageWindow(page.page, page.count, matches.length);
  const items = pageItems(win, page.databasePage, matches, (db, loaded) => mergeByIdSorted(db, loaded, compareTasks(page.sort)));
  const loadedIds = new Set(props.tasks.map((t) => t.id));
  const marked = new Set([...missing].filter((id) => loadedIds.has(id)));
  const filtered = page.filters.status !== "all" || page.search.trim() !== "";

  const open = async (task: TaskRecord) => {
    setOpenNotice(null);
    const outcome = await openTaskFile(task, addLogs);
    if (outcome.missing) setMissing((prev) => new Set([...prev, task.id]));
    setOpenNotice(outcome.notice);
  };
  const relocate = async (task: TaskRecord) => {
    const patch = await relocateTaskFile(task, latest.current.updateTask, addLogs);
    if (!patch) return;
    records.updateDatabasePage((list) => list.map((t) => (t.id === task.id ? { ...t, ...patch } : t)));
    setMissing((prev) => new Set([...prev].filter((id) => id !== task.id)));
  };
  const scan = async () => {
    setScanning(true);
    const found = await scanTaskFiles(latest.current.tasks, addLogs);
    if (found) setMissing(found);
    setScanning(false);
  };
  const exportMatching = async () => {
    setExporting(true);
    // A count asked after a record change answers before the file names it.
    const databaseMatchCount = await records.settledCount();
    const s = records.getState();
    await runRecordExport({
      collect: () => readAllMatching("task", records.exportOptions(), databaseMatchCount),
      counts: {
        noun: "Task",
        listKey: "tasks",
        exportScope: "all_matching",
        filters: { query: s.searchInput.trim(), status: s.filters.status, sort: s.sort },
        total: latest.current.tasks.length,
        filtered: matches.length,
        databaseMatchCount,
      },
      filePrefix: "qavo-tasks-all",
      description: "QAVO 任务记录 JSON",
      texts: tasksExportTexts,
      exportJson: latest.current.exportJson,
      addLogs,
    });
    setExporting(false);
  };
  const cardActions = useStableActions<TaskCardActions>({ open: (t) => void open(t), relocate: (t) => void relocate(t) });
  const loadMore = () => void props.loadMore("tasks", { ...records.exportOptions(), offset: matches.length });

  return (
    <section className="page-workspace page-workspace-records tasks-page" data-page="tasks">
      <div className="task-summary-grid">
        {taskSummaryCards(props.tasks).map((card) => {
          const Icon = cardIcons[card.key as keyof typeof cardIcons];
          return (
            <div key={card.key} className={`panel task-summary-card ${card.tone}`}>
              <Icon size={18} aria-hidden="true" />
              <div>
                <span>{card.label}</span>
                <small>{card.detail}</small>
              </div>
              <strong>{card.value}</strong>
            </div>
          );
        })}
      </div>

      <div className="panel task-filter-bar">
        <div className="task-search search-field">
          <Search size={15} aria-hidden="true" />
          <input
            type="search"
            placeholder="搜索工具、商品、模型、Provider、Request ID、错误摘要"
            value={page.searchInput}
            onChange={(e) => records.typeSearch(e.target.value)}
          />
        </div>
        <div className="task-status-filter" role="group" aria-label="任务状态筛选">
          {taskStatusFilters.map(([value, label]) => (
            <button
              key={value}
              type="button"
              className={page.filters.status === value ? "active" : ""}
              aria-pressed={page.filters.status === value}
              onClick={() => records.setFilters({ status: value })}
            >
              {label}
            </button>
          ))}
        </div>
        <label className="task-sort-select">
          <span>排序</span>
          <select value={page.sort} onChange={(e) => records.setSort(e.target.value)}>
            {taskSortOptions.map(([v, label]) => (
              <option key={v} value={v}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <span className={`task-file-warning-count${marked.size > 0 ? " active" : ""}`}>缺失文件 {marked.size}</span>
        <button
          type="button"
          className="secondary-action"
          disabled={scanning || !props.tasks.some(isRealTaskFile)}
          onClick={() => void scan()}
        >
          <ScanSearch size={15} aria-hidden="true" />
          {scanning ? "检测中" : "检测缺失"}
        </button>
        <button type="button" className="secondary-action" disabled={exporting} onClick={() => void exportMatching()}>
          <Download size={15} aria-hidden="true" />
          {exporting ? "导出中" : "导出匹配"}
        </button>
      </div>

      <div className="panel task-history-panel">
        <div className="task-history-head section-heading">
          <div>
            <h2>任务历史</h2>
            <p>展示任务结果和运行状态；详细错误请到系统日志按 Task ID 或工具名定位。</p>
          </div>
          <span className="status">
            {page.loading
              ? "分页读取中"
              : `${matches.length} 已加载${page.count !== null ? ` / ${page.count} 匹配` : ` / ${props.tasks.length}`}`}
          </span>
        </div>
        <div className="task-record-list" role="region" aria-label="任务列表" tabIndex={0}>
          {items.map((task) => (
            <TaskCard key={task.id} task={task} missing={marked.has(task.id)} actions={cardActions} />
          ))}
          {props.tasks.length === 0 && items.length === 0 && <div className="empty">还没有任务，去工具箱提交一次批量生成。</div>}
          {props.tasks.length > 0 && items.length === 0 && <div className="empty">没有符合筛选条件的任务。</div>}
        </div>
        <div className="load-more-row">
          {openNotice && (
            <p className="record-open-notice" role="alert">
              {openNotice}
            </p>
          )}
          <PaginationControls {...win} onPageChange={(p) => void records.goToPage(p)} />
          {showLoadMore(props.hasMore, page.count, matches.length, filtered) && (
            <button type="button" className="secondary-action" disabled={props.loading} onClick={loadMore}>
              {props.loading ? "加载中" : "加载更多任务"}
            </button>
          )}
        </div>
      </div>
    </section>
  );
}
