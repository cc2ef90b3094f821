// The custom-product tool's operations on its state, without a view: flows,
// inputs, references by kind, the requirement optimisation, result
// selection, previews and clearing. The generation steps are in steps.ts.
import { DEFAULT_AGENT_ID } from "../../../domain/agents";
import { optimizeCustomRequirement } from "../../../ai/aiProvider";
import type { ReferenceImage } from "../../../ai/imageGenerationKit";
import { makeProviderErrorLog, makeToolBlockedLog, makeToolLog, type ToolLogInput } from "../../../ai/providerRouter";
import { errorTextForSeller, normalizeError } from "../../../shell/errors";
import { createLatestRequest } from "../../../shell/latest";
import type { LogRecord } from "../../../shell/logs";
import type { AssetRecord } from "../../../shell/records";
import {
  createImageToolCore,
  imageFilesOf,
  importGalleryAssets,
  noImageFilesText,
  openPreview,
  prepareReferenceFiles,
  readImageToolDraft,
  type ImageToolControllerOptions,
  type PreviewList,
} from "../common";
import {
  customizationTypeLabel,
  customLogPrefix,
  customPlatformId,
  customSource,
  customToolId,
  customToolName,
  referenceKindLabels,
  requirementChangedText,
  textRouteMissingText,
  type CustomMode,
  type CustomizationType,
  type ReferenceKind,
} from "./constants";
import { customEnvironment, routeLogFields, toolLogMetadata, type CustomEnvironment } from "./readiness";
import {
  customDraftOf,
  customDraftSpec,
  customSlot,
  draftedFields,
  emptyBasicViews,
  initialCustomState,
  parseCustomDraft,
  patternExtractionId,
  productNameOf,
  referenceOf,
  restoreCustomState,
  type CustomReference,
  type CustomState,
} from "./state";
import { createCustomSteps, type ExtendMode } from "./steps";

export type CustomControllerOptions = ImageToolControllerOptions;

export type CustomController = ReturnType<typeof createCustomController>;

export function createCustomController(options: CustomControllerOptions) {
  const ctx = options.getContext;
  const restored = readImageToolDraft(customDraftSpec, parseCustomDraft);
  const tool = createImageToolCore<CustomState, CustomEnvironment>({
    getContext: ctx,
    initial: restoreCustomState(restored),
    draftSpec: customDraftSpec,
    draftedFields,
    draftOf: customDraftOf,
    pictureFields: ["references"],
    pictures: (s) => s.references,
    environment: (context, s) => customEnvironment(context, s.agentId),
  });
  const { set, update, environment, log } = tool;
  // A draft found under the legacy key (or with running slots) is written back in today's form.
  if (restored) tool.writeDraft();

  function toolLog(input: Omit<ToolLogInput, "toolId" | "toolName">): LogRecord {
    const env = environment();
    return makeToolLog({
      toolId: customToolId,
      toolName: customToolName,
      source: customSource,
      providerId: env.provider.id,
      platformId: customPlatformId,
      ...input,
      metadata: { ...toolLogMetadata(tool.state, env), ...(input.metadata ?? {}) },
    });
  }

  const steps = createCustomSteps({
    // The context may change between renders; the steps read it at call time.
    get context() {
      return ctx();
    },
    getState: () => tool.state,
    update,
    environment,
    adapter: options.adapter,
    pollOptions: options.pollOptions,
    now: options.now,
    log,
    blockedLog: (event, message, notice, metadata) => {
      const env = environment();
      return makeToolBlockedLog({
        toolId: customToolId,
        toolName: customToolName,
        source: customSource,
        providerId: env.provider.id,
        platformId: customPlatformId,
        event,
        message,
        detail: notice,
        disabledReason: notice,
        metadata: { ...toolLogMetadata(tool.state, env), ...metadata },
      });
    },
  });

  // -------------------------------------------------------------------------
  // Flow, agent, inputs

  function setMode(mode: CustomMode) {
    if (mode === tool.state.mode) return;
    set({ mode, preview: null });
    log([toolLog({ event: `${customLogPrefix}.mode_selected`, message: "定制类产品生图流程已切换", metadata: { nextMode: mode } })]);
  }

  function setAgent(agentId: string) {
    const env = environment();
    const next = env.agents.agents.find((a) => a.id === agentId);
    const previous = tool.state.agentId;
    set({ agentId });
    log([toolLog({ event: `${customLogPrefix}.agent_selected`, message: "定制类产品生图 Agent 已切换", metadata: { selectedAgentId: previous, nextAgentId: agentId, nextAgentName: next?.name ?? (agentId === DEFAULT_AGENT_ID ? env.agents.defaultAgent?.name ?? "" : ""), availableAgentCount: env.agents.agents.length } })]);
  }

  function setCustomizationType(type: CustomizationType) {
    set({ customizationType: type });
    log([toolLog({ event: `${customLogPrefix}.customization_type_selected`, message: "基础品定制类型已切换", metadata: { customizationType: type, customizationTypeLabel: customizationTypeLabel(type) } })]);
  }

  const setPrintProductName = (value: string) => set({ printProductName: value });
  const setBasicProductName = (value: string) => set({ basicProductName: value });
  // The optimisation answers for the text it was sent; a change of the
  // requirement in the meantime supersedes it.
  const optimizeLatest = createLatestRequest();
  function requirementChange(patch: Partial<CustomState>): Partial<CustomState> {
    if (!tool.state.optimizing) return patch;
    optimizeLatest.supersede();
    return { notice: requirementChangedText, ...patch, optimizing: false };
  }

  /** Editing drops the optimisation pair. */
  const setRequirement = (value: string) => set(requirementChange({ requirement: value, optimization: null }));

  // -------------------------------------------------------------------------
  // References by kind

  /** The new reference replaces its kind; the pattern also resets the extraction. */
  function placeReference(kind: ReferenceKind, reference: ReferenceImage | null): Partial<CustomState> {
    const others = tool.state.references.filter((r) => r.kind !== kind);
    const references: CustomReference[] = reference ? [...others, { ...reference, kind }] : others;
    const patch: Partial<CustomState> = { references };
    if (kind === "pattern") patch.patternExtraction = customSlot(patternExtractionId, tool.state.patternExtraction.title);
    return patch;
  }

  function openPicker(kind: ReferenceKind) {
    log([toolLog({ event: `${customLogPrefix}.reference_picker_opened`, message: "定制类产品生图图片选择器已打开", metadata: { kind } })]);
  }

  /** Files from the picker or a drop: the first picture is taken. */
  async function addFiles(kind: ReferenceKind, files: Iterable<File> | ArrayLike<File> | null | undefined) {
    const all = files ? Array.from(files as ArrayLike<File>) : [];
    const image = imageFilesOf(all)[0];
    const label = referenceKindLabels[kind];
    if (!image) {
      set({ notice: noImageFilesText });
      log([toolLog({ level: "warning", event: `${customLogPrefix}.reference_upload_skipped`, message: "上传文件中没有可用图片", metadata: { kind, selectedCount: all.length } })]);
      return;
    }
    try {
      const [prepared] = await prepareReferenceFiles([image], options.prepareReference);
      set({ ...placeReference(kind, prepared), notice: `${label}已更新。` });
      log([toolLog({ event: `${customLogPrefix}.reference_uploaded`, message: "定制类产品生图参考图已更新", metadata: { kind, fileName: prepared.name, mime: prepared.mime, size: prepared.size, width: prepared.width, height: prepared.height } })]);
    } catch (error) {
      const n = normalizeError(error, { category: "storage", fallbackMessage: "图片读取失败。" });
      set({ notice: n.userMessage });
      log([toolLog({ level: "error", category: "storage", event: `${customLogPrefix}.reference_failed`, message: n.userMessage, detail: n.detail, metadata: { kind, errorCode: n.code } })]);
    }
  }

  function openGallery(kind: ReferenceKind) {
    set({ galleryKind: kind });
    log([toolLog({ event: `${customLogPrefix}.gallery_picker_opened`, message: "定制类产品生图画廊素材选择器已打开", metadata: { kind } })]);
  }

  const closeGallery = () => set({ galleryKind: null });

  function importGallery(assets: AssetRecord[]) {
    const kind = tool.state.galleryKind;
    set({ galleryKind: null });
    if (!kind) return;
    const imported = importGalleryAssets(assets, 1);
    const reference = imported.references[0];
    if (!reference) return;
    const label = referenceKindLabels[kind];
    set({ ...placeReference(kind, reference), notice: `已从画廊导入${label}。` });
    log([toolLog({ event: "gallery.asset.imported_to_tool", message: "已从画廊导入素材到定制类产品生图", metadata: { target: customToolId, kind, assetIds: assets.map((a) => a.id) } })]);
  }

  function removeReference(kind: ReferenceKind) {
    const reference = referenceOf(tool.state, kind);
    if (!reference) return;
    set(placeReference(kind, null));
    log([toolLog({ event: `${customLogPrefix}.reference_removed`, message: "定制类产品生图参考图已移除", metadata: { kind, referenceId: reference.id, referenceName: reference.name } })]);
  }

  function previewReference(kind: ReferenceKind) {
    const reference = referenceOf(tool.state, kind);
    if (!reference?.previewUrl) return;
    const items = tool.state.references.filter((r) => r.previewUrl).map((r) => ({ id: r.id, title: referenceKindLabels[r.kind], uri: r.previewUrl }));
    const preview = openPreview(items, { id: reference.id, title: referenceKindLabels[kind], uri: reference.previewUrl }, "strict");
    if (!preview) return;
    set({ preview });
    log([toolLog({ event: `${customLogPrefix}.reference_preview_opened`, message: "定制类产品生图参考图预览已打开", metadata: { kind, referenceId: reference.id, referenceName: reference.name } })]);
  }

  // -------------------------------------------------------------------------
  // Results

  /** The ready pictures of the slot's group, in screen order. */
  function groupOf(slotId: string) {
    const groups = [
      [tool.state.printPreview, tool.state.printHighRes, ...tool.state.printBackgroundResults, ...tool.state.printPeopleResults],
      [tool.state.patternExtraction, ...tool.state.basicResults, ...tool.state.backgroundResults, ...tool.state.peopleResults],
    ];
    return groups.find((g) => g.some((s) => s.id === slotId)) ?? [];
  }

  function previewResult(slotId: string) {
    const group = groupOf(slotId);
    const slot = group.find((s) => s.id === slotId);
    if (!slot || slot.state !== "ready" || !slot.sourceUrl) return;
    const items = group.filter((s) => s.state === "ready" && s.sourceUrl).map((s) => ({ id: s.id, title: s.title, uri: s.sourceUrl ?? "" }));
    const preview = openPreview(items, { id: slot.id, title: slot.title, uri: slot.sourceUrl }, "strict");
    if (!preview) return;
    set({ preview });
    log([toolLog({ event: `${customLogPrefix}.preview_opened`, message: "定制类产品生图结果预览已打开", metadata: { slotId, previewCount: preview.items.length, previewTitle: slot.title } })]);
  }

  const setPreview = (preview: PreviewList | null) => set({ preview });

  /** Click, Enter or Space on a ready view. */
  function selectResult(slotId: string, interaction: "pointer" | "keyboard" = "pointer") {
    const view = tool.state.basicResults.find((v) => v.id === slotId);
    if (!view || view.state !== "ready") return;
    set({ selectedResultId: slotId });
    const metadata: Record<string, unknown> = { slotId, assetId: view.assetId, providerTaskId: view.providerTaskId };
    if (interaction === "keyboard") metadata.interaction = "keyboard";
    log([toolLog({ event: `${customLogPrefix}.result_selected`, message: "基础品定制结果已选择", metadata })]);
  }

  // -------------------------------------------------------------------------
  // Requirement optimisation

  async function optimizeRequirement() {
    if (tool.state.optimizing) return;
    if (tool.state.optimization) {
      const { before, after } = tool.state.optimization;
      set({ requirement: before, optimization: null, notice: "已恢复到 AI 优化前的定制要求。" });
      log([toolLog({ event: `${customLogPrefix}.requirement_restore_original`, message: "基础品定制要求已恢复到 AI 优化前", metadata: { beforeLength: before.length, afterLength: after.length } })]);
      return;
    }
    const env = environment();
    if (!env.textRoute) {
      set({ notice: textRouteMissingText });
      log([toolLog({ level: "warning", event: `${customLogPrefix}.requirement_optimize_blocked`, message: "基础品定制要求优化被阻止，文字模型 Provider 未就绪", detail: textRouteMissingText, metadata: { providerName: env.provider.name } })]);
      return;
    }
    const provider = env.textRoute.provider;
    const typeLabel = customizationTypeLabel(tool.state.customizationType);
    const ticket = optimizeLatest.begin();
    const sent = tool.state.requirement;
    set({ optimizing: true, notice: "正在调用 AI 优化定制要求..." });
    log([toolLog({ event: `${customLogPrefix}.requirement_optimize_started`, message: "基础品定制要求 AI 优化已开始", providerId: provider.id, metadata: { providerName: provider.name, model: env.textModel, requirementLength: tool.state.requirement.length, customizationType: tool.state.customizationType } })]);
    const started = Date.now();
    try {
      const answer = await optimizeCustomRequirement(provider, {
        agent: env.agents.agent ?? null,
        productName: tool.state.basicProductName,
        customizationType: typeLabel,
        requirement: sent,
      });
      if (!ticket.current) return;
      const before = sent.trim();
      const changed = answer.trim() !== before;
      set({ requirement: answer, optimization: { before, after: answer, changed }, notice: changed ? "AI 已优化定制要求，内容已更新。" : "AI 已检查定制要求，返回内容与当前要求一致。" });
      log([
        toolLog({
          category: "provider",
          event: `${customLogPrefix}.requirement_optimized`,
          message: changed ? "基础品定制要求优化完成，内容已更新" : "基础品定制要求优化完成，内容无变化",
          detail: `优化前长度 ${before.length}，优化后长度 ${answer.length}。`,
          providerId: provider.id,
          durationMs: Date.now() - started,
          metadata: { providerName: provider.name, model: env.textModel, beforeLength: before.length, afterLength: answer.length, changed },
        }),
      ]);
    } catch (error) {
      if (ticket.current) set({ notice: errorTextForSeller(error, "AI 优化要求失败。") });
      log([
        makeProviderErrorLog({
          toolId: customToolId,
          toolName: customToolName,
          event: `${customLogPrefix}.requirement_optimize_failed`,
          message: "AI 优化要求失败。",
          fallbackMessage: "AI 优化要求失败。",
          error,
          source: `${customSource}.optimizeRequirement`,
          providerId: provider.id,
          platformId: customPlatformId,
          durationMs: Date.now() - started,
          metadata: { ...toolLogMetadata(tool.state, env), ...routeLogFields(env), customizationType: tool.state.customizationType },
        }),
      ]);
    } finally {
      if (ticket.current) set({ optimizing: false });
    }
  }

  function clearRequirement() {
    const previousLength = tool.state.requirement.length;
    set(requirementChange({ requirement: "", optimization: null, notice: "已清空定制要求。" }));
    log([toolLog({ event: `${customLogPrefix}.requirement_cleared`, message: "基础品定制要求已清空", metadata: { previousLength, customizationType: tool.state.customizationType } })]);
  }

  // -------------------------------------------------------------------------
  // Clearing a flow

  function clearPrintFlow() {
    const had = { hadPrintImage: !!referenceOf(tool.state, "print-product"), hadPreview: tool.state.printPreview.state === "ready", hadHighRes: tool.state.printHighRes.state === "ready" };
    const fresh = initialCustomState();
    set({
      references: tool.state.references.filter((r) => r.kind !== "print-product"),
      printProductName: "",
      printPreview: fresh.printPreview,
      printHighRes: fresh.printHighRes,
      printBackgroundResults: [],
      printPeopleResults: [],
      preview: null,
      notice: "已清空印刷品定制的输入和结果。",
    });
    log([toolLog({ event: `${customLogPrefix}.print_flow_cleared`, message: "印刷品定制流程已清空", metadata: had })]);
  }

  function clearBasicFlow() {
    const had = { hadProductImage: !!referenceOf(tool.state, "basic-product"), hadPatternImage: !!referenceOf(tool.state, "pattern"), readyResultCount: tool.state.basicResults.filter((v) => v.state === "ready").length };
    const fresh = initialCustomState();
    set(requirementChange({
      references: tool.state.references.filter((r) => r.kind === "print-product"),
      basicProductName: "",
      customizationType: "logo",
      requirement: "",
      optimization: null,
      patternExtraction: fresh.patternExtraction,
      basicResults: emptyBasicViews(),
      selectedResultId: null,
      backgroundResults: [],
      peopleResults: [],
      preview: null,
      notice: "已清空基础品定制的输入和结果。",
    }));
    log([toolLog({ event: `${customLogPrefix}.basic_flow_cleared`, message: "基础品定制流程已清空", metadata: had })]);
  }

  return {
    getState: () => tool.state,
    subscribe: tool.subscribe,
    environment,
    productName: () => productNameOf(tool.state),
    setMode,
    setAgent,
    setCustomizationType,
    setPrintProductName,
    setBasicProductName,
    setRequirement,
    openPicker,
    addFiles,
    openGallery,
    closeGallery,
    importGallery,
    removeReference,
    previewReference,
    previewResult,
    setPreview,
    selectResult,
    optimizeRequirement,
    clearRequirement,
    clearPrintFlow,
    clearBasicFlow,
    generatePrintPreview: () => steps.printPreview(),
    generatePrint4k: () => steps.print4k(),
    generatePrintExtend: (mode: ExtendMode) => steps.printExtend(mode),
    extractPattern: () => steps.patternExtract(),
    generateBasic: () => steps.basicCustom(),
    generateBasicExtend: (mode: ExtendMode) => steps.basicExtend(mode),
    /** Releases the blob previews when the view goes. */
    dispose: tool.dispose,
  };
}
