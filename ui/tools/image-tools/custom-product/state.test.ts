// The draft: what a stored draft restores to, the legacy key, and what the
// reference and flow operations leave in it.
import { createToolHarness } from "../testing/toolHarness";
import type { ReferenceImage } from "../../../ai/imageGenerationKit";
import { createCustomController } from "./controller";
import { customDraftSpec, parseCustomDraft, parseDraftSlot } from "./state";

const key = "qavo-tool-draft:custom-product-image:default:v1";
beforeEach(() => localStorage.clear());

const stored = () => JSON.parse(localStorage.getItem(key) ?? "null") as Record<string, unknown> | null;

describe("draft parse", () => {
  it.each([
    ["running restores empty, without its results", { id: "print-4k", title: "4K 高清图", state: "running", providerTaskId: "t1", remoteUrl: "https://x/a.png" }, { id: "print-4k", title: "4K 高清图", state: "empty" }],
    ["queued restores empty", { id: "a", title: "b", state: "queued" }, { state: "empty" }],
    ["ready keeps its fields", { id: "print-preview", title: "白底正视图预览", state: "ready", sourceUrl: "asset://localhost/p.png", remoteUrl: "https://x/p.png", assetId: "asset_1", providerTaskId: "t2" }, { state: "ready", sourceUrl: "asset://localhost/p.png", remoteUrl: "https://x/p.png", assetId: "asset_1", providerTaskId: "t2" }],
    ["failed keeps its message", { id: "a", title: "b", state: "failed", errorSummary: "HTTP 500" }, { state: "failed", errorSummary: "HTTP 500" }],
    ["no title: dropped", { id: "a", state: "ready" }, null],
    ["no id: dropped", { title: "b", state: "ready" }, null],
  ])("%s", (_n, slot, expected) => {
    const parsed = parseDraftSlot(slot);
    if (expected === null) expect(parsed).toBeNull();
    else expect(parsed).toMatchObject(expected);
    if (expected?.state === "empty") expect(parsed).not.toHaveProperty("remoteUrl");
  });

  it("fills defaults, drops what cannot be restored and keeps one reference per kind", () => {
    const parsed = parseCustomDraft({
      version: 1,
      mode: "weird",
      customizationType: "embroidery",
      printPreview: { title: "no id" },
      basicResults: [],
      selectedResultId: 7,
      references: [
        { id: "r1", kind: "pattern", localPath: "/w/references/p.png" },
        { id: "r2", kind: "pattern", localPath: "/w/references/q.png" },
        { id: "r3", kind: "print-product", remoteUrl: "https://x/only-remote.png" },
        { id: "r4", localPath: "/w/references/nokind.png" },
        { id: "r5", kind: "basic-product", localPath: "/w/references/b.png", remoteUrl: "https://x/b.png", remoteProvider: "apimart" },
      ],
    });
    expect(parsed).toMatchObject({ mode: "print", customizationType: "logo", printProductName: "", requirement: "", selectedResultId: null });
    expect(parsed?.printPreview).toMatchObject({ id: "print-preview", title: "白底正视图预览", state: "empty" });
    expect(parsed?.basicResults?.map((v) => v.title)).toEqual(["正面定制效果", "侧面定制效果", "背面定制效果"]);
    expect(parsed?.basicResults?.[0].id).toMatch(/^basic-view-1-slot/);
    expect(parsed?.references?.map((r) => [r.id, r.kind])).toEqual([["r1", "pattern"], ["r5", "basic-product"]]);
    expect(parsed?.references?.[1]).toMatchObject({ remoteUrl: "https://x/b.png", remoteProvider: "apimart" });
    expect(parseCustomDraft({ version: 2, mode: "basic" })).toBeNull();
  });
});

describe("draft in the controller", () => {
  const png = (name: string) => new File(["x"], name, { type: "image/png" });
  const prepare = async (file: File): Promise<ReferenceImage> => ({ id: `ref_${file.name}`, name: file.name, mime: file.type, size: 1, localPath: `/w/references/${file.name}`, previewUrl: "" });

  it("a legacy draft is read and written back under today's key, running slots as empty", () => {
    localStorage.setItem("qavo-custom-product-image-draft-v1", JSON.stringify({
      version: 1, mode: "basic", basicProductName: "马克杯", customizationType: "patternExtract",
      patternExtraction: { id: "pattern-extraction", title: "提取图案预览", state: "running" },
      references: [{ id: "r1", kind: "basic-product", localPath: "/w/references/b.png" }],
    }));
    const harness = createToolHarness();
    const controller = createCustomController({ getContext: () => harness.context });
    expect(controller.getState()).toMatchObject({ mode: "basic", basicProductName: "马克杯", customizationType: "patternExtract" });
    expect(controller.getState().patternExtraction.state).toBe("empty");
    expect(stored()).toMatchObject({ version: 1, mode: "basic", patternExtraction: { state: "empty" } });
  });

  it("a new picture replaces its kind; the pattern also resets the extraction; every change is drafted", async () => {
    const harness = createToolHarness();
    const controller = createCustomController({ getContext: () => harness.context, prepareReference: prepare });
    controller.setMode("basic");
    await controller.addFiles("pattern", [png("a.png")]);
    await controller.addFiles("basic-product", [png("b.png")]);
    Object.assign(controller.getState(), { patternExtraction: { ...controller.getState().patternExtraction, state: "ready", remoteUrl: "https://x/e.png" } });
    await controller.addFiles("pattern", [new File(["t"], "n.txt", { type: "text/plain" }), png("c.png")]);
    const state = controller.getState();
    expect(state.references.map((r) => [r.kind, r.name])).toEqual([["basic-product", "b.png"], ["pattern", "c.png"]]);
    expect(state.patternExtraction).toMatchObject({ state: "empty" });
    expect(state.notice).toBe("定制图案已更新。");
    expect(stored()?.references).toEqual([
      expect.objectContaining({ kind: "basic-product", localPath: "/w/references/b.png" }),
      expect.objectContaining({ kind: "pattern", localPath: "/w/references/c.png" }),
    ]);
    expect((stored()?.references as object[])[0]).not.toHaveProperty("previewUrl");

    await controller.addFiles("pattern", [new File(["t"], "n.txt", { type: "text/plain" })]);
    expect(controller.getState().references).toHaveLength(2);
    expect(harness.logOf("custom_product_image.reference_upload_skipped")).toMatchObject({ level: "warning", metadata: expect.objectContaining({ kind: "pattern", selectedCount: 1 }) });

    controller.setBasicProductName("马克杯");
    expect(stored()?.basicProductName).toBe("马克杯");
    expect(customDraftSpec.legacyKeys).toEqual(["qavo-custom-product-image-draft-v1"]);
  });

  it("a failed picture read shows the storage message, else the fallback", async () => {
    const harness = createToolHarness();
    const controller = createCustomController({ getContext: () => harness.context, prepareReference: async () => { throw new Error(""); } });
    await controller.addFiles("print-product", [png("a.png")]);
    expect(controller.getState().notice).toBe("图片读取失败。");
    expect(controller.getState().references).toEqual([]);
    expect(harness.logOf("custom_product_image.reference_failed")).toMatchObject({ level: "error", category: "storage" });
  });

  it("clearing one flow leaves the other flow's inputs", async () => {
    const harness = createToolHarness();
    const controller = createCustomController({ getContext: () => harness.context, prepareReference: prepare });
    await controller.addFiles("print-product", [png("p.png")]);
    controller.setPrintProductName("地垫");
    await controller.addFiles("basic-product", [png("b.png")]);
    controller.setBasicProductName("马克杯");
    controller.setCustomizationType("text");
    controller.setRequirement("刻字");
    controller.clearBasicFlow();
    expect(controller.getState()).toMatchObject({ printProductName: "地垫", basicProductName: "", customizationType: "logo", requirement: "", notice: "已清空基础品定制的输入和结果。" });
    expect(controller.getState().references.map((r) => r.kind)).toEqual(["print-product"]);
    expect(harness.logOf("custom_product_image.basic_flow_cleared")?.metadata).toMatchObject({ hadProductImage: true, hadPatternImage: false, readyResultCount: 0 });
    controller.clearPrintFlow();
    expect(controller.getState()).toMatchObject({ printProductName: "", references: [], notice: "已清空印刷品定制的输入和结果。" });
    expect(harness.logOf("custom_product_image.print_flow_cleared")?.metadata).toMatchObject({ hadPrintImage: true, hadPreview: false, hadHighRes: false });
  });
});
