// The suite plan as a whole: reading the model's reply into the three
// layers, the plan source that says what produced them, and the request
// object sent to the text model.
import type { PlatformProfile } from "../../domain/platforms";
import { buildLocalContentModules, mapReplyContentModule, normalizeContentModules, firstText } from "./contentModules";
import { outputTypeLabel } from "./outputTypeLabel";
import { cleanPlanText, readPlanJson, type JsonObject } from "./planText";
import { buildStoryboard, countAcceptedSlots, mergeStoryboard, readStoryboardItems, rowsInTypeOrder } from "./storyboard";
import { buildRecipes, mergeRecipesCounted } from "./suiteRecipes";
import { sortedSuiteModules } from "./tables/modules";
import { findSuiteTemplate } from "./tables/templates";
import type { ContentModule, ImageRecipe, PlanSource, StoryboardItem, SuiteOutputRow } from "./types";

export const planSourceLabels: Readonly<Record<PlanSource, string>> = {
  none: "未生成",
  local_default: "本地保底策略",
  provider_storyboard: "AI 模型策略",
  provider_storyboard_corrected: "AI 策略已校正",
  provider_invalid_fallback_storyboard: "AI 返回无效，已保底",
  provider_json_fallback_storyboard: "AI 返回已用，本地补齐策略",
  provider_text_fallback_storyboard: "AI 文本已用，本地保底策略",
};

/** Notice after an optimisation, by plan source ("none" has none). */
export const planSourceNotices: Readonly<Partial<Record<PlanSource, string>>> = {
  local_default: "本地保底策略已生成，可检查每张图后生成图片。",
  provider_storyboard: "AI 模型策略已生成，可检查每张图的 recipe 后生成图片。",
  provider_storyboard_corrected: "AI 策略已生成，并按电商 recipe 结构校正了标题和顺序。",
  provider_invalid_fallback_storyboard: "AI 返回的策略无法匹配电商 recipe，已使用本地保底策略。请检查文字模型或重新智能优化。",
  provider_json_fallback_storyboard: "AI 返回了方案但缺少可用 recipe，已用本地 recipe 补齐。",
  provider_text_fallback_storyboard: "AI 未返回结构化 JSON，已用本地 recipe 保底。",
};

export const planSources = Object.keys(planSourceLabels) as PlanSource[];

export function isPlanSource(value: unknown): value is PlanSource {
  return typeof value === "string" && (planSources as string[]).includes(value);
}

/** Class of the plan panel's source badge. */
export function planPanelSourceClass(source: PlanSource): "ready" | "fallback" {
  return source === "provider_storyboard" || source === "provider_storyboard_corrected" ? "ready" : "fallback";
}

/** Class of the plan dialog's source badge. */
export function planDialogSourceClass(source: PlanSource): "ready" | "corrected" | "fallback" {
  if (source === "provider_storyboard") return "ready";
  if (source === "provider_storyboard_corrected") return "corrected";
  return "fallback";
}

export interface SuitePlanContext {
  productName: string;
  productBrief: string;
  platform: Pick<PlatformProfile, "promptSnippets">;
  rows: readonly SuiteOutputRow[];
  selectedModuleIds: readonly string[];
}

export interface ParsedSuitePlan {
  readablePlan: string;
  contentModules: ContentModule[];
  storyboard: StoryboardItem[];
  imageRecipes: ImageRecipe[];
  planSource: PlanSource;
}

function arrayOf(plan: JsonObject, keys: readonly string[]): unknown[] {
  for (const key of keys) {
    if (Array.isArray(plan[key])) return plan[key] as unknown[];
  }
  return [];
}

function parseJsonPlan(reply: string, plan: JsonObject, context: SuitePlanContext): ParsedSuitePlan {
  const readablePlan = cleanPlanText(firstText(plan, ["strategyPlan", "readablePlan", "plan"]) ?? reply);
  let contentModules = normalizeContentModules(arrayOf(plan, ["contentModules", "modules"]).map(mapReplyContentModule));
  if (contentModules.length === 0) contentModules = localModules(readablePlan, context);

  const storyboardItems = arrayOf(plan, ["storyboard", "scenes"]);
  const { accepted, expected } = countAcceptedSlots(context.rows, readStoryboardItems(storyboardItems));
  const storyboard = accepted > 0 ? mergeStoryboard(context.rows, storyboardItems, contentModules) : buildStoryboard(context.rows, contentModules);

  const recipeItems = arrayOf(plan, ["imageRecipes", "recipes"]);
  let imageRecipes: ImageRecipe[];
  let matched = 0;
  if (recipeItems.length > 0) {
    ({ recipes: imageRecipes, matched } = mergeRecipesCounted(context.rows, recipeItems, storyboard, context.selectedModuleIds));
  } else {
    imageRecipes = buildRecipes(context.rows, storyboard, context.selectedModuleIds);
  }

  // Model recipes count only when one of them reached a picture; otherwise
  // the plan is the local one and the storyboard decides how it is named.
  let planSource: PlanSource;
  if (matched > 0) planSource = "provider_storyboard";
  else if (storyboardItems.length > 0) {
    planSource = accepted === 0 ? "provider_invalid_fallback_storyboard" : accepted >= expected ? "provider_storyboard" : "provider_storyboard_corrected";
  } else planSource = "provider_json_fallback_storyboard";
  return { readablePlan, contentModules, storyboard, imageRecipes, planSource };
}

function localModules(planText: string, context: SuitePlanContext): ContentModule[] {
  return buildLocalContentModules({
    planText,
    productName: context.productName,
    productBrief: context.productBrief,
    platform: context.platform,
    rows: context.rows,
  });
}

function parseTextPlan(reply: string, context: SuitePlanContext): ParsedSuitePlan {
  const readablePlan = cleanPlanText(reply);
  const contentModules = localModules(readablePlan, context);
  return {
    readablePlan,
    contentModules,
    storyboard: buildStoryboard(context.rows, contentModules),
    imageRecipes: buildRecipes(context.rows, [], context.selectedModuleIds),
    planSource: "provider_text_fallback_storyboard",
  };
}

/** The model's reply as a checked, repaired plan; an unusable reply ends in a local plan. */
export function parseSuitePlan(reply: string, context: SuitePlanContext): ParsedSuitePlan {
  const plan = readPlanJson(reply);
  if (plan) {
    try {
      return parseJsonPlan(reply, plan, context);
    } catch {
      // A reply shaped in a way the repair rules do not foresee still gives a plan.
    }
  }
  return parseTextPlan(reply, context);
}

// ---- Strategy summary ----

export interface SuiteStrategy {
  productSummary: string;
  targetAudience: string;
  purchaseMotivation: string;
  purchaseConcerns: string[];
  platformStrategy: string;
  ctrStrategy: string;
  cvrStrategy: string;
  referenceAnalysis?: string;
  globalConsistencyRules: string[];
  whiteBackgroundRules: string[];
  readablePlan: string;
}

export function buildSuiteStrategy(input: {
  productName: string;
  productBrief: string;
  platform: Pick<PlatformProfile, "name" | "promptSnippets">;
  readablePlan: string;
}): SuiteStrategy {
  const brief = input.productBrief.trim();
  const name = input.productName.trim();
  return {
    productSummary: brief || name || "未填写商品说明",
    targetAudience: "按商品说明和平台用户判断的核心购买人群",
    purchaseMotivation: "解决一个明确的使用需求，并在同类商品中找到更合适的选择",
    purchaseConcerns: ["商品实物与图片是否一致", "规格和版本是否选对", "质量与售后是否可靠"],
    platformStrategy: [input.platform.name, ...input.platform.promptSnippets].join("；"),
    ctrStrategy: "主图先让商品主体和品类一眼可辨，再用一个最强卖点拉开差异。",
    cvrStrategy: "详情图按场景、痛点、解决方案、材质证明、体验、规格和保障的顺序承接转化。",
    globalConsistencyRules: ["商品主体以商品主体图为准", "整套图保持统一的光影、色调和商品比例", "不改变商品颜色、材质、结构和包装关键信息"],
    whiteBackgroundRules: ["纯白背景", "商品完整居中，轮廓清晰", "不添加文字、道具和场景"],
    readablePlan: input.readablePlan,
  };
}

// ---- The request object ----

export interface PlanRequestPicture {
  name: string;
  width?: number;
  height?: number;
  mime: string;
  remoteUrl?: string;
}

export interface SuitePlanRequestInput {
  productName: string;
  productBrief: string;
  language: string;
  platform: Pick<PlatformProfile, "id" | "name" | "mainImageGuidelines" | "riskTerms">;
  templateId: string;
  rows: readonly SuiteOutputRow[];
  selectedModuleIds: readonly string[];
  productImages: readonly PlanRequestPicture[];
}

const requestInstruction = "请基于商品主体图、商品信息、用户已选包含模块、平台规范和 Agent 边界，生成用于电商套图生产的结构化策略 recipe。";
const slotRequirement =
  "必须原样返回 id/outputType/index/recipeId/title，只能结合商品、平台和 Agent 边界重写 businessGoal/visualTask/scene/composition/keyElements/visualFocus/subjectTreatment/sceneTreatment/textPolicy/negativeRules。";
const strategyRequirements = [
  "主图服务点击率",
  "详情图服务信任、功能解释和转化",
  "SKU 图服务规格选择",
  "白底图服务平台合规",
  "主图默认无文字；详情图可少量商品化标题/短标签；白底图默认无文字",
  "每张图必须具象化 scene/composition/keyElements/visualFocus，不能只写提升点击、增强信任、突出卖点",
  "点击生成时系统会自动生成每张图的短图片指令，策略层不要输出 Prompt、总风格词或负面词",
];

/** The object sent to the text model as the user message; its key order is part of the message. */
export function buildSuitePlanRequest(input: SuitePlanRequestInput): Record<string, unknown> {
  const template = findSuiteTemplate(input.templateId);
  return {
    instruction: requestInstruction,
    product: { name: input.productName, brand: "", brief: input.productBrief, language: input.language },
    platform: {
      id: input.platform.id,
      name: input.platform.name,
      guidelines: [...input.platform.mainImageGuidelines],
      riskTerms: [...input.platform.riskTerms],
    },
    template: { id: template.id, label: template.label, style: template.style, composition: template.composition, background: template.background },
    outputTypes: rowsInTypeOrder(input.rows)
      .filter((row) => row.count > 0)
      .map((row) => ({ type: row.outputType, label: outputTypeLabel(row.outputType), count: row.count, size: row.size })),
    selectedModules: sortedSuiteModules(input.selectedModuleIds).map((module) => ({
      id: module.id,
      label: module.label,
      description: module.description,
      outputType: module.outputType,
      recipeId: module.recipeId,
    })),
    imageRecipeSlots: buildRecipes(input.rows, [], input.selectedModuleIds).map((recipe) => ({
      id: recipe.id,
      outputType: recipe.outputType,
      index: recipe.index,
      recipeId: recipe.recipeId,
      title: recipe.title,
      businessGoal: recipe.businessGoal,
      required: slotRequirement,
    })),
    productImages: input.productImages.map((picture) => ({
      name: picture.name,
      width: picture.width,
      height: picture.height,
      mime: picture.mime,
      remoteUrl: picture.remoteUrl,
    })),
    referenceAnalysisMode: "none",
    strategyRequirements: [...strategyRequirements],
  };
}
