// Local queue of the main window for tasks that no tool drives itself: queued
// tasks start up to the parallel limit, running ones advance in fixed steps,
// and a finished task that produced nothing gets a placeholder picture.
// Its task changes stay in this window's memory: after a reload the stored
// state is read back and the queue takes the tasks up again.
import { makeLog, type LogRecord } from "./logs";
import type { AppPreferences } from "./preferences";
import type { AssetRecord, TaskRecord } from "./records";

export const queueTickMs = 2200;
export const queueProgressStep = 26;
const maxParallel = 12;

type QueuePreferences = Pick<AppPreferences, "autoStartQueue" | "maxLocalConcurrency">;

export function isManagedByTool(task: TaskRecord): boolean {
  const metadata = task.metadata;
  return typeof metadata === "object" && metadata !== null && Boolean((metadata as Record<string, unknown>).managedByTool);
}

export function queueParallelLimit(preferences: QueuePreferences): number {
  const raw = Number(preferences.maxLocalConcurrency);
  if (!Number.isFinite(raw)) return 1;
  return Math.min(maxParallel, Math.max(1, Math.floor(raw)));
}

export function isQueueActive(tasks: readonly TaskRecord[], preferences: QueuePreferences): boolean {
  return tasks.some(
    (t) => !isManagedByTool(t) && (t.status === "running" || (preferences.autoStartQueue === true && t.status === "queued")),
  );
}

// ---------------------------------------------------------------------------
// Placeholder picture and asset

function hueOf(taskId: string): number {
  let sum = 0;
  for (let i = 0; i < taskId.length; i += 1) sum += taskId.charCodeAt(i);
  return sum % 360;
}

export function placeholderSvg(taskId: string): string {
  const h = hueOf(taskId);
  return [
    '<svg xmlns="http://www.w3.org/2000/svg" width="640" height="640" viewBox="0 0 640 640">',
    '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">',
    `<stop offset="0%" stop-color="hsl(${h}, 70%, 56%)"/>`,
    `<stop offset="100%" stop-color="hsl(${(h + 82) % 360}, 74%, 48%)"/>`,
    "</linearGradient></defs>",
    '<rect width="640" height="640" fill="url(#g)"/>',
    '<rect x="72" y="92" width="496" height="456" rx="22" fill="rgba(255,255,255,.88)"/>',
    `<circle cx="320" cy="254" r="112" fill="hsl(${(h + 180) % 360}, 70%, 70%)"/>`,
    '<text x="320" y="430" text-anchor="middle" font-family="Arial" font-size="34" font-weight="bold" fill="#17202a">QAVO Preview</text>',
    '<text x="320" y="474" text-anchor="middle" font-family="Arial" font-size="22" fill="#4f5d68">local gallery placeholder</text>',
    "</svg>",
  ].join("");
}

export function placeholderPictureUri(taskId: string): string {
  // The picture is plain ASCII, so btoa needs no UTF-8 step.
  return `data:image/svg+xml;base64,${btoa(placeholderSvg(taskId))}`;
}

function randomBase36(length: number): string {
  let out = "";
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

export function createPlaceholderAsset(task: TaskRecord, now: number): AssetRecord {
  return {
    id: `asset_${now.toString(36)}_${randomBase36(6)}`,
    taskId: task.id,
    type: "image",
    title: task.inputSummary,
    uri: placeholderPictureUri(task.id),
    platformId: task.platformId,
    providerId: task.providerId,
    prompt: task.prompt,
    createdAt: new Date(now).toISOString(),
  };
}

// ---------------------------------------------------------------------------
// One tick

export interface QueueTickResult {
  /** False when the tick changed nothing; the lists are then the input ones. */
  changed: boolean;
  tasks: TaskRecord[];
  assets: AssetRecord[];
  logs: LogRecord[];
}

export function runQueueTick(tasks: TaskRecord[], preferences: QueuePreferences, now: number = Date.now()): QueueTickResult {
  const unmanaged = (t: TaskRecord) => !isManagedByTool(t);
  const running = tasks.filter((t) => unmanaged(t) && t.status === "running").length;
  const freeSlots = preferences.autoStartQueue === true ? Math.max(0, queueParallelLimit(preferences) - running) : 0;
  const canStart = freeSlots > 0 && tasks.some((t) => unmanaged(t) && t.status === "queued");
  if (running === 0 && !canStart) return { changed: false, tasks, assets: [], logs: [] };

  const nowIsoText = new Date(now).toISOString();
  const assets: AssetRecord[] = [];
  const logs: LogRecord[] = [];
  let slots = freeSlots;

  const next = tasks.map((task) => {
    if (!unmanaged(task)) return task;
    let current = task;
    if (current.status === "queued" && slots > 0) {
      slots -= 1;
      current = { ...current, status: "running", updatedAt: nowIsoText };
    }
    if (current.status !== "running") return current;

    const progress = Math.min((Number(current.progress) || 0) + queueProgressStep, 100);
    if (progress < 100) return { ...current, progress, status: "running", updatedAt: nowIsoText };

    const created = Date.parse(current.createdAt);
    const durationMs = Number.isNaN(created) ? 0 : now - created;
    const done: TaskRecord = { ...current, progress, status: "succeeded", updatedAt: nowIsoText, durationMs };
    const outputs = Array.isArray(done.outputAssetIds) ? done.outputAssetIds : [];
    if (outputs.length > 0 || done.toolId === "roi-calculator") return done;

    const asset = createPlaceholderAsset(done, now);
    assets.push(asset);
    logs.push(
      makeLog({
        level: "info",
        category: "task",
        scope: done.toolName,
        event: "task.succeeded",
        message: "任务完成，产物已写入本地画廊",
        detail: done.id,
        taskId: done.id,
        providerId: done.providerId,
        platformId: done.platformId,
        durationMs,
        recoverable: false,
        metadata: { assetId: asset.id, progress },
      }),
    );
    return { ...done, outputAssetIds: [...outputs, asset.id] };
  });

  return { changed: true, tasks: next, assets, logs };
}

// ---------------------------------------------------------------------------
// Running it in the main window

export interface LocalQueueDeps {
  getTasks(): TaskRecord[];
  getPreferences(): QueuePreferences;
  /** Plain list setters of the main window: nothing is written or broadcast. */
  setTasks(tasks: TaskRecord[]): void;
  prependAssets(assets: AssetRecord[]): void;
  addLogs(entries: LogRecord[]): void;
  /** Called on every change of the window's state; returns the unsubscribe. */
  subscribe(listener: () => void): () => void;
}

/** Ticks every 2200 ms while the queue is active; the returned function stops it. */
export function startLocalQueueSimulator(deps: LocalQueueDeps): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  let stopped = false;

  const tick = () => {
    const result = runQueueTick(deps.getTasks(), deps.getPreferences());
    if (!result.changed) return;
    deps.setTasks(result.tasks);
    if (result.assets.length > 0) deps.prependAssets(result.assets);
    if (result.logs.length > 0) deps.addLogs(result.logs);
  };

  const evaluate = () => {
    if (stopped) return;
    const active = isQueueActive(deps.getTasks(), deps.getPreferences());
    if (active && timer === null) timer = setInterval(tick, queueTickMs);
    else if (!active && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };

  const unsubscribe = deps.subscribe(evaluate);
  evaluate();
  return () => {
    stopped = true;
    unsubscribe();
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
}
