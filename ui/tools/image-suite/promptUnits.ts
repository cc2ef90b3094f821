// Compiling one short picture instruction per slot. The text the image
// provider receives is exactly a unit's `prompt`, so every line here is what
// the model reads: the product, the picture's job, what to shoot, layout,
// text rules, style and what to avoid.
import { imageOutputTypes } from "../../ai/imageGenerationKit";
import type { PlatformProfile } from "../../domain/platforms";
import { clip, removeInternalMarkers } from "./planText";
import { buildRecipes } from "./suiteRecipes";
import { platformBlueprint, universalBlueprints, type BlueprintObjective, type BlueprintRole, type VisualBlueprint } from "./tables/blueprints";
import { resolveSuiteLanguage } from "./tables/languages";
import { storyboardSlotAt } from "./tables/storyboardSlots";
import type { SuiteStrategy } from "./suitePlan";
import type { ContentModule, ImageRecipe, StoryboardItem, SuiteOutputRow, SuiteOutputType } from "./types";

export type PromptPlatform = Pick<PlatformProfile, "id" | "name" | "region" | "mainImageGuidelines" | "promptSnippets">;

export interface CompactPrompt {
  subject: string;
  objective: string;
  contentFocus: string;
  visualDirection: string;
  imageText: string;
  referenceStyle: string;
  constraints: string;
}

export interface PromptUnit {
  id: string;
  outputType: SuiteOutputType;
  index: number;
  size: string;
  objective: BlueprintObjective;
  blueprintId: string;
  blueprintName: string;
  role: string;
  contentModules: string[];
  storyboard: Pick<StoryboardItem, "id" | "title" | "role" | "visualGoal" | "contentModuleIds">;
  recipe: Omit<ImageRecipe, "outputType" | "index" | "priority">;
  compactPrompt: CompactPrompt;
  prompt: string;
  negativePrompt: string;
  productImageUrls: string[];
  styleReferenceUrls: string[];
  referenceUsage: "none";
}

/** What compilation reads of a slot. */
export interface PromptSlot {
  outputType: SuiteOutputType;
  index: number;
  size: string;
}

export interface CompilePromptInput {
  slots: readonly PromptSlot[];
  rows: readonly SuiteOutputRow[];
  productName: string;
  productBrief: string;
  platform: PromptPlatform;
  /** The language option text. */
  language: string;
  productImageUrls: readonly string[];
  storyboard: readonly StoryboardItem[];
  imageRecipes: readonly ImageRecipe[];
  /** Prepared with the run like the layers above; no picture text depends on them. */
  strategy?: SuiteStrategy | null;
  contentModules?: readonly ContentModule[];
}

// ---- Blueprint role ----

/** h = h × 31 + code unit, kept as an unsigned 32-bit value. */
export function blueprintHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i += 1) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return h;
}

export interface PickedBlueprintRole {
  blueprint: VisualBlueprint;
  role: BlueprintRole;
}

/**
 * The platform's own role while its list for the type reaches the index
 * (white background always takes the shared white role); past that, one of
 * the universal styles, chosen by a stable hash so a set looks the same every run.
 */
export function pickBlueprintRole(platform: Pick<PlatformProfile, "id" | "name" | "region">, outputType: SuiteOutputType, index: number): PickedBlueprintRole {
  const own = platformBlueprint(platform);
  if (outputType === "whiteBackground") return { blueprint: own, role: own.roles.whiteBackground[0] };
  const ownRoles = own.roles[outputType];
  if (index >= 0 && index < ownRoles.length) return { blueprint: own, role: ownRoles[index] };
  const style = universalBlueprints[blueprintHash(`${platform.id}:${outputType}:${index}`) % universalBlueprints.length];
  const roles = style.roles[outputType];
  return { blueprint: style, role: roles[((index % roles.length) + roles.length) % roles.length] };
}

// ---- Text pieces ----

function chars(text: string): number {
  return Array.from(text).length;
}

function joinPresent(parts: ReadonlyArray<string | undefined | false>, separator: string): string {
  return parts.filter((part): part is string => typeof part === "string" && part.trim() !== "").join(separator);
}

/** Up to five distinct phrases of the brief, joined by "、". */
export function briefSummary(brief: string): string {
  const pieces: string[] = [];
  for (const raw of brief.split(/[\n\r，。；、,.;|]/)) {
    const piece = raw.trim();
    if (chars(piece) >= 2 && !pieces.includes(piece)) pieces.push(piece);
    if (pieces.length === 5) break;
  }
  return clip(pieces.join("、"), 110);
}

/** The main pictures' subject: the name with its first two points, the points alone, or a neutral stand-in. */
export function nameWithSummary(productName: string, summary: string): string {
  const name = productName.trim();
  if (name !== "") {
    if (summary === "" || summary.includes(name)) return name;
    return `${name}（${summary.split("、").slice(0, 2).join("、")}）`;
  }
  return summary !== "" ? summary : "参考图中的商品";
}

export function mainOpener(index: number, recipe: Pick<ImageRecipe, "recipeId" | "title">): string {
  const id = recipe.recipeId.toLowerCase();
  const has = (...words: string[]) => words.some((word) => id.includes(word));
  if (index === 0 || has("shelf", "hero")) return "首屏货架视觉，完整展示商品和品类，画面干净清晰";
  if (has("click")) return "点击封面视觉，使用更近景别或更强食欲/质感焦点";
  if (has("benefit", "difference")) return "核心卖点视觉，聚焦一个购买理由";
  if (has("lifestyle", "scene")) return "生活化使用场景，商品处在真实消费或使用状态中";
  if (has("material")) return "材质细节视觉，镜头靠近商品局部证据";
  if (has("size", "bundle", "sku")) return "规格组合视觉，清楚展示版本、组合或选择信息";
  return `${recipe.title}视觉，使用不同景别、机位或画面重点`;
}

function recipeContent(recipe: ImageRecipe): string {
  const elements = recipe.keyElements ?? [];
  return joinPresent(
    [
      recipe.scene && `场景：${recipe.scene}`,
      removeInternalMarkers(recipe.visualTask).trim(),
      elements.length > 0 && `可见元素：${elements.join("、")}`,
      recipe.visualFocus && `画面焦点：${recipe.visualFocus}`,
    ],
    "。",
  );
}

export function detailLayoutLine(platformName: string, recipeId: string): string {
  const id = recipeId.toLowerCase();
  const base = `${platformName}详情页版式：标题区、商品或场景主体区、短标签或局部注释区`;
  if (id.includes("material")) return `${base}；使用局部放大、短箭头或短标签指向材质证据`;
  if (id.includes("sku") || id.includes("spec")) return `${base}；规格信息分区清楚，标签简短`;
  if (id.includes("scenario")) return `${base}；用分区标题区分不同使用场所`;
  if (id.includes("audience")) return `${base}；用短标签区分目标人群和购买理由`;
  if (id.includes("trust")) return `${base}；用包装、质检感或服务保障短标签增强信任`;
  return base;
}

export interface DensityRule {
  maxTags: number;
  text: string;
}

const densityRules: ReadonlyArray<{ words: string[] } & DensityRule> = [
  { words: ["amazon", "亚马逊"], maxTags: 1, text: "文字密度低，只允许1个短标题和1个短标签，偏 A+ 详情图风格，避免促销口号和夸张承诺。" },
  { words: ["小红书", "red", "xiaohongshu"], maxTags: 2, text: "文字密度中低，允许1个种草式短标题和最多2个轻标签，排版要克制、有生活方式感。" },
  { words: ["抖音", "快手", "tiktok"], maxTags: 3, text: "移动端强阅读，允许1个醒目短标题、2-3个短标签或局部注释，字号清晰但不要遮挡商品。" },
  { words: ["拼多多", "shopee", "lazada"], maxTags: 3, text: "转化导向，允许1个利益点短标题、2-3个短标签或规格注释，信息直接但不要密集小字。" },
  {
    words: ["淘宝", "天猫", "京东", "rakuten", "乐天", "shopify", "ebay", "ozon", "wildberries"],
    maxTags: 2,
    text: "标准详情页模块，允许1个清晰小标题、最多2个卖点/规格短标签和少量局部注释。",
  },
];
const defaultDensity: DensityRule = { maxTags: 2, text: "通用电商详情页模块，允许1个短标题、最多2个短标签和少量局部说明。" };

export function densityRule(platform: Pick<PlatformProfile, "id" | "name" | "region" | "promptSnippets">): DensityRule {
  const text = [platform.id, platform.name, platform.region, ...platform.promptSnippets].join(" ").toLowerCase();
  const row = densityRules.find((rule) => rule.words.some((word) => text.includes(word)));
  return row ? { maxTags: row.maxTags, text: row.text } : defaultDensity;
}

// ---- No-text test ----

const wholeSetWords = ["所有图片", "全部图片", "全图", "整套图", "套图"];
const noTextWords = ["无文字", "不要文字", "不加文字", "不添加文字", "禁止文字", "纯图", "clean image without text", "no text", "text-free", "without text"];
const typeWords: Partial<Record<SuiteOutputType, string[]>> = {
  detail: ["详情图", "详情页", "a+图"],
  sku: ["sku", "规格图", "颜色图", "版本图"],
};

function occurrences(line: string, word: string): number[] {
  const found: number[] = [];
  for (let at = line.indexOf(word); at >= 0; at = line.indexOf(word, at + 1)) found.push(at);
  return found;
}

/** Whether a word of one list and a word of the other stand in either order with at most `gap` characters between. */
function near(line: string, first: readonly string[], second: readonly string[], gap: number): boolean {
  for (const a of first) {
    for (const b of second) {
      for (const i of occurrences(line, a)) {
        for (const j of occurrences(line, b)) {
          const between = i <= j ? j - (i + a.length) : i - (j + b.length);
          if (between >= 0 && between <= gap) return true;
        }
      }
    }
  }
  return false;
}

/** Whether the platform or the picture's own text forbids text in this picture. */
export function forbidsText(text: string, outputType: SuiteOutputType): boolean {
  const ownWords = typeWords[outputType] ?? [];
  return text
    .toLowerCase()
    .split("\n")
    .some((line) => near(line, wholeSetWords, noTextWords, 12) || (ownWords.length > 0 && near(line, ownWords, noTextWords, 16)));
}

// ---- Tag phrases ----

const chainTitles = ["场景引入", "痛点需求", "核心卖点", "材质工艺", "使用体验", "规格选择", "信任保障", "下单理由"];
const exactStopWords = new Set(
  [
    "主图", "详情图", "详情页", "sku", "白底图", "平台", "语言地区", "角色", "结构", "点击率", "转化率", "方案", "策略", "商品", "产品",
    "用户", "目标", "适合", "突出", "增强", "提升", "解释", "展示", "服务", "分镜", "内部控制", ...chainTitles,
  ].map((word) => word.toLowerCase()),
);
const numbered = "第\\s*[0-9一二三四五六七八九十百两]+\\s*[张屏]";
const exactNumbered = new RegExp(`^${numbered}$`);
const bannedInside = new RegExp(`prompt|json|http|www|生成器|总控|负面词|分镜|${numbered}|详情页第|${chainTitles.join("|")}`, "i");

/** Short consumer-facing phrases of a text, for the tags a picture may carry. */
export function tagPhrases(text: string): string[] {
  const phrases: string[] = [];
  for (const raw of removeInternalMarkers(text).split(/[\n\r，。；、,.;|/（）()【】[\]{}<>《》:：]/)) {
    const phrase = raw.trim().replace(/^#+/, "").trim().replace(/^[-*]/, "").trim();
    const length = chars(phrase);
    if (length < 2 || length > 12) continue;
    const lower = phrase.toLowerCase();
    if (exactStopWords.has(lower) || exactNumbered.test(phrase) || bannedInside.test(phrase)) continue;
    if (!phrases.includes(phrase)) phrases.push(phrase);
    if (phrases.length === 6) break;
  }
  return phrases;
}

// ---- Compact prompts ----

function languageRules(language: string): { full: string; short: string } {
  const resolved = resolveSuiteLanguage(language);
  if (resolved.id === "zh") return { full: "如出现画面文字，只能使用简体中文", short: "如出现文字只用简体中文" };
  return { full: `如出现画面文字，只能使用${resolved.label}`, short: `如出现文字只用${resolved.label}` };
}

interface CompactInput {
  outputType: SuiteOutputType;
  index: number;
  recipe: ImageRecipe;
  role: BlueprintRole;
  productName: string;
  productBrief: string;
  platform: PromptPlatform;
  language: string;
}

function mainCompactPrompt(input: CompactInput): CompactPrompt {
  const { recipe } = input;
  const summary = briefSummary(input.productBrief);
  const elements = recipe.keyElements ?? [];
  return {
    subject: clip(
      `${nameWithSummary(input.productName, summary)}。参考图只用于识别商品设计特征、颜色材质和大致比例，不作为目标画面构图。${summary !== "" ? ` 商品要点：${summary}` : ""}`,
      120,
    ),
    objective: clip(`${imageOutputTypes.main.label}，${recipe.businessGoal}`, 110),
    contentFocus: clip(`${mainOpener(input.index, recipe)}。${recipeContent(recipe)}`, 240),
    visualDirection: clip(
      joinPresent(
        [
          recipe.composition && `构图：${recipe.composition}`,
          "同组主图保持一致的光影和色调，但机位和画面重点要有区别",
          elements.length > 0 && `可见元素：${elements.join("、")}`,
        ],
        "；",
      ),
      220,
    ),
    imageText: "不添加画面文字。",
    referenceStyle: "按商品主体图和商品要点重新设计商业拍摄场景。",
    constraints: [
      "保留商品可识别的颜色、材质、结构特征和大致比例",
      "重新设计场景、背景、道具、光影和拍摄角度",
      "不要把参考图当作目标构图或原样复刻",
      "文案合规，不做夸大承诺或水印",
      languageRules(input.language).full,
    ].join("；"),
  };
}

function otherImageText(input: CompactInput): string {
  if (input.outputType === "whiteBackground") return "不添加任何画面文字，保持纯白背景合规素材。";
  const moduleText = joinPresent([input.recipe.textPolicy, input.productBrief], "；");
  const platformText = [...input.platform.mainImageGuidelines, ...input.platform.promptSnippets, moduleText].join("\n");
  if (forbidsText(platformText, input.outputType)) return "不添加画面文字，按平台或分镜中的无文字约束执行。";

  const phrases = tagPhrases(`${input.productBrief}\n${moduleText}`);
  const first = phrases[0] ?? input.productName.trim();
  const tags = first === "" ? [] : [first, ...phrases.filter((phrase) => phrase !== first).slice(0, 2)];
  const shortRule = languageRules(input.language).short;
  if (input.outputType === "detail") {
    const density = densityRule(input.platform);
    return clip(
      joinPresent(
        [
          "采用电商详情页版式，画面包含短标题、短标签或局部注释。",
          density.text,
          tags.length > 0 && `文字语义围绕：${tags.slice(0, density.maxTags + 1).join("、")}。`,
          shortRule,
          "文字短、清晰、面向消费者，只表达商品卖点、规格、场景或使用理由。",
        ],
        "；",
      ),
      260,
    );
  }
  return clip(`只添加规格、颜色、版本或组合短标签${tags.length > 0 ? `，语义：${tags.slice(0, 3).join("、")}。` : ""}`, 120);
}

function otherCompactPrompt(input: CompactInput): CompactPrompt {
  const { recipe, outputType } = input;
  const summary = briefSummary(input.productBrief);
  const white = outputType === "whiteBackground";
  const elements = recipe.keyElements ?? [];
  const shortRule = languageRules(input.language).short;
  const name = input.productName.trim() !== "" ? input.productName : "参考图中的商品";
  return {
    subject: clip(`${name}。参考图用于识别商品主体、包装、颜色材质和大致比例，不要求沿用原构图。${summary !== "" ? ` 商品要点：${summary}` : ""}`, 130),
    objective: clip(`${imageOutputTypes[outputType].label}，${recipe.businessGoal}`, 120),
    contentFocus: white ? "平台合规白底素材，突出商品完整主体。" : clip(recipeContent(recipe), 220),
    visualDirection: clip(
      joinPresent(
        [
          recipe.composition && `构图：${recipe.composition}`,
          outputType === "detail" && detailLayoutLine(input.platform.name, recipe.recipeId),
          elements.length > 0 && `可见元素：${elements.join("、")}`,
          input.role.mustInclude.length > 0 && `重点元素：${input.role.mustInclude.join("、")}`,
        ],
        "；",
      ),
      180,
    ),
    imageText: otherImageText(input),
    referenceStyle: "按商品主体图、商品信息、平台规范和当前分镜角色生成。",
    constraints: clip(
      (white
        ? ["纯白背景", "商品主体完整清晰", shortRule]
        : ["保持商品主体和包装一致", "画面内只出现面向消费者的商品文案", shortRule, "文案合规，不做夸大承诺或水印"]
      ).join("；"),
      150,
    ),
  };
}

export function joinCompactPrompt(compact: CompactPrompt): string {
  return [
    `商品：${compact.subject}`,
    `出图目标：${compact.objective}`,
    `拍摄画面：${compact.contentFocus}`,
    compact.visualDirection !== "" ? `构图与镜头：${compact.visualDirection}` : undefined,
    `画面文字：${compact.imageText}`,
    `风格：${compact.referenceStyle}`,
    `避免：${compact.constraints}`,
  ]
    .filter((line): line is string => line !== undefined)
    .join("\n");
}

// ---- Units ----

function storyboardFor(storyboard: readonly StoryboardItem[], type: SuiteOutputType, index: number): StoryboardItem {
  const found = storyboard.find((item) => item.outputType === type && item.index === index);
  if (found) return found;
  // A run fills every layer first; this only keeps a unit whole if one is missing.
  const slot = storyboardSlotAt(type, index);
  return { id: `${type}-${index + 1}`, outputType: type, index, title: slot.title, role: slot.role, visualGoal: slot.visualGoal, contentModuleIds: [], priority: slot.priority };
}

function recipeFor(recipes: readonly ImageRecipe[], type: SuiteOutputType, index: number): ImageRecipe {
  const found = recipes.find((recipe) => recipe.outputType === type && recipe.index === index);
  if (found) return found;
  return buildRecipes([{ outputType: type, count: index + 1, size: "" }], [], [])[index];
}

function unitRecipe(recipe: ImageRecipe): PromptUnit["recipe"] {
  const copy: PromptUnit["recipe"] = {
    id: recipe.id,
    recipeId: recipe.recipeId,
    title: recipe.title,
    businessGoal: recipe.businessGoal,
    visualTask: recipe.visualTask,
    subjectTreatment: recipe.subjectTreatment,
    sceneTreatment: recipe.sceneTreatment,
    textPolicy: recipe.textPolicy,
    negativeRules: [...recipe.negativeRules],
  };
  if (recipe.scene !== undefined) copy.scene = recipe.scene;
  if (recipe.composition !== undefined) copy.composition = recipe.composition;
  if (recipe.keyElements !== undefined) copy.keyElements = [...recipe.keyElements];
  if (recipe.visualFocus !== undefined) copy.visualFocus = recipe.visualFocus;
  return copy;
}

/** One prompt unit per slot, in slot order. */
export function compilePromptUnits(input: CompilePromptInput): PromptUnit[] {
  return input.slots.map((slot) => {
    const { outputType, index } = slot;
    const storyboard = storyboardFor(input.storyboard, outputType, index);
    const recipe = recipeFor(input.imageRecipes, outputType, index);
    const { blueprint, role } = pickBlueprintRole(input.platform, outputType, index);
    const compactInput: CompactInput = {
      outputType,
      index,
      recipe,
      role,
      productName: input.productName,
      productBrief: input.productBrief,
      platform: input.platform,
      language: input.language,
    };
    const compactPrompt = outputType === "main" ? mainCompactPrompt(compactInput) : otherCompactPrompt(compactInput);
    const row = input.rows.find((candidate) => candidate.outputType === outputType);
    return {
      id: `${outputType}-${index + 1}-${recipe.recipeId}`,
      outputType,
      index,
      size: row?.size || slot.size,
      objective: role.objective,
      blueprintId: blueprint.id,
      blueprintName: blueprint.name,
      role: role.role,
      contentModules: [],
      storyboard: {
        id: storyboard.id,
        title: storyboard.title,
        role: storyboard.role,
        visualGoal: storyboard.visualGoal,
        contentModuleIds: [...storyboard.contentModuleIds],
      },
      recipe: unitRecipe(recipe),
      compactPrompt,
      prompt: joinCompactPrompt(compactPrompt),
      negativePrompt: compactPrompt.constraints,
      productImageUrls: [...input.productImageUrls],
      styleReferenceUrls: [],
      referenceUsage: "none",
    };
  });
}

/** The units as recorded with the task (1-based positions). */
export function buildPromptBlueprints(units: readonly PromptUnit[]): Array<Record<string, unknown>> {
  return units.map((unit) => ({
    id: unit.id,
    outputType: unit.outputType,
    index: unit.index + 1,
    blueprintId: unit.blueprintId,
    blueprintName: unit.blueprintName,
    recipeId: unit.recipe.recipeId,
    recipeTitle: unit.recipe.title,
    role: unit.role,
    contentModules: [...unit.contentModules],
    storyboard: { ...unit.storyboard, contentModuleIds: [...unit.storyboard.contentModuleIds] },
    objective: unit.objective,
  }));
}
