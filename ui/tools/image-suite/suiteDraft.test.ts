import { beforeEach, describe, expect, it, vi } from "vitest";
import { toolDraftKey } from "../../ai/providerRouter";
import type { ReferenceImage } from "../../ai/imageGenerationKit";
import { prepareProductImageUrls } from "./productImages";
import { suiteDraftSpec } from "./suiteDraft";
import { imageProvider, openToolWindow, pngFile, workspacePicture } from "./suiteTool.testing";

const currentKey = toolDraftKey(suiteDraftSpec);
const legacyKey = "qavo-image-suite-draft-v1";

const stored = (key = currentKey) => {
  const text = localStorage.getItem(key);
  return text === null ? null : (JSON.parse(text) as Record<string, unknown>);
};

/** A draft as an earlier session of the tool wrote it. */
function draft(fields: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    version: 1,
    platformId: "淘宝-天猫",
    providerId: "apimart",
    template: "none",
    language: "简体中文 / Chinese Simplified / 中国大陆",
    resolution: "2k",
    productName: "防晒衣",
    brandName: "",
    productBrief: "轻薄透气",
    productImages: [],
    generationPlanText: "",
    planSource: "local_default",
    planOpen: false,
    ...fields,
  };
}

beforeEach(() => {
  localStorage.clear();
});

describe("draft", () => {
  it("uses the key of the draft store for this tool", () => {
    expect(currentKey).toBe("qavo-tool-draft:main-image:default:v1");
  });

  it("round-trips through storage without the file or preview address, with the plan dialog stored closed", async () => {
    const first = openToolWindow({
      deps: {
        prepareReference: async (file) => ({
          ...workspacePicture(file.name, { previewUrl: "blob:front", width: 800, height: 600 }),
          file,
          remoteUrl: "https://files.example/front.png",
          remoteProvider: "apimart",
          remoteExpiresAt: "2026-12-18T00:00:00.000Z",
        }),
      },
    });
    first.tool.setProductName("防晒衣");
    first.tool.setProductBrief("轻薄透气，适合通勤骑行");
    first.tool.setLanguage("日语 / 日本語 / 日本");
    first.tool.setRowCount("sku", 2);
    first.tool.setRowSize("detail", "4:5");
    await first.tool.handleFiles([pngFile("front.png")]);
    first.tool.setPlanOpen(true);

    const saved = stored()!;
    expect(saved.planOpen).toBe(false);
    expect(saved.productImages).toEqual([
      {
        id: "ref_front.png",
        name: "front.png",
        mime: "image/png",
        size: 100,
        width: 800,
        height: 600,
        localPath: "/data/app/assets/references/front.png",
        remoteUrl: "https://files.example/front.png",
        remoteProvider: "apimart",
        remoteExpiresAt: "2026-12-18T00:00:00.000Z",
      },
    ]);
    expect(Object.keys(saved)).toEqual([
      "version", "platformId", "providerId", "agentId", "template", "language", "resolution", "productName", "brandName", "productBrief",
      "productImages", "rows", "selectedModuleIds", "generationPlanText", "suiteStrategy", "contentModules", "storyboard", "imageRecipes",
      "planSource", "planOpen", "updatedAt",
    ]);

    const before = first.tool.getState();
    const after = openToolWindow().tool.getState();
    for (const field of ["productName", "productBrief", "language", "rows", "selectedModuleIds", "storyboard", "imageRecipes", "planSource"] as const) {
      expect(after[field]).toEqual(before[field]);
    }
    expect(after.planOpen).toBe(false);
    const { file: _file, previewUrl: _previewUrl, ...kept } = before.productImages[0];
    expect(after.productImages).toEqual([{ ...kept, previewUrl: "/data/app/assets/references/front.png" }]);
    expect(after.slots.map((slot) => slot.outputType)).toEqual(before.slots.map((slot) => slot.outputType));
  });

  it("ignores a draft of another version", () => {
    localStorage.setItem(currentKey, JSON.stringify(draft({ version: 2, productName: "新版本" })));
    expect(openToolWindow().tool.getState().productName).toBe("");
  });

  it("adopts a draft found under the legacy key and copies it under the current key", () => {
    localStorage.setItem(legacyKey, JSON.stringify(draft({ productName: "旧版草稿", language: "English / Global" })));
    const state = openToolWindow().tool.getState();
    expect(state.productName).toBe("旧版草稿");
    expect(state.language).toBe("英语 / English / 全球");
    expect(stored()).toMatchObject({ productName: "旧版草稿" });
  });

  it.each([
    ["防晒衣", "ABC", "防晒衣\n自有品牌/包装文字：ABC"],
    ["", "ABC", "自有品牌/包装文字：ABC"],
    ["ABC 防晒衣", "ABC", "ABC 防晒衣"],
    ["防晒衣", "  ", "防晒衣"],
  ])("restores the brief %j with the brand %j as %j", (productBrief, brandName, expected) => {
    localStorage.setItem(currentKey, JSON.stringify(draft({ productBrief, brandName })));
    const state = openToolWindow().tool.getState();
    expect(state.productBrief).toBe(expected);
    expect(state.brandName).toBe("");
  });

  it("restores a web picture without its file as one that blocks generation, with its notice", () => {
    localStorage.setItem(
      currentKey,
      JSON.stringify(
        draft({
          productImages: [
            { id: "ref_web", name: "web.png", mime: "image/png", size: 10, localPath: "browser-session:web.png" },
            { id: "ref_up", name: "up.png", mime: "image/png", size: 10, localPath: "browser-session:up.png", remoteUrl: "https://files.example/up.png" },
          ],
        }),
      ),
    );
    const window = openToolWindow();
    expect(window.tool.getState().productImages.map((picture) => picture.previewUrl)).toEqual(["", ""]);
    window.tool.start();
    expect(window.tool.getState().notice).toBe("已恢复上次填写内容；Web 端图片需重新选择后才能继续生成。");
    expect(window.tool.blockedReason()).toBe("Web 端恢复的图片无法直接上传，请重新选择图片文件");
    expect(window.tool.readiness().find((item) => item.id === "reference")).toMatchObject({ detail: "Web 端需重新选择图片", ok: false });
    window.tool.removePicture("ref_web");
    expect(window.tool.blockedReason()).toBe("开始生成");
  });

  it("starts with no module and zero pictures from a stored module list of unknown ids", () => {
    localStorage.setItem(currentKey, JSON.stringify(draft({ selectedModuleIds: ["retired-module", 42], productImages: [workspacePicture("a.png")] })));
    const window = openToolWindow();
    const state = window.tool.getState();
    expect(state.selectedModuleIds).toEqual([]);
    expect(state.rows.map((row) => row.count)).toEqual([0, 0, 0, 0]);
    expect(state.slots).toEqual([]);
    expect(window.tool.blockedReason()).toBe("请至少选择一个包含模块");
  });

  it("derives modules from stored rows when the draft has no module list", () => {
    localStorage.setItem(
      currentKey,
      JSON.stringify(draft({ rows: [{ outputType: "main", count: 2, size: "1:1" }, { outputType: "whiteBackground", count: 1, size: "1:1" }] })),
    );
    const state = openToolWindow().tool.getState();
    expect(state.selectedModuleIds).toEqual(["hero-cover", "click-cover", "white-compliance"]);
    expect(state.rows.map((row) => row.count)).toEqual([2, 0, 0, 1]);
  });

  it("keeps the ratios of a draft from another platform when the window switches to it", () => {
    localStorage.setItem(
      currentKey,
      JSON.stringify(
        draft({
          platformId: "抖音电商",
          rows: [
            { outputType: "main", count: 4, size: "4:5" },
            { outputType: "detail", count: 2, size: "16:9" },
          ],
        }),
      ),
    );
    const window = openToolWindow({ platformId: "淘宝-天猫" });
    window.tool.start();
    expect(window.platformRequests).toEqual(["抖音电商"]);
    expect(window.context().platform.id).toBe("抖音电商");
    expect(window.tool.getState().rows.slice(0, 2).map((row) => row.size)).toEqual(["4:5", "16:9"]);
    // A later switch is the user's and resets them.
    window.tool.switchPlatform("amazon");
    expect(window.tool.getState().rows.slice(0, 2).map((row) => row.size)).toEqual(["1:1", "3:4"]);
  });

  it("writes the draft on a listed change and not on the notice or preview", () => {
    const window = openToolWindow();
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    window.tool.setNotice("提示");
    window.tool.clearResults();
    expect(setItem).not.toHaveBeenCalled();
    window.tool.setResolution("4k");
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(stored()).toMatchObject({ resolution: "4k", platformId: "淘宝-天猫", providerId: "apimart", agentId: "image-prompt-agent" });
    window.tool.switchPlatform("amazon");
    expect(stored()).toMatchObject({ platformId: "amazon" });
    setItem.mockRestore();
  });

  it("clear-all removes both keys, and the next change writes a fresh draft", async () => {
    localStorage.setItem(legacyKey, JSON.stringify(draft({ productName: "旧版草稿" })));
    const window = openToolWindow();
    await window.tool.handleFiles([pngFile("front.png")]);
    window.tool.update(() => ({ generationPlanText: "## 策略" }));
    expect(stored()).toMatchObject({ productName: "旧版草稿" });

    window.tool.clearAll();
    expect(localStorage.getItem(currentKey)).toBeNull();
    expect(localStorage.getItem(legacyKey)).toBeNull();
    const state = window.tool.getState();
    expect(state).toMatchObject({ productName: "", productBrief: "", generationPlanText: "", notice: "已清空产品信息、图片、出图策略、配置和本地草稿。" });
    expect(state.productImages).toEqual([]);
    expect(window.events("image_suite.cleared")[0].metadata).toMatchObject({ previousProductImageCount: 1, previousSlotCount: 6, productImageCount: 0 });

    window.tool.setProductName("新商品");
    expect(stored()).toMatchObject({ productName: "新商品", productImages: [], generationPlanText: "" });
    expect(localStorage.getItem(legacyKey)).toBeNull();
  });

  it("reads what it can of a damaged draft", () => {
    localStorage.setItem(
      currentKey,
      JSON.stringify(
        draft({
          rows: [{ outputType: "main", count: "99", size: 5 }, { outputType: "poster", count: 3 }],
          selectedModuleIds: "hero-cover",
          storyboard: [{ outputType: "main", index: "x", title: 5, visualGoal: {} }, null],
          imageRecipes: [{ outputType: "main", keyElements: "a", negativeRules: 3, priority: "high" }, null, 7],
          contentModules: "nope",
          productImages: [{ id: 1 }, { id: "ref_b", name: "b.png", size: "big" }],
          language: "Klingon",
          resolution: "8k",
          template: "gone",
        }),
      ),
    );
    const window = openToolWindow();
    const state = window.tool.getState();
    expect(state.rows.map((row) => [row.outputType, row.count, row.size])).toEqual([
      ["main", 12, "1:1"],
      ["detail", 0, "3:4"],
      ["sku", 0, "1:1"],
      ["whiteBackground", 0, "1:1"],
    ]);
    expect(state.selectedModuleIds).toEqual(["hero-cover", "click-cover", "benefit-main", "usage-main", "multi-angle", "size-scale-main", "material-main", "bundle-main", "sku-main", "campaign-main", "audience-main"]);
    expect(state.productImages).toEqual([{ id: "ref_b", name: "b.png", mime: "", size: 0, localPath: "", previewUrl: "" }]);
    expect(state).toMatchObject({ language: "简体中文 / Chinese Simplified / 中国大陆", resolution: "1k", template: "none", contentModules: [] });
    expect(state.imageRecipes).toHaveLength(12);
    expect(state.storyboard).toHaveLength(12);
  });

  it("keeps an upload's address in the tool's list and the draft", async () => {
    const window = openToolWindow();
    window.tool.update(() => ({ productImages: [workspacePicture("front.png"), workspacePicture("back.png")] }));
    const upload = async (provider: { id: string }, picture: ReferenceImage) => ({ ...picture, remoteUrl: `https://files.example/${picture.name}`, remoteProvider: provider.id });
    await prepareProductImageUrls(window.tool.pictureState(), "suite_run", imageProvider("apimart"), { upload });
    expect(window.tool.getState().productImages.map((picture) => picture.remoteUrl)).toEqual(["https://files.example/front.png", "https://files.example/back.png"]);
    expect((stored()!.productImages as ReferenceImage[]).map((picture) => picture.remoteProvider)).toEqual(["apimart", "apimart"]);
    expect(window.events("image_suite.references_uploaded")).toHaveLength(1);
  });

  it("keeps an unoptimised table plan as it was across a restart", () => {
    const first = openToolWindow();
    first.tool.setProductName("防晒衣");
    const before = first.tool.getState().imageRecipes;
    expect(before[0]).not.toHaveProperty("scene");
    expect(openToolWindow().tool.getState().imageRecipes).toEqual(before);
  });
});
