// The image-set tool as a plain object: its state, the operations a view
// starts, and the draft and preview addresses kept in step with the state.
// A view subscribes to it and hands it the window's context as it changes.
import type { GalleryAssetPickerProps } from "../../ai/GalleryAssetPicker";
import type { ReferenceImage } from "../../ai/imageGenerationKit";
import { clearToolDraft, readToolDraft, writeToolDraft } from "../../ai/providerRouter";
import { prepareReferenceImage } from "../../ai/referenceImages";
import type { LogRecord } from "../../shell/logs";
import type { AssetRecord } from "../../shell/records";
import type { ToolRuntimeContext } from "../../shell/toolContext";
import { platformProfiles } from "../../domain/platforms";
import type { ProductImageState } from "./productImages";
import { createPictureIntake } from "./suitePictureIntake";
import { optimizePrompt as runOptimizePrompt, type SuitePlanDeps } from "./optimizePrompt";
import { outputTypeLabel } from "./outputTypeLabel";
import { buildStoryboard } from "./storyboard";
import { parseSuiteDraft, suiteDraftSpec, type ParsedSuiteDraft } from "./suiteDraft";
import {
  blockedReason,
  canGenerate,
  readinessList,
  remainingPictures,
  resolveSuiteEnvironment,
  suiteToolLog,
  type SuiteEnvironment,
  type SuiteLogOptions,
  type SuiteReadinessInput,
  type ToolReadinessItem,
} from "./suiteEnvironment";
import {
  buildSlots,
  clampCount,
  cleanModuleIds,
  defaultRatio,
  isRestoredWebPicture,
  modulesAfterCountEdit,
  ratioChoices,
  rowsFromModules,
} from "./suiteInputs";
import { buildRecipes } from "./suiteRecipes";
import {
  buildSuiteDraft,
  defaultPlanLayers,
  draftInputs,
  initialSuiteState,
  mergePlanLayers,
  picturePreviewItem,
  slotPreviewItem,
  visibleSlots,
  type SuitePreviewItem,
  type SuiteState,
} from "./suiteState";
import { findSuiteModule, defaultSuiteModuleIds } from "./tables/modules";
import { defaultSuiteLanguage } from "./tables/languages";
import { defaultSuiteTemplateId, type SuiteResolution } from "./tables/templates";
import type { SuiteOutputType } from "./types";

export interface SuiteToolDeps extends SuitePlanDeps {
  /** Makes a chosen file a product picture (type and size checks, copy into the workspace). */
  prepareReference?: (file: File) => Promise<ReferenceImage>;
  revokeObjectUrl?: (url: string) => void;
}

export type SuiteGalleryPicker = Pick<GalleryAssetPickerProps, "title" | "assets" | "loadAssets" | "maxSelect">;

export interface SuiteTool {
  getState(): SuiteState;
  subscribe(listener: () => void): () => void;
  /** Routes, agent and limits of the current context. */
  environment(): SuiteEnvironment;
  /** The window's context as it is now (platform, providers, keys, preferences). */
  setContext(context: ToolRuntimeContext): void;
  /** After the first render: the draft's platform and the restored-picture notice. */
  start(): void;
  /** The view closes: every preview address is released. */
  dispose(): void;

  readiness(): ToolReadinessItem[];
  canGenerate(): boolean;
  blockedReason(): string;
  remaining(): number;
  ratioChoices(): string[];
  galleryPicker(): SuiteGalleryPicker | null;
  /** For the run: one change of the state, with the draft and addresses following. */
  update(change: (state: SuiteState) => Partial<SuiteState>): void;
  log(event: string, message: string, options?: SuiteLogOptions): void;
  /** The pictures as the upload step reads and replaces them (optimisation and run). */
  pictureState(): ProductImageState;

  setProductName(value: string): void;
  setProductBrief(value: string): void;
  setLanguage(value: string): void;
  setResolution(value: SuiteResolution): void;
  setNotice(value: string): void;
  setPlanOpen(open: boolean): void;

  handleFiles(files: ArrayLike<File>): Promise<void>;
  importGalleryAssets(assets: readonly AssetRecord[]): void;
  /** True when the hidden file input may open. */
  openFileChooser(): boolean;
  openGalleryPicker(): void;
  closeGalleryPicker(): void;
  removePicture(id: string): void;
  switchPlatform(platformId: string): void;
  setRowSize(outputType: SuiteOutputType, size: string): void;
  setRowCount(outputType: SuiteOutputType, value: unknown): void;
  toggleModule(id: string): void;
  resetConfig(): void;
  clearAll(): void;
  clearResults(): void;
  openPicturePreview(pictureId: string): void;
  openSlotPreview(slotId: string): void;
  movePreview(step: 1 | -1): void;
  closePreview(): void;
  optimizePrompt(): Promise<void>;
}

const briefMaxLength = 1600;

function blobUrls(pictures: readonly ReferenceImage[]): Set<string> {
  return new Set(pictures.map((picture) => picture.previewUrl).filter((url) => typeof url === "string" && url.startsWith("blob:")));
}

function defaultRevoke(url: string): void {
  try {
    URL.revokeObjectURL(url);
  } catch {
    // Nothing to release outside a page.
  }
}

function readDraft(): ParsedSuiteDraft | null {
  try {
    return readToolDraft(suiteDraftSpec, parseSuiteDraft).draft;
  } catch {
    return null;
  }
}

export function createSuiteTool(initialContext: ToolRuntimeContext, deps: SuiteToolDeps = {}): SuiteTool {
  const prepare = deps.prepareReference ?? prepareReferenceImage;
  const revoke = deps.revokeObjectUrl ?? defaultRevoke;
  const listeners = new Set<() => void>();

  let context = initialContext;
  let env = resolveSuiteEnvironment(context);
  let draft = readDraft();
  let state: SuiteState;
  try {
    state = initialSuiteState(context.platform.id, draft);
  } catch {
    // A stored draft the repair rules cannot read is ignored like an unparsable one.
    draft = null;
    state = initialSuiteState(context.platform.id, null);
  }
  let started = false;
  // The draft's platform, asked for at start: its arrival must not reset the ratios just restored.
  let restoringPlatformId: string | undefined;

  const owner = () => ({ platformId: context.platform.id, providerId: context.provider.id, agentId: env.agent?.id });
  let writtenInputs = draftInputs(state, owner());

  function syncDraft(): void {
    const inputs = draftInputs(state, owner());
    if (inputs.every((value, i) => Object.is(value, writtenInputs[i]))) return;
    writtenInputs = inputs;
    writeToolDraft(suiteDraftSpec, buildSuiteDraft(state, owner()));
  }

  function commit(next: SuiteState): void {
    const previous = state;
    state = next;
    if (previous.productImages !== next.productImages) {
      const kept = blobUrls(next.productImages);
      for (const url of blobUrls(previous.productImages)) if (!kept.has(url)) revoke(url);
    }
    syncDraft();
    for (const listener of [...listeners]) listener();
  }

  function patch(change: Partial<SuiteState>): void {
    commit({ ...state, ...change });
  }

  function log(event: string, message: string, options: SuiteLogOptions = {}): void {
    const record: LogRecord = suiteToolLog(env, { productName: state.productName, productImageCount: state.productImages.length }, event, message, options);
    context.log([record]);
  }

  const readinessInput = (): SuiteReadinessInput => ({
    productName: state.productName,
    productImages: state.productImages,
    rows: state.rows,
    selectedModuleIds: state.selectedModuleIds,
    imageRecipeCount: state.imageRecipes.length,
    running: state.running,
  });
  const remaining = () => remainingPictures(env, state.productImages.length);
  const intake = createPictureIntake({ state: () => state, patch, env: () => env, remaining, log }, prepare);

  function setContext(next: ToolRuntimeContext): void {
    const previousPlatformId = context.platform.id;
    context = next;
    env = resolveSuiteEnvironment(next);
    const platformId = next.platform.id;
    if (platformId !== previousPlatformId) {
      const restoring = restoringPlatformId === platformId;
      restoringPlatformId = undefined;
      if (!restoring) {
        const rows = state.rows.map((row) => ({ ...row, size: defaultRatio(platformId, row.outputType) }));
        commit({ ...state, rows, slots: buildSlots(rows, state.slots) });
        return;
      }
    }
    // Provider or agent changes still belong in the draft.
    syncDraft();
    for (const listener of [...listeners]) listener();
  }

  function start(): void {
    if (started) return;
    started = true;
    if (draft && draft.platformId !== "" && draft.platformId !== context.platform.id) {
      restoringPlatformId = draft.platformId;
      context.setPlatformId(draft.platformId);
    }
    if (state.productImages.some(isRestoredWebPicture)) patch({ notice: "已恢复上次填写内容；Web 端图片需重新选择后才能继续生成。" });
  }

  function switchPlatform(platformId: string): void {
    restoringPlatformId = undefined;
    context.setPlatformId(platformId);
    log("image_suite.platform_selected", "电商套图生成平台已切换", {
      metadata: { nextPlatformId: platformId, nextPlatformName: platformProfiles.find((platform) => platform.id === platformId)?.name ?? platformId },
    });
  }

  function setRowSize(outputType: SuiteOutputType, size: string): void {
    const rows = state.rows.map((row) => (row.outputType === outputType ? { ...row, size } : row));
    patch({ rows, slots: buildSlots(rows, state.slots) });
  }

  function setRowCount(outputType: SuiteOutputType, value: unknown): void {
    const count = clampCount(value);
    const rows = state.rows.map((row) => (row.outputType === outputType ? { ...row, count } : row));
    const selectedModuleIds = modulesAfterCountEdit(rows, state.selectedModuleIds);
    patch({
      rows,
      selectedModuleIds,
      slots: buildSlots(rows, state.slots),
      ...mergePlanLayers({ ...state, rows, selectedModuleIds }, state),
      planSource: "local_default",
      notice: `已同步${outputTypeLabel(outputType)}数量和包含模块：${count} 张。请重新智能优化后生成。`,
    });
    log("image_suite.config_count_updated", "电商套图配置数量已同步到包含模块", {
      metadata: { outputType, count, selectedModuleIds: [...selectedModuleIds], selectedModuleCount: selectedModuleIds.length },
    });
  }

  function toggleModule(id: string): void {
    if (!findSuiteModule(id)) return;
    const selected = state.selectedModuleIds.includes(id) ? state.selectedModuleIds.filter((other) => other !== id) : [...state.selectedModuleIds, id];
    const selectedModuleIds = cleanModuleIds(selected);
    const rows = rowsFromModules(selectedModuleIds, state.rows, context.platform.id);
    // Recipes take rewritten goals from the storyboard as it was before the toggle.
    const previousStoryboard = state.storyboard;
    patch({
      selectedModuleIds,
      rows,
      slots: buildSlots(rows),
      storyboard: buildStoryboard(rows, state.contentModules),
      imageRecipes: buildRecipes(rows, previousStoryboard, selectedModuleIds),
      planSource: "local_default",
      notice: selectedModuleIds.length > 0 ? `已更新包含模块：${selectedModuleIds.length} 个。请重新智能优化后生成。` : "请至少选择一个包含模块。",
    });
    log("image_suite.modules_updated", "电商套图包含模块已更新", {
      metadata: { selectedModuleIds: [...selectedModuleIds], selectedModuleCount: selectedModuleIds.length },
    });
  }

  function resetState(): Partial<SuiteState> {
    const selectedModuleIds = [...defaultSuiteModuleIds];
    const rows = rowsFromModules(selectedModuleIds, [], context.platform.id);
    return {
      selectedModuleIds,
      rows,
      template: defaultSuiteTemplateId,
      language: defaultSuiteLanguage,
      resolution: "1k",
      slots: buildSlots(rows),
      generationPlanText: "",
      suiteStrategy: null,
      contentModules: [],
      ...defaultPlanLayers(rows, selectedModuleIds),
      planSource: "local_default",
      planOpen: false,
    };
  }

  function resetConfig(): void {
    if (state.running) return;
    patch({ ...resetState(), notice: "套图配置已重置，产品信息、图片、Agent 和平台已保留。" });
    log("image_suite.config_reset", "电商套图生成配置已重置", { metadata: { nextRowCount: state.rows.length } });
  }

  function clearAll(): void {
    if (state.running) return;
    const previousProductImageCount = state.productImages.length;
    const previousSlotCount = state.slots.length;
    clearToolDraft(suiteDraftSpec);
    // The cleared state is not written back: the draft stays gone until the next change.
    const next: SuiteState = {
      ...state,
      ...resetState(),
      productName: "",
      brandName: "",
      productBrief: "",
      productImages: [],
      preview: null,
      notice: "已清空产品信息、图片、出图策略、配置和本地草稿。",
    };
    writtenInputs = draftInputs(next, owner());
    commit(next);
    log("image_suite.cleared", "电商套图生成全部内容已清空", { metadata: { previousProductImageCount, previousSlotCount } });
  }

  function clearResults(): void {
    const slots = buildSlots(state.rows);
    patch({ slots, notice: "生成结果已清空。" });
    log("image_suite.results_cleared", "电商套图生成结果已清空", { metadata: { slotCount: slots.length } });
  }

  function openPreview(items: SuitePreviewItem[], id: string): void {
    const index = items.findIndex((item) => item.id === id);
    if (index < 0) return;
    const shown = state.preview ? state.preview.items[state.preview.index] : undefined;
    if (shown?.id === id) patch({ preview: null });
    else patch({ preview: { items, index } });
    log("image_suite.preview_opened", "电商套图生成图片预览已打开", {
      metadata: { previewId: id, previewTitle: items[index].title, previewIndex: index, previewCount: items.length },
    });
  }

  function openPicturePreview(pictureId: string): void {
    const items = state.productImages.filter((picture) => picture.previewUrl).map(picturePreviewItem);
    openPreview(items, pictureId);
  }

  function openSlotPreview(slotId: string): void {
    const slot = state.slots.find((candidate) => candidate.id === slotId);
    if (!slot?.asset) return;
    const items = visibleSlots(state.slots)
      .filter((candidate) => candidate.asset)
      .map((candidate) => slotPreviewItem(candidate.asset!, outputTypeLabel(candidate.outputType)));
    openPreview(items, slot.asset.id);
  }

  function movePreview(step: 1 | -1): void {
    const preview = state.preview;
    if (!preview || preview.items.length < 2) return;
    const count = preview.items.length;
    patch({ preview: { ...preview, index: (preview.index + step + count) % count } });
  }

  const pictureState = (): ProductImageState => ({
    get productImages() {
      return state.productImages;
    },
    setProductImages: (change) => patch({ productImages: change([...state.productImages]) }),
    log: (entries) => context.log(entries),
  });

  async function optimizePrompt(): Promise<void> {
    if (state.optimizing) return;
    const current = () => state;
    await runOptimizePrompt(
      {
        platform: context.platform,
        log: (entries) => context.log(entries),
        textRoute: env.textRoute,
        fallbackTextProvider: context.provider,
        imageProvider: env.imageProvider,
        agent: env.agent,
        get productName() {
          return current().productName;
        },
        get productBrief() {
          return current().productBrief;
        },
        get language() {
          return current().language;
        },
        get template() {
          return current().template;
        },
        get rows() {
          return current().rows;
        },
        get selectedModuleIds() {
          return current().selectedModuleIds;
        },
        get productImages() {
          return current().productImages;
        },
        setProductImages: pictureState().setProductImages,
        setSuiteStrategy: (suiteStrategy) => patch({ suiteStrategy }),
        setContentModules: (contentModules) => patch({ contentModules }),
        setStoryboard: (storyboard) => patch({ storyboard }),
        setImageRecipes: (imageRecipes) => patch({ imageRecipes }),
        setPlanSource: (planSource) => patch({ planSource }),
        setGenerationPlanText: (generationPlanText) => patch({ generationPlanText }),
        setNotice: (notice) => patch({ notice }),
        setBusy: (optimizing) => patch({ optimizing }),
        setPlanOpen: (planOpen) => patch({ planOpen }),
      },
      deps,
    );
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    environment: () => env,
    setContext,
    start,
    dispose() {
      for (const url of blobUrls(state.productImages)) revoke(url);
    },
    readiness: () => readinessList(env, readinessInput()),
    canGenerate: () => canGenerate(env, readinessInput()),
    blockedReason: () => blockedReason(env, readinessInput()),
    remaining,
    ratioChoices: () => ratioChoices(context.platform),
    galleryPicker: () =>
      state.galleryPickerOpen
        ? { title: "从画廊选择商品主体图", assets: context.assets, loadAssets: () => context.loadGalleryAssets(), maxSelect: Math.max(remaining(), 1) }
        : null,
    update: (change) => patch(change(state)),
    log,
    pictureState,
    setProductName: (productName) => patch({ productName }),
    setProductBrief: (value) => patch({ productBrief: Array.from(value).slice(0, briefMaxLength).join("") }),
    setLanguage: (language) => patch({ language }),
    setResolution: (resolution) => patch({ resolution }),
    setNotice: (notice) => patch({ notice }),
    setPlanOpen: (planOpen) => patch({ planOpen }),
    ...intake,
    closeGalleryPicker: () => patch({ galleryPickerOpen: false }),
    switchPlatform,
    setRowSize,
    setRowCount,
    toggleModule,
    resetConfig,
    clearAll,
    clearResults,
    openPicturePreview,
    openSlotPreview,
    movePreview,
    closePreview: () => patch({ preview: null }),
    optimizePrompt,
  };
}
