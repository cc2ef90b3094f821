// Runs an image tool's slots as provider tasks within the model's limits,
// one task at a time, saving every returned picture and preparing its asset.
import { errorMessageOf, normalizeError, type NormalizedError } from "../shell/errors";
import type { SavedAsset } from "../shell/hostTypes";
import { createId, nowIso } from "../shell/logs";
import type { AssetRecord } from "../shell/records";
import { getImageModelCapability } from "./imageCapabilities";
import {
  buildImagePrompt,
  defaultImageGenerationAdapter,
  generatedImageBaseName,
  type GeneratedImageSaveOptions,
  type ImageGenerationAdapter,
  type ImageGenerationRequest,
  type ImageOutputType,
  type ImageTaskPollOptions,
  type ImageTaskStatus,
} from "./imageGenerationKit";
import type { ProviderConfig } from "../domain/providers";

/** One requested picture; the tools own the rest of its fields. */
export interface ImageSlot {
  id: string;
  outputType: ImageOutputType | string;
  size: string;
}

export interface ImageSlotResult<S extends ImageSlot = ImageSlot> {
  slot: S;
  status: "succeeded" | "failed";
  /** Absent when the chunk failed before its task was created. */
  providerTaskId?: string;
  remoteUrl?: string;
  asset?: AssetRecord;
  errorSummary?: string;
}

export interface ImageBatchResult<S extends ImageSlot = ImageSlot> {
  assetIds: string[];
  providerTaskIds: string[];
  slotResults: ImageSlotResult<S>[];
}

export interface ImageBatchInput<S extends ImageSlot> {
  batch: S[];
  batchIndex: number;
  batchCount: number;
  count: number;
}

export interface ImageBatchSubmitted<S extends ImageSlot> {
  batch: S[];
  batchIndex: number;
  batchCount: number;
  providerTaskId: string;
  providerTaskIds: string[];
  request: ImageGenerationRequest;
}

export interface ImagePictureContext<S extends ImageSlot> {
  slot: S;
  slotIndex: number;
  batchIndex: number;
  imageIndex: number;
  providerTaskId: string;
  remoteUrl: string;
  request: ImageGenerationRequest;
  result: ImageTaskStatus;
}

export interface ImageProviderErrorFields {
  statusCode?: number;
  providerErrorCode?: string;
  providerErrorType?: string;
  providerRequestId?: string;
}

export interface ImageSlotFailure<S extends ImageSlot> extends ImageProviderErrorFields {
  slot: S;
  slotIndex: number;
  batchIndex: number;
  imageIndex: number;
  providerTaskId: string;
  errorSummary: string;
  reason: "provider_missing_image" | "asset_save_failed";
  errorCode: NormalizedError["code"];
  retryable: boolean;
  recoverable: boolean;
  remoteUrl?: string;
}

export interface ImageBatchFailure<S extends ImageSlot> extends ImageProviderErrorFields {
  batch: S[];
  batchIndex: number;
  batchCount: number;
  providerTaskId?: string;
  errorSummary: string;
}

// Callbacks may be async; the runner awaits them.
type CallbackResult = void | Promise<unknown>;

export interface ImageBatchParams<S extends ImageSlot> {
  adapter?: ImageGenerationAdapter;
  provider: ProviderConfig;
  model: string;
  slots: S[];
  maxBatchCount?: number;
  imageUrls?: string[];
  pollOptions?: ImageTaskPollOptions;
  buildRequest: (input: ImageBatchInput<S>) => ImageGenerationRequest;
  onBatchSubmitted?: (info: ImageBatchSubmitted<S>) => CallbackResult;
  onSlotFailed?: (info: ImageSlotFailure<S>) => CallbackResult;
  onBatchFailed?: (info: ImageBatchFailure<S>) => CallbackResult;
  buildSaveOptions?: (context: ImagePictureContext<S>) => GeneratedImageSaveOptions;
  buildAssetTitle?: (context: ImagePictureContext<S>) => string | undefined;
  buildAssetPrompt?: (context: ImagePictureContext<S>) => string | undefined;
  buildAssetMetadata?: (context: ImagePictureContext<S>) => Record<string, unknown> | undefined;
  productName?: string;
  platformId?: string;
  toolId?: string;
  toolName?: string;
  localTaskId?: string;
}

export function imageBatchChunkSize(provider: Pick<ProviderConfig, "id">, model: string, maxBatchCount?: number): number {
  const row = getImageModelCapability(provider, model);
  const limit = row.supportsBatchN ? row.maxN : 1;
  if (typeof maxBatchCount !== "number" || !Number.isFinite(maxBatchCount) || maxBatchCount === 0) return limit;
  return Math.max(1, Math.min(Math.trunc(maxBatchCount), limit));
}

function providerFields(error: unknown): ImageProviderErrorFields {
  const read = (key: string): unknown => {
    try {
      return typeof error === "object" && error !== null ? (error as Record<string, unknown>)[key] : undefined;
    } catch {
      return undefined;
    }
  };
  const textOf = (key: string): string | undefined => {
    const value = read(key);
    if (typeof value === "string" && value.trim() !== "") return value.trim();
    if (typeof value === "number" && Number.isFinite(value)) return String(value);
    return undefined;
  };
  const fields: ImageProviderErrorFields = {};
  const status = read("statusCode");
  if (typeof status === "number" && Number.isFinite(status)) fields.statusCode = status;
  const code = textOf("providerErrorCode");
  const type = textOf("providerErrorType");
  const requestId = textOf("providerRequestId");
  if (code !== undefined) fields.providerErrorCode = code;
  if (type !== undefined) fields.providerErrorType = type;
  if (requestId !== undefined) fields.providerRequestId = requestId;
  return fields;
}

function normalizedFields(n: NormalizedError) {
  return {
    errorCode: n.code,
    retryable: n.retryable,
    recoverable: n.recoverable,
    statusCode: n.statusCode,
    providerErrorCode: n.providerErrorCode,
    providerErrorType: n.providerErrorType,
    providerRequestId: n.providerRequestId,
  };
}

function prepareAsset<S extends ImageSlot>(
  params: ImageBatchParams<S>,
  context: ImagePictureContext<S>,
  saved: SavedAsset,
): AssetRecord {
  const { slot, slotIndex, request, result, providerTaskId, remoteUrl } = context;
  const title = params.buildAssetTitle?.(context);
  const prompt = params.buildAssetPrompt?.(context);
  const unit = request.promptUnit;
  return {
    id: createId("asset"),
    taskId: params.localTaskId ?? "",
    type: "image",
    title:
      typeof title === "string" && title.trim() !== ""
        ? title
        : generatedImageBaseName({ productName: params.productName, outputType: slot.outputType, index: slotIndex }),
    uri: saved.uri,
    platformId: params.platformId,
    toolId: params.toolId,
    toolName: params.toolName,
    providerId: params.provider.id,
    prompt: typeof prompt === "string" ? prompt : buildImagePrompt(request),
    createdAt: nowIso(),
    filePath: saved.filePath,
    format: saved.contentType,
    productName: params.productName,
    modelName: params.model,
    providerTaskId,
    providerTaskIds: [providerTaskId],
    remoteUrl,
    aspectRatio: slot.size,
    resolution: request.resolution,
    costEstimate: result.cost,
    generationParams: {
      outputType: slot.outputType,
      size: slot.size,
      resolution: request.resolution,
      batchIndex: context.batchIndex,
      imageIndex: context.imageIndex,
      promptUnitId: unit?.id,
      blueprintId: unit?.blueprintId,
      blueprintName: unit?.blueprintName,
    },
    source: "generated",
    assetRole: "final",
    reusable: true,
    galleryVisible: true,
    metadata: {
      ...(params.buildAssetMetadata?.(context) ?? {}),
      toolId: params.toolId,
      toolName: params.toolName,
      providerTaskId,
      sourceRemoteUrl: remoteUrl,
    },
  };
}

interface SubmittedChunk {
  request: ImageGenerationRequest;
  providerTaskId: string;
  status: ImageTaskStatus;
}

export async function runImageGenerationBatch<S extends ImageSlot>(params: ImageBatchParams<S>): Promise<ImageBatchResult<S>> {
  const adapter = params.adapter ?? defaultImageGenerationAdapter;
  const size = imageBatchChunkSize(params.provider, params.model, params.maxBatchCount);
  const chunks: S[][] = [];
  for (let i = 0; i < params.slots.length; i += size) chunks.push(params.slots.slice(i, i + size));
  const result: ImageBatchResult<S> = { assetIds: [], providerTaskIds: [], slotResults: [] };

  let firstSlotIndex = 0;
  for (const [batchIndex, batch] of chunks.entries()) {
    const chunkStart = firstSlotIndex;
    firstSlotIndex += batch.length;
    let providerTaskId: string | undefined;
    let submitted: SubmittedChunk;
    try {
      const request = params.buildRequest({ batch, batchIndex, batchCount: chunks.length, count: batch.length });
      providerTaskId = await adapter.createImageGenerationTask(request, params.imageUrls ?? []);
      result.providerTaskIds.push(providerTaskId);
      await params.onBatchSubmitted?.({
        batch,
        batchIndex,
        batchCount: chunks.length,
        providerTaskId,
        providerTaskIds: [...result.providerTaskIds],
        request,
      });
      const status = await adapter.pollImageGenerationTask(params.provider, providerTaskId, params.pollOptions);
      if (status.errorSummary !== undefined) {
        const failure = new Error(status.errorSummary || "图片生成任务失败。");
        Object.assign(failure, {
          providerErrorCode: status.providerErrorCode,
          providerErrorType: status.providerErrorType,
          providerRequestId: status.providerRequestId,
        });
        throw failure;
      }
      submitted = { request, providerTaskId, status };
    } catch (error) {
      const errorSummary = errorMessageOf(error) || "图片生成失败。";
      const failure: ImageBatchFailure<S> = { batch, batchIndex, batchCount: chunks.length, errorSummary, ...providerFields(error) };
      if (providerTaskId !== undefined) failure.providerTaskId = providerTaskId;
      await params.onBatchFailed?.(failure);
      for (const slot of batch) {
        const failed: ImageSlotResult<S> = { slot, status: "failed", errorSummary };
        if (providerTaskId !== undefined) failed.providerTaskId = providerTaskId;
        result.slotResults.push(failed);
      }
      continue;
    }

    for (const [imageIndex, slot] of batch.entries()) {
      const slotIndex = chunkStart + imageIndex;
      const remoteUrl = submitted.status.imageUrls[imageIndex];
      const base = { slot, slotIndex, batchIndex, imageIndex, providerTaskId: submitted.providerTaskId };
      if (remoteUrl === undefined) {
        const errorSummary = "图片任务已完成，但返回图片数量少于请求数量。";
        const normalized = normalizeError(new Error(errorSummary), { category: "provider" });
        await params.onSlotFailed?.({ ...base, errorSummary, reason: "provider_missing_image", ...normalizedFields(normalized) });
        result.slotResults.push({ slot, status: "failed", providerTaskId: submitted.providerTaskId, errorSummary });
        continue;
      }
      const context: ImagePictureContext<S> = { ...base, remoteUrl, request: submitted.request, result: submitted.status };
      let asset: AssetRecord;
      try {
        const saveOptions = params.buildSaveOptions?.(context) ?? {
          productName: params.productName,
          platformId: params.platformId,
          outputType: slot.outputType,
          index: slotIndex,
        };
        const saved = await adapter.saveGeneratedImageToLocal(remoteUrl, saveOptions);
        asset = prepareAsset(params, context, saved);
      } catch (error) {
        const normalized = normalizeError(error, { category: "storage", fallbackMessage: "图片已生成但本地保存或入库准备失败。" });
        const errorSummary = normalized.detail || normalized.userMessage;
        await params.onSlotFailed?.({ ...base, remoteUrl, errorSummary, reason: "asset_save_failed", ...normalizedFields(normalized) });
        result.slotResults.push({ slot, status: "failed", providerTaskId: submitted.providerTaskId, remoteUrl, errorSummary });
        continue;
      }
      result.assetIds.push(asset.id);
      result.slotResults.push({ slot, status: "succeeded", providerTaskId: submitted.providerTaskId, remoteUrl, asset });
    }
  }
  return result;
}
