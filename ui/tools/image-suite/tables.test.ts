import { describe, expect, it } from "vitest";
import { getPlatformProfile } from "../../domain/platforms";
import { localContentModuleTable } from "./contentModules";
import { buildStoryboard } from "./storyboard";
import { buildRecipes } from "./suiteRecipes";
import { platformBlueprint, universalBlueprints } from "./tables/blueprints";
import { defaultSuiteModuleIds, sortedSuiteModules, suiteModuleCatalog } from "./tables/modules";
import { findRecipeRow, imageRecipeTable } from "./tables/recipes";
import { normalizeSuiteLanguage, resolveSuiteLanguage, suiteLanguages } from "./tables/languages";
import { storyboardSlots } from "./tables/storyboardSlots";
import type { SuiteOutputRow } from "./types";

const rows = (main: number, detail: number, sku = 0, white = 0): SuiteOutputRow[] => [
  { outputType: "main", count: main, size: "1:1" },
  { outputType: "detail", count: detail, size: "3:4" },
  { outputType: "sku", count: sku, size: "1:1" },
  { outputType: "whiteBackground", count: white, size: "1:1" },
];

describe("module catalogue", () => {
  it("has 32 modules, six on by default: four main and two detail", () => {
    expect(suiteModuleCatalog).toHaveLength(32);
    expect(new Set(suiteModuleCatalog.map((m) => m.id)).size).toBe(32);
    expect(defaultSuiteModuleIds).toEqual(["hero-cover", "benefit-main", "usage-main", "multi-angle", "mood-scene", "product-detail"]);
    const defaults = suiteModuleCatalog.filter((m) => m.defaultSelected);
    expect(defaults.filter((m) => m.outputType === "main")).toHaveLength(4);
    expect(defaults.filter((m) => m.outputType === "detail")).toHaveLength(2);
  });

  it("points every module at a recipe of its own type", () => {
    const missing = suiteModuleCatalog.filter((m) => !findRecipeRow(m.outputType, m.recipeId)).map((m) => m.id);
    expect(missing).toEqual([]);
    expect(Object.values(imageRecipeTable).map((list) => list.length)).toEqual([11, 18, 1, 1]);
  });

  it("orders modules by type, then the detail sales chain, then priority", () => {
    // after-sale sits in the support group but is a detail picture late in the chain.
    const ids = sortedSuiteModules(["white-compliance", "closing-detail", "after-sale", "series", "click-cover", "hero-cover", "product-detail", "mood-scene", "unknown"]).map((m) => m.id);
    expect(ids).toEqual(["hero-cover", "click-cover", "mood-scene", "product-detail", "after-sale", "closing-detail", "series", "white-compliance"]);
  });

  it("gives every recipe row real treatments and three to six negative rules", () => {
    for (const row of Object.values(imageRecipeTable).flat()) {
      expect(row.subjectTreatment.length, row.recipeId).toBeGreaterThan(8);
      expect(row.sceneTreatment.length, row.recipeId).toBeGreaterThan(8);
      expect(row.negativeRules.length, row.recipeId).toBeGreaterThanOrEqual(3);
      expect(row.negativeRules.length, row.recipeId).toBeLessThanOrEqual(6);
      expect(row.negativeRules.every((rule) => rule.startsWith("不要")), row.recipeId).toBe(true);
    }
  });
});

describe("storyboard slots", () => {
  it("prefers only content modules that the local list has", () => {
    const local = new Set(localContentModuleTable.map((m) => m.id));
    const preferred = Object.values(storyboardSlots).flatMap((list) => list.flatMap((slot) => slot.preferredModuleIds));
    expect(preferred.filter((id) => !local.has(id))).toEqual([]);
    expect(localContentModuleTable).toHaveLength(16);
  });

  it("repeats the last slot beyond a type's list: 10 detail pictures end with two 细节补充", () => {
    const titles = buildStoryboard(rows(0, 10), []).map((item) => item.title);
    expect(titles.slice(7)).toEqual(["下单理由", "细节补充", "细节补充"]);
    expect(buildStoryboard(rows(7, 0), []).map((item) => item.title).slice(4)).toEqual(["组合规格", "组合规格", "组合规格"]);
  });

  it("takes the last detail recipe for a detail picture at index 20", () => {
    const recipes = buildRecipes(rows(0, 21), [], []);
    expect(recipes[20]).toMatchObject({ id: "detail-recipe-21", index: 20, recipeId: "detail-closing", title: "转化收束" });
  });
});

describe("languages", () => {
  it("resolves every option text to its own language (Hindi is not Indonesian)", () => {
    const resolved = suiteLanguages.map((language) => [language.option, resolveSuiteLanguage(language.option).id]);
    expect(resolved).toEqual(suiteLanguages.map((language) => [language.option, language.id]));
    expect(resolveSuiteLanguage("印地语 / हिन्दी / 印度")).toMatchObject({ id: "hi", label: "印地语 / हिन्दी" });
  });

  it.each([
    ["ENGLISH please", "en"],
    ["Русский", "ru"],
    ["something else", "zh"],
  ])("matches free text %s case-insensitively → %s", (text, id) => {
    expect(resolveSuiteLanguage(text).id).toBe(id);
  });

  it.each([
    ["", suiteLanguages[0].option],
    ["English / Global", "英语 / English / 全球"],
    ["Español / Global", "西班牙语 / Español / 全球"],
    ["한국어 / 한국", "韩语 / 한국어 / 韩国"],
    ["泰语 / ไทย / 泰国", "泰语 / ไทย / 泰国"],
    ["Klingon", suiteLanguages[0].option],
    ["toString", suiteLanguages[0].option],
  ])("reads the stored value %j as %s", (stored, option) => {
    expect(normalizeSuiteLanguage(stored)).toBe(option);
  });
});

describe("blueprints", () => {
  const roleNames = (platformId: string, type: "main" | "detail") => platformBlueprint(getPlatformProfile(platformId)).roles[type].map((r) => r.role);

  it("rotates the detail roles by one for Global platforms", () => {
    expect(roleNames("淘宝-天猫", "detail")).toEqual(["需求痛点承接图", "解决方案说明图", "材质细节信任图", "真实使用/效果图", "规格保障决策图"]);
    for (const id of ["amazon", "shopee", "tiktok-shop"]) {
      expect(roleNames(id, "detail")).toEqual(["解决方案说明图", "材质细节信任图", "真实使用/效果图", "规格保障决策图", "需求痛点承接图"]);
    }
  });

  it.each([
    ["amazon", "合规白底主图"],
    ["抖音电商", "强点击封面图"],
    ["小红书", "强点击封面图"],
    ["tiktok-shop", "强点击封面图"],
    ["京东", "平台安全主视觉"],
    ["ebay", "平台安全主视觉"],
  ])("gives %s the main set opening with %s", (platformId, first) => {
    expect(roleNames(platformId, "main")[0]).toBe(first);
  });

  it("names the platform blueprint and gives each role its type's objective", () => {
    const blueprint = platformBlueprint(getPlatformProfile("amazon"));
    expect(blueprint).toMatchObject({ id: "platform-default-amazon", name: "Amazon 保底转化结构", scope: "platform-default", weight: 10 });
    expect(blueprint.roles.sku[0]).toEqual({ role: "SKU 规格选择图", objective: "selection", mustInclude: ["SKU 差异", "统一构图", "清晰标签空间"] });
    expect(blueprint.roles.whiteBackground[0].objective).toBe("compliance");
    expect(blueprint.roles.detail.every((role) => role.objective === "conversion")).toBe(true);
  });

  it("builds the ten universal styles with two main, two detail and one SKU role", () => {
    expect(universalBlueprints.map((b) => b.id)).toEqual([
      "benefit-impact", "lifestyle-seeding", "pain-solution", "quality-trust", "comparison-choice",
      "seasonal-gift", "function-explainer", "sku-focus", "cross-border-clean", "premium-brand",
    ]);
    const premium = universalBlueprints[9];
    expect(premium.roles.main.map((r) => r.role)).toEqual(["高端品牌型主图 A", "高端品牌型主图 B"]);
    expect(premium.roles.detail.map((r) => r.role)).toEqual(["高端品牌型详情 A", "高端品牌型详情 B"]);
    expect(premium.roles.sku.map((r) => r.role)).toEqual(["高端品牌型SKU 图"]);
    expect(premium.roles.whiteBackground[0].role).toBe("平台合规白底商品图");
  });
});
