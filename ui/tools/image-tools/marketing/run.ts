// One press of "生成图片": a task and a tool run, an attempt on each supported
// image provider in turn, the reference upload for that provider, the
// batched image requests and one recorded asset per saved picture.
import { runImageGenerationBatch, type ImageBatchFailure, type ImageBatchResult, type ImageSlotFailure } from "../../../ai/imageBatch";
import { defaultImageGenerationAdapter, type ImageGenerationRequest } from "../../../ai/imageGenerationKit";
import { makeProviderErrorLog, makeToolBlockedLog, runWithProviderFallback, type ProviderRoute } from "../../../ai/providerRouter";
import { canReuseRemoteReference } from "../../../ai/referenceImages";
import { galleryNotice } from "../../../shell/galleryNotice";
import { createId, makeLog, nowIso, type LogRecord } from "../../../shell/logs";
import type { AssetRecord } from "../../../shell/records";
import {
  failGenerationOnPageHide,
  hasLocalSource,
  imageToolPollOptions,
  isSupportedImageProvider,
  markSlots,
  providerLabel,
  slotFromResult,
  startToolGeneration,
  supportedImageProviderIds,
  type ImageToolSlot,
  type ToolGeneration,
} from "../common";
import { cleanAsset, failMarketingRun, referenceSummary, type MarketingRunDeps, type Stage } from "./runRecords";
import { marketingPlatform, marketingScenario, marketingStyle, marketingToolId, marketingToolName } from "./constants";
import { buildMarketingImagePrompt, marketingBrief, marketingProductName } from "./prompt";
import {
  agentFields,
  blockingItem,
  diagnosticsOf,
  marketingReadiness,
  referenceCountFields,
  referenceCounts,
  routeFields,
} from "./readiness";
import { slotIdPrefix, type MarketingState } from "./state";

export const generationBusyText = "当前任务正在生成中，请等待结束后再提交。";

const pad2 = (n: number) => String(n).padStart(2, "0");

function scenarioFields(state: MarketingState): Record<string, unknown> {
  const platform = marketingPlatform(state.platformChoiceId);
  const scenario = marketingScenario(platform.id);
  const style = marketingStyle(state.styleId);
  return {
    mode: state.mode,
    scenarioId: scenario.id,
    scenarioName: scenario.label,
    scenarioPlatformId: platform.platformId,
    scenarioPlatformName: platform.label,
    platformChoiceId: platform.id,
    purposeId: "marketing",
    purposeName: "营销图片",
    styleId: style.id,
    styleName: style.label,
  };
}

export async function submitMarketingGeneration(deps: MarketingRunDeps): Promise<void> {
  const { context } = deps;
  const now = deps.now ?? Date.now;
  const adapter = deps.adapter ?? defaultImageGenerationAdapter;
  const state = deps.getState();
  const env = deps.environment();
  const scenario = marketingScenario(state.platformChoiceId);
  const items = marketingReadiness(state, env, now());
  const log = (entries: LogRecord[]) => {
    try {
      context.log(entries);
    } catch {
      // Logging never decides the outcome of a run.
    }
  };

  // 1, 2: refusals.
  const busy = state.running;
  const blocking = busy ? items.find((i) => i.id === "running") : blockingItem(items);
  if (busy || blocking || !env.imageRoute || !env.agents.active) {
    const reason = busy ? generationBusyText : blocking?.detail ?? "当前参数暂不可提交。";
    deps.update({ notice: reason });
    const counts = referenceCounts(state.references, env.provider, env.model, now());
    log([
      makeToolBlockedLog({
        toolId: marketingToolId,
        toolName: marketingToolName,
        event: "marketing_image.generate_blocked",
        message: `营销生图生成被阻止：${reason}`,
        disabledReason: reason,
        detail: reason,
        providerId: env.provider.id,
        platformId: scenario.platformId,
        metadata: {
          submissionAttemptId: createId("marketing_submit"),
          blockedAt: nowIso(),
          ...scenarioFields(state),
          ...referenceCountFields(counts),
          ...routeFields(env),
          providerName: providerLabel(env.provider),
          model: env.model,
          selectedProviderId: env.provider.id,
          selectedProviderName: providerLabel(env.provider),
          selectedModel: env.model,
          ...agentFields(env.agents),
          blockingDiagnosticId: blocking?.id,
          blockingDiagnosticCode: blocking?.code,
          blockingDiagnosticSeverity: blocking?.severity,
          blockingDiagnosticRecoverable: blocking?.recoverable ?? true,
          diagnostics: diagnosticsOf(items),
        },
      }),
    ]);
    return;
  }

  // 3: start. The running mark is set before the first await.
  const runId = createId("run");
  const started = now();
  const count = state.count;
  const runSlots: ImageToolSlot[] = Array.from({ length: count }, (_, i) => ({
    id: createId(slotIdPrefix),
    title: `${scenario.label} ${pad2(i + 1)}`,
    state: "running",
    outputType: "main",
    size: state.ratio,
    index: i,
  }));
  deps.update({ running: true, slots: runSlots });
  const setSlots = (change: (slots: ImageToolSlot[]) => ImageToolSlot[]) => deps.update((s) => ({ slots: change(s.slots) }));

  const prompt = buildMarketingImagePrompt(state);
  const productName = marketingProductName(state.sellingPoints);
  const brief = marketingBrief(state);
  const fields = scenarioFields(state);
  const agents = agentFields(env.agents);
  const diagnostics = diagnosticsOf(items);
  const counts0 = referenceCounts(state.references, env.provider, env.model, now());
  const captionLength = state.caption?.caption.length ?? 0;
  const optimizedPromptLength = state.optimization?.prompt.length ?? 0;
  const copyFields = { hasCompanionCopy: captionLength > 0, captionLength, optimizedPromptLength };
  const paramFields = { ratio: state.ratio, count, resolution: state.resolution, language: state.language };
  let stage: Stage = "preflight";
  let route: ProviderRoute = env.imageRoute;
  let generation: ToolGeneration | null = null;
  let recordingSummary: Record<string, unknown> | undefined;
  let removeGuard = () => undefined as void;

  try {
    generation = startToolGeneration(context, {
      toolId: marketingToolId,
      toolName: marketingToolName,
      platformId: scenario.platformId,
      providerId: route.provider.id,
      prompt,
      inputSummary: `${productName} · ${scenario.label} · ${count} 张`,
      productName,
      modelName: env.model,
      aspectRatio: state.ratio,
      resolution: state.resolution,
      generationParams: { ...fields, ...paramFields },
      metadata: {
        stage,
        ...fields,
        ...paramFields,
        referenceCount: state.references.length,
        ...copyFields,
        ...referenceCountFields(counts0),
        ...agents,
        providerName: providerLabel(route.provider),
        model: env.model,
        ...routeFields(env),
        diagnostics,
      },
      inputPayload: {
        ...fields,
        ...paramFields,
        briefLength: brief.length,
        usedAssistPrompt: state.optimization !== null,
        ...copyFields,
        hasTargetAudience: false,
        targetAudienceLength: 0,
        sellingPointLength: state.sellingPoints.length,
        hasHeadline: false,
        headlineLength: 0,
        promptLength: state.adoptedPrompt.length,
        referenceCount: state.references.length,
        ...agents,
        providerId: route.provider.id,
        providerName: providerLabel(route.provider),
        model: env.model,
        diagnostics,
      },
      runCarriesTaskId: true,
      runId,
    });
    const gen = generation;
    removeGuard = failGenerationOnPageHide(() => gen);
    const taskId = gen.task.id;
    deps.update({ notice: `已使用 ${providerLabel(route.provider)} 提交 ${count} 张营销图片生成。` });
    const logBase = { scope: marketingToolName, taskId, platformId: scenario.platformId, source: "MarketingImageTool.submitGeneration" };
    log([
      makeLog({
        ...logBase,
        level: "info",
        category: "task",
        event: "marketing_image.generate_started",
        message: "营销生图任务已开始",
        providerId: route.provider.id,
        metadata: { runId, stage, ...fields, count, ratio: state.ratio, resolution: state.resolution, providerName: providerLabel(route.provider), model: env.model, ...routeFields(env), ...agents, diagnostics },
      }),
    ]);

    // 4: provider attempts.
    const outcome = await runWithProviderFallback(
      context,
      "image",
      async ({ route: attemptRoute, attemptIndex, attemptCount, previousErrors }) => {
        route = attemptRoute;
        const provider = attemptRoute.provider;
        const model = attemptRoute.model;
        const name = providerLabel(provider);
        if (!isSupportedImageProvider(provider.id)) {
          throw new Error(`${name} 暂未接入营销生图使用的任务式图片生成接口；当前支持 ${supportedImageProviderIds.join(" / ")}。`);
        }
        const references = deps.getState().references;
        const counts = referenceCounts(references, provider, model, now());
        if (attemptIndex > 0) {
          gen.updateTask(
            { providerId: provider.id, modelName: model },
            { ...referenceCountFields(counts), stage, failoverAttempt: attemptIndex + 1, attemptCount, previousErrors, providerName: name, model },
          );
        }

        stage = "reference_upload";
        const reusable = references.filter((r) => canReuseRemoteReference(r, provider.id, now()));
        const attemptFields = { attemptIndex: attemptIndex + 1, attemptCount };
        log([
          makeLog({
            ...logBase,
            level: "info",
            category: "provider",
            source: "MarketingImageTool.uploadReferences",
            providerId: provider.id,
            event: "marketing_image.reference_upload_started",
            message: references.length > 0 ? "营销生图参考图开始准备远程 URL" : "营销生图无参考图，跳过参考图上传",
            metadata: { runId, ...referenceCountFields(counts), reusedRemoteCount: reusable.length, ...attemptFields },
          }),
        ]);
        const imageUrls: string[] = [];
        const skipped: string[] = [];
        for (const reference of references) {
          if (canReuseRemoteReference(reference, provider.id, now())) {
            imageUrls.push(reference.remoteUrl as string);
            continue;
          }
          // Nothing to send it from: skipped and listed, the others still go.
          if (!reference.file && !hasLocalSource(reference)) {
            skipped.push(reference.id);
            continue;
          }
          try {
            const uploaded = await adapter.uploadReferenceImage(provider, reference);
            imageUrls.push(uploaded.remoteUrl as string);
            deps.update((s) => ({
              references: s.references.map((r) =>
                r.id === reference.id ? { ...r, remoteUrl: uploaded.remoteUrl, remoteProvider: uploaded.remoteProvider, remoteExpiresAt: uploaded.remoteExpiresAt } : r,
              ),
            }));
          } catch (error) {
            log([
              makeProviderErrorLog({
                toolId: marketingToolId,
                toolName: marketingToolName,
                event: "marketing_image.reference_upload_failed",
                message: "营销生图参考图上传失败",
                error,
                taskId,
                providerId: provider.id,
                platformId: scenario.platformId,
                source: "MarketingImageTool.uploadReferences",
                metadata: { runId, ...referenceSummary(reference, provider.id, now()), providerName: name, model, ...attemptFields },
              }),
            ]);
            throw error;
          }
        }
        const uploadCounts = {
          uploadedReferenceCount: imageUrls.length,
          newlyUploadedReferenceCount: Math.max(0, imageUrls.length - reusable.length),
          imageUrlCount: imageUrls.length,
          reusedRemoteCount: reusable.length,
          skippedReferenceCount: skipped.length,
          skippedReferenceIds: skipped,
        };
        log([
          makeLog({
            ...logBase,
            level: skipped.length > 0 ? "warning" : "info",
            category: "provider",
            source: "MarketingImageTool.uploadReferences",
            providerId: provider.id,
            event: "marketing_image.reference_upload_finished",
            message: "营销生图参考图远程 URL 已准备完成",
            metadata: { runId, ...uploadCounts, ...attemptFields },
          }),
        ]);
        gen.updateTask({ progress: 18 }, { stage, ...uploadCounts });

        stage = "provider_generation";
        let firstBatchError: ImageBatchFailure<ImageToolSlot> | undefined;
        const result: ImageBatchResult<ImageToolSlot> = await runImageGenerationBatch<ImageToolSlot>({
          adapter,
          provider,
          model,
          slots: runSlots,
          maxBatchCount: count,
          imageUrls,
          pollOptions: deps.pollOptions ?? imageToolPollOptions,
          productName,
          platformId: scenario.platformId,
          toolId: marketingToolId,
          toolName: marketingToolName,
          localTaskId: taskId,
          buildRequest: ({ count: batchSize }): ImageGenerationRequest => ({
            provider,
            model,
            size: state.ratio,
            resolution: state.resolution,
            count: batchSize,
            outputType: "main",
            promptUnit: { id: createId("prompt_unit"), prompt },
            productName,
            platform: { name: scenario.platformLabel, mainImageGuidelines: [], promptSnippets: [] },
            language: state.language,
            consistencyRules: [],
          }),
          buildAssetTitle: ({ slotIndex }) => `${scenario.label}-${productName || "营销图"}-${pad2(slotIndex + 1)}`,
          buildAssetPrompt: () => "",
          buildAssetMetadata: ({ providerTaskId, imageIndex }) => ({
            runId,
            hasHeadline: false,
            headlineLength: 0,
            hasTargetAudience: false,
            targetAudienceLength: 0,
            providerTaskId,
            imageIndex,
            agentId: agents.agentId,
            agentName: agents.agentName,
            providerName: name,
            model,
          }),
          onBatchSubmitted: ({ batch, providerTaskId, providerTaskIds }) => {
            setSlots((slots) => markSlots(slots, batch.map((s) => s.id), { providerTaskId }));
            gen.updateTask({ progress: 42, providerTaskId, providerTaskIds }, { stage, providerTaskIds, imageUrlCount: imageUrls.length });
            log([
              makeLog({
                ...logBase,
                level: "info",
                category: "provider",
                source: "MarketingImageTool.runImageGenerationBatches",
                providerId: provider.id,
                event: "marketing_image.provider_task_submitted",
                message: "营销生图 Provider 任务已提交",
                metadata: { runId, providerTaskId, providerTaskIds, batchSlotIds: batch.map((s) => s.id), batchSize: batch.length },
              }),
            ]);
          },
          onBatchFailed: (failure) => {
            firstBatchError ??= failure;
            const patch: Partial<ImageToolSlot> = { state: "failed", errorSummary: failure.errorSummary };
            if (failure.providerTaskId) patch.providerTaskId = failure.providerTaskId;
            setSlots((slots) => markSlots(slots, failure.batch.map((s) => s.id), patch));
            const progress = Math.max(42, Math.min(96, 42 + Math.round(((failure.batchIndex + 1) / failure.batchCount) * 44)));
            gen.updateTask(
              { progress },
              { stage, failedBatchIndex: failure.batchIndex, failedBatchCount: failure.batchCount, providerTaskId: failure.providerTaskId, statusCode: failure.statusCode, providerErrorCode: failure.providerErrorCode, providerErrorType: failure.providerErrorType, providerRequestId: failure.providerRequestId },
            );
            log([
              makeLog({
                ...logBase,
                level: "warning",
                category: "provider",
                source: "MarketingImageTool.runImageGenerationBatches",
                providerId: provider.id,
                event: "marketing_image.provider_batch_failed",
                message: "营销生图 Provider 批次生成失败",
                detail: failure.errorSummary,
                statusCode: failure.statusCode,
                recoverable: true,
                metadata: { runId, batchIndex: failure.batchIndex, batchCount: failure.batchCount, providerTaskId: failure.providerTaskId },
              }),
            ]);
          },
          onSlotFailed: (failure: ImageSlotFailure<ImageToolSlot>) => {
            setSlots((slots) => markSlots(slots, [failure.slot.id], { state: "failed", errorSummary: failure.errorSummary, providerTaskId: failure.providerTaskId }));
            const saving = failure.reason === "asset_save_failed";
            log([
              makeLog({
                ...logBase,
                level: "warning",
                category: saving ? "storage" : "provider",
                source: "MarketingImageTool.runImageGenerationBatches",
                providerId: provider.id,
                event: "marketing_image.provider_slot_failed",
                message: saving ? "营销生图单张结果本地保存失败" : "营销生图 Provider 单张结果缺失",
                detail: failure.errorSummary,
                statusCode: failure.statusCode,
                recoverable: failure.recoverable,
                metadata: {
                  runId,
                  reason: failure.reason,
                  errorCode: failure.errorCode,
                  retryable: failure.retryable,
                  recoverable: failure.recoverable,
                  statusCode: failure.statusCode,
                  providerErrorCode: failure.providerErrorCode,
                  providerErrorType: failure.providerErrorType,
                  providerRequestId: failure.providerRequestId,
                  slotId: failure.slot.id,
                  slotIndex: failure.slotIndex,
                  batchIndex: failure.batchIndex,
                  imageIndex: failure.imageIndex,
                  providerTaskId: failure.providerTaskId,
                },
              }),
            ]);
          },
        });
        if (result.assetIds.length === 0) {
          const first = result.slotResults.find((r) => r.errorSummary)?.errorSummary;
          const error = new Error(first || "图片生成未返回可保存结果。");
          if (firstBatchError) {
            Object.assign(error, { statusCode: firstBatchError.statusCode, providerErrorCode: firstBatchError.providerErrorCode, providerErrorType: firstBatchError.providerErrorType, providerRequestId: firstBatchError.providerRequestId });
          }
          throw error;
        }
        return { result, provider, model, skipped };
      },
      {
        toolId: marketingToolId,
        toolName: marketingToolName,
        eventPrefix: "marketing_image",
        taskId,
        platformId: scenario.platformId,
        routeFilter: (r) => isSupportedImageProvider(r.provider.id),
        routeFilterLabel: "营销生图任务式图片生成 Provider",
        metadata: { runId, mode: state.mode, scenarioId: scenario.id, scenarioName: scenario.label, scenarioPlatformId: scenario.platformId, scenarioPlatformName: scenario.platformLabel, count, ratio: state.ratio, resolution: state.resolution },
      },
    );

    // 5: recording.
    stage = "asset_recording";
    const { result, provider, model, skipped } = outcome;
    const usedFallback = provider.id !== env.imageRoute.provider.id || route.usedFallback;
    const extraParams = { ...fields, ...paramFields, referenceCount: state.references.length, ...copyFields };
    const assets = result.slotResults.filter((r) => r.status === "succeeded" && r.asset).map((r) => cleanAsset(r.asset as AssetRecord, extraParams, extraParams));
    const failedResults = result.slotResults.filter((r) => r.status !== "succeeded");
    const failedProviderTaskIds = [...new Set(failedResults.map((r) => r.providerTaskId).filter((id): id is string => !!id))];
    const name = providerLabel(provider);
    recordingSummary = {
      assetIds: assets.map((a) => a.id),
      providerTaskIds: result.providerTaskIds,
      succeededCount: assets.length,
      generatedCount: assets.length,
      requestedCount: count,
      failedCount: count - assets.length,
      failedSlotIds: failedResults.map((r) => r.slot.id),
      failedProviderTaskIds,
      scenarioPlatformId: scenario.platformId,
      scenarioPlatformName: scenario.platformLabel,
      providerName: name,
      model,
      usedFallback,
    };
    log([makeLog({ ...logBase, level: "info", category: "storage", source: "MarketingImageTool.assetRecording", providerId: provider.id, event: "marketing_image.asset_recording_started", message: "营销生图结果开始写入画廊资产", metadata: { runId, ...recordingSummary } })]);
    const recorded = gen.recordAssets(assets);

    // 6: completion.
    stage = "completed";
    const costed = recorded.filter((a) => typeof a.costEstimate === "number" && Number.isFinite(a.costEstimate));
    const totalCostEstimate = costed.reduce((sum, a) => sum + (a.costEstimate as number), 0);
    const byslot = new Map(result.slotResults.map((r) => [r.slot.id, r]));
    const assetById = new Map(recorded.map((a) => [a.id, a]));
    setSlots((slots) =>
      slots.map((slot) => {
        const r = byslot.get(slot.id);
        if (!r) return slot;
        return slotFromResult(slot, r, r.asset ? assetById.get(r.asset.id) : undefined);
      }),
    );
    const durationMs = now() - started;
    const completedAt = nowIso();
    const assetIds = recorded.map((a) => a.id);
    const ending = gen.finish({
      requestedCount: count,
      assetIds,
      providerTaskIds: result.providerTaskIds,
      taskFields: {
        providerId: provider.id,
        modelName: model,
        durationMs,
        ...(costed.length > 0 ? { costEstimate: totalCostEstimate } : {}),
        aspectRatio: state.ratio,
        resolution: state.resolution,
        generationParams: { ...fields, ...paramFields },
      },
      metadata: { stage, ...recordingSummary, skippedReferenceIds: skipped, totalCostEstimate, costedAssetCount: costed.length, durationMs, completedAt },
      outputPayload: {
        stage,
        assetIds,
        providerTaskIds: result.providerTaskIds,
        providerId: provider.id,
        providerName: name,
        model,
        usedFallback,
        scenarioPlatformId: scenario.platformId,
        scenarioPlatformName: scenario.platformLabel,
        ratio: state.ratio,
        count,
        resolution: state.resolution,
        totalCostEstimate,
        costedAssetCount: costed.length,
        durationMs,
        completedAt,
        generatedCount: recorded.length,
        requestedCount: count,
        failedCount: count - recorded.length,
        failedSlotIds: recordingSummary.failedSlotIds,
        failedProviderTaskIds,
        skippedReferenceIds: skipped,
        diagnostics,
      },
    });
    log([
      makeLog({
        ...logBase,
        level: ending.errorSummary ? "warning" : "info",
        category: "task",
        providerId: provider.id,
        event: "marketing_image.generate_finished",
        message: `营销生图完成 ${recorded.length}/${count} 张。`,
        detail: ending.errorSummary,
        durationMs,
        metadata: { runId, ...recordingSummary },
      }),
    ]);
    const written = await gen.written();
    deps.update({ notice: galleryNotice(`营销生图完成 ${recorded.length}/${count} 张`, "结果已写入画廊。", written) });
  } catch (error) {
    failMarketingRun(deps, error, { stage, route, generation, started, fields, paramFields, agents, diagnostics, recordingSummary, runId, scenarioPlatformId: scenario.platformId, count, now, setSlots, log });
  } finally {
    removeGuard();
    deps.update({ running: false });
  }
}
