// One step of the custom-product tool: a task and a tool run, the reference
// upload for the image provider, one request per slot and the recorded
// pictures. Every step has its own records, so steps of different sections
// may run side by side.
import { runImageGenerationBatch, type ImageBatchResult } from "../../../ai/imageBatch";
import { defaultImageGenerationAdapter, type ImageGenerationRequest } from "../../../ai/imageGenerationKit";
import { makeProviderErrorLog, makeToolLog } from "../../../ai/providerRouter";
import { canReuseRemoteReference } from "../../../ai/referenceImages";
import { errorMessageOf, errorTextForSeller } from "../../../shell/errors";
import { createId, nowIso, type LogRecord } from "../../../shell/logs";
import type { AssetRecord } from "../../../shell/records";
import type { WriteOutcome } from "../../../shell/recordWriter";
import type { ToolRuntimeContext } from "../../../shell/toolContext";
import { failGenerationOnPageHide, imageToolPollOptions, providerLabel, slotFromResult, slotFailedText, startToolGeneration, type ImageToolRunDeps, type ToolGeneration } from "../common";
import { customLogPrefix, customPlatformId, customSize, customSource, customToolId, customToolName, noImageUrlText, stepFallbackText, taskTypes, type CustomTaskType } from "./constants";
import { requestPrompt } from "./prompts";
import type { CustomEnvironment } from "./readiness";
import { agentLogFields } from "./readiness";
import { mapSlots, type CustomReference, type CustomSlot, type CustomState } from "./state";

export type StepDeps = ImageToolRunDeps<CustomState, CustomEnvironment>;

export interface StepSpec {
  taskType: CustomTaskType;
  /** Already in the state, running and carrying `runId`. */
  slots: CustomSlot[];
  runId: string;
  productName: string;
  inputSummary: string;
  prompt: string;
  /** Uploaded (or reused) in this order; their addresses come first. */
  references: CustomReference[];
  /** Ready results whose addresses follow the references'. */
  sources: CustomSlot[];
  maxBatchCount?: number;
  /** The failure text of a slot that got no result back. */
  missingSlotText?: string;
}

export interface StepOutcome {
  status: "succeeded" | "failed";
  recorded: number;
  requested: number;
  message?: string;
  readySlotIds: string[];
  /** A finished step's: how its pictures' gallery writes answered. */
  written?: WriteOutcome;
}

function safeLog(context: ToolRuntimeContext, entries: LogRecord[]): void {
  try {
    context.log(entries);
  } catch {
    // Logging never decides the outcome of a step.
  }
}

/** The saved file of a result, from the slot or the window's asset list. */
function savedFileOf(slot: CustomSlot, context: ToolRuntimeContext): string | undefined {
  if (slot.filePath) return slot.filePath;
  const asset = slot.assetId ? context.assets.find((a) => a.id === slot.assetId) : undefined;
  return typeof asset?.filePath === "string" && asset.filePath !== "" ? asset.filePath : undefined;
}

export async function runImageTask(deps: StepDeps, spec: StepSpec): Promise<StepOutcome> {
  const { runId, taskType } = spec;
  const context = deps.context;
  const env = deps.environment();
  const now = deps.now ?? Date.now;
  const adapter = deps.adapter ?? defaultImageGenerationAdapter;
  const info = taskTypes[taskType];
  const provider = env.imageRoute?.provider ?? env.provider;
  const model = env.model;
  const slotIds = spec.slots.map((s) => s.id);
  const agents = agentLogFields(env.agents, deps.getState().agentId);
  const counts = { slotCount: spec.slots.length, referenceCount: spec.references.length, sourceImageCount: spec.sources.length, resolution: info.resolution, size: customSize };
  const started = now();
  const log = (entries: LogRecord[]) => safeLog(context, entries);
  const logBase = { toolId: customToolId, toolName: customToolName, providerId: provider.id, platformId: customPlatformId, source: customSource };

  /** Changes only the slots this run still owns. */
  const setOwn = (ids: readonly string[], change: (slot: CustomSlot) => CustomSlot) =>
    deps.update((s) => mapSlots(s, (slot) => (ids.includes(slot.id) && slot.runId === runId ? change(slot) : slot)));

  let generation: ToolGeneration | null = null;
  let removeGuard: () => void = () => undefined;
  try {
    generation = startToolGeneration(context, {
      toolId: customToolId,
      toolName: customToolName,
      platformId: customPlatformId,
      providerId: provider.id,
      prompt: spec.prompt,
      inputSummary: spec.inputSummary,
      productName: spec.productName,
      modelName: model,
      aspectRatio: customSize,
      resolution: info.resolution,
      generationParams: { taskType, ...counts },
      metadata: { taskType, providerId: provider.id, providerName: providerLabel(provider), model, ...counts },
      inputPayload: { taskType, ...counts },
      runId,
    });
    const gen = generation;
    removeGuard = failGenerationOnPageHide(() => gen);
    const taskId = gen.task.id;
    log([makeToolLog({ ...logBase, taskId, category: "task", event: `${customLogPrefix}.${taskType}`, message: "定制类产品生图任务已开始。", metadata: { runId, taskType, providerName: providerLabel(provider), model, ...agents, ...counts } })]);

    // References: an upload still valid on this provider is reused, any other is sent again.
    const uploadStarted = now();
    const referenceUrls: string[] = [];
    for (const reference of spec.references) {
      if (canReuseRemoteReference(reference, provider.id, now())) {
        referenceUrls.push(reference.remoteUrl as string);
        continue;
      }
      const uploaded = await adapter.uploadReferenceImage(provider, reference);
      referenceUrls.push(uploaded.remoteUrl as string);
      deps.update((s) => ({
        references: s.references.map((r) => (r.id === reference.id ? { ...r, remoteUrl: uploaded.remoteUrl, remoteProvider: uploaded.remoteProvider, remoteExpiresAt: uploaded.remoteExpiresAt } : r)),
      }));
    }
    // A result known only locally is uploaded from its saved file: the provider cannot fetch a local address.
    const sourceUrls: string[] = [];
    let uploadedSources = 0;
    for (const source of spec.sources) {
      if (source.remoteUrl) {
        sourceUrls.push(source.remoteUrl);
        continue;
      }
      const filePath = savedFileOf(source, context);
      if (!filePath) continue;
      const uploaded = await adapter.uploadReferenceImage(provider, { id: source.assetId ?? source.id, name: `${source.title}.png`, mime: "image/png", size: 0, localPath: filePath, previewUrl: "" });
      uploadedSources += 1;
      sourceUrls.push(uploaded.remoteUrl as string);
      deps.update((s) => mapSlots(s, (slot) => (slot.id === source.id && slot.assetId === source.assetId ? { ...slot, remoteUrl: uploaded.remoteUrl } : slot)));
    }
    const imageUrls = [...referenceUrls, ...sourceUrls];
    log([makeToolLog({ ...logBase, taskId, category: "provider", event: `${customLogPrefix}.references_uploaded`, message: "定制品参考图远程 URL 已准备完成", durationMs: now() - uploadStarted, metadata: { runId, taskType, count: referenceUrls.length + uploadedSources } })]);
    if (imageUrls.length === 0) throw new Error(noImageUrlText);
    gen.updateTask({ progress: 18 }, { uploadedReferenceCount: referenceUrls.length, imageUrlCount: imageUrls.length });

    const batchSlots = spec.slots.map((s, index) => ({ ...s, outputType: info.outputType, size: customSize, index }));
    const result: ImageBatchResult<CustomSlot> = await runImageGenerationBatch<CustomSlot>({
      adapter,
      provider,
      model,
      slots: batchSlots,
      maxBatchCount: spec.maxBatchCount,
      imageUrls,
      pollOptions: deps.pollOptions ?? imageToolPollOptions,
      productName: spec.productName,
      platformId: customPlatformId,
      toolId: customToolId,
      toolName: customToolName,
      localTaskId: taskId,
      buildRequest: ({ batch, count }): ImageGenerationRequest => ({
        provider,
        model,
        outputType: info.outputType,
        count,
        size: customSize,
        resolution: info.resolution,
        promptUnit: { id: `${taskType}-${createId("prompt")}`, prompt: requestPrompt(spec.prompt, batch[0].title) },
        productName: spec.productName,
        platform: { name: customToolName, mainImageGuidelines: [], promptSnippets: [] },
        language: "中文",
        consistencyRules: [],
      }),
      buildAssetTitle: ({ slot }) => `${spec.productName}-${slot.title}`,
      buildAssetPrompt: ({ request }) => request.promptUnit?.prompt,
      buildAssetMetadata: ({ slot }) => ({ runId, taskType, slotId: slot.id, slotTitle: slot.title, referenceRemoteUrls: referenceUrls, sourceImageUrls: sourceUrls }),
      onBatchSubmitted: ({ batch, batchIndex, batchCount, providerTaskId, providerTaskIds }) => {
        setOwn(batch.map((s) => s.id), (slot) => ({ ...slot, providerTaskId }));
        const progress = Math.min(76, 28 + Math.round((batchIndex / Math.max(1, batchCount)) * 48));
        gen.updateTask({ progress }, { providerTaskIds, imageUrlCount: imageUrls.length });
      },
      onBatchFailed: (failure) => {
        setOwn(failure.batch.map((s) => s.id), (slot) => ({ ...slot, state: "failed", errorSummary: failure.errorSummary, ...(failure.providerTaskId ? { providerTaskId: failure.providerTaskId } : {}) }));
      },
    });

    const byId = new Map(result.slotResults.map((r) => [r.slot.id, r]));
    const kept = result.slotResults.filter((r) => r.status === "succeeded" && r.asset && r.remoteUrl);
    const recorded = gen.recordAssets(kept.map((r) => r.asset as AssetRecord));
    const recordedBySlot = new Map(kept.map((r, i) => [r.slot.id, recorded[i]]));
    setOwn(slotIds, (slot) => {
      const r = byId.get(slot.id);
      const asset = recordedBySlot.get(slot.id);
      if (!r) return { ...slot, state: "failed", errorSummary: spec.missingSlotText ?? slotFailedText };
      const next = slotFromResult(slot, asset ? r : { ...r, status: "failed", errorSummary: r.errorSummary || spec.missingSlotText }, asset);
      return asset?.filePath ? { ...next, filePath: asset.filePath } : next;
    });
    const completedAt = nowIso();
    const assetIds = recorded.map((a) => a.id);
    const ending = gen.finish({
      requestedCount: spec.slots.length,
      assetIds,
      providerTaskIds: result.providerTaskIds,
      taskFields: { generationParams: { taskType, slotCount: spec.slots.length } },
      metadata: { providerTaskIds: result.providerTaskIds, assetIds, completedAt },
      outputPayload: { assetIds, providerTaskIds: result.providerTaskIds, completedAt },
    });
    log([
      makeToolLog({
        ...logBase,
        taskId,
        level: ending.status === "succeeded" ? "info" : "warning",
        category: "task",
        event: `${customLogPrefix}.${taskType}_finished`,
        message: `${spec.inputSummary} 完成 ${recorded.length}/${spec.slots.length} 张。`,
        detail: ending.errorSummary,
        durationMs: now() - started,
        metadata: { runId, taskType, assetIds, providerTaskIds: result.providerTaskIds },
      }),
    ]);
    const firstError = result.slotResults.find((r) => r.status !== "succeeded")?.errorSummary;
    const written = await gen.written();
    return {
      status: ending.status,
      recorded: recorded.length,
      requested: spec.slots.length,
      message: ending.status === "failed" ? firstError || ending.errorSummary : ending.errorSummary,
      readySlotIds: [...recordedBySlot.keys()],
      written,
    };
  } catch (error) {
    const message = errorMessageOf(error) || stepFallbackText;
    // A picture already recorded stays shown; everything else of the step fails with the message.
    setOwn(slotIds, (slot) => (slot.state === "ready" ? slot : { ...slot, state: "failed", errorSummary: message }));
    const shown = errorTextForSeller(error, stepFallbackText);
    try {
      generation?.fail(message, { metadata: { failedAt: nowIso() } });
    } catch {
      // The failure is still shown and logged below.
    }
    log([
      makeProviderErrorLog({
        ...logBase,
        taskId: generation?.task.id,
        event: `${customLogPrefix}.${taskType}_failed`,
        message: "定制品生图失败",
        fallbackMessage: stepFallbackText,
        error,
        source: `${customSource}.runImageTask`,
        durationMs: now() - started,
        metadata: { runId, taskType, ...agents },
      }),
    ]);
    deps.update({ notice: shown });
    return { status: "failed", recorded: 0, requested: spec.slots.length, message: shown, readySlotIds: [] };
  } finally {
    removeGuard();
  }
}
