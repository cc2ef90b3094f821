// The marketing tool's model without a view: draft, platform switch,
// readiness, prompts, intake, copy and refusals while running.
import type { AgentProfile, ToolAgentBinding } from "../../../domain/agents";
import { createPresetAgentProfiles, createDefaultToolAgentBindings } from "../../../domain/agents";
import type { ReferenceImage } from "../../../ai/imageGenerationKit";
import { toolDraftKey } from "../../../ai/providerRouter";
import { installFakeHost, type FakeHost } from "../../../shell/testing/fakeHost";
import { createToolHarness, type ToolHarnessOptions } from "../testing/toolHarness";
import { createMarketingController } from "./controller";
import { buildMarketingImagePrompt, marketingProductName } from "./prompt";
import { marketingEnvironment, marketingReadiness, statusStrip, type MarketingEnvironment } from "./readiness";
import { initialMarketingState, marketingDraftSpec, parseMarketingDraft, restoreMarketingState, type MarketingState } from "./state";

beforeEach(() => localStorage.clear());

function controllerFor(options: ToolHarnessOptions = {}, extra: Partial<Parameters<typeof createMarketingController>[0]> = {}) {
  const harness = createToolHarness(options);
  const controller = createMarketingController({ getContext: () => harness.context, ...extra });
  return { harness, controller };
}

describe("draft", () => {
  const draft = (fields: Record<string, unknown>) => parseMarketingDraft({ version: 1, ...fields });

  it.each<[string, Record<string, unknown>, Partial<MarketingState>]>([
    ["a count that is not a number", { count: "abc" }, { count: 2 }],
    ["a count above the limit", { count: 900 }, { count: 500 }],
    ["a rounded count", { count: 3.6 }, { count: 4 }],
    ["legacy wechat scenario with an invalid ratio", { scenarioId: "wechat-hero", ratio: "2:1" }, { platformChoiceId: "wechat", ratio: "16:9", language: "简体中文 / Chinese Simplified / 中国大陆" }],
    ["unknown platform and style", { platformId: "weibo", styleId: "neon", mode: "video" }, { platformChoiceId: "xiaohongshu", styleId: "clean", mode: "text", ratio: "3:4" }],
    ["a kept style, ratio and mode", { platformId: "instagram", styleId: "ugc", ratio: "1:1", mode: "image", resolution: "8k" }, { platformChoiceId: "instagram", styleId: "ugc", ratio: "1:1", mode: "image", resolution: "1k", language: "英语 / English / 全球" }],
  ])("%s", (_name, fields, expected) => {
    expect(draft(fields)).toMatchObject(expected);
  });

  it("folds product name, audience, selling points and adopted prompt into the brief", () => {
    const state = restoreMarketingState(draft({ productName: "保温杯", targetAudience: "", sellingPoints: "轻便", prompt: "" }));
    expect(state.sellingPoints).toBe("商品/主题：保温杯\n轻便");
    expect(state).toMatchObject({ productName: "", adoptedPrompt: "", count: 2 });
    expect(marketingProductName(state.sellingPoints)).toBe("主题：保温杯");
    expect(buildMarketingImagePrompt(state)).toContain("核心画面：商品/主题：保温杯\n轻便\n主体：主题：保温杯\n生成模式：");
  });

  it("ignores another version and reads the legacy key once, moving it to the current key", () => {
    expect(parseMarketingDraft({ version: 2, count: 3 })).toBeNull();
    localStorage.setItem("qavo-text-to-image-draft-v1", JSON.stringify({ version: 1, sellingPoints: "旧草稿", count: 4 }));
    const { controller } = controllerFor();
    expect(controller.getState()).toMatchObject({ sellingPoints: "旧草稿", count: 4 });
    expect(controller.getState().slots.map((s) => s.title)).toEqual(["结果 1", "结果 2", "结果 3", "结果 4"]);
    expect(JSON.parse(localStorage.getItem(toolDraftKey(marketingDraftSpec)) ?? "{}")).toMatchObject({ sellingPoints: "旧草稿" });
  });

  it("without a draft starts with one empty slot; changes write the draft, clearing removes it until the next change", () => {
    const { controller } = controllerFor();
    expect(controller.getState().slots.map((s) => [s.title, s.state])).toEqual([["结果 1", "empty"]]);
    controller.setBrief("防晒霜");
    controller.setCount("3");
    const key = toolDraftKey(marketingDraftSpec);
    expect(JSON.parse(localStorage.getItem(key) ?? "{}")).toMatchObject({ version: 1, sellingPoints: "防晒霜", count: 3, scenarioId: "xiaohongshu-marketing" });
    localStorage.setItem("qavo-text-to-image-draft-v1", "{}");
    controller.clear();
    expect(localStorage.getItem(key)).toBeNull();
    expect(localStorage.getItem("qavo-text-to-image-draft-v1")).toBeNull();
    expect(controller.getState()).toMatchObject({ count: 1, sellingPoints: "", notice: "已清空营销生图参数、参考图和结果。" });
    controller.setLanguage("英语 / English / 全球");
    expect(JSON.parse(localStorage.getItem(key) ?? "{}")).toMatchObject({ language: "英语 / English / 全球" });
  });
});

describe("inputs", () => {
  it.each([
    ["douyin", "9:16", "简体中文 / Chinese Simplified / 中国大陆", "已切换到抖音，语言和比例已同步。"],
    ["instagram", "4:5", "英语 / English / 全球", "已切换到Instagram，语言和比例已同步。"],
  ])("switching to %s sets ratio %s and the platform's language", (id, ratio, language, notice) => {
    const { controller, harness } = controllerFor();
    controller.setRatio("1:1");
    controller.setPlatform(id);
    expect(controller.getState()).toMatchObject({ platformChoiceId: id, ratio, language, notice });
    expect(harness.logOf("marketing_image.platform_changed")).toBeDefined();
  });

  it("a file selection without images leaves the references and says so", async () => {
    const { controller, harness } = controllerFor();
    await controller.addFiles([new File(["x"], "a.txt", { type: "text/plain" })]);
    expect(controller.getState()).toMatchObject({ references: [], mode: "text", notice: "仅支持上传图片文件。" });
    expect(harness.logOf("marketing_image.reference_upload_skipped")?.level).toBe("warning");
  });

  it("prepared files are appended, switch to image mode; a failure shows the tool's text", async () => {
    let n = 0;
    const prepare = async (file: File): Promise<ReferenceImage> => {
      if (file.name === "bad.png") throw new Error("disk full");
      return { id: `r${++n}`, name: file.name, mime: file.type, size: 1, localPath: `/w/references/${file.name}`, previewUrl: "" };
    };
    const { controller, harness } = controllerFor({}, { prepareReference: prepare });
    const png = (name: string) => new File(["x"], name, { type: "image/png" });
    await controller.addFiles([png("a.png"), png("b.png")]);
    expect(controller.getState()).toMatchObject({ mode: "image", notice: "已添加 2 张参考图，并切换到图生图模式。" });
    await controller.addFiles([png("bad.png")]);
    expect(controller.getState().notice).toBe("营销生图参考图读取失败，请检查图片文件或本地工作区。");
    expect(controller.getState().references).toHaveLength(2);
    expect(harness.logOf("marketing_image.reference_failed")).toMatchObject({ level: "error", category: "storage" });
  });

  describe("copies that arrive after the tool changed", () => {
    let fake: FakeHost;
    beforeEach(() => (fake = installFakeHost()));
    afterEach(() => fake.uninstall());

    function delayedPrepare() {
      const waiting: Array<() => void> = [];
      let n = 0;
      const prepare = (file: File) =>
        new Promise<ReferenceImage>((resolve) => {
          const id = `r${++n}`;
          waiting.push(() => resolve({ id, name: file.name, mime: file.type, size: 1, localPath: `/w/references/${id}.png`, previewUrl: "" }));
        });
      return { prepare, releaseAll: () => waiting.splice(0).forEach((release) => release()) };
    }
    const png = (name: string) => new File(["x"], name, { type: "image/png" });
    const six = (tag: string) => Array.from({ length: 6 }, (_, i) => png(`${tag}${i}.png`));
    const deleted = () => fake.callsOf("delete_local_file").map((c) => c.args!.path);

    it("two overlapping selections of six keep eight and remove the other copies", async () => {
      const { prepare, releaseAll } = delayedPrepare();
      const { controller } = controllerFor({}, { prepareReference: prepare });
      const first = controller.addFiles(six("a"));
      const second = controller.addFiles(six("b"));
      releaseAll();
      await Promise.all([first, second]);
      expect(controller.getState().references.map((r) => r.id)).toEqual(["r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"]);
      expect(controller.getState().notice).toBe("已添加 2 张参考图，并切换到图生图模式。");
      await Promise.resolve();
      expect(deleted()).toEqual(["/w/references/r9.png", "/w/references/r10.png", "/w/references/r11.png", "/w/references/r12.png"]);
    });

    it("copies arriving after a run started are refused and removed, and the mode stays", async () => {
      const { prepare, releaseAll } = delayedPrepare();
      const { controller, harness } = controllerFor({}, { prepareReference: prepare });
      const adding = controller.addFiles([png("a.png"), png("b.png")]);
      (controller.getState() as MarketingState).running = true;
      releaseAll();
      await adding;
      expect(controller.getState()).toMatchObject({ mode: "text", references: [], notice: "当前任务正在生成中，请等待结束后再修改参数或素材。" });
      expect(harness.logOf("marketing_image.running_interaction_blocked")?.metadata).toMatchObject({ action: "upload" });
      await Promise.resolve();
      expect(deleted()).toEqual(["/w/references/r1.png", "/w/references/r2.png"]);
    });
  });

  it("copy says success or the validation fallback", async () => {
    const writes: string[] = [];
    let fail = false;
    const { controller, harness } = controllerFor({}, { clipboard: () => ({ writeText: async (t) => { if (fail) throw new Error("denied"); writes.push(t); } }) });
    await controller.copyCaption();
    expect(controller.getState().notice).toBe("发布配文已复制。");
    fail = true;
    await controller.copyCaption();
    expect(controller.getState().notice).toBe("复制失败，请手动选中文案复制。");
    expect(harness.logOf("marketing_image.companion_copy_failed")?.level).toBe("warning");
    expect(writes).toEqual([""]);
  });

  it("failed slots reset to empty", () => {
    const { controller } = controllerFor();
    expect((controller.resetFailed(), controller.getState().notice)).toBe("当前没有失败结果需要重置。");
  });
});

describe("refusals while running", () => {
  it("every input action is refused with the notice and a warning naming the action", async () => {
    const { controller, harness } = controllerFor();
    controller.setBrief("防晒霜");
    (controller.getState() as MarketingState).running = true;
    const before = { ...controller.getState() };
    const actions: Array<[string, () => unknown]> = [
      ["platform", () => controller.setPlatform("douyin")],
      ["mode", () => controller.setMode("image")],
      ["ratio", () => controller.setRatio("1:1")],
      ["count", () => controller.setCount(5)],
      ["agent", () => controller.setAgent("marketing-image-agent")],
      ["gallery", () => controller.openGallery()],
      ["upload", () => controller.addFiles([new File(["x"], "a.png", { type: "image/png" })])],
      ["clear", () => controller.clear()],
      ["reset_failed", () => controller.resetFailed()],
      ["assist_optimize", () => controller.optimize()],
      ["assist_caption", () => controller.caption()],
    ];
    for (const [, act] of actions) await act();
    const blocked = harness.logs().filter((l) => l.event === "marketing_image.running_interaction_blocked");
    expect(blocked.map((l) => l.metadata?.action).sort()).toEqual(actions.map(([a]) => a).sort());
    expect(controller.getState()).toMatchObject({ platformChoiceId: before.platformChoiceId, mode: "text", count: 1, sellingPoints: "防晒霜", notice: "当前任务正在生成中，请等待结束后再修改参数或素材。" });
  });
});

describe("prompt", () => {
  const base = { ...initialMarketingState(), platformChoiceId: "xiaohongshu" as const, sellingPoints: "商品：防晒霜\n清爽不油腻" };
  it("text mode, exact lines", () => {
    expect(buildMarketingImagePrompt(base)).toBe(
      [
        "生成一张小红书可用的小红书营销图片。",
        "核心画面：商品：防晒霜\n清爽不油腻",
        "主体：防晒霜",
        "生成模式：文生图，根据核心画面补全真实商业场景。",
        "构图：社媒营销图片构图，主体清晰，信息层级克制，给标题或卖点留出必要空间。",
        "视觉风格：干净测评，clean editorial ecommerce visual, bright neutral background, organized selling points, trustworthy review tone",
        "画面比例：3:4",
        "语言环境：简体中文 / Chinese Simplified / 中国大陆",
        "画面文字：默认不生成可读文字或大段文案，只预留干净留白。",
        "质量要求：主体完整、比例正确、边缘不裁切、不变形，画面真实可信。",
        "禁止：水印、二维码、无关 Logo、侵权品牌、夸大功效、医疗化表达、绝对化承诺、乱码文字、密集小字。",
      ].join("\n"),
    );
  });
  it("image mode uses the optimised text and allows the text a '标题' asks for", () => {
    const lines = buildMarketingImagePrompt({ ...base, mode: "image", styleId: "premium", ratio: "1:1", optimization: { id: "o", prompt: "保温杯主图，顶部留标题区", createdAt: "" }, adoptedPrompt: "旧的" }).split("\n");
    expect(lines[1]).toBe("核心画面：保温杯主图，顶部留标题区");
    expect(lines[2]).toBe("主体：防晒霜");
    expect(lines[3]).toBe("生成模式：图生图，参考图只用于主体、风格、构图或场景约束；保持关键可识别特征，不复制无授权品牌元素。");
    expect(lines[5]).toMatch(/^视觉风格：高级质感，premium commercial photography/);
    expect(lines[8]).toBe("画面文字：仅保留用户明确要求的少量文字，文字区域清晰，不遮挡主体。");
  });
  it("an empty brief falls back to the product name as the core", () => {
    expect(buildMarketingImagePrompt({ ...base, sellingPoints: "" }).split("\n").slice(1, 3)).toEqual(["核心画面：营销图", "生成模式：文生图，根据核心画面补全真实商业场景。"]);
  });
});

describe("readiness", () => {
  const now = Date.parse("2026-06-01T00:00:00Z");
  const ref = (fields: Partial<ReferenceImage>): ReferenceImage => ({ id: "r", name: "r.png", mime: "image/png", size: 1000, localPath: "", previewUrl: "", ...fields });
  const remote = (minutes: number, localPath = "") =>
    ref({ localPath, remoteUrl: "https://x/r.png", remoteProvider: "apimart", remoteExpiresAt: new Date(now + minutes * 60_000).toISOString() });
  const second: AgentProfile = { ...createPresetAgentProfiles().find((a) => a.id === "marketing-image-agent")!, id: "ugc-agent", name: "种草 Agent", source: "user" };
  const twoAgents = (firstEnabled: boolean, secondEnabled: boolean) => ({
    agentProfiles: [
      ...createPresetAgentProfiles().map((a) => (a.id === "marketing-image-agent" ? { ...a, enabled: firstEnabled } : a)),
      { ...second, enabled: secondEnabled },
    ],
    toolAgentBindings: [...createDefaultToolAgentBindings(), { toolId: "text-to-image", agentId: "ugc-agent", isDefault: false } as ToolAgentBinding],
  });

  type Case = [string, ToolHarnessOptions, Partial<MarketingState>, (env: MarketingEnvironment) => MarketingEnvironment, string, string, string];
  const same = (env: MarketingEnvironment) => env;
  const ready: Partial<MarketingState> = { sellingPoints: "防晒霜" };
  it.each<Case>([
    ["no route", { keyed: [] }, ready, same, "provider", "provider.route_missing", "没有可用图片 Provider 路由；请检查图片能力、模型和 API Key。"],
    ["key missing", {}, ready, (e) => ({ ...e, keyReady: false }), "provider", "provider.key_missing", "APIMart 的 API Key 未就绪，请到系统设置检查 Provider 密钥。"],
    ["key unreadable: its cause, not \"未就绪\"", { keyed: [] }, ready, (e) => ({ ...e, keyReady: false, keyProblem: "已保存的 API Key 无法读取：系统钥匙串已锁定或没有响应。" }), "provider", "provider.key_unreadable", "APIMart：已保存的 API Key 无法读取：系统钥匙串已锁定或没有响应。"],
    ["model missing", {}, ready, (e) => ({ ...e, model: "" }), "provider", "provider.model_missing", "APIMart 未配置图片生成模型，请到系统设置检查图片模型。"],
    ["unsupported provider", { keyed: ["openai"], defaultProviderId: "openai" }, ready, same, "api", "api.task_image_unsupported", "OpenAI 官方 暂未接入营销生图使用的任务式图片生成接口。"],
    ["no storage", { storage: false }, ready, same, "storage", "storage.unavailable", "本地工作区未就绪，无法保存生成图片。"],
    ["selected agent gone", { preferences: twoAgents(true, true) }, { ...ready, agentId: "ghost" }, same, "agent", "agent.fallback", "原选择的 Agent 不可用，已回退到 营销生图 Agent。请检查旧草稿或工具绑定里的 Agent 是否已禁用、删除或不兼容图片工具。"],
    ["default agent disabled", { preferences: twoAgents(false, true) }, ready, same, "agent", "agent.fallback", "原选择的 Agent 不可用，已回退到 种草 Agent。请检查默认 Agent 是否已禁用。"],
    ["no enabled agent", { preferences: twoAgents(false, false) }, ready, same, "agent", "agent.missing", "请在系统设置 > Agent 中心为营销生图绑定图片或提示词 Agent。"],
    ["blank brief", {}, {}, same, "brief", "brief.missing", "请填写卖点与画面要求。"],
    ["oversized", {}, { ...ready, references: [ref({ localPath: "/w/a.png", size: 51 * 1024 * 1024 })] }, same, "reference", "reference.size_exceeded", "有 1 张参考图超过当前模型 50MB 限制，请压缩或更换图片。"],
    ["image mode, 4 minutes left, no local file", {}, { ...ready, mode: "image", references: [remote(4)] }, same, "reference", "reference.remote_expired", "有 1 张参考图远程 URL 已过期且没有可重新上传的本地来源，请重新选择图片。"],
    ["image mode, 4 minutes left, local file", {}, { ...ready, mode: "image", references: [remote(4, "/w/a.png")] }, same, "reference", "reference.ready", "图生图模式已选择 1 张可上传参考图。"],
    ["image mode, 10 minutes left, no local file", {}, { ...ready, mode: "image", references: [remote(10)] }, same, "reference", "reference.ready", "图生图模式已选择 1 张可上传参考图。"],
    ["text mode, one of two expired: a warning only", {}, { ...ready, references: [remote(4), ref({ id: "b", localPath: "/w/b.png" })] }, same, "reference", "reference.partial_remote_expired", "当前 1 张可用，1 张远程 URL 已过期，需要重新选择或等待本地文件重新上传。"],
    ["image mode, nothing chosen", {}, { ...ready, mode: "image" }, same, "reference", "reference.required_missing", "图生图模式需要至少一张可上传参考图。"],
    ["text mode, no references", {}, ready, same, "reference", "reference.ready", "文生图模式可不上传参考图；当前 0 张。"],
    ["invalid count", {}, { ...ready, count: 0, ratio: "" }, same, "params", "params.invalid", "生成参数不合法：数量 0，比例 未设置，清晰度 1k。数量范围 1-500，请重新设置。"],
    ["running", {}, { ...ready, running: true }, same, "running", "runtime.busy", "当前任务正在生成中，请等待结束后再提交。"],
  ])("%s", (_name, options, patch, adjust, id, code, detail) => {
    const harness = createToolHarness(options);
    const state = { ...initialMarketingState(), ...patch };
    const items = marketingReadiness(state, adjust(marketingEnvironment(harness.context, state.agentId)), now);
    expect(items.find((i) => i.id === id)).toMatchObject({ code, detail, recoverable: true });
    const warning = code === "agent.fallback" || code === "reference.partial_remote_expired";
    expect(items.find((i) => i.id === id)?.severity).toBe(code.endsWith("ready") || code === "agent.bound" ? "ready" : warning ? "warning" : "blocked");
  });

  it("all ready: the system entry joins the four details; the last entry is the reference in image mode", () => {
    const harness = createToolHarness();
    const state = { ...initialMarketingState(), sellingPoints: "防晒霜", mode: "image" as const, references: [ref({ localPath: "/w/a.png" })] };
    const strip = statusStrip(marketingReadiness(state, marketingEnvironment(harness.context, state.agentId), now), state.mode);
    expect(strip.map((e) => [e.id, e.className])).toEqual([["system", "ready"], ["agent", "ready"], ["brief", "ready"], ["reference", "ready"]]);
    expect(strip[0].detail).toBe("图片 Provider: APIMart / gpt-image-2；API 适配: 当前 Provider 已接入任务式图片生成接口。；本地存储: 生成结果会写入统一工作区、任务记录和画廊。；运行状态: 当前工具窗口可提交新任务。");
    expect(strip[1].title).toBe("生成 Agent：营销生图 Agent");
  });

  it("the system entry shows the first blocked system item under its own label", () => {
    const harness = createToolHarness({ storage: false });
    const state = { ...initialMarketingState(), sellingPoints: "x" };
    const [system] = statusStrip(marketingReadiness(state, marketingEnvironment(harness.context, state.agentId), now), state.mode);
    expect(system).toMatchObject({ id: "system", label: "本地存储", code: "storage.unavailable", className: "blocked" });
    // The tooltip the seller reads carries no internal code.
    expect(system.title).toBe("本地存储：本地工作区未就绪，无法保存生成图片。");
  });

});
