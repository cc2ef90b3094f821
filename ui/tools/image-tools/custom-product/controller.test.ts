// Refusals (their order, and that they change no slot), readiness, agents,
// and a step ended by closing the window.
import type { ImageGenerationAdapter, ReferenceImage } from "../../../ai/imageGenerationKit";
import { defaultImageGenerationAdapter } from "../../../ai/imageGenerationKit";
import { createPresetAgentProfiles } from "../../../domain/agents";
import { createToolHarness, type ToolHarnessOptions } from "../testing/toolHarness";
import { createCustomController } from "./controller";
import { customReadiness } from "./readiness";
import { allSlots } from "./state";

beforeEach(() => localStorage.clear());

const png = (name: string) => new File(["x"], name, { type: "image/png" });
const prepareReference = async (file: File): Promise<ReferenceImage> => ({ id: `ref_${file.name}`, name: file.name, mime: file.type, size: 1, localPath: `/w/references/${file.name}`, previewUrl: "" });

function setup(options: ToolHarnessOptions = {}, adapter?: ImageGenerationAdapter) {
  const harness = createToolHarness(options);
  const controller = createCustomController({ getContext: () => harness.context, prepareReference, adapter, pollOptions: { intervalMs: 1, maxDurationMs: 1000 } });
  return { harness, controller };
}

type Controller = ReturnType<typeof setup>["controller"];

describe("basic_custom refusals, in their order", () => {
  const steps: Array<[string, (c: Controller) => Promise<void> | void]> = [
    ["请上传商品主体图。", () => undefined],
    ["请上传定制图案或参考成品图。", (c) => c.addFiles("basic-product", [png("cup.png")])],
    ["请填写产品名称。", (c) => c.addFiles("pattern", [png("case.png")])],
    ["请填写定制要求。", (c) => c.setBasicProductName("马克杯")],
    ["请先生成并确认图案提取预览。", (c) => { c.setRequirement("环绕杯身"); c.setCustomizationType("patternExtract"); }],
  ];
  it("each missing input in turn refuses with its text, logs it and changes no slot", async () => {
    const { harness, controller } = setup();
    controller.setMode("basic");
    for (const [text, fill] of steps) {
      await fill(controller);
      const slots = allSlots(controller.getState());
      await controller.generateBasic();
      expect(controller.getState().notice).toBe(text);
      expect(allSlots(controller.getState())).toEqual(slots);
    }
    // The window keeps its logs newest first.
    const blocked = harness.logs().filter((l) => l.event === "custom_product_image.basic_generate_blocked").reverse();
    expect(blocked.map((l) => l.detail)).toEqual(steps.map(([t]) => t));
    expect(blocked[4]).toMatchObject({ level: "warning", message: "定制三视图生成被阻止" });
    expect(blocked[4].metadata).toMatchObject({ hasProductImage: true, hasPatternImage: true, hasExtractedPattern: false, hasProductName: true, hasRequirement: true, customizationType: "patternExtract", providerReady: true, mode: "basic", productName: "马克杯" });
    expect(harness.tasks.items).toEqual([]);
  });

  it("without an image configuration the last check refuses with the configuration text", async () => {
    const { controller } = setup({ keyed: [] });
    controller.setMode("basic");
    for (const [, fill] of steps.slice(1, 4)) await fill(controller);
    controller.setRequirement("环绕杯身");
    await controller.generateBasic();
    expect(controller.getState().notice).toBe("请在系统设置中完成图片模型和 API Key 配置");
  });
});

describe("other refusals", () => {
  it.each<[string, (c: Controller) => Promise<unknown>, string, string]>([
    ["print preview without a picture", (c) => c.generatePrintPreview(), "请先上传产品图片。", "print_preview_blocked"],
    ["print 4K without a preview", (c) => c.generatePrint4k(), "需要先生成白底预览图，再用预览图 URL 生成 4K 高清图。", "print_4k_blocked"],
    ["print scene without a preview or 4K", (c) => c.generatePrintExtend("people"), "请先生成白底预览图，或先生成 4K 高清图后再继续生成场景图。", "print_extend_blocked"],
    ["pattern extraction without a pattern", (c) => c.extractPattern(), "请先上传参考成品图或图案图。", "pattern_extract_blocked"],
    ["basic scene without a selected view", (c) => c.generateBasicExtend("background"), "请先选择一张定制效果图。", "extend_blocked"],
  ])("%s", async (_n, run, text, event) => {
    const { harness, controller } = setup();
    const slots = allSlots(controller.getState());
    await run(controller);
    expect(controller.getState().notice).toBe(text);
    expect(allSlots(controller.getState())).toEqual(slots);
    expect(harness.logOf(`custom_product_image.${event}`)).toMatchObject({ level: "warning", detail: text });
  });

  it("4K with a ready preview but no configuration is refused with the preview text", async () => {
    const { harness, controller } = setup({ keyed: [] });
    Object.assign(controller.getState(), { printPreview: { ...controller.getState().printPreview, state: "ready", remoteUrl: "https://x/p.png" } });
    const slots = allSlots(controller.getState());
    await controller.generatePrint4k();
    expect(controller.getState().notice).toBe("需要先生成白底预览图，再用预览图 URL 生成 4K 高清图。");
    expect(allSlots(controller.getState())).toEqual(slots);
    expect(harness.logOf("custom_product_image.print_4k_blocked")).toMatchObject({ metadata: { previewState: "ready", providerReady: false } });
  });

  it("a print scene with a ready preview but no configuration is refused before any slot changes", async () => {
    const { controller } = setup({ keyed: [] });
    Object.assign(controller.getState(), { printPreview: { ...controller.getState().printPreview, state: "ready", remoteUrl: "https://x/p.png" } });
    await controller.generatePrintExtend("background");
    expect(controller.getState().notice).toBe("请在系统设置中完成图片模型和 API Key 配置");
    expect(controller.getState().printBackgroundResults).toEqual([]);
  });

  it("the requirement optimisation without a text route is refused", async () => {
    const { harness, controller } = setup({ keyed: [] });
    await controller.optimizeRequirement();
    expect(controller.getState().notice).toBe("请在系统设置中完成文字模型和 API Key 配置");
    expect(harness.logOf("custom_product_image.requirement_optimize_blocked")).toMatchObject({ level: "warning", message: "基础品定制要求优化被阻止，文字模型 Provider 未就绪" });
  });
});

describe("readiness and agents", () => {
  it("the default binding is no dedicated agent; a bound custom agent is; no key or storage shows blocked", () => {
    const plain = setup();
    expect(customReadiness(plain.controller.environment()).map((i) => [i.id, i.ok, i.detail])).toEqual([
      ["agent", false, "请在系统设置绑定 定制品生图 Agent"],
      ["system-config", true, "图片生成配置已就绪"],
      ["storage", true, "已就绪"],
    ]);
    const agent = { ...createPresetAgentProfiles()[1], id: "custom-agent", name: "Custom Print Agent", toolScope: ["custom-product-image"] };
    const bound = setup({
      keyed: [],
      storage: false,
      preferences: { agentProfiles: [...createPresetAgentProfiles(), agent], toolAgentBindings: [{ toolId: "custom-product-image", agentId: "custom-agent", isDefault: true }] },
    });
    expect(customReadiness(bound.controller.environment()).map((i) => [i.ok, i.detail])).toEqual([
      [true, "当前绑定：Custom Print Agent"],
      [false, "请在系统设置中完成图片模型和 API Key 配置"],
      [false, "需要桌面端本地存储"],
    ]);
  });
});

describe("closing the window during a step", () => {
  it("writes the step's task and tool run failed; the others go on", async () => {
    const never = new Promise<string>(() => undefined);
    const adapter: ImageGenerationAdapter = {
      ...defaultImageGenerationAdapter,
      uploadReferenceImage: async (provider, reference) => ({ ...reference, remoteUrl: "https://x/up.png", remoteProvider: provider.id }),
      createImageGenerationTask: () => never,
    };
    const { harness, controller } = setup({}, adapter);
    await controller.addFiles("print-product", [png("mat.png")]);
    controller.setPrintProductName("地垫");
    void controller.generatePrintPreview();
    await new Promise((r) => setTimeout(r, 10));
    expect(harness.tasks.items[0]).toMatchObject({ status: "running", progress: 18 });
    window.dispatchEvent(new Event("pagehide"));
    expect(harness.tasks.items[0]).toMatchObject({ status: "failed", progress: 100, errorSummary: "工具窗口已关闭，生成已中断。" });
    expect(harness.toolRuns.items[0]).toMatchObject({ status: "failed", errorSummary: "工具窗口已关闭，生成已中断。" });
  });
});

describe("agent select", () => {
  it("offers the default binding first, the other bound agents after it, and says so when none is bound", async () => {
    const { agentChoices } = await import("./readiness");
    const presets = createPresetAgentProfiles();
    const extra = { ...presets[1], id: "custom-agent", name: "定制印花 Agent" };
    const preferences = { agentProfiles: [...presets, extra], toolAgentBindings: [{ toolId: "custom-product-image", agentId: "image-prompt-agent", isDefault: true }, { toolId: "custom-product-image", agentId: "custom-agent", isDefault: false }] };
    const { harness, controller } = setup({ preferences });
    expect(agentChoices(controller.environment().agents, "__default").options.map((o) => o.label)).toEqual(["商品图提示词 Agent", "定制印花 Agent"]);
    controller.setAgent("custom-agent");
    const env = controller.environment();
    expect(env.agents.agent?.id).toBe("custom-agent");
    expect(customReadiness(env)[0]).toMatchObject({ ok: true, detail: "当前绑定：定制印花 Agent" });
    expect(harness.logOf("custom_product_image.agent_selected")?.metadata).toMatchObject({ selectedAgentId: "__default", nextAgentId: "custom-agent", nextAgentName: "定制印花 Agent", availableAgentCount: 2 });
    const none = setup({ preferences: { agentProfiles: presets, toolAgentBindings: [] } });
    expect(agentChoices(none.controller.environment().agents, "__default").options).toEqual([{ id: "__default", label: "请先绑定 Agent" }]);
  });
});
