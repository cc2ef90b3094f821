// One task record card of the tasks page. Memoised: the page re-renders on
// every query answer, and a card only changes with its own props.
import { FolderOpen, LocateFixed } from "lucide-react";
import { memo } from "react";
import { displayTaskProviderTaskId, type TaskRecord } from "../../shell/records";
import { localTime } from "../records/format";
import { explainTaskError } from "./errorExplanations";
import { hasTaskPath, isRealTaskFile, taskDurationLabel, taskResultText, taskSpec, taskStatusLabels } from "./taskModel";

const two = (n: number) => String(n).padStart(2, "0");

function times(iso: string): { full: string; clock: string } {
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return { full: iso, clock: "--:--:--" };
  const d = new Date(t);
  return { full: localTime(iso), clock: `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}` };
}

/** The card's file actions; one object for the whole list, kept stable by the page. */
export interface TaskCardActions {
  open(task: TaskRecord): void;
  relocate(task: TaskRecord): void;
}

export const TaskCard = memo(function TaskCard({ task, missing, actions }: { task: TaskRecord; missing: boolean; actions: TaskCardActions }) {
  const explanation = explainTaskError(task);
  const real = isRealTaskFile(task);
  const status = String(task.status);
  const progress = Math.round(Number(task.progress) || 0);
  const providerTaskId = displayTaskProviderTaskId(task);
  const spec = taskSpec(task);
  const time = times(task.createdAt);
  const fileLabel = missing ? "文件缺失" : real ? "本地文件" : hasTaskPath(task) ? "临时路径" : null;
  const classes = ["task-record-card", status, missing ? "missing-file" : ""].filter(Boolean).join(" ");
  return (
    <article className={classes} data-task-id={task.id}>
      <div className="task-card-head">
        <strong>{task.productName || task.inputSummary || task.toolName}</strong>
        <span className="task-card-summary">{task.inputSummary}</span>
        {fileLabel && <span className={`task-file-label${missing ? " task-file-warning" : ""}`}>{fileLabel}</span>}
      </div>
      <div className="task-tag-row">
        <span>工具：{task.toolName}</span>
        <span>接口：{task.providerId || "本地"}</span>
        <span>平台：{task.platformId}</span>
        <span>模型：{task.modelName || task.providerId || "未记录模型"}</span>
        {providerTaskId && <span>API 任务：{providerTaskId}</span>}
        {spec && <span>规格：{spec}</span>}
        {typeof task.costEstimate === "number" && <span>成本：{task.costEstimate}</span>}
        <span>生成：{time.full}</span>
        <span>结果：{taskResultText(task)}</span>
        <span>耗时：{taskDurationLabel(task)}</span>
        {explanation && (
          <>
            <span className="task-error-tag" title={`${explanation.summary}。${explanation.suggestion}`}>
              失败原因：{explanation.summary || explanation.title} · {explanation.retryable ? "可重试" : "需处理"}
            </span>
            <span className="task-error-hint">建议：{explanation.suggestion}</span>
          </>
        )}
      </div>
      <div className="task-record-aside">
        <span className={`task-status ${status}`}>{taskStatusLabels[status] ?? status}</span>
        <time title={time.full}>{time.clock}</time>
        <span>{progress}%</span>
        <progress max={100} value={Math.min(100, Math.max(0, progress))} />
        {hasTaskPath(task) && (
          <div className="task-file-actions">
            {real && !missing ? (
              <button type="button" className="icon-button compact-icon" title="打开文件位置" aria-label="打开文件位置" onClick={() => actions.open(task)}>
                <FolderOpen size={15} aria-hidden="true" />
              </button>
            ) : (
              <button
                type="button"
                className="icon-button compact-icon"
                title="文件缺失或临时路径，重新定位"
                aria-label="文件缺失或临时路径，重新定位"
                onClick={() => actions.relocate(task)}
              >
                <LocateFixed size={15} aria-hidden="true" />
              </button>
            )}
          </div>
        )}
      </div>
    </article>
  );
});
