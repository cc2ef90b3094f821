import type { ReferenceImage } from "../../ai/imageGenerationKit";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AssetRecord } from "../../shell/records";
import { defaultAppPreferences } from "../../shell/preferences";
import { imageProvider, openToolWindow, pngFile, workspacePicture } from "./suiteTool.testing";
import { defaultSuiteModuleIds } from "./tables/modules";
import type { SuiteOutputType } from "./types";

const sizes = (window: ReturnType<typeof openToolWindow>) => Object.fromEntries(window.tool.getState().rows.map((row) => [row.outputType, row.size]));
const counts = (window: ReturnType<typeof openToolWindow>) => Object.fromEntries(window.tool.getState().rows.map((row) => [row.outputType, row.count]));
const slotCount = (window: ReturnType<typeof openToolWindow>, type: SuiteOutputType) => window.tool.getState().slots.filter((slot) => slot.outputType === type).length;

beforeEach(() => {
  localStorage.clear();
});

describe("first start", () => {
  it.each([
    ["淘宝-天猫", "3:4"],
    ["amazon", "3:4"],
    ["抖音电商", "9:16"],
    ["快手电商", "9:16"],
    ["tiktok-shop", "9:16"],
  ])("on %s gives 4 main and 2 detail slots with detail ratio %s", (platformId, detailRatio) => {
    const window = openToolWindow({ platformId });
    const state = window.tool.getState();
    expect(counts(window)).toEqual({ main: 4, detail: 2, sku: 0, whiteBackground: 0 });
    expect(sizes(window)).toEqual({ main: "1:1", detail: detailRatio, sku: "1:1", whiteBackground: "1:1" });
    expect(state.slots.map((slot) => `${slot.outputType}-${slot.index}-${slot.size}-${slot.status}`)).toEqual([
      "main-0-1:1-idle",
      "main-1-1:1-idle",
      "main-2-1:1-idle",
      "main-3-1:1-idle",
      `detail-0-${detailRatio}-idle`,
      `detail-1-${detailRatio}-idle`,
    ]);
    expect(state).toMatchObject({ resolution: "1k", language: "简体中文 / Chinese Simplified / 中国大陆", template: "none", planSource: "local_default" });
    expect(state.selectedModuleIds).toEqual([...defaultSuiteModuleIds]);
    expect(state.imageRecipes).toHaveLength(6);
  });

  it("offers the platform's ratios first, then the common ones once each", () => {
    expect(openToolWindow({ platformId: "抖音电商" }).tool.ratioChoices()).toEqual(["3:4", "9:16", "1:1", "4:5", "16:9", "auto"]);
  });
});

describe("rows, counts and modules", () => {
  it.each<[unknown, number]>([
    ["20", 12],
    ["abc", 0],
    [-1, 0],
    [2.7, 2],
    [Number.POSITIVE_INFINITY, 0],
  ])("a main count of %s stores %i and keeps slots and modules in step", (value, stored) => {
    const window = openToolWindow();
    window.tool.setRowCount("main", value);
    const state = window.tool.getState();
    expect(counts(window).main).toBe(stored);
    expect(slotCount(window, "main")).toBe(stored);
    expect(state.selectedModuleIds.filter((id) => ["hero-cover", "click-cover", "benefit-main", "usage-main", "multi-angle", "size-scale-main", "material-main", "bundle-main", "sku-main", "campaign-main", "audience-main"].includes(id))).toHaveLength(Math.min(stored, 11));
    expect(state.notice).toBe(`已同步商品主图数量和包含模块：${stored} 张。请重新智能优化后生成。`);
    expect(window.events("image_suite.config_count_updated")[0].metadata).toMatchObject({ outputType: "main", count: stored });
  });

  it("an SKU count of 3 selects the one SKU module and keeps three SKU pictures", () => {
    const window = openToolWindow();
    window.tool.setRowCount("sku", 3);
    const state = window.tool.getState();
    expect(state.selectedModuleIds).toContain("series");
    expect(counts(window).sku).toBe(3);
    expect(slotCount(window, "sku")).toBe(3);
    expect(state.imageRecipes.filter((recipe) => recipe.outputType === "sku").map((recipe) => recipe.title)).toEqual(["系列展示图", "SKU 选择", "SKU 选择"]);
  });

  it.each<[SuiteOutputType, number, string[]]>([
    ["main", 5, ["首屏主视觉", "强点击封面图", "核心卖点图", "使用场景图", "多角度图"]],
    ["detail", 3, ["场景氛围图", "痛点引入图", "商品细节图"]],
  ])("raising %s to %i gives each selected module its own recipe", (type, count, titles) => {
    const window = openToolWindow();
    window.tool.setRowCount(type, count);
    const recipes = window.tool.getState().imageRecipes.filter((recipe) => recipe.outputType === type);
    expect(recipes.map((recipe) => recipe.title)).toEqual(titles);
    expect(new Set(recipes.map((recipe) => recipe.recipeId)).size).toBe(count);
  });

  it("a count edit keeps rewritten recipes whose picture keeps its module", () => {
    const window = openToolWindow();
    const rewritten = (type: SuiteOutputType, index: number) => `重写的${type}-${index}：清晨窗边桌面近景，商品居中占画面六成`;
    window.tool.update((state) => ({
      imageRecipes: state.imageRecipes.map((recipe) => ({ ...recipe, visualTask: rewritten(recipe.outputType, recipe.index) })),
    }));
    window.tool.setRowCount("main", 5);
    const tasks = window.tool.getState().imageRecipes.map((recipe) => [recipe.outputType, recipe.index, recipe.visualTask.startsWith("重写的")]);
    // Main 0 and the detail pictures keep their module; main 1 onwards moved and come from the table.
    expect(tasks).toEqual([
      ["main", 0, true],
      ["main", 1, false],
      ["main", 2, false],
      ["main", 3, false],
      ["main", 4, false],
      ["detail", 0, true],
      ["detail", 1, true],
    ]);
  });

  it("keeps the slots that stay when a count grows, and their results", () => {
    const window = openToolWindow();
    window.tool.update((state) => ({ slots: state.slots.map((slot) => (slot.index === 0 && slot.outputType === "main" ? { ...slot, status: "succeeded", progress: 100 } : slot)) }));
    const before = window.tool.getState().slots[0];
    window.tool.setRowCount("main", 5);
    expect(window.tool.getState().slots[0]).toEqual(before);
  });

  it("resets every ratio to the new platform's defaults on a platform switch, even chosen ones", () => {
    const window = openToolWindow({ platformId: "淘宝-天猫" });
    window.tool.setRowSize("main", "4:5");
    window.tool.setRowSize("detail", "1:1");
    expect(window.tool.getState().slots[0].size).toBe("4:5");
    window.tool.switchPlatform("抖音电商");
    expect(window.context().platform.id).toBe("抖音电商");
    expect(sizes(window)).toEqual({ main: "1:1", detail: "9:16", sku: "1:1", whiteBackground: "1:1" });
    expect(window.tool.getState().slots.map((slot) => slot.size)).toEqual(["1:1", "1:1", "1:1", "1:1", "9:16", "9:16"]);
    expect(window.events("image_suite.platform_selected")[0].metadata).toMatchObject({ nextPlatformId: "抖音电商", nextPlatformName: "抖音电商" });
  });

  it("a module toggle rebuilds slots, storyboard and recipes, keeping a rewritten goal for the recipe", () => {
    const window = openToolWindow();
    const rewritten = "通勤骑行者在清晨街头抬手整理袖口，防晒衣面料在逆光中显出轻薄透气的质感";
    window.tool.update((state) => ({
      storyboard: state.storyboard.map((item) => (item.outputType === "main" && item.index === 1 ? { ...item, visualGoal: rewritten } : item)),
      planSource: "provider_storyboard",
    }));
    const oldSlotIds = window.tool.getState().slots.map((slot) => slot.id);
    window.tool.toggleModule("click-cover");
    const state = window.tool.getState();
    expect(counts(window).main).toBe(5);
    expect(state.slots.map((slot) => slot.id).some((id) => oldSlotIds.includes(id))).toBe(false);
    expect(state.storyboard.find((item) => item.outputType === "main" && item.index === 1)?.visualGoal).toBe("保持同一光影和色调，只突出一个核心卖点，避免信息堆满。");
    expect(state.imageRecipes.find((recipe) => recipe.outputType === "main" && recipe.index === 1)).toMatchObject({ recipeId: "main-click-cover", visualTask: rewritten });
    expect(state.planSource).toBe("local_default");
    expect(state.notice).toBe("已更新包含模块：7 个。请重新智能优化后生成。");
    expect(window.events("image_suite.modules_updated")[0].metadata).toMatchObject({ selectedModuleCount: 7 });
  });

  it("ignores an unknown module and says so when the last module goes", () => {
    const window = openToolWindow();
    const before = window.tool.getState();
    window.tool.toggleModule("no-such-module");
    expect(window.tool.getState()).toBe(before);
    expect(window.logs).toHaveLength(0);
    for (const id of defaultSuiteModuleIds) window.tool.toggleModule(id);
    expect(counts(window)).toEqual({ main: 0, detail: 0, sku: 0, whiteBackground: 0 });
    expect(window.tool.getState().notice).toBe("请至少选择一个包含模块。");
  });
});

describe("image route, limits and readiness", () => {
  it.each<[string, Record<string, boolean>, boolean]>([
    ["apimart", { apimart: true }, true],
    ["evolink", { evolink: true }, true],
    ["apimart", { apimart: false }, false],
    ["openai", { openai: true }, false],
  ])("an image route to %s with keys %j is ready: %s", (id, keys, ready) => {
    const window = openToolWindow({ providers: [imageProvider(id)], keys });
    expect(window.tool.environment().imageReady).toBe(ready);
    expect(window.tool.readiness()[0]).toEqual({
      id: "system-config",
      label: "系统配置",
      detail: ready ? "图片生成配置已就绪" : "请在系统设置中完成图片模型和 API Key 配置",
      ok: ready,
    });
  });

  it.each([
    ["gpt-image-2", 16, 20],
    ["gemini-3.1-flash-image-preview", 14, 10],
    ["some-image-model", 8, 20],
  ])("limits %s to %i pictures and hints %i MB", (model, limit, sizeMb) => {
    const window = openToolWindow({ providers: [imageProvider("apimart", model)] });
    expect(window.tool.environment()).toMatchObject({ limit, maxImageSizeMb: sizeMb });
    expect(window.tool.remaining()).toBe(limit);
  });

  it("gives the first blocked reason as each condition is met in turn", () => {
    const window = openToolWindow({ providers: [imageProvider("apimart", "some-image-model")], keys: {} });
    const reason = () => window.tool.blockedReason();
    expect(reason()).toBe("请先在系统设置中保存图片生成 API Key，并配置图片模型");
    window.setKeys({ apimart: true });
    expect(reason()).toBe("请上传至少一张商品主体图");
    window.tool.update(() => ({ productImages: [workspacePicture("web.png", { localPath: "browser-session:web.png" })] }));
    expect(reason()).toBe("Web 端恢复的图片无法直接上传，请重新选择图片文件");
    window.tool.update(() => ({ productImages: Array.from({ length: 9 }, (_, i) => workspacePicture(`p${i}.png`)) }));
    expect(reason()).toBe("商品主体图不能超过 8 张");
    window.tool.update(() => ({ productImages: [workspacePicture("p.png")] }));
    expect(reason()).toBe("请填写产品名称");
    window.tool.setProductName("  防晒衣 ");
    window.tool.update(() => ({ selectedModuleIds: [] }));
    expect(reason()).toBe("请至少选择一个包含模块");
    const recipes = window.tool.getState().imageRecipes;
    window.tool.update(() => ({ selectedModuleIds: [...defaultSuiteModuleIds], imageRecipes: [] }));
    expect(reason()).toBe("请先点击智能优化生成出图策略");
    expect(window.tool.canGenerate()).toBe(false);
    window.tool.update(() => ({ imageRecipes: recipes }));
    expect(reason()).toBe("开始生成");
    expect(window.tool.canGenerate()).toBe(true);
    expect(window.tool.readiness().every((item) => item.ok)).toBe(true);
    window.tool.update(() => ({ running: true }));
    expect(window.tool.canGenerate()).toBe(false);
  });

  it("lists readiness in order with the inputs' details", () => {
    const window = openToolWindow();
    window.tool.update(() => ({ productImages: [workspacePicture("a.png"), workspacePicture("b.png")] }));
    expect(window.tool.readiness().map((item) => [item.id, item.detail, item.ok])).toEqual([
      ["system-config", "图片生成配置已就绪", true],
      ["platform", "淘宝/天猫", true],
      ["reference", "2 张", true],
      ["reference-limit", "2/16 张", true],
      ["agent", "Agent 中心 · 商品图提示词 Agent", true],
      ["product", "未填写", false],
      ["modules", "6 个", true],
      ["plan", "已生成", true],
      ["slots", "6 张", true],
    ]);
  });
});

describe("agent in use", () => {
  it.each([
    ["the default prompt agent", (enabled: boolean) => enabled, true, "Agent 中心 · 商品图提示词 Agent", "agent_center"],
    ["a disabled default agent", () => false, false, "系统默认套图策略", "system_default"],
  ])("%s", (_case, enabledFor, present, label, source) => {
    const preferences = defaultAppPreferences();
    preferences.agentProfiles = preferences.agentProfiles.map((agent) => (agent.id === "image-prompt-agent" ? { ...agent, enabled: enabledFor(true) } : agent));
    const env = openToolWindow({ preferences }).tool.environment();
    expect(env.agent !== undefined).toBe(present);
    expect(env.strategyLabel).toBe(label);
    expect(env.agentTrace).toMatchObject({ selectedAgentId: "__default", defaultAgentId: "image-prompt-agent", agentConstraintSource: source, agentResolvedFromFallback: true });
  });

  it("does not use a default agent of another kind", () => {
    const preferences = defaultAppPreferences();
    preferences.agentProfiles = preferences.agentProfiles.map((agent) => (agent.id === "image-prompt-agent" ? { ...agent, kind: "analysis" as const } : agent));
    const env = openToolWindow({ preferences }).tool.environment();
    expect(env.agent).toBeUndefined();
    expect(env.agentTrace.availableAgentCount).toBe(0);
  });
});

describe("pictures", () => {
  it("adds the first remaining new files, counting present and cut-off ones", async () => {
    const present = Array.from({ length: 12 }, (_, i) => workspacePicture(`old${i}.png`));
    const window = openToolWindow();
    window.tool.update(() => ({ productImages: [workspacePicture("a.png"), workspacePicture("b.png"), ...present] }));
    expect(window.tool.remaining()).toBe(2);
    await window.tool.handleFiles(["a.png", "b.png", "c.png", "d.png", "e.png"].map((name) => pngFile(name)));
    const state = window.tool.getState();
    expect(state.notice).toBe("已添加 2 张商品主体图，2 张已存在，1 张超出上限未导入。");
    expect(state.productImages).toHaveLength(16);
    expect(state.productImages.slice(0, 2).map((picture) => picture.name)).toEqual(["c.png", "d.png"]);
    expect(window.events("image_suite.reference_uploaded")[0].metadata).toMatchObject({
      role: "product",
      acceptedCount: 2,
      duplicateCount: 2,
      truncatedCount: 1,
      nonImageCount: 0,
      productImageCount: 16,
    });
  });

  it("drops made while earlier files are still being prepared respect the limit and the pictures on their way", async () => {
    const waiting: Array<() => void> = [];
    const prepareReference = (file: File) =>
      new Promise<ReferenceImage>((resolve) => waiting.push(() => resolve(workspacePicture(file.name, { id: `ref_new_${file.name}` }))));
    const window = openToolWindow({ deps: { prepareReference } });
    const present = Array.from({ length: 15 }, (_, i) => workspacePicture(`old${i}.png`));
    window.tool.update(() => ({ productImages: present }));

    const first = window.tool.handleFiles([pngFile("a.png")]);
    const second = window.tool.handleFiles([pngFile("b.png")]);
    expect(window.tool.getState().notice).toBe("当前模型最多上传 16 张图片，请先删除部分图片。");
    for (const release of waiting.splice(0)) release();
    await Promise.all([first, second]);
    const names = window.tool.getState().productImages.map((picture) => picture.name);
    expect(names).toEqual(["a.png", ...present.map((picture) => picture.name)]);
    expect(window.tool.getState().notice).toBe("已添加 1 张商品主体图。");

    // The same file dropped twice in quick succession.
    window.tool.update(() => ({ productImages: [] }));
    const once = window.tool.handleFiles([pngFile("same.png")]);
    const again = window.tool.handleFiles([pngFile("same.png")]);
    expect(window.tool.getState().notice).toBe("图片已存在，未重复添加。");
    for (const release of waiting.splice(0)) release();
    await Promise.all([once, again]);
    expect(window.tool.getState().productImages.map((picture) => picture.name)).toEqual(["same.png"]);
  });

  it("the room is decided again when prepared files are added", async () => {
    let release = () => {};
    const prepareReference = (file: File) => new Promise<ReferenceImage>((resolve) => (release = () => resolve(workspacePicture(file.name))));
    const window = openToolWindow({ deps: { prepareReference } });
    window.tool.update(() => ({ productImages: Array.from({ length: 7 }, (_, i) => workspacePicture(`old${i}.png`)) }));
    const intake = window.tool.handleFiles([pngFile("a.png")]);
    await Promise.resolve();
    window.tool.update(() => ({ productImages: Array.from({ length: 16 }, (_, i) => workspacePicture(`full${i}.png`)) }));
    release();
    await intake;
    expect(window.tool.getState().productImages).toHaveLength(16);
    expect(window.tool.getState().productImages.some((picture) => picture.name === "a.png")).toBe(false);
    expect(window.tool.getState().notice).toBe("当前模型最多上传 16 张图片，请先删除部分图片。");
  });

  it("takes the same file once when a selection holds it twice", async () => {
    const window = openToolWindow();
    await window.tool.handleFiles([pngFile("x.png"), pngFile("x.png"), pngFile("y.png")]);
    expect(window.tool.getState().productImages.map((picture) => picture.name)).toEqual(["x.png", "y.png"]);
    expect(window.tool.getState().notice).toBe("已添加 2 张商品主体图，1 张已存在。");
  });

  it("logs a failed preparation and goes on with the other files", async () => {
    const window = openToolWindow();
    const bitmap = new File([new Uint8Array(10)], "scan.bmp", { type: "image/bmp" });
    await window.tool.handleFiles([pngFile("front.png"), bitmap, pngFile("back.png")]);
    expect(window.tool.getState().productImages.map((picture) => picture.name)).toEqual(["front.png", "back.png"]);
    expect(window.tool.getState().notice).toBe("已添加 2 张商品主体图。");
    const [failure] = window.events("image_suite.reference_failed");
    expect(failure).toMatchObject({ level: "error", category: "storage", source: "MainImageTool.handleFiles", message: "图片读取失败。", detail: "仅支持 JPEG、PNG、WebP、GIF 图片。" });
    expect(failure.metadata).toMatchObject({ role: "product", mime: "image/bmp", size: 10, toolId: "main-image", toolName: "电商套图生成" });
  });

  it("keeps the failure as the notice when nothing could be prepared", async () => {
    const window = openToolWindow({ deps: { prepareReference: async () => Promise.reject(new Error("磁盘已满")) } });
    await window.tool.handleFiles([pngFile("front.png")]);
    expect(window.tool.getState().productImages).toHaveLength(0);
    expect(window.tool.getState().notice).toBe("图片读取失败。磁盘已满");
    expect(window.events("image_suite.reference_uploaded")).toHaveLength(0);
  });

  it.each<[string, () => File[], string, string]>([
    ["only non-image files", () => [new File(["x"], "notes.txt", { type: "text/plain" })], "已跳过非图片文件：notes.txt", "商品主体图上传未发现可用图片文件"],
    ["only present pictures", () => [pngFile("a.png")], "图片已存在，未重复添加。", "商品主体图上传全部为重复图片"],
  ])("skips %s", async (_case, files, notice, message) => {
    const window = openToolWindow();
    window.tool.update(() => ({ productImages: [workspacePicture("a.png")] }));
    const before = window.tool.getState().productImages;
    await window.tool.handleFiles(files());
    expect(window.tool.getState().productImages).toBe(before);
    expect(window.tool.getState().notice).toBe(notice);
    expect(window.events("image_suite.reference_upload_skipped")[0]).toMatchObject({ level: "warning", message });
  });

  it("refuses pictures, the chooser and the picker once the limit is reached", async () => {
    const window = openToolWindow({ providers: [imageProvider("apimart", "some-image-model")] });
    window.tool.update(() => ({ productImages: Array.from({ length: 8 }, (_, i) => workspacePicture(`p${i}.png`)) }));
    await window.tool.handleFiles([pngFile("new.png")]);
    expect(window.tool.getState().notice).toBe("当前模型最多上传 8 张图片，请先删除部分图片。");
    expect(window.tool.openFileChooser()).toBe(false);
    window.tool.openGalleryPicker();
    expect(window.tool.getState().galleryPickerOpen).toBe(false);
    expect(window.tool.getState().notice).toBe("商品主体图最多 8 张，请先删除部分图片。");
    expect(window.logs.map((log) => log.event)).toEqual([
      "image_suite.reference_upload_blocked",
      "image_suite.reference_picker_blocked",
      "image_suite.gallery_picker_blocked",
    ]);
    expect(window.logs[0].metadata).toMatchObject({ activeReferenceImageLimit: 8 });
  });

  it("opens the gallery picker with room for the remaining pictures", () => {
    const window = openToolWindow();
    window.tool.update(() => ({ productImages: Array.from({ length: 13 }, (_, i) => workspacePicture(`p${i}.png`)) }));
    expect(window.tool.openFileChooser()).toBe(true);
    window.tool.openGalleryPicker();
    expect(window.tool.galleryPicker()).toMatchObject({ title: "从画廊选择商品主体图", maxSelect: 3 });
    expect(window.logs.map((log) => log.event)).toEqual(["image_suite.reference_picker_opened", "image_suite.gallery_picker_opened"]);
  });

  const galleryAsset = (id: string, title: string): AssetRecord => ({
    id,
    taskId: "task_1",
    type: "image",
    title,
    uri: `asset://localhost/${title}`,
    filePath: `/data/app/assets/generated/${title}`,
    format: "png",
    metadata: { bytes: 2048 },
    createdAt: "2026-12-01T00:00:00.000Z",
  });

  it("imports gallery pictures once; importing them again changes nothing", () => {
    const window = openToolWindow();
    const assets = [galleryAsset("asset_1", "前视图"), galleryAsset("asset_2", "侧视图")];
    window.tool.openGalleryPicker();
    window.tool.importGalleryAssets(assets);
    const imported = window.tool.getState().productImages;
    expect(imported.map((picture) => picture.name)).toEqual(["前视图", "侧视图"]);
    expect(window.tool.getState().galleryPickerOpen).toBe(false);
    expect(window.tool.getState().notice).toBe("已从画廊导入 2 张商品主体图。");
    expect(window.events("gallery.asset.imported_to_tool")[0]).toMatchObject({ message: "已从画廊导入素材到电商套图生成", source: "MainImageTool.importGalleryAssets" });
    expect(window.events("gallery.asset.imported_to_tool")[0].metadata).toMatchObject({ assetIds: ["asset_1", "asset_2"], importedCount: 2 });

    window.tool.importGalleryAssets(assets);
    expect(window.tool.getState().productImages).toBe(imported);
    expect(window.tool.getState().notice).toBe("选择的画廊素材已存在，未重复导入。");
    expect(window.events("image_suite.gallery_import_skipped")[0].metadata).toMatchObject({ role: "product", selectedCount: 2 });
  });

  it("removes a picture and logs it with the tool's common metadata", () => {
    const window = openToolWindow();
    window.tool.setProductName("防晒衣");
    window.tool.update(() => ({ productImages: [workspacePicture("a.png"), workspacePicture("b.png")] }));
    window.tool.removePicture("ref_a.png");
    expect(window.tool.getState().productImages.map((picture) => picture.id)).toEqual(["ref_b.png"]);
    const [removed] = window.events("image_suite.reference_removed");
    expect(removed).toMatchObject({ level: "info", category: "ui", scope: "电商套图生成", source: "MainImageTool", message: "商品主体图已从电商套图生成移除" });
    expect(removed.metadata).toEqual({
      toolId: "main-image",
      toolName: "电商套图生成",
      productName: "防晒衣",
      agentId: "image-prompt-agent",
      agentName: "商品图提示词 Agent",
      productImageCount: 1,
      role: "product",
      referenceId: "ref_a.png",
      referenceName: "a.png",
    });
  });

  it("releases the blob addresses of pictures that leave, and all of them on close", () => {
    const revoke = vi.fn();
    const window = openToolWindow({ deps: { revokeObjectUrl: revoke } });
    window.tool.update(() => ({
      productImages: [workspacePicture("a.png", { previewUrl: "blob:a" }), workspacePicture("b.png", { previewUrl: "blob:b" }), workspacePicture("c.png", { previewUrl: "asset://c" })],
    }));
    window.tool.removePicture("ref_a.png");
    expect(revoke.mock.calls).toEqual([["blob:a"]]);
    window.tool.update((state) => ({ productImages: state.productImages.map((picture) => ({ ...picture, remoteUrl: "https://files.example/x" })) }));
    expect(revoke).toHaveBeenCalledTimes(1);
    window.tool.dispose();
    expect(revoke.mock.calls).toEqual([["blob:a"], ["blob:b"]]);
  });
});

describe("reset, clear and preview", () => {
  it("reset keeps the product, pictures and platform and restores the configuration", () => {
    const window = openToolWindow({ platformId: "抖音电商" });
    window.tool.setProductName("防晒衣");
    window.tool.setProductBrief("轻薄透气");
    window.tool.update(() => ({ productImages: [workspacePicture("a.png")], template: "minimal", generationPlanText: "## 策略", planOpen: true, planSource: "provider_storyboard" }));
    window.tool.setLanguage("英语 / English / 全球");
    window.tool.setResolution("4k");
    window.tool.setRowCount("sku", 2);
    window.tool.setRowSize("main", "4:5");
    window.tool.resetConfig();
    const state = window.tool.getState();
    expect(state).toMatchObject({ productName: "防晒衣", productBrief: "轻薄透气", template: "none", language: "简体中文 / Chinese Simplified / 中国大陆", resolution: "1k", generationPlanText: "", planOpen: false, planSource: "local_default" });
    expect(state.productImages).toHaveLength(1);
    expect(counts(window)).toEqual({ main: 4, detail: 2, sku: 0, whiteBackground: 0 });
    expect(sizes(window)).toEqual({ main: "1:1", detail: "9:16", sku: "1:1", whiteBackground: "1:1" });
    expect(state.notice).toBe("套图配置已重置，产品信息、图片、Agent 和平台已保留。");
    expect(window.events("image_suite.config_reset")[0].metadata).toMatchObject({ nextRowCount: 4 });
  });

  it("refuses reset and clear-all while a run is busy", () => {
    const window = openToolWindow();
    window.tool.setProductName("防晒衣");
    window.tool.update(() => ({ running: true }));
    window.tool.resetConfig();
    window.tool.clearAll();
    expect(window.tool.getState().productName).toBe("防晒衣");
    expect(window.logs).toHaveLength(0);
  });

  it("clearing results gives fresh idle slots for the rows", () => {
    const window = openToolWindow();
    window.tool.update((state) => ({ slots: state.slots.map((slot) => ({ ...slot, status: "failed" as const, progress: 100, errorSummary: "x" })) }));
    window.tool.clearResults();
    const slots = window.tool.getState().slots;
    expect(slots.every((slot) => slot.status === "idle" && slot.progress === 0 && slot.errorSummary === undefined)).toBe(true);
    expect(slots).toHaveLength(6);
    expect(window.events("image_suite.results_cleared")[0].metadata).toMatchObject({ slotCount: 6 });
  });

  it("previews pictures with an address, closes on the shown one and wraps when moving", () => {
    const window = openToolWindow();
    window.tool.update(() => ({
      productImages: [workspacePicture("a.png", { previewUrl: "blob:a" }), workspacePicture("b.png"), workspacePicture("c.png", { previewUrl: "blob:c" })],
    }));
    window.tool.openPicturePreview("ref_b.png");
    expect(window.tool.getState().preview).toBeNull();
    window.tool.openPicturePreview("ref_c.png");
    expect(window.tool.getState().preview).toMatchObject({ index: 1, items: [{ id: "ref_a.png", uri: "blob:a" }, { id: "ref_c.png" }] });
    window.tool.movePreview(1);
    expect(window.tool.getState().preview?.index).toBe(0);
    window.tool.movePreview(-1);
    expect(window.tool.getState().preview?.index).toBe(1);
    window.tool.openPicturePreview("ref_c.png");
    expect(window.tool.getState().preview).toBeNull();
    expect(window.events("image_suite.preview_opened").map((log) => log.metadata)).toEqual([
      expect.objectContaining({ previewId: "ref_c.png", previewTitle: "c.png", previewIndex: 1, previewCount: 2 }),
      expect.objectContaining({ previewId: "ref_c.png", previewIndex: 1 }),
    ]);
  });

  it("previews the results that have pictures, in display order", () => {
    const window = openToolWindow();
    const asset = (id: string): AssetRecord => ({ id, taskId: "t", type: "image", title: id, uri: `asset://${id}`, createdAt: "", providerTaskId: `task-${id}`, modelName: "gpt-image-2" });
    window.tool.update((state) => ({
      slots: state.slots.map((slot, i) => (i === 1 || i === 4 ? { ...slot, status: "succeeded" as const, asset: asset(`asset_${i}`) } : i === 2 ? { ...slot, status: "succeeded" as const } : slot)),
    }));
    window.tool.openSlotPreview(window.tool.getState().slots[4].id);
    expect(window.tool.getState().preview).toEqual({
      index: 1,
      items: [
        { id: "asset_1", title: "asset_1", uri: "asset://asset_1", typeLabel: "商品主图", model: "gpt-image-2", providerTaskId: "task-asset_1" },
        { id: "asset_4", title: "asset_4", uri: "asset://asset_4", typeLabel: "详情页场景图", model: "gpt-image-2", providerTaskId: "task-asset_4" },
      ],
    });
  });
});
