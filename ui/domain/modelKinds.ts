import { compareZh } from "./locale";

export type ModelKind =
  | "text"
  | "vision-text-output"
  | "image-generation"
  | "image-edit"
  | "video-generation"
  | "audio"
  | "embedding"
  | "rerank"
  | "unknown";

export interface ModelKindOption {
  value: ModelKind;
  label: string;
}

export const modelKindOptions: readonly ModelKindOption[] = [
  { value: "text", label: "文本" },
  { value: "vision-text-output", label: "视觉理解" },
  { value: "image-generation", label: "图片生成" },
  { value: "image-edit", label: "图片编辑" },
  { value: "video-generation", label: "视频生成" },
  { value: "audio", label: "语音" },
  { value: "embedding", label: "向量" },
  { value: "rerank", label: "重排" },
  { value: "unknown", label: "未知" },
];

// Kinds offered as filters and as per-model capability toggles.
export const modelKindFilterOptions: readonly ModelKindOption[] = [
  { value: "text", label: "文本" },
  { value: "vision-text-output", label: "视觉" },
  { value: "image-generation", label: "生图" },
  { value: "image-edit", label: "改图" },
  { value: "video-generation", label: "视频" },
];

export interface ModelClassification {
  id: string;
  kind: ModelKind;
  tags: ModelKind[];
  label: string;
  recommended: boolean;
}

/** Model id → tag list set by the user; replaces the name-based tags. */
export type ModelCapabilityOverrides = Record<string, ModelKind[]>;

const knownKinds = new Set<string>(modelKindOptions.map((option) => option.value));

export function isModelKind(value: unknown): value is ModelKind {
  return typeof value === "string" && knownKinds.has(value);
}

export function modelKindLabel(kind: ModelKind | undefined): string {
  return modelKindOptions.find((option) => option.value === kind)?.label ?? "未知";
}

// The word lists are kept apart on purpose: they look alike but differ.
const mediaPrefix = /^(?:image-|gpt-image-)/;
const mediaWords =
  /gpt-image|dall|flux|midjourney|stable|sdxl|ideogram|jimeng|seedream|imagen|sora|veo|kling|runway|video|hailuo|seedance/;
const visionTagWords = /gpt-5|gpt-4o|gpt-4\.1|claude|gemini|qwen.*vl|qwen-vl|glm.*v|vision|视觉|omni/;
const textTagWords =
  /gpt|claude|gemini|deepseek|qwen|llama|yi|kimi|doubao|glm|ernie|hunyuan|mistral|mixtral/;
const imageGenerationTagWords = /image|dall|flux|midjourney|stable|sdxl|ideogram|jimeng|seedream|imagen/;
const imageEditTagWords = /edit|inpaint|variation|image-preview/;
const videoTagWords = /sora|veo|kling|runway|video|hailuo|seedance|wan.*2\.\d.*video/;

const embeddingWords = /embedding|embed|bge|text-embedding/;
const rerankWords = /rerank|ranker/;
const audioWords = /tts|audio|whisper|speech|voice/;

const neverRecommendedWords = /deprecated|legacy|moderation|search|realtime|transcribe/;
const recommendedTextWords =
  /gpt-5|gpt-4\.1|claude-3\.5|claude-3\.7|claude-4|gemini-2|deepseek|qwen|max|plus|turbo|mini/;
const recommendedVisionWords = /gpt-5|gpt-4o|gpt-4\.1|claude|gemini|qwen.*vl|glm.*v|vision/;
const recommendedImageWords = /image|dall|flux|midjourney|ideogram|jimeng|seedream|imagen/;
const recommendedVideoWords = /sora|veo|kling|runway|video/;

const scoreFlagshipWords = /gpt-5|claude-4|gemini-2|sora-2|veo-3|image-2/;
const scoreLightWords = /mini|flash|lite/;
const scorePreviewWords = /preview|beta|experimental|exp/;
const scoreDatedVersion = /\b\d{4}-\d{2}/;

function isMediaId(id: string): boolean {
  return mediaPrefix.test(id) || mediaWords.test(id);
}

function overrideFor(id: string, overrides: ModelCapabilityOverrides | undefined): ModelKind[] | undefined {
  if (!overrides || typeof overrides !== "object" || !Object.hasOwn(overrides, id)) return undefined;
  const stored: unknown = overrides[id];
  const tags: ModelKind[] = [];
  if (Array.isArray(stored)) {
    for (const tag of stored) {
      if (isModelKind(tag) && !tags.includes(tag)) tags.push(tag);
    }
  }
  return tags;
}

function nameBasedTags(lower: string): ModelKind[] {
  const tags: ModelKind[] = [];
  const media = isMediaId(lower);
  if (!media && visionTagWords.test(lower)) tags.push("vision-text-output");
  if (!media && textTagWords.test(lower)) tags.push("text");
  if (imageGenerationTagWords.test(lower)) tags.push("image-generation");
  if (imageEditTagWords.test(lower)) tags.push("image-edit");
  if (videoTagWords.test(lower)) tags.push("video-generation");
  return tags;
}

function kindOf(lower: string, tags: readonly ModelKind[]): ModelKind {
  if (embeddingWords.test(lower)) return "embedding";
  if (rerankWords.test(lower)) return "rerank";
  if (audioWords.test(lower)) return "audio";
  if (tags.includes("video-generation")) return "video-generation";
  if (tags.includes("image-generation")) return "image-generation";
  if (tags.includes("vision-text-output") && !tags.includes("text")) return "vision-text-output";
  if (tags.includes("text")) return "text";
  return "unknown";
}

function isRecommended(lower: string, kind: ModelKind): boolean {
  if (neverRecommendedWords.test(lower)) return false;
  switch (kind) {
    case "text":
      return recommendedTextWords.test(lower);
    case "vision-text-output":
      return recommendedVisionWords.test(lower);
    case "image-generation":
      return recommendedImageWords.test(lower);
    case "video-generation":
      return recommendedVideoWords.test(lower);
    default:
      return false;
  }
}

/** Guesses from the id alone what a model is for; overrides replace the guessed tags. */
export function classifyModel(id: string, overrides?: ModelCapabilityOverrides): ModelClassification {
  const lower = String(id).toLowerCase();
  const tags = overrideFor(id, overrides) ?? nameBasedTags(lower);
  const kind = kindOf(lower, tags);
  return { id, kind, tags, label: modelKindLabel(kind), recommended: isRecommended(lower, kind) };
}

/** Ordering weight of an id among recommendations: flagships first, previews and dated snapshots last. */
export function modelScore(id: string): number {
  const lower = id.toLowerCase();
  let score = 0;
  if (scoreFlagshipWords.test(lower)) score += 5;
  if (scoreLightWords.test(lower)) score += 2;
  if (scorePreviewWords.test(lower)) score -= 3;
  if (scoreDatedVersion.test(lower)) score -= 1;
  return score;
}

const recommendationCaps: Partial<Record<ModelKind, number>> = {
  text: 3,
  "vision-text-output": 2,
  "image-generation": 2,
  "video-generation": 2,
};

/** A short recommended set from a long model list. */
export function recommendModels(ids: readonly string[]): string[] {
  const unique = [...new Set(ids.filter((id): id is string => typeof id === "string"))];
  const classified = unique.map((id) => classifyModel(id));
  const chosen: string[] = [];
  for (const { value: kind } of modelKindOptions) {
    const cap = recommendationCaps[kind];
    if (!cap) continue;
    const picks = classified
      .filter((model) => model.recommended && model.kind === kind)
      .sort((a, b) => modelScore(b.id) - modelScore(a.id) || compareZh(a.id, b.id))
      .slice(0, cap);
    for (const model of picks) chosen.push(model.id);
  }
  if (chosen.length > 0) return chosen;
  return classified.filter((model) => model.kind === "text").slice(0, 3).map((model) => model.id);
}
