import { describe, expect, it } from "vitest";
import { buildImageRequestBody } from "../../ai/imageGenerationKit";
import { getImageModelCapability } from "../../ai/imageCapabilities";
import type { ProviderConfig } from "../../domain/providers";
import { getPlatformProfile } from "../../domain/platforms";
import { buildGroupPromptJson, buildSuiteImageRequest, buildSuitePromptJson } from "./promptJson";
import { compilePromptUnits, pickBlueprintRole, tagPhrases, type PromptUnit } from "./promptUnits";
import { buildStoryboard } from "./storyboard";
import { buildRecipes } from "./suiteRecipes";
import { defaultSuiteModuleIds } from "./tables/modules";
import type { ImageRecipe, SuiteOutputRow, SuiteOutputType } from "./types";

const chinese = "简体中文 / Chinese Simplified / 中国大陆";

function rowsOf(counts: Partial<Record<SuiteOutputType, number>>): SuiteOutputRow[] {
  return (["main", "detail", "sku", "whiteBackground"] as const).map((outputType) => ({
    outputType,
    count: counts[outputType] ?? 0,
    size: outputType === "detail" ? "3:4" : "1:1",
  }));
}

interface CompileOptions {
  counts?: Partial<Record<SuiteOutputType, number>>;
  modules?: readonly string[];
  platformId?: string;
  productName?: string;
  productBrief?: string;
  language?: string;
  recipes?: (rows: SuiteOutputRow[]) => ImageRecipe[];
}

/** Units for every slot of the rows, from the local plan (no optimisation). */
function compile(options: CompileOptions = {}): PromptUnit[] {
  const rows = rowsOf(options.counts ?? { main: 4, detail: 2 });
  const modules = options.modules ?? defaultSuiteModuleIds;
  const storyboard = buildStoryboard(rows, []);
  const slots = rows.flatMap((row) => Array.from({ length: row.count }, (_, index) => ({ outputType: row.outputType, index, size: row.size })));
  return compilePromptUnits({
    slots,
    rows,
    productName: options.productName ?? "防晒衣",
    productBrief: options.productBrief ?? "轻薄透气，适合通勤骑行",
    platform: getPlatformProfile(options.platformId ?? "淘宝-天猫"),
    language: options.language ?? chinese,
    productImageUrls: ["https://files.example/front.png"],
    storyboard,
    imageRecipes: options.recipes ? options.recipes(rows) : buildRecipes(rows, storyboard, modules),
  });
}

const unitAt = (units: PromptUnit[], type: SuiteOutputType, index: number) => {
  const unit = units.find((candidate) => candidate.outputType === type && candidate.index === index);
  if (!unit) throw new Error(`no unit ${type} ${index}`);
  return unit;
};

const line = (unit: PromptUnit, label: string) => unit.prompt.split("\n").find((text) => text.startsWith(label)) ?? "";

describe("compilePromptUnits", () => {
  it("compiles the first main picture of an unoptimised default set to the seven known lines", () => {
    const unit = unitAt(compile(), "main", 0);
    expect(unit.id).toBe("main-1-main-shelf-hero");
    expect(unit.prompt.split("\n")).toEqual([
      "商品：防晒衣（轻薄透气、适合通勤骑行）。参考图只用于识别商品设计特征、颜色材质和大致比例，不作为目标画面构图。 商品要点：轻薄透气、适合通勤骑行",
      "出图目标：商品主图，首屏识别商品品类和完整主体",
      "拍摄画面：首屏货架视觉，完整展示商品和品类，画面干净清晰。用干净商业构图完整呈现商品，主体占比高，减少无关道具。",
      "构图与镜头：同组主图保持一致的光影和色调，但机位和画面重点要有区别",
      "画面文字：不添加画面文字。",
      "风格：按商品主体图和商品要点重新设计商业拍摄场景。",
      "避免：保留商品可识别的颜色、材质、结构特征和大致比例；重新设计场景、背景、道具、光影和拍摄角度；不要把参考图当作目标构图或原样复刻；文案合规，不做夸大承诺或水印；如出现画面文字，只能使用简体中文",
    ]);
    expect(unit.negativePrompt).toBe(unit.compactPrompt.constraints);
    expect(unit).toMatchObject({ size: "1:1", contentModules: [], styleReferenceUrls: [], referenceUsage: "none", productImageUrls: ["https://files.example/front.png"] });
  });

  it("opens main index 0 with the shelf opener whatever its recipe", () => {
    const units = compile({
      counts: { main: 2 },
      recipes: (rows) => buildRecipes(rows, [], ["click-cover", "material-main"]),
    });
    expect(unitAt(units, "main", 0).recipe.recipeId).toBe("main-click-cover");
    expect(line(unitAt(units, "main", 0), "拍摄画面：")).toMatch(/^拍摄画面：首屏货架视觉，完整展示商品和品类，画面干净清晰。/);
    expect(line(unitAt(units, "main", 1), "拍摄画面：")).toMatch(/^拍摄画面：材质细节视觉，镜头靠近商品局部证据。/);
  });

  it.each([
    ["amazon", 2],
    ["淘宝-天猫", 3],
  ])("limits the tags of a %s detail picture to the platform's density (%i tags)", (platformId, tagCount) => {
    const unit = unitAt(compile({ platformId, productBrief: "轻薄透气，通勤骑行，防紫外线，速干面料" }), "detail", 0);
    const match = /文字语义围绕：([^。]*)。/.exec(unit.compactPrompt.imageText);
    expect(match).not.toBeNull();
    expect(match![1].split("、")).toHaveLength(tagCount);
    expect(match![1].split("、")[0]).toBe("轻薄透气");
  });

  it.each<[string, string, Record<SuiteOutputType, boolean>]>([
    ["套图不要文字", "whole-set word directly before a no-text word", { main: true, detail: true, sku: true, whiteBackground: true }],
    ["SKU 图无文字", "SKU type word, a space and 图 before 无文字", { main: true, detail: false, sku: true, whiteBackground: true }],
    ["轻薄透气，适合通勤骑行", "no rule", { main: true, detail: false, sku: false, whiteBackground: true }],
  ])("a brief %s (%s) strips text only where it applies", (brief, _case, noText) => {
    const units = compile({ counts: { main: 1, detail: 1, sku: 1, whiteBackground: 1 }, productBrief: brief });
    const ruled = "不添加画面文字，按平台或分镜中的无文字约束执行。";
    expect(unitAt(units, "detail", 0).compactPrompt.imageText === ruled).toBe(noText.detail);
    expect(unitAt(units, "sku", 0).compactPrompt.imageText === ruled).toBe(noText.sku);
    // Main and white-background pictures never carry text, with or without the rule.
    expect(unitAt(units, "main", 0).compactPrompt.imageText).toBe("不添加画面文字。");
    expect(unitAt(units, "whiteBackground", 0).compactPrompt.imageText).toBe("不添加任何画面文字，保持纯白背景合规素材。");
  });

  it("keeps the no-text words apart by more than the allowed gap from applying", () => {
    const units = compile({ counts: { detail: 1 }, productBrief: "套图请保持统一风格并且色调偏冷一些不要文字" });
    expect(unitAt(units, "detail", 0).compactPrompt.imageText).toContain("文字语义围绕：");
  });

  it("names an English text language in the main and short rules", () => {
    const units = compile({ counts: { main: 1, detail: 1 }, language: "英语 / English / 全球" });
    expect(unitAt(units, "main", 0).compactPrompt.constraints.endsWith("如出现画面文字，只能使用英语 / English")).toBe(true);
    expect(unitAt(units, "detail", 0).compactPrompt.constraints).toContain("如出现文字只用英语 / English");
  });

  it("gives several white-background pictures one prompt, and SKU pictures from index 1 on one prompt", () => {
    const units = compile({ counts: { sku: 3, whiteBackground: 3 }, modules: ["series", "white-compliance"] });
    const prompts = (type: SuiteOutputType) => units.filter((unit) => unit.outputType === type).map((unit) => unit.prompt);
    expect(new Set(prompts("whiteBackground")).size).toBe(1);
    const [sku0, sku1, sku2] = prompts("sku");
    expect(sku1).toBe(sku2);
    expect(sku0).not.toBe(sku1);
    expect(unitAt(units, "sku", 0).role).toBe("SKU 规格选择图");
  });

  it("writes the detail layout line with the recipe's own hint", () => {
    const units = compile({ counts: { detail: 2 }, modules: ["mood-scene", "product-detail"] });
    expect(unitAt(units, "detail", 1).compactPrompt.visualDirection).toContain(
      "淘宝/天猫详情页版式：标题区、商品或场景主体区、短标签或局部注释区；使用局部放大、短箭头或短标签指向材质证据",
    );
  });

  it("leaves the storyboard's own bookkeeping words out of tags", () => {
    expect(tagPhrases("详情页第2屏：核心卖点；#轻薄透气\n第 3 张 Prompt 参考\n商品、主图、- 防泼水")).toEqual(["轻薄透气", "防泼水"]);
  });
});

describe("pickBlueprintRole", () => {
  it.each<[string, SuiteOutputType, number, string, string]>([
    ["amazon", "main", 4, "premium-brand", "高端品牌型主图 A"],
    ["amazon", "main", 0, "platform-default-amazon", "合规白底主图"],
    ["amazon", "detail", 0, "platform-default-amazon", "解决方案说明图"],
    ["抖音电商", "whiteBackground", 7, "platform-default-抖音电商", "平台合规白底商品图"],
  ])("%s %s %i → %s, %s", (platformId, type, index, blueprintId, role) => {
    const picked = pickBlueprintRole(getPlatformProfile(platformId), type, index);
    expect(picked.blueprint.id).toBe(blueprintId);
    expect(picked.role.role).toBe(role);
  });
});

describe("prompt JSON and the group request", () => {
  const apimart: ProviderConfig = {
    id: "apimart",
    name: "APIMart",
    providerType: "openai-compatible",
    baseURL: "http://127.0.0.1:1",
    apiKeyRef: "provider:apimart",
    models: ["gpt-image-2"],
    imageModel: "gpt-image-2",
    capabilities: ["image"],
  };
  const platform = getPlatformProfile("amazon");
  const reference = { id: "ref_1", name: "front.png", mime: "image/png", size: 8, localPath: "/w/front.png", previewUrl: "", remoteUrl: "https://files.example/front.png" };

  it("builds the base JSON, the group's JSON and a request whose body carries the unit's prompt", () => {
    const base = buildSuitePromptJson({
      productName: "防晒衣",
      productBrief: "",
      language: chinese,
      platform,
      templateId: "minimal",
      productImageCount: 1,
      generationPlanText: "",
    });
    expect(base.reference.subjectIdentificationRule).toBe(
      "以“防晒衣”和产品说明匹配商品主体图中的真实商品。若画面中有多个物体，只选择与产品名称匹配度最高的商品作为主体。模特、手部、背景、道具、配件和包装盒不得替代主体。",
    );
    expect(base.template).toEqual({ id: "minimal", name: "极简高级", style: "minimal premium commercial photography", composition: "balanced negative space", background: "soft neutral background" });
    expect(base.extra).toEqual({ generationControl: "recipe", legacyPlanAvailable: false });

    const unit = unitAt(compile({ platformId: "amazon", counts: { main: 2 } }), "main", 1);
    const single = { outputType: "main" as const, size: "1:1", slots: [{ index: 1 }], promptUnit: unit };
    const json = buildGroupPromptJson(base, single);
    expect(json.output).toEqual({
      type: "main",
      label: "商品主图",
      index: 2,
      count: 1,
      size: "1:1",
      objective: "click",
      blueprintId: "platform-default-amazon",
      blueprintName: "Amazon 保底转化结构",
      role: "功能信息辅图",
      instruction: unit.prompt,
    });
    expect(json.reference).toMatchObject({ productImageCount: 1, productImageUrls: unit.productImageUrls, styleReferenceUrls: [], referenceUsage: "none" });
    expect(json.extra).toEqual({
      generationControl: "recipe",
      legacyPlanAvailable: false,
      promptUnitId: unit.id,
      recipeId: unit.recipe.recipeId,
      recipeTitle: unit.recipe.title,
      storyboardId: "main-2",
      storyboardTitle: "核心卖点",
      negativePrompt: unit.negativePrompt,
    });
    expect(base.output).toEqual({});

    const pair = { ...single, slots: [{ index: 0 }, { index: 1 }] };
    expect(buildGroupPromptJson(base, pair).output).not.toHaveProperty("index");

    const requestInput = {
      group: single,
      provider: apimart,
      model: "gpt-image-2",
      productName: "防晒衣",
      productBrief: "",
      language: chinese,
      platform,
      resolution: "2k",
      references: [reference],
      promptJson: json,
    };
    const request = buildSuiteImageRequest(requestInput);
    expect(request).toMatchObject({ toolId: "main-image", toolName: "电商套图生成", brandName: "", category: "", count: 1, slotIndex: 1, extraPrompt: unit.prompt });
    expect(request.consistencyRules).toEqual(["商品主体以商品主体图为准", "保持商品颜色/材质/结构", "禁止改变包装关键信息", "禁止把背景、道具或配件当成商品主体"]);
    expect(buildSuiteImageRequest({ ...requestInput, group: pair })).not.toHaveProperty("slotIndex");
    const body = buildImageRequestBody(getImageModelCapability(apimart, "gpt-image-2"), request, [reference.remoteUrl]);
    expect(body).toEqual({ model: "gpt-image-2", prompt: unit.prompt, image_urls: [reference.remoteUrl], size: "1:1", resolution: "2K", n: 1 });
  });
});
