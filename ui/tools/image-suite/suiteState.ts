// The tool's whole state as one plain value, how it starts (from a draft or
// fresh), the draft written from it, and the plan layers kept in step with
// the rows.
import type { ReferenceImage } from "../../ai/imageGenerationKit";
import { browserSessionPrefix, filePathToAssetUri } from "../../shell/desktopBridge";
import { nowIso } from "../../shell/logs";
import type { AssetRecord } from "../../shell/records";
import { isJsonObject } from "./planText";
import { buildStoryboard, mergeStoryboard } from "./storyboard";
import { briefWithBrand, toStoredPicture, type ParsedSuiteDraft, type SuiteDraft, type SuiteDraftBody } from "./suiteDraft";
import { buildSlots, modulesFromRows, readStoredRows, rowsFromModules, type SuiteSlot } from "./suiteInputs";
import { buildRecipes, mergeRecipes, recipeItemPicker, type RecipeLayout } from "./suiteRecipes";
import { defaultSuiteLanguage } from "./tables/languages";
import { defaultSuiteModuleIds } from "./tables/modules";
import { defaultSuiteTemplateId } from "./tables/templates";
import type { ImageRecipe, StoryboardItem, SuiteOutputRow } from "./types";

export interface SuitePreviewItem {
  id: string;
  title: string;
  uri: string;
  filePath?: string;
  remoteUrl?: string;
  width?: number;
  height?: number;
  model?: string;
  providerTaskId?: string;
  typeLabel?: string;
}

export interface SuitePreview {
  items: SuitePreviewItem[];
  index: number;
}

export interface SuiteState extends SuiteDraftBody {
  /** Newest first. */
  productImages: ReferenceImage[];
  rows: SuiteOutputRow[];
  selectedModuleIds: string[];
  slots: SuiteSlot[];
  storyboard: StoryboardItem[];
  imageRecipes: ImageRecipe[];
  planOpen: boolean;
  notice: string;
  /** "智能优化策略" in progress. */
  optimizing: boolean;
  /** A generation run in progress. */
  running: boolean;
  preview: SuitePreview | null;
  galleryPickerOpen: boolean;
}

const sceneFields = ["scene", "composition", "keyElements", "visualFocus"] as const;

/**
 * The recipes merged against the rows. A stored recipe that came from the
 * tables (no scene fields) is laid over as it is: the repair rules are for the
 * model's output and would otherwise replace a table recipe's visual task by
 * a generic scene on every restart.
 */
export function mergeStateRecipes(
  rows: readonly SuiteOutputRow[],
  items: readonly unknown[],
  storyboard: readonly StoryboardItem[],
  selectedModuleIds: readonly string[],
  previous?: RecipeLayout,
): ImageRecipe[] {
  const merged = mergeRecipes(rows, items, storyboard, selectedModuleIds, previous);
  const tableShaped = items.filter(
    (item): item is Record<string, unknown> => isJsonObject(item) && sceneFields.every((field) => item[field] === undefined),
  );
  if (tableShaped.length === 0) return merged;
  const pick = recipeItemPicker(buildRecipes(rows, storyboard, selectedModuleIds), previous);
  return merged.map((recipe) => {
    const item = pick(tableShaped, recipe);
    if (!item) return recipe;
    const { scene: _scene, composition: _composition, keyElements: _keyElements, visualFocus: _visualFocus, ...plain } = recipe;
    const task = typeof item.visualTask === "string" && item.visualTask.trim() !== "" ? item.visualTask : plain.visualTask;
    return { ...plain, visualTask: task };
  });
}

/** Storyboard and recipes after the rows or modules changed: rewritten goals and model recipes stay where their picture stays. */
export function mergePlanLayers(
  state: Pick<SuiteState, "rows" | "storyboard" | "imageRecipes" | "contentModules" | "selectedModuleIds">,
  previous?: RecipeLayout,
): Pick<SuiteState, "storyboard" | "imageRecipes"> {
  const storyboard = mergeStoryboard(state.rows, state.storyboard, state.contentModules);
  return { storyboard, imageRecipes: mergeStateRecipes(state.rows, state.imageRecipes, storyboard, state.selectedModuleIds, previous) };
}

export function defaultPlanLayers(rows: readonly SuiteOutputRow[], selectedModuleIds: readonly string[]): Pick<SuiteState, "storyboard" | "imageRecipes"> {
  const storyboard = buildStoryboard(rows, []);
  return { storyboard, imageRecipes: buildRecipes(rows, storyboard, selectedModuleIds) };
}

/** A restored picture's preview: the workspace file, except for paths that only lived in a closed page. */
export function restoredPicture(stored: ParsedSuiteDraft["productImages"][number]): ReferenceImage {
  const path = stored.localPath;
  const previewUrl = path === "" || path.startsWith(browserSessionPrefix) ? "" : filePathToAssetUri(path);
  return { ...stored, previewUrl };
}

/** The state of a first start, or of a start from a stored draft. */
export function initialSuiteState(platformId: string, draft: ParsedSuiteDraft | null): SuiteState {
  const base: SuiteState = {
    template: defaultSuiteTemplateId,
    language: defaultSuiteLanguage,
    resolution: "1k",
    productName: "",
    brandName: "",
    productBrief: "",
    productImages: [],
    rows: [],
    selectedModuleIds: [...defaultSuiteModuleIds],
    slots: [],
    generationPlanText: "",
    suiteStrategy: null,
    contentModules: [],
    storyboard: [],
    imageRecipes: [],
    planSource: "local_default",
    planOpen: false,
    notice: "",
    optimizing: false,
    running: false,
    preview: null,
    galleryPickerOpen: false,
  };
  if (!draft) {
    const rows = rowsFromModules(base.selectedModuleIds, [], platformId);
    return { ...base, rows, slots: buildSlots(rows), ...defaultPlanLayers(rows, base.selectedModuleIds) };
  }

  // Stored rows keep the ratios they were stored with, whichever platform wrote them.
  const ratioPlatform = draft.platformId || platformId;
  const storedRows = readStoredRows(draft.rows, ratioPlatform);
  const selectedModuleIds = draft.selectedModuleIds ?? modulesFromRows(storedRows ?? []);
  const rows = storedRows ?? rowsFromModules(selectedModuleIds, [], ratioPlatform);
  const storyboard = mergeStoryboard(rows, draft.storyboard, []);
  return {
    ...base,
    template: draft.template,
    language: draft.language,
    resolution: draft.resolution,
    productName: draft.productName,
    productBrief: briefWithBrand(draft.productBrief, draft.brandName),
    productImages: draft.productImages.map(restoredPicture),
    rows,
    selectedModuleIds,
    slots: buildSlots(rows),
    generationPlanText: draft.generationPlanText,
    suiteStrategy: draft.suiteStrategy,
    contentModules: draft.contentModules,
    storyboard,
    imageRecipes: mergeStateRecipes(rows, draft.imageRecipes, storyboard, selectedModuleIds),
    planSource: draft.planSource,
  };
}

/** What the draft is written from besides the state. */
export interface SuiteDraftOwner {
  platformId: string;
  providerId: string;
  agentId?: string;
}

export function buildSuiteDraft(state: SuiteState, owner: SuiteDraftOwner): SuiteDraft {
  const draft: SuiteDraft = {
    version: 1,
    platformId: owner.platformId,
    providerId: owner.providerId,
    // Absent without an agent: JSON leaves an undefined member out.
    agentId: owner.agentId,
    template: state.template,
    language: state.language,
    resolution: state.resolution,
    productName: state.productName,
    brandName: state.brandName,
    productBrief: state.productBrief,
    productImages: state.productImages.map(toStoredPicture),
    rows: state.rows.map((row) => ({ ...row })),
    selectedModuleIds: [...state.selectedModuleIds],
    generationPlanText: state.generationPlanText,
    suiteStrategy: state.suiteStrategy,
    contentModules: state.contentModules,
    storyboard: state.storyboard,
    imageRecipes: state.imageRecipes,
    planSource: state.planSource,
    planOpen: false,
    updatedAt: nowIso(),
  };
  return draft;
}

/** The values whose change writes the draft (the plan dialog's open state included, though it is stored closed). */
export function draftInputs(state: SuiteState, owner: SuiteDraftOwner): readonly unknown[] {
  return [
    owner.platformId,
    owner.providerId,
    owner.agentId,
    state.template,
    state.language,
    state.resolution,
    state.productName,
    state.productBrief,
    state.productImages,
    state.rows,
    state.selectedModuleIds,
    state.generationPlanText,
    state.suiteStrategy,
    state.contentModules,
    state.storyboard,
    state.imageRecipes,
    state.planSource,
    state.planOpen,
  ];
}

// ---- Preview items ----

export function picturePreviewItem(picture: ReferenceImage): SuitePreviewItem {
  const item: SuitePreviewItem = { id: picture.id, title: picture.name, uri: picture.previewUrl || "" };
  if (picture.localPath) item.filePath = picture.localPath;
  if (picture.width !== undefined) item.width = picture.width;
  if (picture.height !== undefined) item.height = picture.height;
  return item;
}

export function slotPreviewItem(asset: AssetRecord, typeLabel: string): SuitePreviewItem {
  const item: SuitePreviewItem = { id: asset.id, title: asset.title, uri: asset.uri, typeLabel };
  if (asset.filePath) item.filePath = asset.filePath;
  const remote = asset.metadata?.sourceRemoteUrl ?? asset.remoteUrl;
  if (typeof remote === "string" && remote !== "") item.remoteUrl = remote;
  if (asset.modelName) item.model = asset.modelName;
  if (asset.providerTaskId) item.providerTaskId = asset.providerTaskId;
  return item;
}

/** Slots shown in the result panel: a succeeded slot without its picture is left out. */
export function visibleSlots(slots: readonly SuiteSlot[]): SuiteSlot[] {
  return slots.filter((slot) => !(slot.status === "succeeded" && !slot.asset));
}
