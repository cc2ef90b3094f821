// Generating one row: a task and a tool run, picture 1 and picture 2 made
// into remote addresses for the provider (reused, borrowed from another
// picture of the same file, or uploaded once through the view's cache), one
// image request and the recorded picture.
import { runImageGenerationBatch } from "../../../ai/imageBatch";
import { defaultImageGenerationAdapter, type ReferenceImage } from "../../../ai/imageGenerationKit";
import { makeProviderErrorLog, type ToolLogInput } from "../../../ai/providerRouter";
import type { ProviderConfig } from "../../../domain/providers";
import { canReuseRemoteReference } from "../../../ai/referenceImages";
import { galleryNotice } from "../../../shell/galleryNotice";
import { combineWriteOutcomes } from "../../../shell/recordWriter";
import { errorMessageOf, errorTextForSeller } from "../../../shell/errors";
import { createId, makeLog, nowIso, type LogRecord } from "../../../shell/logs";
import { failGenerationOnPageHide, imageToolPollOptions, slotFromResult, slotFailedText, startToolGeneration, type ImageToolRunDeps, type ToolGeneration } from "../common";
import { buildTemplatePrompt } from "./policies";
import { agentFields, type TemplateEnvironment } from "./readiness";
import {
  referenceOrder,
  resultTitle,
  sharePictureUpload,
  shortTaskId,
  sourceRole,
  tablePictures,
  templatePlatformId,
  templateProductName,
  templateResolution,
  templateRole,
  templateToolId,
  templateToolName,
  type CompetitorTemplateRow,
  type CompetitorTemplateState,
  type TemplateReference,
  type TemplateResult,
} from "./state";

export const noAgentText = "请先在系统设置 > Agent 中心为竞品图套版绑定 Agent。";
export const incompleteUploadText = "参考图上传未返回完整远程 URL。";
export const rowGoneText = "该任务行已被删除，生成已停止。";

/** provider id + ":" + local path → the pending or finished upload; lives as long as the view. */
export type UploadCache = Map<string, Promise<ReferenceImage>>;

export interface RowRunDeps extends ImageToolRunDeps<CompetitorTemplateState, TemplateEnvironment> {
  uploadCache: UploadCache;
  toolLog(input: Omit<ToolLogInput, "toolId" | "toolName">): LogRecord;
  log(entries: LogRecord[]): void;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

function patchResult(deps: RowRunDeps, rowId: string, change: (r: TemplateResult) => TemplateResult): void {
  deps.update((s) => ({ rows: s.rows.map((row) => (row.id === rowId ? { ...row, result: change(row.result) } : row)) }));
}

/** Picture 1 or 2 as a remote address on this provider. */
async function remoteAddressOf(deps: RowRunDeps, provider: ProviderConfig, picture: TemplateReference): Promise<string> {
  const now = (deps.now ?? Date.now)();
  const current = tablePictures(deps.getState()).find((p) => p.id === picture.id) ?? picture;
  if (canReuseRemoteReference(current, provider.id, now)) return current.remoteUrl as string;
  const lender = tablePictures(deps.getState()).find((p) => p.id !== current.id && p.localPath === current.localPath && canReuseRemoteReference(p, provider.id, now));
  let uploaded: ReferenceImage | undefined = lender;
  if (!uploaded) {
    const key = `${provider.id}:${current.localPath}`;
    const adapter = deps.adapter ?? defaultImageGenerationAdapter;
    const cached = deps.uploadCache.get(key);
    if (cached) {
      try {
        const done = await cached;
        if (canReuseRemoteReference(done, provider.id, (deps.now ?? Date.now)())) uploaded = done;
      } catch {
        // The row that started it reports the failure; this one uploads anew.
      }
      if (!uploaded && deps.uploadCache.get(key) === cached) deps.uploadCache.delete(key);
    }
    if (!uploaded) {
      const started = deps.uploadCache.get(key) ?? adapter.uploadReferenceImage(provider, current);
      deps.uploadCache.set(key, started);
      try {
        uploaded = await started;
      } catch (error) {
        if (deps.uploadCache.get(key) === started) deps.uploadCache.delete(key);
        throw error;
      }
    }
  }
  const address = { remoteUrl: uploaded.remoteUrl, remoteProvider: uploaded.remoteProvider ?? provider.id, remoteExpiresAt: uploaded.remoteExpiresAt };
  if (address.remoteUrl) deps.update((s) => sharePictureUpload(s, current.localPath, address));
  return address.remoteUrl ?? "";
}

/** Runs one row that has passed its checks; never throws. */
export async function runTemplateRow(deps: RowRunDeps, rowId: string): Promise<void> {
  const { context } = deps;
  const now = deps.now ?? Date.now;
  const env = deps.environment();
  const state = deps.getState();
  const index = state.rows.findIndex((r) => r.id === rowId);
  const row = state.rows[index] as CompetitorTemplateRow | undefined;
  if (!row || !row.source || !row.template || row.result.state === "running") return;
  const n = index + 1;
  const agents = agentFields(env);
  if (!env.agent) {
    deps.update(() => ({ notice: noAgentText }));
    deps.log([deps.toolLog({ level: "warning", event: "competitor_template.generate_blocked", message: "竞品图套版生成被阻止：未绑定 Agent", detail: noAgentText, metadata: { rowId } })]);
    return;
  }
  const provider = env.imageRoute?.provider ?? env.provider;
  const model = env.model;
  const ratio = state.outputRatio;
  const policy = env.policy;
  const prompt = buildTemplatePrompt({ outputRatio: ratio, requirement: row.requirement, agent: env.agent, policy });
  const source = row.source;
  const template = row.template;
  const started = now();
  const policyFields = { referencePolicyId: policy.id, referencePolicyMode: policy.mode, productSubject: policy.productSubject };
  const pictureFields = { sourceReferenceName: source.name, competitorReferenceName: template.name, sourceRole, templateRole, referenceOrder, ...policyFields };
  let generation: ToolGeneration | null = null;
  let removeGuard = () => undefined as void;
  try {
    generation = startToolGeneration(context, {
      toolId: templateToolId,
      toolName: templateToolName,
      platformId: templatePlatformId,
      providerId: provider.id,
      prompt,
      inputSummary: `第 ${n} 行 · ${env.agent.name} · 1 张`,
      productName: templateProductName,
      modelName: model,
      aspectRatio: ratio,
      resolution: templateResolution,
      generationParams: { outputRatio: ratio, ...policyFields },
      metadata: {
        rowId,
        outputRatio: ratio,
        referenceOrder,
        ...policyFields,
        sourceReferenceId: source.id,
        competitorReferenceId: template.id,
        sourceRole,
        templateRole,
        ...agents,
      },
      inputPayload: {
        rowId,
        ...pictureFields,
        outputRatio: ratio,
        requirementLength: row.requirement.trim().length,
        ...agents,
      },
    });
    const gen = generation;
    removeGuard = failGenerationOnPageHide(() => gen);
    const taskId = gen.task.id;
    const runId = gen.runId;
    patchResult(deps, rowId, (r) => {
      const { providerTaskId: _p, errorSummary: _e, ...rest } = r;
      return { ...rest, title: r.title || resultTitle(n), state: "running", taskId, runId };
    });
    deps.update(() => ({ notice: `第 ${n} 行已提交，任务 ${shortTaskId(taskId)} 正在生成。` }));
    const logBase = { scope: templateToolName, taskId, providerId: provider.id, platformId: templatePlatformId, source: "CompetitorTemplateTool.generateRow" };
    deps.log([makeLog({ ...logBase, level: "info", category: "task", event: "competitor_template.generate_started", message: "竞品图套版任务已开始", metadata: { runId, rowId, outputRatio: ratio, model, ...agents, ...policyFields } })]);

    const uploadStarted = now();
    const urls = [await remoteAddressOf(deps, provider, source), await remoteAddressOf(deps, provider, template)].filter((u) => u !== "");
    deps.log([makeLog({ ...logBase, level: "info", category: "provider", event: "competitor_template.references_uploaded", message: "竞品图套版参考图远程 URL 已准备完成", durationMs: now() - uploadStarted, metadata: { runId, rowId, count: urls.length } })]);
    if (urls.length < 2) throw new Error(incompleteUploadText);
    gen.updateTask({ progress: 18 }, { uploadedReferenceCount: urls.length, imageUrlCount: urls.length, referenceOrder, referencePolicyId: policy.id, productSubject: policy.productSubject });

    const requirement = row.requirement.trim();
    const current = deps.getState().rows.find((r) => r.id === rowId);
    if (!current) throw new Error(rowGoneText);
    const slot: TemplateResult = { ...current.result, outputType: "main", index: 0, size: ratio };
    const result = await runImageGenerationBatch<TemplateResult>({
      adapter: deps.adapter,
      provider,
      model,
      slots: [slot],
      maxBatchCount: 1,
      imageUrls: urls,
      pollOptions: deps.pollOptions ?? imageToolPollOptions,
      productName: templateProductName,
      platformId: templatePlatformId,
      toolId: templateToolId,
      toolName: templateToolName,
      localTaskId: taskId,
      buildRequest: () => ({
        provider,
        model,
        outputType: "main",
        count: 1,
        size: ratio,
        resolution: templateResolution,
        promptUnit: { id: createId("prompt"), prompt },
        productName: templateProductName,
        platform: { name: templateToolName, mainImageGuidelines: [], promptSnippets: [] },
        language: "",
        consistencyRules: [],
      }),
      buildAssetTitle: () => `${templateProductName}-${pad2(n)}`,
      buildAssetPrompt: () => prompt,
      buildAssetMetadata: ({ providerTaskId, remoteUrl }) => ({
        runId,
        rowId,
        outputRatio: ratio,
        ...pictureFields,
        sourceReferenceRemoteUrl: urls[0],
        competitorReferenceRemoteUrl: urls[1],
        requirement,
        ...agents,
        providerTaskId,
        sourceRemoteUrl: remoteUrl,
      }),
      onBatchSubmitted: ({ providerTaskId, providerTaskIds }) => {
        patchResult(deps, rowId, (r) => ({ ...r, providerTaskId }));
        gen.updateTask({ progress: 42, providerTaskIds }, { providerTaskIds, imageUrlCount: urls.length, referenceOrder, referencePolicyId: policy.id, productSubject: policy.productSubject });
        deps.log([makeLog({ ...logBase, level: "info", category: "provider", event: "competitor_template.provider_task_submitted", message: "竞品图套版 Provider 任务已提交", metadata: { runId, rowId, providerTaskId } })]);
      },
      onBatchFailed: (failure) => {
        deps.log([makeLog({ ...logBase, level: "error", category: "provider", event: "competitor_template.provider_batch_failed", message: "竞品图套版 Provider 批次失败", detail: failure.errorSummary, statusCode: failure.statusCode, metadata: { runId, rowId, providerTaskId: failure.providerTaskId } })]);
      },
      onSlotFailed: (failure) => {
        const saving = failure.reason === "asset_save_failed";
        deps.log([
          makeLog({
            ...logBase,
            level: saving ? "error" : "warning",
            category: saving ? "storage" : "provider",
            event: "competitor_template.provider_slot_failed",
            message: saving ? "竞品图套版结果本地保存失败" : "竞品图套版 Provider 单张结果缺失",
            detail: failure.errorSummary,
            metadata: { runId, rowId, reason: failure.reason, providerTaskId: failure.providerTaskId },
          }),
        ]);
      },
    });

    const outcome = result.slotResults[0];
    if (!(outcome?.status === "succeeded" && outcome.asset && outcome.remoteUrl)) throw new Error(outcome?.errorSummary || slotFailedText);
    const [asset] = gen.recordAssets([outcome.asset]);
    patchResult(deps, rowId, (r) => slotFromResult({ ...r }, outcome, asset));
    const completedAt = nowIso();
    const durationMs = now() - started;
    gen.finish({
      requestedCount: 1,
      assetIds: [asset.id],
      providerTaskIds: result.providerTaskIds,
      taskFields: { aspectRatio: ratio, resolution: templateResolution, generationParams: { outputRatio: ratio, referencePolicyId: policy.id, productSubject: policy.productSubject } },
      metadata: { providerTaskIds: result.providerTaskIds, assetIds: [asset.id], completedAt },
      outputPayload: { assetIds: [asset.id], providerTaskIds: result.providerTaskIds, referenceOrder, referencePolicyId: policy.id, productSubject: policy.productSubject, completedAt },
    });
    deps.log([makeLog({ ...logBase, level: "info", category: "task", event: "competitor_template.generate_finished", message: "竞品图套版完成 1/1 张。", durationMs, metadata: { runId, rowId, assetIds: [asset.id] } })]);
    // The notice names both records, so both writes must have answered.
    const pictures = await gen.written();
    const record = await gen.written("task");
    const written = combineWriteOutcomes([pictures, record]);
    const notice = galleryNotice(`第 ${n} 行已生成`, "结果已写入画廊和任务记录。", written, pictures.status === "failed" ? "画廊" : "任务记录");
    deps.update(() => ({ notice }));
  } catch (error) {
    const message = errorMessageOf(error) || "竞品图套版生成失败。";
    patchResult(deps, rowId, (r) => ({ ...r, state: "failed", errorSummary: message }));
    deps.update(() => ({ notice: errorTextForSeller(error, "竞品图套版生成失败。") }));
    try {
      // A run already ended by the window closing keeps that record.
      if (generation && !generation.ended) generation.fail(message, { metadata: { failedAt: nowIso() } });
    } catch {
      // The store logs its own write failures.
    }
    deps.log([
      makeProviderErrorLog({
        toolId: templateToolId,
        toolName: templateToolName,
        event: "competitor_template.generate_failed",
        message: "竞品图套版生成失败",
        fallbackMessage: "竞品图套版生成失败",
        error,
        taskId: generation?.task.id,
        providerId: provider.id,
        platformId: templatePlatformId,
        source: "CompetitorTemplateTool.generateRow",
        durationMs: now() - started,
        metadata: { runId: generation?.runId, rowId, outputRatio: ratio, model, ...agents },
      }),
    ]);
  } finally {
    removeGuard();
  }
}

