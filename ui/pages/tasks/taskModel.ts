// What the tasks page derives from task records: labels, durations, search
// text, the local filter, the summary cards and the query options.
import type { RuntimeQueryOptions } from "../../shell/hostTypes";
import { displayAspectRatio, displayResolution, displayTaskProviderTaskId, type TaskRecord } from "../../shell/records";
import { jsonPart, joinSearchParts, searchTextCache, spaceJoined } from "../records/searchText";

export const tasksScope = "任务记录";

export interface TaskFilters {
  status: string;
}

export const taskStatusLabels: Record<string, string> = {
  queued: "排队",
  running: "运行中",
  succeeded: "成功",
  failed: "失败",
  paused: "暂停",
  cancelled: "取消",
};

export const taskStatusFilters = [
  ["all", "全部"],
  ["running", "运行中"],
  ["queued", "排队"],
  ["succeeded", "成功"],
  ["failed", "失败"],
] as const;

export const taskSortOptions = [
  ["newest", "最新优先"],
  ["oldest", "最早优先"],
  ["progress", "进度优先"],
] as const;

export function durationText(ms: unknown): string | undefined {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms < 0) return undefined;
  if (ms < 1000) return `${Math.round(ms)}ms`;
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s}s`;
  const minutes = Math.floor(s / 60);
  const rest = s % 60;
  return rest === 0 ? `${minutes}m` : `${minutes}m ${rest}s`;
}

export function isRealTaskFile(task: TaskRecord): boolean {
  return typeof task.filePath === "string" && task.filePath !== "" && !task.filePath.startsWith("browser-session:");
}

export function hasTaskPath(task: TaskRecord): boolean {
  return typeof task.filePath === "string" && task.filePath !== "";
}

export const taskSearchText = searchTextCache<TaskRecord>((t) =>
  joinSearchParts([
    t.toolName,
    t.inputSummary,
    t.productName,
    t.modelName,
    t.providerId,
    t.platformId,
    t.errorSummary,
    t.filePath,
    t.prompt,
    t.format,
    t.aspectRatio,
    t.resolution,
    t.providerTaskId,
    spaceJoined(t.providerTaskIds),
    jsonPart(t.generationParams),
    jsonPart(t.metadata),
  ]),
);

function timeOf(t: TaskRecord): number {
  const v = typeof t.createdAt === "string" ? Date.parse(t.createdAt) : NaN;
  return Number.isNaN(v) ? 0 : v;
}

export function compareTasks(sort: string): (a: TaskRecord, b: TaskRecord) => number {
  if (sort === "progress") return (a, b) => (Number(b.progress) || 0) - (Number(a.progress) || 0);
  return sort === "oldest" ? (a, b) => timeOf(a) - timeOf(b) : (a, b) => timeOf(b) - timeOf(a);
}

export function filterTasks(tasks: TaskRecord[], filters: TaskFilters, search: string, sort: string): TaskRecord[] {
  const needle = search.trim().toLowerCase();
  return tasks
    .filter((t) => (filters.status === "all" || t.status === filters.status) && (needle === "" || taskSearchText(t).includes(needle)))
    .sort(compareTasks(sort));
}

export interface SummaryCard {
  key: string;
  label: string;
  value: number;
  detail: string;
  tone: "blue" | "green" | "red" | "neutral";
}

export function taskSummaryCards(tasks: TaskRecord[]): SummaryCard[] {
  const count = (status: string) => tasks.filter((t) => t.status === status).length;
  const running = count("running");
  const failed = count("failed");
  const outputs = tasks.reduce((n, t) => n + (Array.isArray(t.outputAssetIds) ? t.outputAssetIds.length : 0), 0);
  return [
    { key: "running", label: "运行中", value: running, detail: `排队 ${count("queued")}`, tone: running > 0 ? "blue" : "green" },
    { key: "succeeded", label: "已完成", value: count("succeeded"), detail: `产物 ${outputs}`, tone: "green" },
    { key: "failed", label: "失败任务", value: failed, detail: failed > 0 ? "需要查看日志" : "暂无异常", tone: failed > 0 ? "red" : "neutral" },
    { key: "all", label: "全部任务", value: tasks.length, detail: "本机历史记录", tone: "blue" },
  ];
}

export function taskCountOptions(search: string, f: TaskFilters): RuntimeQueryOptions {
  return { query: search.trim().toLowerCase(), status: f.status };
}

export function taskPageOptions(search: string, f: TaskFilters, sort: string): RuntimeQueryOptions {
  return { ...taskCountOptions(search, f), sort };
}

export function taskSpec(task: TaskRecord): string {
  return [displayAspectRatio(task), displayResolution(task)].filter(Boolean).join(" / ");
}

export function taskResultText(task: TaskRecord): string {
  const n = Array.isArray(task.outputAssetIds) ? task.outputAssetIds.length : 0;
  if (n > 0) return `${n} 个产物`;
  return hasTaskPath(task) ? "本地文件" : "暂无产物";
}

export function taskDurationLabel(task: TaskRecord): string {
  return durationText(task.durationMs) ?? (task.status === "running" ? "运行中" : "未记录");
}

export { displayTaskProviderTaskId };
