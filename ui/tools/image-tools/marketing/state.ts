// The marketing tool's view state and the draft it keeps of it.
import type { ReferenceImage } from "../../../ai/imageGenerationKit";
import { DEFAULT_AGENT_ID } from "../../../domain/agents";
import { createId } from "../../../shell/logs";
import { hasDraftVersion, parseDraftReference, toDraftReference, type DraftReference, type ToolDraftSpec } from "../common";
import { emptySlot, resizeSlots, type ImageToolSlot } from "../common/slots";
import type { PreviewList } from "../common/preview";
import {
  clampMarketingCount,
  defaultNotice,
  marketingLanguages,
  marketingPlatform,
  marketingPlatforms,
  marketingRatios,
  marketingReferenceLimit,
  marketingResolutions,
  marketingScenario,
  marketingStyles,
  marketingToolId,
  type MarketingMode,
  type MarketingPlatformId,
} from "./constants";

export interface MarketingOptimization {
  id: string;
  prompt: string;
  createdAt: string;
}

export interface MarketingCaption {
  id: string;
  caption: string;
  createdAt: string;
}

export interface MarketingState {
  mode: MarketingMode;
  platformChoiceId: MarketingPlatformId;
  purposeId: "marketing";
  styleId: string;
  ratio: string;
  resolution: string;
  count: number;
  language: string;
  /** The brief ("卖点与画面要求"). */
  sellingPoints: string;
  /** Text adopted from an optimisation. */
  adoptedPrompt: string;
  /** No inputs of their own: always empty, only their emptiness is recorded. */
  productName: string;
  targetAudience: string;
  headline: string;
  optimization: MarketingOptimization | null;
  caption: MarketingCaption | null;
  references: ReferenceImage[];
  agentId: string;
  slots: ImageToolSlot[];
  running: boolean;
  optimizing: boolean;
  captioning: boolean;
  notice: string;
  preview: PreviewList | null;
  galleryOpen: boolean;
}

export interface MarketingImageDraft {
  version: 1;
  mode: MarketingMode;
  platformId: MarketingPlatformId;
  purposeId: "marketing";
  scenarioId: string;
  styleId: string;
  ratio: string;
  resolution: string;
  count: number;
  language: string;
  productName: string;
  targetAudience: string;
  sellingPoints: string;
  headline: string;
  prompt: string;
  references: DraftReference[];
  agentId: string;
  updatedAt?: string;
}

export const marketingDraftSpec: ToolDraftSpec = {
  toolId: marketingToolId,
  scope: "default",
  version: 1,
  legacyKeys: ["qavo-text-to-image-draft-v1"],
};

export const slotIdPrefix = "marketing_slot";

export function emptyMarketingSlots(count: number): ImageToolSlot[] {
  return resizeSlots([], count, () => createId(slotIdPrefix)).map((s) => ({ ...s, size: "" }));
}

export function initialMarketingState(): MarketingState {
  return {
    mode: "text",
    platformChoiceId: "xiaohongshu",
    purposeId: "marketing",
    styleId: "clean",
    ratio: "3:4",
    resolution: "1k",
    count: 1,
    language: marketingLanguages[0],
    sellingPoints: "",
    adoptedPrompt: "",
    productName: "",
    targetAudience: "",
    headline: "",
    optimization: null,
    caption: null,
    references: [],
    agentId: DEFAULT_AGENT_ID,
    slots: [emptySlot(createId(slotIdPrefix), "结果 1")],
    running: false,
    optimizing: false,
    captioning: false,
    notice: defaultNotice,
    preview: null,
    galleryOpen: false,
  };
}

const legacyScenarioPlatforms: Record<string, MarketingPlatformId> = { "douyin-cover": "douyin", "wechat-hero": "wechat" };

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** A stored draft read back as state fields; null for anything but a version-1 object. */
export function parseMarketingDraft(value: unknown): Partial<MarketingState> | null {
  if (!hasDraftVersion(value, 1)) return null;
  const platform =
    marketingPlatforms.find((p) => p.id === value.platformId) ??
    marketingPlatform(legacyScenarioPlatforms[text(value.scenarioId)] ?? "xiaohongshu");
  const ratio = (marketingRatios as readonly string[]).includes(text(value.ratio)) ? text(value.ratio) : platform.defaultRatio;
  const resolution = (marketingResolutions as readonly string[]).includes(text(value.resolution)) ? text(value.resolution) : "1k";
  const brief = [
    text(value.productName).trim() ? `商品/主题：${text(value.productName)}` : "",
    text(value.targetAudience).trim() ? `目标人群：${text(value.targetAudience)}` : "",
    text(value.sellingPoints),
    text(value.prompt),
  ]
    .filter((line) => line.trim() !== "")
    .join("\n");
  const stored = Array.isArray(value.references) ? value.references.slice(0, marketingReferenceLimit) : [];
  const references = stored
    .map((r) => parseDraftReference(r, { idPrefix: "marketing_ref", makeId: createId }))
    .filter((r): r is ReferenceImage => r !== null);
  return {
    mode: value.mode === "image" ? "image" : "text",
    platformChoiceId: platform.id,
    purposeId: "marketing",
    styleId: marketingStyles.some((s) => s.id === value.styleId) ? text(value.styleId) : "clean",
    ratio,
    resolution,
    count: clampMarketingCount(value.count),
    language: text(value.language).trim() !== "" ? text(value.language) : platform.defaultLanguage,
    sellingPoints: brief,
    productName: "",
    targetAudience: "",
    headline: "",
    adoptedPrompt: "",
    references,
    agentId: text(value.agentId) || DEFAULT_AGENT_ID,
  };
}

/** The state at mount: the draft over the defaults, with count empty slots. */
export function restoreMarketingState(draft: Partial<MarketingState> | null): MarketingState {
  const base = { ...initialMarketingState(), ...(draft ?? {}) };
  return { ...base, slots: emptyMarketingSlots(base.count) };
}

export function marketingDraftOf(state: MarketingState): MarketingImageDraft {
  return {
    version: 1,
    mode: state.mode,
    platformId: state.platformChoiceId,
    purposeId: "marketing",
    scenarioId: marketingScenario(state.platformChoiceId).id,
    styleId: state.styleId,
    ratio: state.ratio,
    resolution: state.resolution,
    count: state.count,
    language: state.language,
    productName: state.productName,
    targetAudience: state.targetAudience,
    sellingPoints: state.sellingPoints,
    headline: state.headline,
    prompt: state.adoptedPrompt,
    references: state.references.map((r) => toDraftReference(r)).filter((r): r is DraftReference => r !== null),
    agentId: state.agentId,
  };
}

/** The fields whose change writes the draft again. */
export const draftedFields: ReadonlyArray<keyof MarketingState> = [
  "mode", "platformChoiceId", "purposeId", "styleId", "ratio", "resolution", "count", "language",
  "sellingPoints", "adoptedPrompt", "productName", "targetAudience", "headline", "references", "agentId",
];
