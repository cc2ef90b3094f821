// @vitest-environment node
// Optimisation and caption against the loopback fake provider.
import { describe, expect, it, vi } from "vitest";
import { requestJson, useFakeProviderSuite } from "../../../ai/testing/fakeProviderSuite";
import { createToolHarness, type ToolHarnessOptions } from "../testing/toolHarness";
import { assistDroppedText } from "./constants";
import { createMarketingController } from "./controller";
import { buildMarketingImagePrompt } from "./prompt";

const suite = useFakeProviderSuite();

function setup(options: ToolHarnessOptions = {}) {
  suite.fake.keys.set("provider:apimart", suite.server.key);
  const harness = createToolHarness(options);
  const controller = createMarketingController({ getContext: () => harness.context });
  return { harness, controller };
}

const chat = (content: string, delayMs = 0) => ({
  method: "POST",
  path: "/v1/chat/completions",
  delayMs,
  json: { id: "c", object: "chat.completion", model: "gpt-5.4-mini", choices: [{ index: 0, message: { role: "assistant", content }, finish_reason: "stop" }] },
});

async function sentChats() {
  return (await suite.server.requests()).filter((r) => r.path === "/v1/chat/completions").map(requestJson);
}

describe("optimisation", () => {
  it("sends a JSON-mode request with the agent's lines and reads a prompt after a leading sentence", async () => {
    await suite.server.script([chat('好的，结果如下：{"prompt":"清爽防晒霜置于浅色台面，柔和自然光"}')]);
    const { controller, harness } = setup();
    controller.setBrief("夏季通勤防晒霜，清爽不油腻");
    await controller.optimize();
    expect(controller.getState().optimization).toMatchObject({ prompt: "清爽防晒霜置于浅色台面，柔和自然光" });
    expect(controller.getState().optimization?.id).toMatch(/^marketing_assist/);
    expect(controller.getState().notice).toBe("AI 已优化画面要求，可继续编辑或写入草稿。");
    const [body] = await sentChats();
    expect(body).toMatchObject({ model: "gpt-5.4-mini", temperature: 0.25, response_format: { type: "json_object" }, stream: false });
    const [system, user] = body.messages as Array<{ role: string; content: string }>;
    expect(system.content).toContain("以下是 Agent 中心里当前营销生图 Agent 的补充约束。");
    const sent = JSON.parse(user.content) as Record<string, unknown>;
    expect(sent).toMatchObject({ tool: "营销生图", mode: "text", platform: "小红书", ratio: "3:4", count: 1, referenceCount: 0, userBrief: "夏季通勤防晒霜，清爽不油腻", scenario: { label: "小红书营销图片" }, purpose: { label: "营销图片" } });
    expect(harness.logOf("marketing_image.assist_optimized")).toMatchObject({ category: "provider", source: "MarketingImageTool.optimizeBriefAndCopy" });
    expect(typeof harness.logOf("marketing_image.assist_optimized")?.durationMs).toBe("number");

    controller.adoptOptimization();
    expect(controller.getState()).toMatchObject({ adoptedPrompt: "清爽防晒霜置于浅色台面，柔和自然光", notice: "已采纳优化后的画面要求。" });
    controller.setBrief("改了");
    expect(controller.getState()).toMatchObject({ adoptedPrompt: "", optimization: null });
  });

  it("a failure shows the error and keeps the previous result", async () => {
    await suite.server.script([chat('{"prompt":"第一版"}'), { method: "POST", path: "/v1/chat/completions", status: 401, json: { error: { message: "invalid key", code: "invalid_api_key" } } }]);
    const { controller, harness } = setup();
    controller.setBrief("防晒霜");
    await controller.optimize();
    await controller.optimize();
    expect(controller.getState().optimization?.prompt).toBe("第一版");
    expect(controller.getState().notice).toMatch(/^Provider 鉴权失败：营销生图智能优化失败/);
    expect(controller.getState().optimizing).toBe(false);
    expect(harness.logOf("marketing_image.assist_optimize_failed")).toMatchObject({ level: "error", category: "provider" });
  });

  it.each<[string, ToolHarnessOptions, string, string]>([
    ["blank brief first, even without agent and text model", { keyed: [], preferences: { toolAgentBindings: [] } }, "", "请先填写卖点与画面要求。"],
    ["then the agent", { keyed: [], preferences: { toolAgentBindings: [] } }, "防晒霜", "请先在 Agent 中心为营销生图绑定可用 Agent。"],
    ["then the text route", { keyed: [] }, "防晒霜", "请在系统设置中完成文字模型和 API Key 配置。"],
  ])("refusal: %s", async (_name, options, brief, notice) => {
    const { controller, harness } = setup(options);
    controller.setBrief(brief);
    await controller.optimize();
    await controller.caption();
    expect(controller.getState().notice).toBe(notice);
    expect(harness.logOf("marketing_image.assist_blocked")?.level).toBe("warning");
    expect(harness.logOf("marketing_image.caption_blocked")?.level).toBe("warning");
    expect(await sentChats()).toEqual([]);
  });
});

describe("caption", () => {
  it("writes from the optimised text and reads caption aliases; a failure keeps the caption", async () => {
    await suite.server.script([
      chat('{"prompt":"优化后的画面"}'),
      chat('{"copy":"夏日通勤必备 #防晒"}'),
      { method: "POST", path: "/v1/chat/completions", status: 401, json: { error: { message: "invalid key" } } },
    ]);
    const { controller, harness } = setup();
    controller.setBrief("防晒霜");
    await controller.optimize();
    await controller.caption();
    expect(controller.getState().caption).toMatchObject({ caption: "夏日通勤必备 #防晒" });
    expect(controller.getState().notice).toBe("AI 已生成平台发布配文，可直接复制使用。");
    const bodies = await sentChats();
    expect(bodies[1]).toMatchObject({ temperature: 0.45, response_format: { type: "json_object" } });
    expect(JSON.parse((bodies[1].messages as Array<{ content: string }>)[1].content).userBrief).toBe("优化后的画面");
    await controller.caption();
    expect(controller.getState().caption?.caption).toBe("夏日通勤必备 #防晒");
    expect(controller.getState().notice).toMatch(/^Provider 鉴权失败：营销生图配文生成失败/);
    expect(harness.logOf("marketing_image.caption_generated")?.source).toBe("MarketingImageTool.generateCaptionCopy");
  });
});

describe("an answer for a brief that has since changed", () => {
  it.each<["optimize" | "caption", "edit" | "clear"]>([
    ["optimize", "edit"],
    ["caption", "edit"],
    ["optimize", "clear"],
  ])("%s, then the brief is changed by %s while it runs: the late answer is dropped", async (kind, change) => {
    await suite.server.script([chat('{"prompt":"优化后：保温杯画面","caption":"保温杯配文"}', 400)]);
    const { controller, harness } = setup();
    controller.setBrief("旧需求：保温杯");
    const pending = kind === "optimize" ? controller.optimize() : controller.caption();
    await vi.waitFor(async () => expect(await sentChats()).toHaveLength(1));
    if (change === "edit") controller.setBrief("新需求：防晒霜");
    else controller.clear();
    expect(controller.getState()).toMatchObject({ optimizing: false, captioning: false });
    await pending;
    const state = controller.getState();
    expect(state.optimization).toBeNull();
    expect(state.caption).toBeNull();
    expect(state.sellingPoints).toBe(change === "edit" ? "新需求：防晒霜" : "");
    if (change === "edit") expect(state.notice).toBe(assistDroppedText);
    expect(buildMarketingImagePrompt(state)).not.toContain("保温杯");
    expect(harness.logOf(kind === "optimize" ? "marketing_image.assist_optimized" : "marketing_image.caption_generated")).toBeUndefined();
  });

  it("a new optimisation after the edit is applied and the dropped one cannot end it early", async () => {
    await suite.server.script([chat('{"prompt":"优化后：保温杯画面"}', 300), chat('{"prompt":"优化后：防晒霜画面"}', 900)]);
    const { controller } = setup();
    controller.setBrief("旧需求：保温杯");
    const first = controller.optimize();
    await vi.waitFor(async () => expect(await sentChats()).toHaveLength(1));
    controller.setBrief("新需求：防晒霜");
    const second = controller.optimize();
    await vi.waitFor(async () => expect(await sentChats()).toHaveLength(2));
    await first;
    expect(controller.getState().optimizing).toBe(true);
    await second;
    expect(controller.getState()).toMatchObject({ optimizing: false, optimization: { prompt: "优化后：防晒霜画面" } });
  });
});
