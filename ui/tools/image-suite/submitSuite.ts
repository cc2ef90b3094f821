// "生成整套" and "单独生成": one run from the tool's slots to pictures in the
// gallery, with its task, tool run, assets and logs. Groups of identical
// requests run as one provider task each, at most six at the same time.
import { createSuiteRunId, type ReferenceImage } from "../../ai/imageGenerationKit";
import { makeProviderErrorLog, makeToolLog } from "../../ai/providerRouter";
import { errorTextForSeller } from "../../shell/errors";
import { galleryNotice } from "../../shell/galleryNotice";
import { nowIso } from "../../shell/logs";
import type { AssetRecord, TaskRecord } from "../../shell/records";
import type { WriteOutcome } from "../../shell/recordWriter";
import { buildLocalContentModules } from "./contentModules";
import { outputTypeLabel } from "./outputTypeLabel";
import { prepareProductImageUrls, suiteToolName, type ProductImageDeps } from "./productImages";
import { buildPromptBlueprints, compilePromptUnits } from "./promptUnits";
import { buildSuitePromptJson } from "./promptJson";
import { buildStoryboard, mergeStoryboard } from "./storyboard";
import { groupSlotRequests, runProgress, runWithConcurrency, suiteGroupConcurrency } from "./suiteGroups";
import type { SuiteSlot, SuiteSlotStatus } from "./suiteInputs";
import { buildSuiteStrategy } from "./suitePlan";
import { buildRecipes } from "./suiteRecipes";
import { defaultSuiteKit, runSuiteGroup, type SuiteGroupResult, type SuiteKit, type SuiteSlotResult } from "./suiteRunGroup";
import { mergeStateRecipes } from "./suiteState";
import type { SuiteTool } from "./suiteTool";
import { findSuiteTemplate } from "./tables/templates";
import type { SuiteOutputType } from "./types";

const toolId = "main-image";
const source = "MainImageTool.submitSuite";
const busyStatuses: ReadonlySet<SuiteSlotStatus> = new Set(["submitted", "polling", "downloading"]);

/** The page's own events; the run ends its records when the page goes. */
export type PageEvents = Pick<EventTarget, "addEventListener" | "removeEventListener">;

export interface SubmitSuiteDeps extends ProductImageDeps {
  kit?: Partial<SuiteKit>;
  createRunId?: () => string;
  /** Defaults to the window; null listens to nothing. */
  pageEvents?: PageEvents | null;
}

export const pageClosedSummary = "工具窗口已关闭，生成已中断。";

function defaultPageEvents(): PageEvents | null {
  const target = typeof window !== "undefined" ? (window as unknown as Partial<PageEvents>) : undefined;
  return target && typeof target.addEventListener === "function" && typeof target.removeEventListener === "function" ? (target as PageEvents) : null;
}

type FinishCounts = { runSlots: number; generated: number; saved: number; failed: number; pending: number };

/** The task's summary of a finished run; pictures that stayed at the provider are said to be kept there. */
export function finishSummary(counts: FinishCounts): string {
  const parts: string[] = [];
  if (counts.failed > 0) parts.push(`有 ${counts.failed} 张图片生成失败。`);
  if (counts.pending > 0) parts.push(`有 ${counts.pending} 张已生成但本地入库失败，图片仍保留在服务商处（地址已记入任务记录），重新生成即可保存到本地。`);
  return parts.join(" ");
}

/** The seller's notice of a finished run, once its pictures' gallery writes answered. */
export function finishNotice(counts: FinishCounts, written: WriteOutcome): string {
  return counts.pending > 0
    ? `第三方已生成 ${counts.generated}/${counts.runSlots} 张，本地入库 ${counts.saved} 张，${counts.pending} 张仍保留在服务商处，重新生成即可保存。`
    : galleryNotice(`本次完成 ${counts.saved}/${counts.runSlots} 张`, "成功图片已写入画廊。", written);
}

export async function submitSuite(tool: SuiteTool, targetType?: SuiteOutputType, deps: SubmitSuiteDeps = {}): Promise<void> {
  const now = deps.now ?? Date.now;
  const kit: SuiteKit = { ...defaultSuiteKit, ...(deps.kit ?? {}) };
  let state = tool.getState();

  if (state.running || !tool.canGenerate()) {
    // A run in progress keeps its own notice.
    const disabledReason = state.running ? "生成中" : tool.blockedReason();
    if (!state.running) tool.setNotice(disabledReason);
    tool.log("image_suite.submit_blocked", "电商套图生成被阻止", { level: "warning", metadata: { targetType, disabledReason } });
    return;
  }

  const env = tool.environment();
  const context = env.context;
  const platform = context.platform;
  const basePromptJson = buildSuitePromptJson({
    productName: state.productName,
    productBrief: state.productBrief,
    language: state.language,
    platform,
    templateId: state.template,
    productImageCount: state.productImages.length,
    generationPlanText: state.generationPlanText,
  });

  const runSlots = state.slots.filter((slot) => (!targetType || slot.outputType === targetType) && !busyStatuses.has(slot.status));
  if (runSlots.length === 0) {
    tool.setNotice("当前没有可生成的图片占位。");
    tool.log("image_suite.submit_skipped", "电商套图生成未提交，没有可生成占位", { level: "warning", metadata: { targetType } });
    return;
  }
  const runSlotIds = runSlots.map((slot) => slot.id);
  const slotCount = runSlots.length;

  tool.update(() => ({ running: true }));
  const provider = env.imageRoute?.provider ?? env.imageProvider;
  const model = env.imageRoute?.model ?? env.imageModel;
  const started = now();
  const runId = (deps.createRunId ?? createSuiteRunId)();
  const templateLabel = findSuiteTemplate(state.template).label;
  tool.setNotice(`已使用 ${provider.name} 开始生成 ${slotCount} 张图片，可移动窗口或切换到其他工具。`);
  tool.log("image_suite.submitted", "电商套图生成已提交", {
    providerId: provider.id,
    metadata: {
      runId,
      targetType,
      slotCount,
      providerId: provider.id,
      providerName: provider.name,
      model,
      template: templateLabel,
      resolution: state.resolution,
      language: state.language,
      ...env.agentTrace,
    },
  });

  const patchSlots = (ids: readonly string[], change: (slot: SuiteSlot) => Partial<SuiteSlot>) => {
    const wanted = new Set(ids);
    tool.update((current) => ({ slots: current.slots.map((slot) => (wanted.has(slot.id) ? { ...slot, ...change(slot) } : slot)) }));
  };
  const logs = (entries: Parameters<typeof context.log>[0]) => context.log(entries);

  let task: TaskRecord | undefined;
  // The page went away: its handler wrote the records' end.
  let closed = false;
  let finished = false;
  const providerTaskIds: string[] = [];
  // Assets recorded so far carry this task's id; an early end still lists them.
  const savedAssetIds: string[] = [];
  const startMetadata: Record<string, unknown> = { runId, targetType, slotCount, promptJson: basePromptJson, managedByTool: true };
  if (targetType === undefined) delete startMetadata.targetType;
  const pageEvents = deps.pageEvents === undefined ? defaultPageEvents() : deps.pageEvents;

  // Nothing else finishes the records once the page is gone.
  const onPageHide = () => {
    if (closed || finished || !task) return;
    closed = true;
    const failedAt = nowIso();
    context.updateTask(task.id, {
      status: "failed",
      progress: 100,
      errorSummary: pageClosedSummary,
      outputAssetIds: [...savedAssetIds],
      providerTaskIds: [...providerTaskIds],
      metadata: { ...startMetadata, providerTaskIds: [...providerTaskIds], failedAt },
    });
    context.updateToolRun(runId, { status: "failed", errorSummary: pageClosedSummary, assetIds: [...savedAssetIds] });
  };

  try {
    task = context.enqueueTask({
      toolId,
      toolName: targetType ? `${suiteToolName} · ${outputTypeLabel(targetType)}` : suiteToolName,
      prompt: JSON.stringify(basePromptJson),
      inputSummary: `${state.productName} · ${platform.name} · ${slotCount} 张`,
      platformId: platform.id,
      providerId: provider.id,
    });
    const taskId = task.id;
    context.updateTask(taskId, {
      status: "running",
      progress: 8,
      productName: state.productName,
      modelName: model,
      format: "png",
      providerId: provider.id,
      metadata: { ...startMetadata, providerId: provider.id, providerName: provider.name, model },
    });
    const createdAt = nowIso();
    context.saveToolRun({
      id: runId,
      toolId,
      toolName: suiteToolName,
      mode: "queued",
      platformId: platform.id,
      providerId: provider.id,
      productName: state.productName,
      inputSummary: `${state.productName} · ${platform.name} · ${slotCount} 张`,
      inputPayload: {
        productName: state.productName,
        brandName: state.brandName,
        productBrief: state.productBrief,
        template: state.template,
        agentTrace: env.agentTrace,
        language: state.language,
        model,
        providerId: provider.id,
        providerName: provider.name,
        targetType,
        slotCount,
        productImageCount: state.productImages.length,
        recipeCount: state.imageRecipes.length,
        selectedModuleIds: [...state.selectedModuleIds],
      },
      assetIds: [],
      status: "running",
      createdAt,
      updatedAt: createdAt,
    });
    patchSlots(runSlotIds, () => ({ status: "uploading", progress: 8, taskId, errorSummary: undefined, providerTaskId: undefined, asset: undefined }));
    pageEvents?.addEventListener("pagehide", onPageHide);

    const pictures: ReferenceImage[] = await prepareProductImageUrls(tool.pictureState(), runId, provider, deps);
    if (closed) return;
    const remoteUrls = pictures.map((picture) => picture.remoteUrl ?? "").filter((url) => url !== "");

    // Empty plan layers are filled from the plan text and kept.
    state = tool.getState();
    const strategy = { ...(state.suiteStrategy ?? buildSuiteStrategy({ productName: state.productName, productBrief: state.productBrief, platform, readablePlan: "" })), readablePlan: state.generationPlanText };
    const filled: Partial<typeof state> = {};
    const contentModules =
      state.contentModules.length > 0
        ? state.contentModules
        : (filled.contentModules = buildLocalContentModules({ planText: state.generationPlanText, productName: state.productName, productBrief: state.productBrief, platform, rows: state.rows }));
    const storyboard =
      state.storyboard.length > 0 ? mergeStoryboard(state.rows, state.storyboard, contentModules) : (filled.storyboard = buildStoryboard(state.rows, contentModules));
    const imageRecipes =
      state.imageRecipes.length > 0
        ? mergeStateRecipes(state.rows, state.imageRecipes, storyboard, state.selectedModuleIds)
        : (filled.imageRecipes = buildRecipes(state.rows, storyboard, state.selectedModuleIds));
    if (Object.keys(filled).length > 0) tool.update(() => filled);

    const units = compilePromptUnits({
      slots: runSlots,
      rows: state.rows,
      productName: state.productName,
      productBrief: state.productBrief,
      platform,
      language: state.language,
      productImageUrls: remoteUrls,
      storyboard,
      imageRecipes,
      strategy,
      contentModules,
    });
    const groups = groupSlotRequests(runSlots, units, provider, model);
    const concurrency = Math.max(1, Math.min(groups.length, suiteGroupConcurrency));
    const promptBlueprints = buildPromptBlueprints(units);
    const counts = { providerSlotConcurrency: concurrency, providerGroupCount: groups.length, promptUnitCount: units.length, promptBlueprints };
    context.updateTask(taskId, { progress: 20, metadata: { ...startMetadata, ...counts, finishedSlots: 0 } });

    let finishedSlots = 0;
    const scope = {
      runId,
      taskId,
      provider,
      model,
      platform,
      productName: state.productName,
      productBrief: state.productBrief,
      language: state.language,
      resolution: state.resolution,
      basePromptJson,
      pictures,
      remoteUrls,
      kit: {
        ...kit,
        createImageGenerationTask: async (...args: Parameters<SuiteKit["createImageGenerationTask"]>) => {
          const id = await kit.createImageGenerationTask(...args);
          providerTaskIds.push(id);
          return id;
        },
      },
      patchSlots: (ids: readonly string[], change: (slot: SuiteSlot) => Partial<SuiteSlot>) => {
        if (!closed) patchSlots(ids, change);
      },
      recordAsset: (asset: AssetRecord) => {
        const recorded = context.recordAsset(asset);
        savedAssetIds.push(recorded.id);
        return recorded;
      },
      log: logs,
    };
    const results: SuiteGroupResult[] = await runWithConcurrency(groups, concurrency, async (group) => {
      const result = await runSuiteGroup(group, scope);
      finishedSlots += group.slots.length;
      if (!closed) context.updateTask(taskId, { progress: runProgress(finishedSlots, slotCount), metadata: { ...startMetadata, ...counts, finishedSlots } });
      return result;
    });
    if (closed) return;
    finished = true;

    const slotResults: SuiteSlotResult[] = results.flatMap((result) => result.slotResults);
    const assetIds = results.flatMap((result) => result.assetIds);
    const taskIds = results.flatMap((result) => result.providerTaskIds);
    const remoteSlots = slotResults.filter((result) => result.remoteUrl);
    const failedSlots = slotResults.filter((result) => result.status === "failed");
    const pendingLocalSlots = slotResults.filter((result) => result.status === "remote_ready");
    const tally = {
      providerGeneratedCount: remoteSlots.length,
      localAssetCount: assetIds.length,
      providerFailedCount: failedSlots.length,
      pendingLocalCount: pendingLocalSlots.length,
    };
    const counted = {
      runSlots: slotCount,
      generated: tally.providerGeneratedCount,
      saved: tally.localAssetCount,
      failed: tally.providerFailedCount,
      pending: tally.pendingLocalCount,
    };
    const errorSummary = finishSummary(counted);
    const status = remoteSlots.length > 0 ? "succeeded" : "failed";
    const completedAt = nowIso();
    const durationMs = now() - started;
    // What the task's metadata and the tool run's output both carry.
    const outcome = { assetIds, providerTaskIds: taskIds, slotResults, remoteSlots, failedSlots, pendingLocalSlots, ...tally };
    const endPatch: Partial<TaskRecord> = {
      status,
      progress: 100,
      outputAssetIds: assetIds,
      providerTaskIds: taskIds,
      aspectRatio: runSlots[0].size,
      resolution: state.resolution,
      generationParams: { targetType, slotCount, ...counts },
      metadata: {
        ...startMetadata,
        ...counts,
        finishedSlots,
        ...outcome,
        failedCount: tally.providerFailedCount + tally.pendingLocalCount,
        completedAt,
      },
    };
    if (errorSummary !== "") endPatch.errorSummary = errorSummary;
    context.updateTask(taskId, endPatch);
    context.updateToolRun(runId, {
      status,
      assetIds,
      errorSummary: errorSummary || undefined,
      outputPayload: {
        ...outcome,
        promptUnits: units,
        durationMs,
        completedAt,
      },
    });
    // Said once the pictures' writes answered: written, held for later, or refused.
    const written = await context.recordsWritten(assetIds.map((id) => ({ kind: "asset", id })));
    tool.setNotice(finishNotice(counted, written));
    logs([
      makeToolLog({
        toolId,
        toolName: suiteToolName,
        event: "image_suite.finished",
        level: errorSummary ? "warning" : "info",
        category: "task",
        message: `电商套图生成完成：第三方生成 ${tally.providerGeneratedCount}/${slotCount} 张，本地入库 ${tally.localAssetCount} 张`,
        detail: errorSummary || undefined,
        taskId,
        providerId: provider.id,
        platformId: platform.id,
        durationMs,
        source,
        metadata: { runId, targetType, assetIds, providerTaskIds: taskIds, ...tally, providerName: provider.name, model, ...env.agentTrace },
      }),
    ]);
  } catch (error) {
    if (closed) return;
    finished = true;
    const message = error instanceof Error && error.message !== "" ? error.message : "套图生成失败。";
    // Pictures already saved keep their slots.
    patchSlots(runSlotIds, (slot) => (slot.status === "succeeded" ? {} : { status: "failed", progress: 100, errorSummary: message }));
    if (task) {
      context.updateTask(task.id, {
        status: "failed",
        progress: 100,
        errorSummary: message,
        outputAssetIds: [...savedAssetIds],
        metadata: { ...startMetadata, failedAt: nowIso() },
      });
      context.updateToolRun(runId, { status: "failed", errorSummary: message, assetIds: [...savedAssetIds] });
    }
    tool.setNotice(errorTextForSeller(error, "套图生成失败。"));
    logs([
      makeProviderErrorLog({
        toolId,
        toolName: suiteToolName,
        event: "image_suite.failed",
        message: "电商套图生成失败",
        error,
        taskId: task?.id,
        providerId: provider.id,
        platformId: platform.id,
        durationMs: now() - started,
        source,
        metadata: { runId, providerName: provider.name, model, ...env.agentTrace },
      }),
    ]);
  } finally {
    pageEvents?.removeEventListener("pagehide", onPageHide);
    tool.update(() => ({ running: false }));
  }
}

