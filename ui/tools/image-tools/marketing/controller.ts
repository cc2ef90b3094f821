// The marketing tool's operations on its state, without a view: inputs,
// references, the text-model assists, clearing and resets. The generation
// run is in run.ts.
import { DEFAULT_AGENT_ID } from "../../../domain/agents";
import { generateMarketingCaption, optimizeMarketingPrompt } from "../../../ai/aiProvider";
import { makeProviderErrorLog, makeToolLog, type ToolLogInput } from "../../../ai/providerRouter";
import { errorTextForSeller, normalizeError } from "../../../shell/errors";
import { createLatestRequest } from "../../../shell/latest";
import { createId, makeLog, nowIso, type LogRecord } from "../../../shell/logs";
import type { AssetRecord } from "../../../shell/records";
import {
  clearImageToolDraft,
  createImageToolCore,
  discardReferences,
  imageFilesOf,
  importGalleryAssets,
  noImageFilesText,
  openPreview,
  prepareReferenceFiles,
  readImageToolDraft,
  resetFailedSlots,
  resizeSlots,
  type ImageToolControllerOptions,
  type PreviewList,
} from "../common";
import {
  clampMarketingCount,
  marketingPlatform,
  marketingPurpose,
  marketingReferenceLimit,
  marketingScenario,
  marketingScope,
  marketingToolId,
  marketingToolName,
  assistDroppedText,
  runningBlockedText,
  type MarketingMode,
} from "./constants";
import { marketingBrief } from "./prompt";
import { agentFields, isRemoteExpired, marketingEnvironment, type MarketingEnvironment } from "./readiness";
import { submitMarketingGeneration } from "./run";
import {
  draftedFields,
  initialMarketingState,
  marketingDraftOf,
  marketingDraftSpec,
  parseMarketingDraft,
  restoreMarketingState,
  slotIdPrefix,
  type MarketingState,
} from "./state";

export interface ClipboardLike {
  writeText(text: string): Promise<void>;
}

export interface MarketingControllerOptions extends ImageToolControllerOptions {
  clipboard?: () => ClipboardLike | undefined;
}

export type MarketingController = ReturnType<typeof createMarketingController>;

export function createMarketingController(options: MarketingControllerOptions) {
  const ctx = options.getContext;
  const tool = createImageToolCore<MarketingState, MarketingEnvironment>({
    getContext: ctx,
    initial: restoreMarketingState(readImageToolDraft(marketingDraftSpec, parseMarketingDraft)),
    draftSpec: marketingDraftSpec,
    draftedFields,
    draftOf: marketingDraftOf,
    pictureFields: ["references"],
    pictures: (s) => s.references,
    environment: (context, s) => marketingEnvironment(context, s.agentId),
  });
  const { set, update, environment, log } = tool;
  // Both assists answer for the brief they were sent; editing or clearing it supersedes them.
  const assists = { optimize: createLatestRequest(), caption: createLatestRequest() };

  function toolLog(input: Omit<ToolLogInput, "toolId" | "toolName">): LogRecord {
    return makeToolLog({
      toolId: marketingToolId,
      toolName: marketingToolName,
      source: marketingToolId,
      providerId: environment().provider.id,
      platformId: marketingScenario(tool.state.platformChoiceId).platformId,
      ...input,
    });
  }

  /** True (and refused with its notice and log) while a generation runs. */
  function refusedWhileRunning(action: string): boolean {
    if (!tool.state.running) return false;
    set({ notice: runningBlockedText });
    log([
      toolLog({
        level: "warning",
        event: "marketing_image.running_interaction_blocked",
        message: "营销生图运行中交互已被阻止",
        detail: runningBlockedText,
        metadata: { action },
      }),
    ]);
    return true;
  }

  // -------------------------------------------------------------------------
  // Inputs

  function setPlatform(id: string) {
    if (refusedWhileRunning("platform")) return;
    const platform = marketingPlatform(id);
    set({ platformChoiceId: platform.id, purposeId: "marketing", language: platform.defaultLanguage, ratio: platform.defaultRatio, notice: `已切换到${platform.label}，语言和比例已同步。` });
    log([toolLog({ event: "marketing_image.platform_changed", message: "营销生图平台已切换", metadata: { platformChoiceId: platform.id, ratio: platform.defaultRatio, language: platform.defaultLanguage } })]);
  }

  function setMode(mode: MarketingMode) {
    if (refusedWhileRunning("mode")) return;
    const notice = mode === "image" && tool.state.references.length === 0 ? "已切换到图生图模式，请添加至少一张参考图。" : `已切换到${mode === "image" ? "图生图" : "文生图"}模式。`;
    set({ mode, notice });
    log([toolLog({ event: "marketing_image.mode_changed", message: "营销生图模式已切换", metadata: { mode, referenceCount: tool.state.references.length } })]);
  }

  function setPlain(action: "ratio" | "resolution" | "language", value: string) {
    if (refusedWhileRunning(action)) return;
    set({ [action]: value } as Partial<MarketingState>);
    const messages = { ratio: "营销生图尺寸比例已切换", resolution: "营销生图清晰度已切换", language: "营销生图语言已切换" };
    log([toolLog({ event: `marketing_image.${action}_changed`, message: messages[action], metadata: { [action]: value } })]);
  }

  function setCount(value: unknown) {
    if (refusedWhileRunning("count")) return;
    const count = clampMarketingCount(value);
    set({ count, slots: resizeSlots(tool.state.slots, count, () => createId(slotIdPrefix)) });
    log([toolLog({ event: "marketing_image.count_changed", message: "营销生图生成数量已切换", metadata: { count } })]);
  }

  function setAgent(agentId: string) {
    if (refusedWhileRunning("agent")) return;
    const env = environment();
    let notice = tool.state.notice;
    if (agentId !== DEFAULT_AGENT_ID) {
      const agent = env.agents.agents.find((a) => a.id === agentId);
      if (agent) {
        ctx().setToolAgentBinding(marketingToolId, agent.id);
        notice = `营销 Agent 已切换为${agent.name}。`;
      } else notice = "营销 Agent 绑定不可用，请到系统设置检查。";
    }
    set({ agentId, notice });
    log([toolLog({ event: "marketing_image.agent_changed", message: "营销生图 Agent 已切换", metadata: { agentId } })]);
  }

  function setBrief(text: string) {
    const patch: Partial<MarketingState> = { sellingPoints: text, adoptedPrompt: "", optimization: null };
    if (tool.state.optimizing || tool.state.captioning) {
      dropAssists();
      Object.assign(patch, { optimizing: false, captioning: false, notice: assistDroppedText });
    }
    set(patch);
  }

  function dropAssists() {
    assists.optimize.supersede();
    assists.caption.supersede();
  }

  // -------------------------------------------------------------------------
  // References

  function refuseFull() {
    set({ notice: `最多只能上传 ${marketingReferenceLimit} 张参考图。` });
    log([toolLog({ level: "warning", event: "marketing_image.reference_upload_blocked", message: "营销生图参考图上传被阻止：超过数量上限", metadata: { limit: marketingReferenceLimit } })]);
  }

  async function addFiles(files: Iterable<File> | ArrayLike<File> | null | undefined) {
    if (refusedWhileRunning("upload")) return;
    const images = imageFilesOf(files);
    if (images.length === 0) {
      set({ notice: noImageFilesText });
      log([toolLog({ level: "warning", event: "marketing_image.reference_upload_skipped", message: "营销生图上传文件中没有可用图片" })]);
      return;
    }
    const room = marketingReferenceLimit - tool.state.references.length;
    if (room <= 0) {
      refuseFull();
      return;
    }
    try {
      const prepared = await prepareReferenceFiles(images.slice(0, room), options.prepareReference);
      // Decided again on arrival: a run may have started, other copies may have come in meanwhile.
      if (tool.state.running) {
        discardReferences(prepared);
        refusedWhileRunning("upload");
        return;
      }
      const kept = prepared.slice(0, Math.max(0, marketingReferenceLimit - tool.state.references.length));
      discardReferences(prepared.slice(kept.length));
      if (kept.length === 0) {
        refuseFull();
        return;
      }
      set({ references: [...tool.state.references, ...kept], mode: "image", notice: `已添加 ${kept.length} 张参考图，并切换到图生图模式。` });
      log([toolLog({ event: "marketing_image.references_uploaded", message: "营销生图参考图已上传", metadata: { count: kept.length, referenceIds: kept.map((r) => r.id) } })]);
    } catch (error) {
      const n = normalizeError(error, { category: "storage", fallbackMessage: "营销生图参考图读取失败，请检查图片文件或本地工作区。" });
      set({ notice: n.userMessage });
      log([toolLog({ level: "error", category: "storage", event: "marketing_image.reference_failed", message: n.userMessage, detail: n.detail, source: "MarketingImageTool.handleFiles", metadata: { errorCode: n.code } })]);
    }
  }

  function openGallery() {
    if (refusedWhileRunning("gallery")) return;
    set({ galleryOpen: true });
    log([toolLog({ event: "marketing_image.gallery_picker_opened", message: "营销生图画廊选择器已打开", metadata: { maxSelect: galleryMaxSelect() } })]);
  }

  const galleryMaxSelect = () => Math.max(1, marketingReferenceLimit - tool.state.references.length);

  function closeGallery() {
    set({ galleryOpen: false });
  }

  function importGallery(assets: AssetRecord[]) {
    set({ galleryOpen: false });
    if (refusedWhileRunning("gallery")) return;
    const imported = importGalleryAssets(assets, marketingReferenceLimit - tool.state.references.length);
    if (imported.references.length === 0) {
      const notice = imported.rejectedCount > 0 ? "所选画廊素材不可作为营销生图参考图，请选择有本地文件的图片素材。" : `最多只能导入 ${marketingReferenceLimit} 张参考图。`;
      set({ notice });
      log([toolLog({ level: "warning", event: "marketing_image.gallery_import_blocked", message: "营销生图画廊素材导入被阻止", detail: notice, source: "MarketingImageTool.importGalleryAssets", metadata: { chosenCount: assets.length, rejectedCount: imported.rejectedCount } })]);
      return;
    }
    set({ references: [...tool.state.references, ...imported.references], mode: "image", notice: `已从画廊导入 ${imported.references.length} 张参考图。` });
    log([toolLog({ event: "gallery.asset.imported_to_tool", message: "已从画廊导入素材到营销生图", source: "MarketingImageTool.importGalleryAssets", metadata: { target: marketingToolId, assetIds: assets.map((a) => a.id), importedCount: imported.references.length } })]);
  }

  function removeReference(id: string) {
    if (refusedWhileRunning("remove_reference")) return;
    set({ references: tool.state.references.filter((r) => r.id !== id), notice: "参考图已移除。" });
    log([toolLog({ event: "marketing_image.reference_removed", message: "营销生图参考图已移除", metadata: { referenceId: id } })]);
  }

  function previewReference(id: string) {
    const reference = tool.state.references.find((r) => r.id === id);
    if (!reference) return;
    if (!reference.previewUrl) {
      const notice = isRemoteExpired(reference, (options.now ?? Date.now)()) ? "该参考图远程 URL 已过期且没有本地预览，请重新上传。" : "该参考图没有可用本地预览，生成时会尝试复用有效远程 URL。";
      set({ notice });
      log([toolLog({ level: "warning", event: "marketing_image.reference_preview_blocked", message: "营销生图参考图预览被阻止", detail: notice, metadata: { referenceId: id } })]);
      return;
    }
    const items = tool.state.references.map((r) => ({ id: r.id, title: r.name, uri: r.previewUrl }));
    set({ preview: openPreview(items, { id, title: reference.name, uri: reference.previewUrl }) });
    log([toolLog({ event: "marketing_image.reference_preview_opened", message: "营销生图参考图预览已打开", metadata: { referenceId: id } })]);
  }

  function previewResult(slotId: string) {
    const slot = tool.state.slots.find((s) => s.id === slotId);
    if (!slot || slot.state !== "ready" || !slot.sourceUrl) return;
    const items = tool.state.slots.filter((s) => s.state === "ready").map((s) => ({ id: s.id, title: s.title, uri: s.sourceUrl ?? "" }));
    set({ preview: openPreview(items, { id: slot.id, title: slot.title, uri: slot.sourceUrl }) });
    log([toolLog({ event: "marketing_image.result_preview_opened", message: "营销生图结果预览已打开", metadata: { slotId, assetId: slot.assetId } })]);
  }

  function setPreview(preview: PreviewList | null) {
    set({ preview });
  }

  // -------------------------------------------------------------------------
  // Clearing and resets

  function clear() {
    if (refusedWhileRunning("clear")) return;
    clearImageToolDraft(marketingDraftSpec);
    dropAssists();
    // The draft comes back with the next change, not with the clearing itself.
    set({ ...initialMarketingState(), agentId: tool.state.agentId, notice: "已清空营销生图参数、参考图和结果。" }, { draft: false });
    log([toolLog({ event: "marketing_image.cleared", message: "营销生图参数已清空" })]);
  }

  function resetFailed() {
    if (refusedWhileRunning("reset_failed")) return;
    const reset = resetFailedSlots(tool.state.slots);
    set({ slots: reset.slots, notice: reset.count > 0 ? `已重置 ${reset.count} 个失败结果槽位。` : "当前没有失败结果需要重置。" });
    log([toolLog({ event: "marketing_image.failed_results_reset", message: "营销生图失败结果已重置", metadata: { resetCount: reset.count } })]);
  }

  function adoptOptimization() {
    if (refusedWhileRunning("adopt")) return;
    if (!tool.state.optimization) return;
    set({ adoptedPrompt: tool.state.optimization.prompt, notice: "已采纳优化后的画面要求。" });
    log([toolLog({ event: "marketing_image.assist_prompt_applied", message: "营销生图已采纳优化画面要求", metadata: { promptLength: tool.state.optimization.prompt.length } })]);
  }

  // -------------------------------------------------------------------------
  // Text-model assists

  function assistInput(env: MarketingEnvironment, brief: string) {
    const platform = marketingPlatform(tool.state.platformChoiceId);
    const scenario = marketingScenario(platform.id);
    return {
      agent: env.agents.active ?? null,
      brief,
      mode: tool.state.mode,
      platform: platform.label,
      platformTone: platform.tone,
      language: tool.state.language,
      ratio: tool.state.ratio,
      resolution: tool.state.resolution,
      count: tool.state.count,
      purpose: { label: marketingPurpose.label, objective: marketingPurpose.objective, layout: marketingPurpose.layout, textRole: marketingPurpose.textRole },
      scenario: { label: scenario.label, layout: scenario.layout, textRole: scenario.textRole },
      referenceCount: tool.state.references.length,
    };
  }

  type AssistKind = "optimize" | "caption";
  const assistTexts = {
    optimize: { blocked: "marketing_image.assist_blocked", blockedMessage: "营销生图智能优化被阻止", runPrefix: "marketing_assist", started: "marketing_image.assist_optimize_started", startedMessage: "营销生图智能优化已开始", done: "marketing_image.assist_optimized", doneMessage: "营销生图画面要求已由文字模型优化", failed: "marketing_image.assist_optimize_failed", failedMessage: "营销生图智能优化失败", working: "正在调用文字模型优化画面要求...", success: "AI 已优化画面要求，可继续编辑或写入草稿。", fallback: "营销生图智能优化失败。", source: "MarketingImageTool.optimizeBriefAndCopy", flag: "optimizing" },
    caption: { blocked: "marketing_image.caption_blocked", blockedMessage: "营销生图配文生成被阻止", runPrefix: "marketing_caption", started: "marketing_image.caption_generation_started", startedMessage: "营销生图发布配文生成已开始", done: "marketing_image.caption_generated", doneMessage: "营销生图发布配文已由文字模型生成", failed: "marketing_image.caption_generation_failed", failedMessage: "营销生图配文生成失败", working: "正在调用文字模型生成发布配文...", success: "AI 已生成平台发布配文，可直接复制使用。", fallback: "营销生图配文生成失败。", source: "MarketingImageTool.generateCaptionCopy", flag: "captioning" },
  } as const;

  async function runAssist(kind: AssistKind): Promise<void> {
    const t = assistTexts[kind];
    if (refusedWhileRunning(kind === "optimize" ? "assist_optimize" : "assist_caption")) return;
    const brief = kind === "optimize" ? tool.state.sellingPoints.trim() : marketingBrief(tool.state);
    const env = environment();
    const refusal: [string, string] | null =
      brief === "" ? ["请先填写卖点与画面要求。", "：营销需求为空"]
      : !env.agents.active ? ["请先在 Agent 中心为营销生图绑定可用 Agent。", "：未绑定营销生图 Agent"]
      : !env.textRoute || !env.textModel ? ["请在系统设置中完成文字模型和 API Key 配置。", "：LLM 文字模型未就绪"]
      : null;
    if (refusal) {
      set({ notice: refusal[0] });
      log([toolLog({ level: "warning", event: t.blocked, message: `${t.blockedMessage}${refusal[1]}`, detail: refusal[0] })]);
      return;
    }
    const textRoute = env.textRoute!;
    const runId = createId(t.runPrefix);
    const scenario = marketingScenario(tool.state.platformChoiceId);
    const base = {
      runId,
      scenarioId: scenario.id,
      scenarioName: scenario.label,
      mode: tool.state.mode,
      ratio: tool.state.ratio,
      resolution: tool.state.resolution,
      count: tool.state.count,
      language: tool.state.language,
      briefLength: brief.length,
      textProviderId: textRoute.provider.id,
      textProviderName: textRoute.provider.name,
      textModel: env.textModel,
      ...agentFields(env.agents),
    };
    const logBase = { category: "provider", scope: marketingScope, source: t.source, providerId: textRoute.provider.id, platformId: scenario.platformId };
    const ticket = assists[kind].begin();
    set({ [t.flag]: true, notice: t.working } as Partial<MarketingState>);
    log([makeLog({ ...logBase, level: "info", event: t.started, message: t.startedMessage, metadata: base })]);
    const started = Date.now();
    try {
      const input = assistInput(env, brief);
      if (kind === "optimize") {
        const answer = await optimizeMarketingPrompt(textRoute.provider, input);
        if (!ticket.current) return;
        set({ optimization: { id: runId, prompt: answer.prompt, createdAt: nowIso() }, notice: t.success });
        log([makeLog({ ...logBase, level: "info", event: t.done, message: t.doneMessage, durationMs: Date.now() - started, metadata: { ...base, model: answer.model, resultLength: answer.prompt.length } })]);
      } else {
        const answer = await generateMarketingCaption(textRoute.provider, input);
        if (!ticket.current) return;
        set({ caption: { id: runId, caption: answer.caption, createdAt: nowIso() }, notice: t.success });
        log([makeLog({ ...logBase, level: "info", event: t.done, message: t.doneMessage, durationMs: Date.now() - started, metadata: { ...base, model: answer.model, resultLength: answer.caption.length } })]);
      }
    } catch (error) {
      if (ticket.current) set({ notice: errorTextForSeller(error, t.fallback) });
      log([makeProviderErrorLog({ toolId: marketingToolId, toolName: marketingToolName, event: t.failed, message: t.failedMessage, fallbackMessage: t.fallback, error, source: t.source, providerId: textRoute.provider.id, platformId: scenario.platformId, durationMs: Date.now() - started, metadata: base })]);
    } finally {
      if (ticket.current) set({ [t.flag]: false } as Partial<MarketingState>);
    }
  }

  async function copyCaption() {
    const caption = tool.state.caption?.caption ?? "";
    try {
      const clipboard = options.clipboard ? options.clipboard() : typeof navigator !== "undefined" ? navigator.clipboard : undefined;
      if (!clipboard || typeof clipboard.writeText !== "function") throw new Error("clipboard unavailable");
      await clipboard.writeText(caption);
      set({ notice: "发布配文已复制。" });
      log([toolLog({ event: "marketing_image.companion_copy_copied", message: "营销生图配套文案已复制", metadata: { captionLength: caption.length } })]);
    } catch (error) {
      const n = normalizeError(error, { category: "validation", fallbackMessage: "复制失败，请手动选中文案复制。" });
      set({ notice: n.userMessage });
      log([toolLog({ level: "warning", event: "marketing_image.companion_copy_failed", message: "营销生图配套文案复制失败", detail: n.detail })]);
    }
  }

  // -------------------------------------------------------------------------
  // Generation

  function generate(): Promise<void> {
    return submitMarketingGeneration({
      context: ctx(),
      getState: () => tool.state,
      update,
      environment,
      adapter: options.adapter,
      pollOptions: options.pollOptions,
      now: options.now,
    });
  }

  return {
    getState: () => tool.state,
    subscribe: tool.subscribe,
    environment,
    galleryMaxSelect,
    setPlatform,
    setMode,
    setRatio: (v: string) => setPlain("ratio", v),
    setResolution: (v: string) => setPlain("resolution", v),
    setLanguage: (v: string) => setPlain("language", v),
    setCount,
    setAgent,
    setBrief,
    addFiles,
    openGallery,
    closeGallery,
    importGallery,
    removeReference,
    previewReference,
    previewResult,
    setPreview,
    clear,
    resetFailed,
    adoptOptimization,
    optimize: () => runAssist("optimize"),
    caption: () => runAssist("caption"),
    copyCaption,
    generate,
    dispose: tool.dispose,
  };
}
