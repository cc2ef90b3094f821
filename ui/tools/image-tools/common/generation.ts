// The record steps every image-tool generation goes through: a task and a
// tool run at the start, task updates that keep the start metadata (so the
// main window's local queue leaves the task alone), recorded pictures, and
// the end or the failure of both records.
import { createId, nowIso } from "../../../shell/logs";
import type { AssetRecord, TaskRecord, ToolRunRecord } from "../../../shell/records";
import type { WriteOutcome } from "../../../shell/recordWriter";
import type { RecordRef } from "../../../shell/runtimeStore";
import type { ToolRuntimeContext } from "../../../shell/toolContext";

export type GenerationRecordContext = Pick<ToolRuntimeContext, "enqueueTask" | "updateTask" | "saveToolRun" | "updateToolRun" | "recordAsset" | "recordsWritten">;

export const windowClosedText = "工具窗口已关闭，生成已中断。";

export interface GenerationStartInput {
  toolId: string;
  toolName: string;
  platformId?: string;
  providerId?: string;
  prompt: string;
  inputSummary: string;
  productName?: string;
  modelName?: string;
  aspectRatio?: string;
  resolution?: string;
  generationParams?: Record<string, unknown>;
  /** Laid under `runId` and `managedByTool`. */
  metadata?: Record<string, unknown>;
  inputPayload: Record<string, unknown>;
  /** Also write `taskId` on the tool run. */
  runCarriesTaskId?: boolean;
  /** Defaults to a new "run" id. */
  runId?: string;
}

export interface GenerationFinish {
  /** Pictures asked for in this run. */
  requestedCount: number;
  assetIds: string[];
  providerTaskIds: string[];
  /** Laid over the start metadata. */
  metadata?: Record<string, unknown>;
  /** Further top-level task fields. */
  taskFields?: Partial<TaskRecord>;
  outputPayload?: Record<string, unknown>;
  /** Overrides the "有 n 张图片生成失败。" summary. */
  errorSummary?: string;
}

export interface ToolGeneration {
  readonly runId: string;
  readonly task: TaskRecord;
  readonly startedAt: string;
  readonly startMetadata: Record<string, unknown>;
  /** Whether the task and run have been ended (finished or failed). */
  readonly ended: boolean;
  /** Every update carries the start metadata; progress never goes backwards. */
  updateTask(patch: Partial<TaskRecord>, metadata?: Record<string, unknown>): void;
  recordAssets(assets: readonly AssetRecord[]): AssetRecord[];
  /** How the writes of the recorded pictures, or the task's latest write, answered; a held one answers at once. */
  written(of?: "pictures" | "task"): Promise<WriteOutcome>;
  finish(result: GenerationFinish): { status: "succeeded" | "failed"; errorSummary?: string };
  fail(message: string, options?: { metadata?: Record<string, unknown>; taskFields?: Partial<TaskRecord>; outputPayload?: Record<string, unknown> }): void;
}

export function failedCountSummary(requested: number, recorded: number): string | undefined {
  const failed = Math.max(0, requested - recorded);
  return failed > 0 ? `有 ${failed} 张图片生成失败。` : undefined;
}

export function startToolGeneration(context: GenerationRecordContext, input: GenerationStartInput): ToolGeneration {
  const task = context.enqueueTask({
    toolId: input.toolId,
    toolName: input.toolName,
    platformId: input.platformId,
    providerId: input.providerId,
    prompt: input.prompt,
    inputSummary: input.inputSummary,
  });
  const runId = input.runId ?? createId("run");
  const startedAt = nowIso();
  const startMetadata: Record<string, unknown> = { ...(input.metadata ?? {}), runId, managedByTool: true };
  let progress = 8;
  let ended = false;
  const recordedIds: string[] = [];

  context.updateTask(task.id, {
    status: "running",
    progress,
    platformId: input.platformId ?? task.platformId,
    providerId: input.providerId ?? task.providerId,
    productName: input.productName,
    modelName: input.modelName,
    format: "png",
    aspectRatio: input.aspectRatio,
    resolution: input.resolution,
    generationParams: input.generationParams,
    metadata: startMetadata,
  });
  const run: ToolRunRecord = {
    id: runId,
    toolId: input.toolId,
    toolName: input.toolName,
    mode: "queued",
    platformId: input.platformId ?? task.platformId,
    providerId: input.providerId ?? task.providerId,
    productName: input.productName,
    inputSummary: input.inputSummary,
    inputPayload: input.inputPayload,
    assetIds: [],
    status: "running",
    createdAt: startedAt,
    updatedAt: startedAt,
  };
  if (input.runCarriesTaskId) run.taskId = task.id;
  context.saveToolRun(run);

  const updateTask = (patch: Partial<TaskRecord>, metadata: Record<string, unknown> = {}) => {
    const next: Partial<TaskRecord> = { ...patch, metadata: { ...startMetadata, ...metadata, runId, managedByTool: true } };
    if (typeof patch.progress === "number") {
      progress = Math.max(progress, patch.progress);
      next.progress = progress;
    }
    context.updateTask(task.id, next);
  };

  return {
    runId,
    task,
    startedAt,
    startMetadata,
    get ended() {
      return ended;
    },
    updateTask,
    recordAssets(assets) {
      const recorded = assets.map((a) => context.recordAsset(a));
      recordedIds.push(...recorded.map((a) => a.id));
      return recorded;
    },
    written(of = "pictures") {
      const records: RecordRef[] = of === "task" ? [{ kind: "task", id: task.id }] : recordedIds.map((id) => ({ kind: "asset", id }));
      return context.recordsWritten(records);
    },
    finish(result) {
      const recorded = result.assetIds.length;
      const status = recorded > 0 ? "succeeded" : "failed";
      const errorSummary = result.errorSummary ?? failedCountSummary(result.requestedCount, recorded);
      ended = true;
      updateTask(
        {
          ...(result.taskFields ?? {}),
          status,
          progress: 100,
          outputAssetIds: result.assetIds,
          providerTaskIds: result.providerTaskIds,
          errorSummary,
        },
        result.metadata,
      );
      context.updateToolRun(runId, { status, assetIds: result.assetIds, errorSummary, outputPayload: result.outputPayload ?? {} });
      return { status, errorSummary };
    },
    fail(message, options = {}) {
      ended = true;
      updateTask({ ...(options.taskFields ?? {}), status: "failed", progress: 100, errorSummary: message }, options.metadata);
      context.updateToolRun(runId, { status: "failed", errorSummary: message, outputPayload: options.outputPayload ?? {} });
    },
  };
}

/**
 * Closing the tool window ends the page and the run with it: on `pagehide`
 * the unfinished generation's task and tool run are written "failed".
 * Returns the function that removes the guard.
 */
export function failGenerationOnPageHide(generation: () => ToolGeneration | null, target: Pick<Window, "addEventListener" | "removeEventListener"> | undefined = typeof window !== "undefined" ? window : undefined): () => void {
  if (!target || typeof target.addEventListener !== "function") return () => undefined;
  const onHide = () => {
    const current = generation();
    if (!current || current.ended) return;
    try {
      current.fail(windowClosedText, { metadata: { stage: "window_closed", failedAt: nowIso() } });
    } catch {
      // The page is going away; nothing left to report to.
    }
  };
  target.addEventListener("pagehide", onHide);
  return () => target.removeEventListener("pagehide", onHide);
}
