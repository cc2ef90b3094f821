// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ReferenceImage } from "../../ai/imageGenerationKit";
import { firstProviderRoute } from "../../ai/providerRouter";
import type { ProviderConfig } from "../../domain/providers";
import type { LogRecord } from "../../shell/logs";
import { installFakeHost, useFakeProvider, type FakeHost } from "../../shell/testing/fakeHost";
import { startFakeProvider, type FakeProviderServer } from "../../shell/testing/fakeProviderProcess.mjs";
import { getPlatformProfile } from "../../domain/platforms";
import { optimizePrompt, type SuitePlanToolState } from "./optimizePrompt";
import { buildRecipes } from "./suiteRecipes";
import { defaultSuiteModuleIds } from "./tables/modules";
import type { ImageRecipe, PlanSource } from "./types";

let server: FakeProviderServer;
let fake: FakeHost;

function provider(id: string, name: string): ProviderConfig {
  return {
    id,
    name,
    providerType: "openai-compatible",
    baseURL: server.baseUrl,
    apiKeyRef: `provider:${id}`,
    models: ["gpt-4o-mini", "gpt-image-2"],
    llmModel: "gpt-4o-mini",
    imageModel: "gpt-image-2",
    capabilities: ["chat", "image"],
  };
}

const pngBytes = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function picture(name: string): ReferenceImage {
  return {
    id: `ref_${name}`,
    name,
    mime: "image/png",
    size: pngBytes.length,
    width: 800,
    height: 800,
    localPath: `/data/app/assets/references/${name}`,
    previewUrl: "",
    file: new File([pngBytes], name, { type: "image/png" }),
  };
}

const rows = [
  { outputType: "main" as const, count: 4, size: "1:1" },
  { outputType: "detail" as const, count: 2, size: "3:4" },
  { outputType: "sku" as const, count: 0, size: "1:1" },
  { outputType: "whiteBackground" as const, count: 0, size: "1:1" },
];

/** The tool's state as plain fields, with setters that write back into it. */
function harness(options: { keyReady?: boolean; imageProvider?: ProviderConfig } = {}) {
  const apimart = provider("apimart", "APIMart");
  const previousRecipes: ImageRecipe[] = buildRecipes(rows, [], defaultSuiteModuleIds);
  const seen = {
    logs: [] as LogRecord[],
    notices: [] as string[],
    busy: [] as boolean[],
    planOpen: [] as boolean[],
    planSource: "local_default" as PlanSource,
    recipes: previousRecipes,
    planText: "",
    strategySet: 0,
  };
  const state: SuitePlanToolState = {
    platform: getPlatformProfile("amazon"),
    log: (entries) => seen.logs.push(...(entries as LogRecord[])),
    textRoute: firstProviderRoute({ providers: [apimart], provider: apimart, providerKeyPresence: { apimart: options.keyReady ?? true } }, "llm"),
    fallbackTextProvider: apimart,
    imageProvider: options.imageProvider ?? apimart,
    agent: undefined,
    productName: "防晒衣",
    productBrief: "轻薄透气，适合通勤骑行",
    language: "简体中文 / Chinese Simplified / 中国大陆",
    template: "none",
    rows,
    selectedModuleIds: defaultSuiteModuleIds,
    productImages: [picture("front.png")],
    setProductImages(update) {
      state.productImages = update([...state.productImages]);
    },
    setSuiteStrategy: () => void (seen.strategySet += 1),
    setContentModules: () => undefined,
    setStoryboard: () => undefined,
    setImageRecipes: (recipes) => void (seen.recipes = recipes),
    setPlanSource: (source) => void (seen.planSource = source),
    setGenerationPlanText: (text) => void (seen.planText = text),
    setNotice: (text) => void seen.notices.push(text),
    setBusy: (busy) => void seen.busy.push(busy),
    setPlanOpen: (open) => void seen.planOpen.push(open),
  };
  return { state, seen, previousRecipes };
}

const replyWith = (content: string) => server.script([{ path: "/v1/chat/completions", json: { choices: [{ message: { content } }] } }]);
const bodyText = (b64: string) => new TextDecoder().decode(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
const uploads = async () => (await server.requests()).filter((r) => r.path === "/v1/uploads/images");
const event = (logs: LogRecord[], name: string) => logs.find((log) => log.event === name);

const jsonPlan = JSON.stringify({
  strategyPlan: "## 策略\n主图讲轻薄透气",
  imageRecipes: [{ outputType: "detail", index: 0, recipeId: "detail-scene-open", title: "通勤开场" }],
});

beforeAll(async () => {
  server = await startFakeProvider();
});
afterAll(async () => {
  await server?.stop();
  vi.unstubAllGlobals();
});
beforeEach(async () => {
  await server.reset();
  vi.stubGlobal("window", globalThis);
  fake = installFakeHost();
  fake.keys.set("provider:apimart", server.key);
  fake.keys.set("provider:evolink", server.key);
  useFakeProvider(fake, server.origin, { timeoutMs: 3000 });
});

describe("optimizePrompt against the fake provider", () => {
  it("is blocked without a text route and calls nothing", async () => {
    const { state, seen } = harness({ keyReady: false });
    await optimizePrompt(state);
    expect(seen.notices).toEqual(["请在系统设置中完成文字模型和 API Key 配置。"]);
    expect(seen.busy).toEqual([]);
    expect(seen.logs).toHaveLength(1);
    expect(seen.logs[0]).toMatchObject({
      level: "warning",
      category: "ui",
      event: "image_suite.plan_optimize_blocked",
      scope: "电商套图生成",
      message: "AI 出图策略生成被阻止，文字模型 Provider 未就绪",
      source: "MainImageTool",
      metadata: { toolId: "main-image", providerName: "APIMart", productName: "防晒衣", productImageCount: 1 },
    });
    expect(fake.calls.filter((call) => call.command.startsWith("provider_"))).toEqual([]);
  });

  it("uploads the pictures, sends the request object in key order and takes the plan over", async () => {
    const { state, seen } = harness();
    await replyWith(jsonPlan);
    await optimizePrompt(state, { createRunId: () => "suite_run_1" });

    const [upload] = await uploads();
    expect(upload.multipart?.parts[0]).toMatchObject({ name: "file", filename: "front.png", contentType: "image/png" });
    expect(state.productImages[0]).toMatchObject({ remoteProvider: "apimart", remoteUrl: `${server.origin}/files/upload-${upload.id}.png` });
    expect(state.productImages[0].remoteExpiresAt).toMatch(/^\d{4}-/);

    const chat = (await server.requests()).find((r) => r.path === "/v1/chat/completions")!;
    const body = JSON.parse(bodyText(chat.bodyBase64)) as { messages: Array<{ role: string; content: string }> };
    const sent = JSON.parse(body.messages.find((m) => m.role === "user")!.content) as Record<string, unknown>;
    expect(Object.keys(sent)).toEqual([
      "instruction", "product", "platform", "template", "outputTypes", "selectedModules",
      "imageRecipeSlots", "productImages", "referenceAnalysisMode", "strategyRequirements",
    ]);
    expect(sent.product).toEqual({ name: "防晒衣", brand: "", brief: "轻薄透气，适合通勤骑行", language: "简体中文 / Chinese Simplified / 中国大陆" });
    expect(Object.keys(sent.platform as object)).toEqual(["id", "name", "guidelines", "riskTerms"]);
    expect(sent.outputTypes).toEqual([
      { type: "main", label: "商品主图", count: 4, size: "1:1" },
      { type: "detail", label: "详情页场景图", count: 2, size: "3:4" },
    ]);
    expect((sent.selectedModules as Array<{ id: string }>).map((m) => m.id)).toEqual(defaultSuiteModuleIds);
    expect((sent.imageRecipeSlots as Array<Record<string, unknown>>)[4]).toMatchObject({ id: "detail-recipe-1", outputType: "detail", index: 0, recipeId: "detail-scene-open", title: "场景氛围图" });
    expect(sent.productImages).toEqual([{ name: "front.png", width: 800, height: 800, mime: "image/png", remoteUrl: state.productImages[0].remoteUrl }]);

    expect(seen.planSource).toBe("provider_storyboard");
    expect(seen.recipes[4]).toMatchObject({ title: "通勤开场", scene: "下午茶桌、办公休息区或家庭茶几中的完整真实使用环境" });
    expect(seen.planText).toBe("## 策略\n主图讲轻薄透气");
    expect(seen.strategySet).toBe(1);
    expect(seen.planOpen).toEqual([true]);
    expect(seen.busy).toEqual([true, false]);
    expect(seen.notices).toEqual(["正在准备商品主体图 URL 并生成 AI 出图策略...", "AI 模型策略已生成，可检查每张图的 recipe 后生成图片。"]);

    expect(seen.logs.map((log) => log.event)).toEqual(["image_suite.plan_optimize_started", "image_suite.references_uploaded", "image_suite.plan_optimized"]);
    expect(event(seen.logs, "image_suite.plan_optimize_started")).toMatchObject({
      level: "info",
      category: "provider",
      scope: "电商套图生成",
      providerId: "apimart",
      platformId: "amazon",
      source: "MainImageTool.optimizePrompt",
      metadata: {
        runId: "suite_run_1",
        providerName: "APIMart",
        textModel: "gpt-4o-mini",
        productName: "防晒衣",
        productImageCount: 1,
        outputTypes: [{ type: "main", count: 4, size: "1:1" }, { type: "detail", count: 2, size: "3:4" }],
        agentName: "系统默认套图策略",
        agentConstraintSource: "system_default",
      },
    });
    expect(event(seen.logs, "image_suite.references_uploaded")).toMatchObject({ providerId: "apimart", metadata: { runId: "suite_run_1", count: 1, reused: 0 } });
    const optimized = event(seen.logs, "image_suite.plan_optimized")!;
    expect(optimized).toMatchObject({
      level: "info",
      message: "电商套图 recipe 结构生成完成",
      metadata: {
        runId: "suite_run_1",
        model: "gpt-4o-mini",
        outputLength: "## 策略\n主图讲轻薄透气".length,
        selectedModuleIds: defaultSuiteModuleIds,
        selectedModuleCount: 6,
        contentModuleCount: 16,
        storyboardCount: 6,
        recipeCount: 6,
        planSource: "provider_storyboard",
        planSourceLabel: "AI 模型策略",
      },
    });
    expect(optimized.durationMs).toBeGreaterThanOrEqual(0);
  });

  it("ends a prose reply in the local text plan", async () => {
    const { state, seen } = harness();
    await replyWith("主图突出轻薄。\n\n如果需要，我可以继续。");
    await optimizePrompt(state);
    expect(seen.planSource).toBe("provider_text_fallback_storyboard");
    expect(seen.planText).toBe("主图突出轻薄。");
    expect(seen.notices.at(-1)).toBe("AI 未返回结构化 JSON，已用本地 recipe 保底。");
  });

  it("reuses an upload on the same provider and uploads again after a switch or expiry", async () => {
    const { state, seen } = harness();
    await replyWith(jsonPlan);
    await optimizePrompt(state);
    await replyWith(jsonPlan);
    await optimizePrompt(state);
    expect(await uploads()).toHaveLength(1);
    expect(seen.logs.filter((l) => l.event === "image_suite.references_uploaded").map((l) => l.metadata?.reused)).toEqual([0, 1]);

    state.imageProvider = provider("evolink", "EvoLink");
    await replyWith(jsonPlan);
    await optimizePrompt(state);
    expect(await uploads()).toHaveLength(2);
    expect(state.productImages[0].remoteProvider).toBe("evolink");

    // An address about to expire at the provider is not sent again.
    state.setProductImages((list) => list.map((p) => ({ ...p, remoteExpiresAt: new Date(Date.now() + 60_000).toISOString() })));
    await replyWith(jsonPlan);
    await optimizePrompt(state);
    expect(await uploads()).toHaveLength(3);
    const sentUrls = (await server.requests())
      .filter((r) => r.path === "/v1/chat/completions")
      .map((r) => (JSON.parse(JSON.parse(bodyText(r.bodyBase64)).messages[1].content) as { productImages: Array<{ remoteUrl: string }> }).productImages[0].remoteUrl);
    expect(new Set(sentUrls).size).toBe(3);
    expect(sentUrls[0]).toBe(sentUrls[1]);
  });

  it.each([
    ["the text model", { path: "/v1/chat/completions", status: 500, times: 3, json: { error: { message: "upstream exploded", code: "server_error" } } }, /^套图方案优化失败.*upstream exploded/],
    ["the picture upload", { path: "/v1/uploads/images", status: 503, json: { error: { message: "storage offline" } } }, /^参考图上传失败.*storage offline/],
  ])("keeps the previous plan when %s fails and shows the message", async (_name, rule, message) => {
    const { state, seen, previousRecipes } = harness();
    await server.script([rule]);
    await optimizePrompt(state, { createRunId: () => "suite_run_2" });
    expect(seen.recipes).toBe(previousRecipes);
    expect(seen.planSource).toBe("local_default");
    expect(seen.planOpen).toEqual([]);
    expect(seen.busy).toEqual([true, false]);
    expect(seen.notices.at(-1)).toMatch(message);
    const failed = event(seen.logs, "image_suite.plan_optimize_failed")!;
    expect(failed).toMatchObject({
      level: "error",
      category: "provider",
      scope: "电商套图生成",
      providerId: "apimart",
      platformId: "amazon",
      source: "MainImageTool.optimizePrompt",
      metadata: { toolId: "main-image", runId: "suite_run_2", providerName: "APIMart", model: "gpt-4o-mini", productName: "防晒衣", productImageCount: 1 },
    });
    expect(failed.message).not.toBe("");
    expect(failed.durationMs).toBeGreaterThanOrEqual(0);
    expect(seen.logs.some((log) => log.event === "image_suite.plan_optimized")).toBe(false);
  });
});
