import { describe, expect, it } from "vitest";
import { buildLocalContentModules } from "./contentModules";
import { buildStoryboard, mergeStoryboard } from "./storyboard";
import { buildRecipes, mergeRecipes, normalizeRecipe } from "./suiteRecipes";
import { parseSuitePlan, planSourceLabels, planSourceNotices, type SuitePlanContext } from "./suitePlan";
import { defaultSuiteModuleIds } from "./tables/modules";
import { imageRecipeTable } from "./tables/recipes";
import { detailSceneRecipe } from "./tables/sceneDefaults";
import { storyboardSlots } from "./tables/storyboardSlots";
import type { SuiteOutputRow } from "./types";

const rows = (main: number, detail: number, sku = 0, white = 0): SuiteOutputRow[] => [
  { outputType: "main", count: main, size: "1:1" },
  { outputType: "detail", count: detail, size: "3:4" },
  { outputType: "sku", count: sku, size: "1:1" },
  { outputType: "whiteBackground", count: white, size: "1:1" },
];

const context: SuitePlanContext = {
  productName: "防晒衣",
  productBrief: "轻薄透气，适合通勤骑行",
  platform: { promptSnippets: ["商品占比明确"] },
  rows: rows(4, 2),
  selectedModuleIds: defaultSuiteModuleIds,
};

const fixedItems = () =>
  buildStoryboard(context.rows, []).map(({ outputType, index, title, role, visualGoal }) => ({ outputType, index, title, role, visualGoal }));
const rewrite = (item: ReturnType<typeof fixedItems>[number]) => ({
  ...item,
  visualGoal: `在通勤地铁车厢里，手持${item.title}镜头下的防晒衣，窗外晨光斜照`,
});

describe("parseSuitePlan: plan source", () => {
  const recipeItem = { outputType: "main", index: 1, recipeId: "main-difference-benefit", scene: "骑行途中的城市绿道户外场景" };
  it.each([
    ["a JSON array", "provider_text_fallback_storyboard", JSON.stringify([{ storyboard: [] }])],
    ["plain prose", "provider_text_fallback_storyboard", "主图突出轻薄，详情讲透气。"],
    ["JSON without recipes or storyboard", "provider_json_fallback_storyboard", JSON.stringify({ strategyPlan: "方案" })],
    ["a storyboard copying the fixed goals", "provider_invalid_fallback_storyboard", JSON.stringify({ storyboard: fixedItems() })],
    ["a storyboard rewriting every slot", "provider_storyboard", JSON.stringify({ storyboard: fixedItems().map(rewrite) })],
    ["a storyboard rewriting one slot", "provider_storyboard_corrected", JSON.stringify({ storyboard: [rewrite(fixedItems()[2])] })],
    ["a recipe that reaches a picture", "provider_storyboard", JSON.stringify({ imageRecipes: [recipeItem] })],
    // Recipes that match no picture leave a local plan, named by the storyboard rule.
    ["recipes that match no picture", "provider_json_fallback_storyboard", JSON.stringify({ imageRecipes: [{ ...recipeItem, index: 9 }, { outputType: "sku", index: 0 }] })],
    ["unmatched recipes with a copied storyboard", "provider_invalid_fallback_storyboard", JSON.stringify({ imageRecipes: [{ ...recipeItem, index: 1.5 }], storyboard: fixedItems() })],
  ])("%s → %s", (_name, source, reply) => {
    const plan = parseSuitePlan(reply, context);
    expect(plan.planSource).toBe(source);
    expect(planSourceLabels[plan.planSource]).toBeTruthy();
    expect(planSourceNotices[plan.planSource]).toBeTruthy();
    expect(plan.imageRecipes.map((r) => `${r.outputType}-${r.index}`)).toEqual(["main-0", "main-1", "main-2", "main-3", "detail-0", "detail-1"]);
  });

  it("falls back to the table recipes and local modules for a reply without recipes", () => {
    const plan = parseSuitePlan('```json\n{"readablePlan": "## 策略\\n主图讲轻薄\\n---\\n如果需要我可以继续"}\n```', context);
    expect(plan.readablePlan).toBe("## 策略\n主图讲轻薄");
    expect(plan.imageRecipes).toEqual(buildRecipes(context.rows, plan.storyboard, context.selectedModuleIds));
    expect(plan.contentModules.map((m) => m.id)).toContain("main-visual");
    expect(plan.storyboard[0].visualGoal).toBe(storyboardSlots.main[0].visualGoal);
  });

  it("reads the reply's own modules and lays a recipe over its picture", () => {
    const plan = parseSuitePlan(
      JSON.stringify({
        contentModules: [{ title: "轻薄卖点", target: "main", shortIntent: "轻" }, { id: " x ", title: "  " }, "junk"],
        imageRecipes: [recipeItem],
      }),
      context,
    );
    expect(plan.contentModules).toEqual([
      { id: "ai-module-1", title: "轻薄卖点", description: "轻薄卖点", targets: ["main"], points: ["轻"], selected: true, priority: 100 },
      { id: "x", title: "呈现内容 2", description: "呈现内容 2", targets: ["main", "detail"], points: [], selected: true, priority: 99 },
      { id: "ai-module-3", title: "呈现内容 3", description: "呈现内容 3", targets: ["main", "detail"], points: [], selected: true, priority: 98 },
    ]);
    const main1 = plan.imageRecipes[1];
    expect(main1).toMatchObject({ id: "main-recipe-2", recipeId: "main-difference-benefit", scene: "骑行途中的城市绿道户外场景" });
    expect(plan.imageRecipes[0].scene).toBeUndefined();
  });
});

describe("storyboard repair", () => {
  it("keeps the fixed goal of a slot whose item names another purpose", () => {
    const items = [{ outputType: "detail", index: 1, title: "规格选择", role: "完全无关", visualGoal: "在卧室衣柜前展示三种尺码平铺对比的防晒衣" }];
    const merged = mergeStoryboard(rows(0, 2), items, []);
    expect(merged[1]).toMatchObject({ title: "痛点需求", visualGoal: storyboardSlots.detail[1].visualGoal });
    const matching = mergeStoryboard(rows(0, 2), [{ ...items[0], title: "痛点需求" }], []);
    expect(matching[1].visualGoal).toBe(items[0].visualGoal);
  });

  it("links slots to preferred modules, else to the type's best modules", () => {
    const modules = buildLocalContentModules({ ...context, planText: "", rows: rows(1, 1, 1) });
    const board = buildStoryboard(rows(1, 1, 1), modules.filter((m) => m.id !== "detail-sku" && m.id !== "detail-spec" && m.id !== "detail-package"));
    expect(board.map((item) => item.contentModuleIds)).toEqual([["main-visual"], ["main-use-scene", "main-audience"], ["detail-pain", "detail-function"]]);
  });
});

describe("recipe repair", () => {
  it("gives a detail-pain item the fixed pain-point scene whatever it said", () => {
    const pain = detailSceneRecipe("detail-pain")!;
    const recipe = normalizeRecipe(
      { outputType: "detail", index: 1, recipeId: "DETAIL-PAIN", scene: "夏日海边沙滩户外场景", visualTask: "在海边沙滩上近景展示防晒衣被海风吹起" },
      0,
    );
    expect(recipe).toMatchObject({ scene: pain.scene, composition: pain.composition, keyElements: pain.keyElements, visualFocus: pain.visualFocus });
    expect(recipe!.visualTask).toBe(`${pain.prefix}在海边沙滩上近景展示防晒衣被海风吹起`);
  });

  it("keeps one fixed prefix when a detail recipe is merged again", () => {
    const shape = rows(0, 2);
    const once = mergeRecipes(shape, [{ outputType: "detail", index: 1, recipeId: "detail-pain", visualTask: "在卧室衣柜前对比两件防晒衣的厚薄" }], [], []);
    const twice = mergeRecipes(shape, once, [], []);
    expect(twice[1].visualTask).toBe(once[1].visualTask);
    expect(twice[1].visualTask).toBe(`${detailSceneRecipe("detail-pain")!.prefix}在卧室衣柜前对比两件防晒衣的厚薄`);
    expect(mergeRecipes(shape, twice, [], [])).toEqual(twice);
  });

  it("replaces too few concrete key elements with the defaults", () => {
    const recipe = normalizeRecipe({ outputType: "main", index: 0, keyElements: ["商品主体", "手部"] }, 0);
    expect(recipe!.keyElements).toEqual(["商品完整主体", "真实材质纹理", "干净背景", "柔和商业光"]);
    const kept = normalizeRecipe({ outputType: "main", index: 0, keyElements: ["浅色餐桌上的餐具", "自然光下的商品包装", "手部拿取动作特写", "x"] }, 0);
    expect(kept!.keyElements).toEqual(["浅色餐桌上的餐具", "自然光下的商品包装", "手部拿取动作特写"]);
  });

  it("rebuilds a vague visual task from the concrete fields", () => {
    const recipe = normalizeRecipe(
      {
        type: "main",
        slotIndex: "0",
        scene: "明亮的家庭餐桌场景",
        composition: "商品居中，占画面约60%，45度俯视",
        keyElements: ["浅色餐桌上的餐具", "自然光下的商品包装", "手部拿取动作特写"],
        visualFocus: "突出包装材质与纹理",
        visualTask: "提升点击",
        mustAvoid: ["不要 水印", "", 7],
      },
      3,
    );
    expect(recipe).toMatchObject({ id: "main-recipe-1", index: 0, recipeId: "main-shelf-hero", title: "标准货架主图", negativeRules: ["不要 水印", "7"] });
    expect(recipe!.visualTask).toBe(
      "在明亮的家庭餐桌场景中呈现商品；商品居中，占画面约60%，45度俯视；画面可见元素包括浅色餐桌上的餐具、自然光下的商品包装、手部拿取动作特写；视觉重点是突出包装材质与纹理。",
    );
  });

  it("chooses the concrete default by scene kind", () => {
    const scene = (item: Record<string, unknown>) => normalizeRecipe(item, 0)!.scene;
    expect(scene({ outputType: "main", index: 0, recipeId: "main-lifestyle-scene", title: "零食分享" })).toBe("办公室下午茶、学生宿舍桌或家庭茶几的真实零食分享场景");
    expect(scene({ outputType: "whiteBackground", index: 0 })).toBe("纯白背景商品棚拍场景");
    expect(scene({ outputType: "main", index: 0, recipeId: "main-bundle-spec" })).toBe("干净电商规格展示版式");
    expect(scene({ outputType: "detail", index: 0, recipeId: "detail-faq", title: "办公椅答疑" })).toBe("现代办公室或居家办公空间");
  });

  it("gives three SKU pictures from one series module one module title and two table titles", () => {
    const recipes = buildRecipes(rows(0, 0, 3), [], ["series"]);
    expect(recipes.map((r) => [r.id, r.recipeId, r.title, r.priority])).toEqual([
      ["sku-recipe-1", "sku-selection", "系列展示图", 64],
      ["sku-recipe-2", "sku-selection", "SKU 选择", 90],
      ["sku-recipe-3", "sku-selection", "SKU 选择", 90],
    ]);
  });

  it("skips modules beyond their type's count and fills the rest from the table", () => {
    const recipes = buildRecipes(rows(1, 3), [], ["usage-main", "hero-cover", "closing-detail", "pain-detail"]);
    expect(recipes.map((r) => [r.id, r.recipeId, r.title])).toEqual([
      ["main-recipe-1", "main-shelf-hero", "首屏主视觉"],
      ["detail-recipe-1", "detail-pain", "痛点引入图"],
      ["detail-recipe-2", "detail-closing", "下单理由图"],
      ["detail-recipe-3", "detail-solution", "解决方案"],
    ]);
  });

  // The four fixed goals below open with none of the listed openings; they
  // are still not rewrites, so the recipe keeps its table task.
  const realRewrite = "在通勤地铁里单手拿出防晒衣，展示折叠后的小巧体积";
  it.each([
    ["main", 2, storyboardSlots.main[2].visualGoal, false],
    ["detail", 4, storyboardSlots.detail[4].visualGoal, false],
    ["detail", 7, storyboardSlots.detail[7].visualGoal, false],
    ["sku", 0, storyboardSlots.sku[0].visualGoal, false],
    ["detail", 4, "统一暖色调下的户外骑行场景", false],
    ["detail", 4, "展示骑行时袖口的透气网眼", false],
    ["detail", 4, "  ", false],
    ["detail", 4, realRewrite, true],
    ["sku", 0, realRewrite, true],
  ] as const)("%s %i with goal %j is a rewrite: %s", (type, index, goal, rewritten) => {
    const counts = { main: 0, detail: 0, sku: 0, whiteBackground: 0, [type]: index + 1 };
    const shape = rows(counts.main, counts.detail, counts.sku);
    const board = buildStoryboard(shape, []).map((item) => (item.outputType === type && item.index === index ? { ...item, visualGoal: goal } : item));
    const recipe = buildRecipes(shape, board, []).find((r) => r.outputType === type && r.index === index)!;
    const tableTask = imageRecipeTable[type][Math.min(index, imageRecipeTable[type].length - 1)].visualTask;
    expect(recipe.visualTask).toBe(rewritten ? goal : tableTask);
  });

  it("lays items over the pictures by type, index and recipe id and drops the rest", () => {
    const base = buildRecipes(rows(2, 0), [], ["hero-cover", "click-cover"]);
    const merged = mergeRecipes(
      rows(2, 0),
      [
        { outputType: "main", index: 1, recipeId: "main-shelf-hero", title: "同位不同配方" },
        { outputType: "main", index: 1, recipeId: "main-click-cover", title: "强点击", id: "own-id" },
        { outputType: "main", index: 5, title: "多余" },
        { outputType: "video", index: 0 },
      ],
      [],
      ["hero-cover", "click-cover"],
    );
    expect(merged).toHaveLength(2);
    expect(merged[0]).toEqual(base[0]);
    expect(merged[1]).toMatchObject({ id: "main-recipe-2", title: "强点击", recipeId: "main-click-cover" });
  });
});

describe("local content modules", () => {
  it("takes points from the product text, selects conditional modules by row and sorts by priority", () => {
    const modules = buildLocalContentModules({
      planText: "## JSON\n- 第一屏突出防晒|这是一段超过三十二个字符的很长很长很长很长很长很长很长很长的说明文字",
      productName: " 防晒衣 ",
      productBrief: "轻薄透气，适合通勤骑行；学生和宝妈都能穿",
      platform: { promptSnippets: ["平台"] },
      rows: rows(4, 0),
    });
    expect(modules.map((m) => m.id)).toEqual([
      "main-visual", "main-benefit", "detail-pain", "detail-function", "detail-material", "main-use-scene", "detail-spec", "detail-sku",
      "main-audience", "main-difference", "detail-usage", "detail-trust", "main-mood", "detail-package", "main-angle", "detail-comparison",
    ]);
    const byId = Object.fromEntries(modules.map((m) => [m.id, m]));
    expect(byId["main-visual"].points).toEqual(["防晒衣", "轻薄透气"]);
    expect(byId["main-benefit"].points).toEqual(["防晒衣", "轻薄透气", "第一屏突出防晒"]);
    expect(byId["main-audience"].points).toEqual(["适合通勤骑行", "学生和宝妈都能穿"]);
    expect(byId["detail-pain"].points).toEqual(["防晒衣", "轻薄透气", "适合通勤骑行"]);
    expect(modules.filter((m) => m.selected).map((m) => m.id)).toEqual(["main-visual", "main-benefit", "main-use-scene", "main-audience", "main-difference", "main-mood"]);
  });
});
