// The records of a marketing run that are not its happy path: the summary
// of a reference in the upload logs, the clean asset, and the failure
// records (with their own fallback when writing them fails).
import type { ProviderRoute } from "../../../ai/providerRouter";
import { canReuseRemoteReference } from "../../../ai/referenceImages";
import type { ReferenceImage } from "../../../ai/imageGenerationKit";
import { normalizeError } from "../../../shell/errors";
import { makeLog, nowIso, type LogRecord } from "../../../shell/logs";
import type { AssetRecord } from "../../../shell/records";
import { failRunningSlots, hasLocalSource, providerLabel, type ImageToolRunDeps, type ImageToolSlot, type ToolGeneration } from "../common";
import { marketingToolId, marketingToolName } from "./constants";
import type { MarketingEnvironment } from "./readiness";
import type { MarketingState } from "./state";

export type MarketingRunDeps = ImageToolRunDeps<MarketingState, MarketingEnvironment>;

export type Stage = "preflight" | "reference_upload" | "provider_generation" | "asset_recording" | "completed";

function providerErrorFields(error: unknown): Record<string, unknown> {
  const n = normalizeError(error, { category: "provider" });
  return { statusCode: n.statusCode, providerErrorCode: n.providerErrorCode, providerErrorType: n.providerErrorType, providerRequestId: n.providerRequestId };
}

/** The summary of one reference in the upload logs. */
export function referenceSummary(reference: ReferenceImage, providerId: string, now: number): Record<string, unknown> {
  const hasRemote = typeof reference.remoteUrl === "string" && reference.remoteUrl !== "";
  return {
    referenceId: reference.id,
    mime: reference.mime,
    size: reference.size,
    hasFile: !!reference.file,
    hasLocalSource: hasLocalSource(reference),
    hasRemoteUrl: hasRemote,
    hasReusableRemoteUrl: hasRemote && canReuseRemoteReference({ ...reference, remoteProvider: "_" }, "_", now),
    remoteProviderMatches: reference.remoteProvider === providerId,
    remoteExpired: hasRemote && !canReuseRemoteReference({ ...reference, remoteProvider: "_" }, "_", now),
    remoteProvider: reference.remoteProvider,
  };
}

/** Removes what an asset of this tool must not carry: the prompt and the provider's addresses. */
export function cleanAsset(asset: AssetRecord, extraParams: Record<string, unknown>, extraMetadata: Record<string, unknown>): AssetRecord {
  const { prompt: _p, remoteUrl: _r, ...rest } = asset;
  const metadata = { ...(asset.metadata ?? {}), ...extraMetadata };
  for (const key of ["sourceRemoteUrl", "remoteUrl", "prompt", "finalPrompt", "agentPrompt"]) delete metadata[key];
  return { ...rest, generationParams: { ...(asset.generationParams ?? {}), ...extraParams }, metadata };
}

export interface FailureInput {
  stage: Stage;
  route: ProviderRoute;
  generation: ToolGeneration | null;
  started: number;
  fields: Record<string, unknown>;
  paramFields: Record<string, unknown>;
  agents: Record<string, unknown>;
  diagnostics: unknown;
  recordingSummary?: Record<string, unknown>;
  runId: string;
  scenarioPlatformId: string;
  count: number;
  now: () => number;
  setSlots(change: (slots: ImageToolSlot[]) => ImageToolSlot[]): void;
  log(entries: LogRecord[]): void;
}

export function failMarketingRun(deps: MarketingRunDeps, error: unknown, f: FailureInput): void {
  const n = normalizeError(error, { category: f.stage === "preflight" ? "validation" : "provider", fallbackMessage: "营销生图生成失败。" });
  const message = n.userMessage;
  f.setSlots((slots) => failRunningSlots(slots, message));
  deps.update({ notice: message });
  const durationMs = f.now() - f.started;
  const failedAt = nowIso();
  const summary = {
    failedStage: f.stage,
    ...f.fields,
    ratio: f.paramFields.ratio,
    count: f.count,
    resolution: f.paramFields.resolution,
    providerId: f.route.provider.id,
    providerName: providerLabel(f.route.provider),
    model: f.route.model,
    ...f.agents,
    errorCode: n.code,
    ...providerErrorFields(error),
    retryable: n.retryable,
    recoverable: n.recoverable,
    durationMs,
    failedAt,
    diagnostics: f.diagnostics,
  };
  f.log([
    makeLog({
      level: "error",
      category: f.stage === "preflight" ? "task" : "provider",
      scope: marketingToolName,
      event: "marketing_image.generate_failed",
      message,
      detail: n.detail,
      taskId: f.generation?.task.id,
      providerId: f.route.provider.id,
      platformId: f.scenarioPlatformId,
      source: "MarketingImageTool.submitGeneration",
      durationMs,
      recoverable: n.recoverable,
      metadata: { runId: f.runId, ...summary, ...(f.recordingSummary ? { assetRecording: f.recordingSummary } : {}) },
    }),
  ]);
  try {
    if (f.generation) {
      f.generation.fail(message, {
        taskFields: { providerId: f.route.provider.id, modelName: f.route.model, durationMs },
        metadata: { stage: f.stage, ...summary },
        outputPayload: summary,
      });
    } else {
      deps.context.saveToolRun({
        id: f.runId,
        toolId: marketingToolId,
        toolName: marketingToolName,
        mode: "queued",
        platformId: f.scenarioPlatformId,
        providerId: f.route.provider.id,
        inputSummary: "",
        inputPayload: {},
        outputPayload: summary,
        assetIds: [],
        status: "failed",
        errorSummary: message,
        createdAt: failedAt,
        updatedAt: failedAt,
      });
    }
  } catch (recordError) {
    const r = normalizeError(recordError, { category: "storage", fallbackMessage: "营销生图失败记录写入失败。" });
    f.log([
      makeLog({
        level: "error",
        category: "storage",
        scope: marketingToolName,
        event: "marketing_image.failure_record_failed",
        message: r.userMessage,
        detail: r.detail,
        taskId: f.generation?.task.id,
        providerId: f.route.provider.id,
        platformId: f.scenarioPlatformId,
        source: "MarketingImageTool.submitGeneration.failureRecord",
        recoverable: true,
        metadata: {
          runId: f.runId,
          originalErrorCode: n.code,
          originalProviderErrorCode: n.providerErrorCode,
          originalProviderErrorType: n.providerErrorType,
          originalProviderRequestId: n.providerRequestId,
          recordErrorCode: r.code,
          ...summary,
        },
      }),
    ]);
  }
}
