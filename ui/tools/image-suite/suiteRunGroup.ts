// One provider task of a run: submit, poll, then save each returned picture
// to the slot at the same position. A group never throws: its failures end
// up in its slots, its logs and its result, so the other groups go on.
import {
  createImageGenerationTask,
  generatedImageBaseName,
  imageTaskPollDefaults,
  pollImageGenerationTask,
  saveGeneratedImageToLocal,
  type ImageTaskStatus,
  type ReferenceImage,
} from "../../ai/imageGenerationKit";
import type { ProviderConfig } from "../../domain/providers";
import { normalizeError, type NormalizedError } from "../../shell/errors";
import { createId, makeLog, nowIso, type LogRecord } from "../../shell/logs";
import type { AssetRecord } from "../../shell/records";
import type { PlatformProfile } from "../../domain/platforms";
import { outputTypeLabel } from "./outputTypeLabel";
import { suiteToolName } from "./productImages";
import { buildGroupPromptJson, buildSuiteImageRequest, type SuitePromptJson } from "./promptJson";
import type { SuiteRequestGroup } from "./suiteGroups";
import type { SuiteSlot } from "./suiteInputs";
import type { SuiteOutputType } from "./types";

const toolId = "main-image";

export type SuiteSlotResultStatus = "succeeded" | "failed" | "remote_ready";
export type SuiteSlotPhase = "asset_record" | "url_parse" | "download" | "provider";

export interface SuiteSlotResult {
  slotId: string;
  groupId: string;
  outputType: SuiteOutputType;
  index: number;
  status: SuiteSlotResultStatus;
  phase: SuiteSlotPhase;
  providerTaskId?: string;
  remoteUrl?: string;
  assetId?: string;
  errorSummary?: string;
}

export interface SuiteGroupResult {
  assetIds: string[];
  providerTaskIds: string[];
  slotResults: SuiteSlotResult[];
}

/** The kit operations a run uses; tests may replace them. */
export interface SuiteKit {
  createImageGenerationTask: typeof createImageGenerationTask;
  pollImageGenerationTask: typeof pollImageGenerationTask;
  saveGeneratedImageToLocal: typeof saveGeneratedImageToLocal;
}

export const defaultSuiteKit: SuiteKit = { createImageGenerationTask, pollImageGenerationTask, saveGeneratedImageToLocal };

/** What every group of one run shares. */
export interface SuiteRunScope {
  runId: string;
  taskId: string;
  provider: ProviderConfig;
  model: string;
  platform: PlatformProfile;
  productName: string;
  productBrief: string;
  language: string;
  resolution: string;
  basePromptJson: SuitePromptJson;
  pictures: readonly ReferenceImage[];
  remoteUrls: string[];
  kit: SuiteKit;
  /** Changes the run's slots by id; slots replaced meanwhile are left alone. */
  patchSlots(ids: readonly string[], change: (slot: SuiteSlot) => Partial<SuiteSlot>): void;
  recordAsset(asset: AssetRecord): AssetRecord;
  log(entries: LogRecord[]): void;
}

/** An error carrying the provider fields of a failed or timed-out task. */
function taskStatusError(status: ImageTaskStatus): Error {
  const error = new Error(status.errorSummary || "图片生成任务失败。") as Error & Record<string, unknown>;
  if (status.providerErrorCode) error.providerErrorCode = status.providerErrorCode;
  if (status.providerErrorType) error.providerErrorType = status.providerErrorType;
  if (status.providerRequestId) error.providerRequestId = status.providerRequestId;
  return error;
}

function failureText(n: NormalizedError): string {
  return n.detail || n.userMessage;
}

export async function runSuiteGroup(group: SuiteRequestGroup, scope: SuiteRunScope): Promise<SuiteGroupResult> {
  const { provider, model, platform, runId, taskId } = scope;
  const slotIds = group.slots.map((slot) => slot.id);
  const label = outputTypeLabel(group.outputType);
  const result: SuiteGroupResult = { assetIds: [], providerTaskIds: [], slotResults: [] };
  let providerTaskId: string | undefined;

  const slotLog = (record: Partial<LogRecord>) =>
    makeLog({ scope: suiteToolName, taskId, providerId: provider.id, platformId: platform.id, ...record });
  const failureMetadata = (slot: SuiteSlot, n: NormalizedError | undefined, extra: Record<string, unknown> = {}) => ({
    runId,
    slotId: slot.id,
    groupId: group.id,
    outputType: group.outputType,
    providerTaskId,
    providerName: provider.name,
    model,
    errorCode: n?.code,
    retryable: n?.retryable,
    recoverable: n?.recoverable ?? true,
    statusCode: n?.statusCode,
    providerErrorCode: n?.providerErrorCode,
    providerErrorType: n?.providerErrorType,
    providerRequestId: n?.providerRequestId,
    ...extra,
  });
  const slotFailedLog = (slot: SuiteSlot, detail: string, n: NormalizedError | undefined) =>
    slotLog({
      level: "error",
      category: "provider",
      event: "image_suite.slot_failed",
      message: `${label} ${slot.index + 1} 生成失败`,
      detail,
      recoverable: n?.recoverable ?? true,
      metadata: failureMetadata(slot, n),
    });

  scope.patchSlots(slotIds, () => ({ status: "submitted", progress: 16 }));
  const promptJson = buildGroupPromptJson(scope.basePromptJson, group);
  const request = buildSuiteImageRequest({
    group,
    provider,
    model,
    productName: scope.productName,
    productBrief: scope.productBrief,
    language: scope.language,
    platform,
    resolution: scope.resolution,
    references: scope.pictures,
    promptJson,
  });

  let status: ImageTaskStatus;
  try {
    providerTaskId = await scope.kit.createImageGenerationTask(request, scope.remoteUrls);
    result.providerTaskIds.push(providerTaskId);
    const id = providerTaskId;
    scope.patchSlots(slotIds, () => ({ status: "polling", progress: 40, taskId, providerTaskId: id }));
    scope.log([
      slotLog({
        level: "info",
        category: "provider",
        event: "image_suite.provider_task_submitted",
        message: "电商套图生成 Provider 任务已提交",
        metadata: {
          runId,
          groupId: group.id,
          outputType: group.outputType,
          size: group.size,
          slotIds,
          slotCount: group.slots.length,
          providerTaskId: id,
          providerTaskIds: [id],
          providerName: provider.name,
          model,
        },
      }),
    ]);
    status = await scope.kit.pollImageGenerationTask(provider, id, { ...imageTaskPollDefaults });
    if (status.errorSummary || status.phase === "failed") throw taskStatusError(status);
  } catch (error) {
    const n = normalizeError(error, { category: "provider", fallbackMessage: "图片生成失败。" });
    const text = failureText(n);
    scope.patchSlots(slotIds, () => ({ status: "failed", progress: 100, errorSummary: text }));
    for (const slot of group.slots) {
      const failed: SuiteSlotResult = { slotId: slot.id, groupId: group.id, outputType: group.outputType, index: slot.index, status: "failed", phase: "provider", errorSummary: text };
      if (providerTaskId) failed.providerTaskId = providerTaskId;
      result.slotResults.push(failed);
    }
    scope.log(group.slots.map((slot) => slotFailedLog(slot, text, n)));
    return result;
  }

  const finishedTaskId = providerTaskId;
  scope.patchSlots(slotIds, () => ({ status: "downloading", progress: 82 }));
  const unit = group.promptUnit;
  for (const [position, slot] of group.slots.entries()) {
    const base = { slotId: slot.id, groupId: group.id, outputType: group.outputType, index: slot.index, providerTaskId: finishedTaskId };
    const remoteUrl = status.imageUrls[position];
    if (!remoteUrl) {
      const text = "图片任务已完成，但返回图片数量少于请求数量。";
      scope.patchSlots([slot.id], () => ({ status: "failed", progress: 100, errorSummary: text }));
      result.slotResults.push({ ...base, status: "failed", phase: "url_parse", errorSummary: text });
      scope.log([slotFailedLog(slot, text, undefined)]);
      continue;
    }
    try {
      const saved = await scope.kit.saveGeneratedImageToLocal(remoteUrl, {
        productName: scope.productName,
        platformId: platform.id,
        outputType: group.outputType,
        index: slot.index,
      });
      const asset: AssetRecord = {
        id: createId("asset"),
        taskId,
        type: "image",
        title: generatedImageBaseName({ productName: scope.productName, outputType: group.outputType, index: slot.index }),
        uri: saved.uri,
        platformId: platform.id,
        toolId,
        toolName: suiteToolName,
        providerId: provider.id,
        prompt: group.prompt,
        createdAt: nowIso(),
        filePath: saved.filePath,
        format: saved.contentType,
        productName: scope.productName,
        modelName: model,
        providerTaskId: finishedTaskId,
        providerTaskIds: [finishedTaskId],
        remoteUrl,
        aspectRatio: slot.size,
        resolution: scope.resolution,
        costEstimate: status.cost,
        generationParams: {
          outputType: group.outputType,
          outputTypeLabel: label,
          size: group.size,
          resolution: scope.resolution,
          promptUnitId: unit.id,
          blueprintId: unit.blueprintId,
          blueprintName: unit.blueprintName,
          recipeId: unit.recipe.recipeId,
          recipeTitle: unit.recipe.title,
          groupId: group.id,
          slotId: slot.id,
        },
        source: "generated",
        assetRole: "final",
        reusable: true,
        galleryVisible: true,
        metadata: {
          runId,
          slotId: slot.id,
          groupId: group.id,
          toolId,
          toolName: suiteToolName,
          outputType: group.outputType,
          outputTypeLabel: label,
          blueprintId: unit.blueprintId,
          blueprintName: unit.blueprintName,
          recipe: unit.recipe,
          role: unit.role,
          contentModules: unit.contentModules,
          providerTaskId: finishedTaskId,
          promptJson,
          sourceRemoteUrl: remoteUrl,
          referenceLocalPaths: scope.pictures.map((picture) => picture.localPath),
          referenceRemoteUrls: [...scope.remoteUrls],
        },
      };
      if (asset.costEstimate === undefined) delete asset.costEstimate;
      const recorded = scope.recordAsset(asset);
      scope.patchSlots([slot.id], () => ({ status: "succeeded", progress: 100, asset: recorded, errorSummary: undefined }));
      result.assetIds.push(recorded.id);
      result.slotResults.push({ ...base, status: "succeeded", phase: "asset_record", remoteUrl, assetId: recorded.id });
      scope.log([
        slotLog({
          level: "info",
          category: "task",
          event: "image_suite.slot_succeeded",
          message: `${label} ${slot.index + 1} 生成完成`,
          durationMs: status.durationMs,
          metadata: { runId, slotId: slot.id, groupId: group.id, outputType: group.outputType, providerTaskId: finishedTaskId, remoteUrl, assetId: recorded.id, providerName: provider.name, model },
        }),
      ]);
    } catch (error) {
      const n = normalizeError(error, { category: "storage", fallbackMessage: "图片已生成，但本地下载或入库失败。" });
      const text = `图片已生成但未入库：${failureText(n)}`;
      scope.patchSlots([slot.id], () => ({ status: "failed", progress: 100, errorSummary: text }));
      result.slotResults.push({ ...base, status: "remote_ready", phase: "download", remoteUrl, errorSummary: text });
      scope.log([
        slotLog({
          level: "error",
          category: "storage",
          event: "image_suite.slot_local_save_failed",
          message: `${label} ${slot.index + 1} 已生成但本地入库失败`,
          detail: n.detail,
          recoverable: n.recoverable,
          metadata: failureMetadata(slot, n, { remoteUrl }),
        }),
      ]);
    }
  }
  return result;
}
