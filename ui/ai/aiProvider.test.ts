import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import type { AgentProfile } from "../domain/agents";
import {
  generateAgentProfile,
  generateMarketingCaption,
  generateRoiAnalysis,
  normalizeAgentDocument,
  optimizeCustomRequirement,
  optimizeImageSuitePlan,
  optimizeMarketingPrompt,
  readChatCompletionBody,
  testTextModelConnection,
  type MarketingInput,
} from "./aiProvider";
import type { ProviderConfig } from "../domain/providers";
import { roiAnalystAgentDocument } from "../domain/roiAnalystDocument";
import { buildRoiResult } from "../tools/roi/calculate";
import { getPlatformFeeTemplate } from "../domain/feeTemplates";
import { platformProfiles } from "../domain/platforms";

const taobao = platformProfiles.find((p) => p.id === "taobao") ?? platformProfiles[0];

interface Reply {
  status?: number;
  body?: string;
  headers?: Record<string, string>;
}

let fake: FakeHost;
let sent: Array<Record<string, unknown>>;

/** Answers provider_request with the given replies in turn and keeps each request body. */
function answer(...replies: Reply[]): void {
  const queue = [...replies];
  fake.handle("provider_request", (args) => {
    sent.push(args.body as Record<string, unknown>);
    const next = queue.shift() ?? { status: 500, body: "no more replies" };
    return { status: next.status ?? 200, body: next.body ?? "", headers: next.headers ?? {} };
  });
}

const chat = (content: string): Reply => ({ body: JSON.stringify({ choices: [{ message: { role: "assistant", content } }] }) });
const notFound = (n: number): Reply => ({ status: 404, body: `nf${n}` });

function provider(fields: Partial<ProviderConfig> = {}): ProviderConfig {
  return {
    id: "p",
    name: "测试 Provider",
    providerType: "openai-compatible",
    baseURL: "https://p.example/v1",
    apiKeyRef: "provider:p",
    models: ["m2", "gpt-image-2"],
    modelCatalog: ["m2", "sora-2", "m3"],
    llmModel: "m1",
    capabilities: ["chat"],
    ...fields,
  };
}

function agent(fields: Partial<AgentProfile> = {}): AgentProfile {
  return {
    id: "roi-diagnosis-agent",
    name: "ROI 投放诊断 Agent",
    description: "说明",
    kind: "analysis",
    source: "preset",
    version: 1,
    toolScope: [],
    platformScope: [],
    scenarioTags: [],
    createdAt: "2026-06-01T00:00:00.000Z",
    updatedAt: "2026-06-01T00:00:00.000Z",
    systemPrompt: "",
    enabled: true,
    ...fields,
  };
}

const marketing: MarketingInput = {
  mode: "text-to-image",
  platform: "xiaohongshu",
  platformTone: "种草",
  language: "zh-CN",
  ratio: "3:4",
  resolution: "2K",
  count: 2,
  purpose: "新品上架",
  scenario: "居家",
  referenceCount: 1,
  brief: "保温杯，316 不锈钢",
};

function roiInput(promotionCost: number) {
  const result = buildRoiResult({
    revenue: 100,
    cost: 40,
    fulfillmentCost: 8,
    platformFee: 5,
    sellingPlanFee: 0,
    refundReserve: 2,
    promotionCost,
    otherCost: 0,
    conversionRate: 0.02,
    adRebateRate: 0,
    feeBreakdown: [{ id: "commission", label: "佣金", amount: 5 }],
  });
  return {
    productName: "保温杯",
    platform: taobao,
    roiTemplate: getPlatformFeeTemplate(taobao),
    values: { price: 100, cost: 40 },
    result,
  };
}

const system = (i = 0) => ((sent[i].messages as Array<{ content: string }>)[0]).content;
const user = (i = 0) => ((sent[i].messages as Array<{ content: string }>)[1]).content;

beforeEach(() => {
  fake = installFakeHost();
  sent = [];
});
afterEach(() => fake.uninstall());

describe("reading chat replies", () => {
  it.each<[string, string, unknown]>([
    ["plain JSON", '{"choices":[{"message":{"content":"hi"}}]}', { choices: [{ message: { content: "hi" } }] }],
    ["empty body", "  \n", {}],
    [
      "event stream with CR LF, a message chunk and a keep-alive",
      'data: {"choices":[{"delta":{"content":"Hel"}}]}\r\n\r\n: ping\r\ndata: {"choices":[{"message":{"content":"lo"}}]}\r\ndata:\r\ndata: [DONE]\r\n',
      { choices: [{ message: { content: "Hello" } }] },
    ],
    ["event stream without text", 'data: {"choices":[{"delta":{}}]}\n\ndata: [DONE]\n', {}],
  ])("%s", async (_name, body, expected) => {
    expect(await readChatCompletionBody(new Response(body))).toEqual(expected);
  });

  it("fails with the JSON reader's error on a body that is not JSON", async () => {
    await expect(readChatCompletionBody(new Response("<html>oops</html>"))).rejects.toThrow(SyntaxError);
  });
});

describe("request bodies of the six operations", () => {
  const roiAgent = agent({ systemPrompt: "  " });
  it.each<[string, () => Promise<unknown>, Reply, string, number, boolean]>([
    ["ROI analysis", () => generateRoiAnalysis({ provider: provider({ llmModel: "", models: ["gpt-5.1", "gpt-image-2"] }), ...roiInput(0) }), chat("## 1. 一句话结论"), "gpt-5.1", 0.2, false],
    ["image-set plan", () => optimizeImageSuitePlan(provider(), { product: "杯" }), chat('{"imageRecipes":[]}'), "m1", 0.25, true],
    ["marketing prompt", () => optimizeMarketingPrompt(provider(), marketing), chat('{"prompt":"p"}'), "m1", 0.25, true],
    ["marketing caption", () => generateMarketingCaption(provider(), marketing), chat('{"caption":"c"}'), "m1", 0.45, true],
    ["custom requirement", () => optimizeCustomRequirement(provider(), { agent: roiAgent, productName: "", customizationType: "刻字", requirement: "" }), chat("要求"), "m1", 0.2, false],
    ["agent profile", () => generateAgentProfile(provider({ llmModel: " ", models: ["sora-2", "text-embedding-3", "deepseek-chat"] }), { keyword: "选品" }), chat('{"name":"n"}'), "deepseek-chat", 0.25, true],
  ])("%s", async (_name, run, reply, model, temperature, json) => {
    answer(reply);
    await run();
    expect(fake.callsOf("provider_request")[0].args).toMatchObject({ method: "POST", url: "https://p.example/v1/chat/completions", keyRef: "provider:p" });
    const body = sent[0];
    expect(Object.keys(body)).toEqual(json ? ["model", "temperature", "stream", "response_format", "messages"] : ["model", "temperature", "stream", "messages"]);
    expect(body).toMatchObject({ model, temperature, stream: false });
    if (json) expect(body.response_format).toEqual({ type: "json_object" });
    expect((body.messages as Array<{ role: string }>).map((m) => m.role)).toEqual(["system", "user"]);
  });

  it("refuses the single-model operations when the pool holds no text model", async () => {
    answer();
    const none = provider({ llmModel: "", models: ["gpt-image-2", "veo-3"] });
    await expect(generateRoiAnalysis({ provider: none, ...roiInput(10) })).rejects.toThrow("测试 Provider 未配置可用于文本分析的模型。");
    await expect(generateAgentProfile(none, {})).rejects.toThrow("测试 Provider 未配置可用于 Agent 优化的文字模型。");
    await expect(optimizeMarketingPrompt(provider({ llmModel: "", models: [], modelCatalog: ["sora-2"] }), marketing)).rejects.toThrow(
      "测试 Provider 未配置可用于营销生图智能优化的文字模型。",
    );
    expect(sent).toHaveLength(0);
  });
});

describe("ROI analysis request", () => {
  it("sends 未投放 without ad spend, the analyst document for a blank agent prompt, and the agent's identity", async () => {
    answer(chat("  ## 1. 一句话结论\n小预算验证  "));
    const text = await generateRoiAnalysis({ provider: provider(), agent: agent({ systemPrompt: " \n " }), ...roiInput(0) });
    expect(text).toBe("## 1. 一句话结论\n小预算验证");
    expect(system()).toBe(roiAnalystAgentDocument);
    const message = JSON.parse(user());
    expect(user()).toBe(JSON.stringify(message, null, 2));
    expect(Object.keys(message)).toEqual(["task", "agent", "mode", "productName", "platform", "feeTemplate", "inputValues", "roiResult", "outputContract"]);
    expect(message.task).toBe("请分析该产品是否适合在目标平台投放/放量，并给出可执行优化建议。");
    expect(message.agent).toEqual({ id: "roi-diagnosis-agent", name: "ROI 投放诊断 Agent", version: "0.1.0", language: "zh-CN", source: "agent-center" });
    expect(message.roiResult.roi).toBe("未投放");
    expect(Object.keys(message.roiResult)).toEqual([
      "revenue", "platformFee", "fulfillmentCost", "promotionCost", "refundReserve", "grossProfit", "netProfit",
      "profitMargin", "roi", "breakEvenAdSpend", "breakEvenRoas", "maxCpc", "feeBreakdown",
    ]);
    expect(message.feeTemplate.source).toBe(getPlatformFeeTemplate(taobao).sourceLabel);
    expect(Object.keys(message.outputContract)).toEqual(["strict", "depth", "instruction", "requiredHeadings", "minimumDetail", "modeSpecificRequirements"]);
    expect(message.outputContract.requiredHeadings).toEqual([
      "## 1. 一句话结论", "## 2. 关键指标判断", "## 3. 保本投放线", "## 4. 内容投放判断",
      "## 5. 主要风险", "## 6. 优化建议", "## 7. 需要补充的数据", "## 8. 口径提醒",
    ]);
    expect(message.outputContract.modeSpecificRequirements[1]).toBe("广告费为 0 时，实际 ROI 必须写成未投放，按开售前测算处理。");
  });

  it("compares SKUs in multi mode with the built-in analyst", async () => {
    answer(chat("report"));
    const base = roiInput(20);
    await generateRoiAnalysis({
      provider: provider(),
      ...base,
      mode: "multi",
      batchRows: [{ sku: "A1", title: "大号", values: { price: 120 }, issues: [], result: roiInput(0).result }],
    });
    const message = JSON.parse(user());
    expect(system()).toBe(roiAnalystAgentDocument);
    expect(message.task).toBe("请对该产品的多个 SKU 做 ROI 对比分析，判断优先投放 SKU、风险 SKU、调价/控费建议，并给出可执行优化动作。");
    expect(message.agent).toEqual({ id: "ecommerce-roi-analyst", version: "0.1.0", language: "zh-CN", source: "builtin" });
    expect(typeof message.roiResult.roi).toBe("number");
    expect(message.skuComparison[0].roiResult.roi).toBe("未投放");
    expect(message.skuComparison[0].roiResult).not.toHaveProperty("feeBreakdown");
    expect(Object.keys(message.skuComparison[0])).toEqual(["sku", "title", "inputValues", "issues", "roiResult"]);
  });

  it("reports a failed answer and an empty one", async () => {
    answer({ status: 429, body: '{"error":{"message":"quota exceeded","code":"insufficient_quota"}}', headers: { "x-request-id": "rq-5" } }, chat("   "));
    await expect(generateRoiAnalysis({ provider: provider(), ...roiInput(1) })).rejects.toThrow(
      "AI 分析调用失败：HTTP 429，quota exceeded，错误码 insufficient_quota，请求 ID rq-5",
    );
    await expect(generateRoiAnalysis({ provider: provider(), ...roiInput(1) })).rejects.toThrow("AI 分析没有返回有效内容。");
  });
});

describe("image-set plan system message", () => {
  it("carries the quoted planner lines, the agent block and the output block", async () => {
    answer(chat('  {"storyboard":[]}  '));
    const prompt = [
      "# Agent Role",
      "- 你是家居类目视觉顾问",
      "## Workflow",
      "* 偏好温暖的自然光",
      "输出 json 格式",
      "不要输出负面词",
      "### 场景优先选择客厅和卧室",
      "",
      "- 第四条",
      "- 第五条",
      "- 第六条",
      "- 第七条",
      "- 第八条",
      "- 第九条",
    ].join("\r\n");
    const result = await optimizeImageSuitePlan(provider(), { outputTypes: [{ type: "main", count: 1 }] }, agent({ name: " 家居 Agent ", description: "", systemPrompt: prompt }));
    expect(result).toBe('{"storyboard":[]}');
    expect(user()).toBe('{"outputTypes":[{"type":"main","count":1}]}');
    const lines = system().split("\n");
    expect(lines).toHaveLength(41 + 4 + 6);
    expect(lines[0]).toBe("你是资深电商视觉投放与商品套图生成顾问。");
    expect(lines[1]).toBe("当前任务是把商品主体图、产品信息、平台参数和 Agent 偏好转成结构化电商出图 recipe。Recipe 用于后续生成短图片指令；你不是最终生图模型。");
    expect(lines[3]).toBe(
      "方案中必须包含“画面关键词策略”：主图最多 1 条核心关键词/短句，详情图最多 1 个小标题加 2 个短标签，SKU 图只用规格/颜色/版本标签，白底图默认无文字；如果平台或 Agent 限制无文字，则说明不加文字。",
    );
    expect(lines.slice(6, 17)).toEqual([
      "输出中文。strategyPlan/readablePlan 只作为内部兼容摘要，不作为 UI 主体，也不会进入最终生图 Prompt。",
      "contentModules 只作为内部兼容字段，不展示给用户，也不是最终生图依据。最终生图只读取 imageRecipes。",
      "contentModules 数量控制在 4-12 张，描述商品和平台中可被 recipe 引用的短内容即可，不要展开成长段策略正文。",
      "contentModules[].targets 只能使用 main/detail/sku/whiteBackground。",
      "contentModules[].description 面向用户展示，控制在 8-24 个中文字符。",
      "contentModules[].points 是短关键词或短动作，每项 2-12 个中文字符，最多 3 项；不要放长段落。",
      "contentModules[].selected 默认 true；priority 1-100，越高越优先。",
      "imageRecipes 是最终生图的顺序控制层，数量必须严格匹配用户传入的 outputTypes count。",
      "imageRecipes[].字段必须包含 outputType/index/recipeId/title/businessGoal/visualTask/scene/composition/keyElements/visualFocus/subjectTreatment/sceneTreatment/textPolicy/negativeRules/priority。",
      "如果用户消息里提供 selectedModules，只能围绕这些包含模块生成 imageRecipes，不要新增未选择的模块，不要改变模块所属 outputType。",
      "如果用户消息里提供 imageRecipeSlots，必须逐条原样返回这些槽位的 id/outputType/index/recipeId/title，并只为每个槽位生成新的 businessGoal/visualTask/scene/composition/keyElements/visualFocus/subjectTreatment/sceneTreatment/textPolicy/negativeRules。",
    ]);
    expect(lines.slice(28, 34)).toEqual([
      "最终生图不会读取 Agent 原文，只读取 imageRecipes 中被工具压缩后的短图片指令。",
      "以下 storyboard 字段仅为旧版兼容，可以简短输出；新版必须以 imageRecipes 为准。",
      "storyboard[].index 必须从 0 开始，和同一 outputType 内的图片顺序一致。",
      "storyboard[].title 和 storyboard[].role 必须使用下方固定名称，不允许自创、不允许改名、不允许提前插入规格图或信任图；你只能根据商品和平台改写 storyboard[].visualGoal。",
      "如果用户消息里提供 fixedStoryboardSlots，必须逐条原样返回这些槽位的 id/outputType/index/title/role，并只为每个槽位生成新的 visualGoal。",
      "storyboard[].visualGoal 必须写成具体画面执行，不要只写策略词。至少包含主体占比/镜头角度/背景场景/画面重点中的 3 项。",
    ]);
    expect(lines.slice(37, 40)).toEqual([
      "主图 storyboard 必须是统一风格组：标准封面、核心卖点、场景应用、质感细节、组合规格；数量不足时按顺序截断，数量更多时补充同风格细节。",
      "详情页 storyboard 必须按固定销售链路：场景引入、痛点需求、核心卖点、材质工艺、使用体验、规格选择、信任保障、下单理由；数量不足时按顺序截断，数量更多时补充细节、对比、FAQ。示例：如果用户只要 2 张详情图，只能输出“场景引入”和“痛点需求”，不能输出“规格选择”。",
      "storyboard[].contentModuleIds 可以为空；如果填写，只能引用 contentModules 中存在的 id。最终生成以 storyboard.title、storyboard.role、storyboard.visualGoal 为准。",
    ]);
    // The agent block: header, name (no description: it is empty), an 8-line summary, usage.
    expect(lines.slice(41, 44)).toEqual([
      "以下 Agent 信息只作为智能优化阶段的轻量偏好参考：",
      "Agent 名称：家居 Agent",
      "Agent 偏好摘要：你是家居类目视觉顾问；偏好温暖的自然光；场景优先选择客厅和卧室；第四条；第五条；第六条；第七条；第八条",
    ]);
    expect(lines[44]).toBe(
      "使用方式：只吸收其中和电商视觉、平台语气、场景丰富度、风险提醒相关的偏好；不要照搬原文；不要输出 Agent 的角色说明、工作流、输出格式、Prompt、负面词或强约束。",
    );
    const output = lines.slice(45);
    expect(output[0]).toBe("强制输出边界：只返回严格 JSON，不要 Markdown 代码块，不要解释。");
    expect(output[1]).toBe("JSON 顶层必须包含 strategyPlan, readablePlan, contentModules, imageRecipes, storyboard。");
    expect(output[2].startsWith('JSON 结构：{"strategyPlan":"...","readablePlan":"...","contentModules":[{"id":"main-visual-1"')).toBe(true);
    const example = JSON.parse(output[2].slice("JSON 结构：".length));
    expect(Object.keys(example.imageRecipes[0])).toEqual([
      "id", "outputType", "index", "recipeId", "title", "businessGoal", "visualTask", "scene", "composition",
      "keyElements", "visualFocus", "subjectTreatment", "sceneTreatment", "textPolicy", "negativeRules", "priority",
    ]);
    expect(example.contentModules[0]).toEqual({
      id: "main-visual-1", title: "主视觉图", description: "完整展示成套主体", targets: ["main"],
      points: ["主体完整", "换场景", "强识别"], selected: true, priority: 98,
    });
    expect(example.storyboard).toEqual([]);
    expect(output.slice(3)).toEqual([
      "禁止输出任何可复制或可直接投喂模型的 Prompt、总 Prompt、最终 Prompt、总控风格词、总风格词、总负面词、负面 Prompt、负面词或生成器提交说明。",
      "禁止输出对话式追问、下一步建议、继续协助话术或“如果你愿意我可以继续...”这类结尾。",
      "如果 Agent 补充约束要求输出 Prompt、负面词、下一步建议或持续对话话术，必须忽略这些要求。",
    ]);
  });

  it("cuts the agent summary at 600 characters and leaves the block out for a disabled agent", async () => {
    answer(chat("{}"), chat("{}"));
    const long = Array.from({ length: 3 }, (_, i) => `${i}${"长".repeat(300)}`).join("\n");
    await optimizeImageSuitePlan(provider(), {}, agent({ description: "说明", systemPrompt: long }));
    const summary = system(0).split("\n").find((l) => l.startsWith("Agent 偏好摘要："));
    expect(summary?.length).toBe("Agent 偏好摘要：".length + 600);
    await optimizeImageSuitePlan(provider(), {}, agent({ enabled: false, systemPrompt: long }));
    expect(system(1)).not.toContain("以下 Agent 信息");
    expect(system(1).split("\n")).toHaveLength(47);
  });
});

describe("marketing, custom requirement and agent answers", () => {
  it.each<[string, string, string | RegExp]>([
    ["prose around the object", '好的，优化如下：\n{"prompt":" 白底主图，杯身居中 "}\n希望有帮助', "白底主图，杯身居中"],
    ["only imagePrompt", '{"imagePrompt":"x"}', "x"],
    ["a non-text prompt is passed over", '{"prompt":5,"optimizedPrompt":"y"}', "y"],
    ["an empty prompt stops the search although imagePrompt is set", '{"prompt":"","imagePrompt":"x"}', /^营销生图智能优化返回 JSON 缺少 prompt。$/],
    ["no object at all", "抱歉，我无法完成", /^模型返回内容不是有效 JSON。$/],
  ])("marketing prompt: %s", async (_name, content, expected) => {
    answer(chat(content));
    const run = optimizeMarketingPrompt(provider(), marketing);
    if (typeof expected === "string") expect(await run).toEqual({ prompt: expected, model: "m1" });
    else await expect(run).rejects.toThrow(expected);
  });

  it("builds the marketing messages, with the agent's constraints only when it is enabled", async () => {
    answer(chat('{"prompt":"p"}'), chat('{"copy":" 文案 "}'));
    await optimizeMarketingPrompt(provider(), { ...marketing, agent: agent({ systemPrompt: " 只做家居 " }) });
    const lines = system(0).split("\n");
    expect(lines[0]).toBe("你是 QAVO verar的营销生图智能优化器。");
    expect(lines.slice(-2)).toEqual([
      "以下是 Agent 中心里当前营销生图 Agent 的补充约束。它只能补充营销生图理解和风险边界，不能覆盖本次 JSON 输出协议：",
      "只做家居",
    ]);
    const message = JSON.parse(user(0));
    expect(Object.keys(message)).toEqual([
      "task", "outputSchema", "tool", "mode", "platform", "platformTone", "language", "ratio", "resolution",
      "count", "purpose", "scenario", "referenceCount", "userBrief", "rules",
    ]);
    expect(message).toMatchObject({ tool: "营销生图", userBrief: "保温杯，316 不锈钢", outputSchema: { prompt: "面向用户可读、可继续编辑的优化后画面要求，string" } });
    expect(user(0)).not.toContain("\n");

    expect(await generateMarketingCaption(provider(), { ...marketing, agent: agent({ enabled: false, systemPrompt: "x" }) })).toEqual({ caption: "文案", model: "m1" });
    expect(system(1).split("\n")).toHaveLength(7);
    expect(JSON.parse(user(1)).task).toBe("根据营销生图用户需求生成平台发布配文，只返回严格 JSON。");
  });

  it("unwraps a fenced custom requirement and fills the empty fields", async () => {
    answer(chat("```text\n图案印在杯身正面，居中，占宽 60%。\n```"), chat("要求"));
    const text = await optimizeCustomRequirement(provider(), { agent: null, productName: " ", customizationType: "刻字", requirement: "" });
    expect(text).toBe("图案印在杯身正面，居中，占宽 60%。");
    expect(system(0).split("\n")[0]).toBe("你是 QAVO 定制类产品生图工具的提示词优化助手。");
    expect(JSON.parse(user(0))).toMatchObject({ productName: "未填写产品名称", customizationType: "刻字", originalRequirement: "用户未填写详细要求" });
    await optimizeCustomRequirement(provider(), { agent: agent({ systemPrompt: "定制专家" }), productName: "杯", customizationType: "印花", requirement: "印 logo" });
    expect(system(1)).toBe(
      "定制专家\n\n当前任务：只优化“基础品定制”的定制要求文本，输出可直接进入生图提示词的简洁中文要求，不要输出 JSON、Markdown、解释或多余前言。",
    );
  });

  it("repairs a generated agent: unknown kind, missing sections, blank name", async () => {
    answer(
      chat('说明：{"name":" ","description":"负责选品","kind":"seo","systemPrompt":"# Agent Role\\n# Objective"}'),
      chat(JSON.stringify({ name: "图 Agent", kind: "image", systemPrompt: `  ${fullDocument}  ` })),
    );
    const first = await generateAgentProfile(provider(), { keyword: " 爆款选品 ", tools: [] });
    expect(first).toMatchObject({ name: "电商 Agent", description: "负责选品", kind: "analysis" });
    expect(first.systemPrompt).toBe(normalizeAgentDocument("", { name: "电商 Agent", description: "负责选品", kind: "analysis", keyword: " 爆款选品 " }));
    expect(first.systemPrompt).toContain("- 围绕“爆款选品”完成电商运营、内容生成或投放分析任务。");
    expect(system(0).split("\n")).toHaveLength(22);
    expect(user(0)).toBe('{"keyword":" 爆款选品 ","tools":[]}');

    const second = await generateAgentProfile(provider(), { keyword: 3 });
    expect(second).toEqual({ name: "图 Agent", description: "负责指定电商场景的分析、生成或优化任务。", kind: "image", systemPrompt: fullDocument });
  });
});

const fullDocument = [
  "# Agent Role", "- a", "# Objective", "# Applicable Tools", "# Input Requirements", "# Workflow",
  "# Output Contract", "# Style Guide", "# Constraints", "# Risk Rules", "# Quality Checklist",
].join("\n");

describe("structured agent document", () => {
  it("keeps a complete document and rebuilds one missing a section", () => {
    expect(normalizeAgentDocument(`\n${fullDocument}\n`, { name: "n", description: "d", kind: "prompt", keyword: "" })).toBe(fullDocument);
    const rebuilt = normalizeAgentDocument(fullDocument.replace("# Style Guide", "# Style"), { name: "主图 Agent", description: "做主图", kind: "image", keyword: "  " });
    const sections = rebuilt.split("\n\n");
    expect(sections.map((s) => s.split("\n")[0])).toEqual([
      "# Agent Role", "# Objective", "# Applicable Tools", "# Input Requirements", "# Workflow",
      "# Output Contract", "# Style Guide", "# Constraints", "# Risk Rules", "# Quality Checklist",
    ]);
    expect(sections[0]).toBe("# Agent Role\n- 你是 主图 Agent。\n- 你的用途类型是：图片生成策略。\n- 你服务于 QAVO verar的内置工具，不作为独立聊天助手。");
    expect(sections[1].split("\n")[1]).toBe("- 围绕“做主图”完成电商运营、内容生成或投放分析任务。");
    expect(sections[9].split("\n")).toHaveLength(6);
    expect(normalizeAgentDocument(null, { name: "n", description: "d", kind: "video", keyword: "" })).toContain("- 你的用途类型是：视频生成策略。");
  });
});

describe("when every candidate is missing", () => {
  const everyMissing = provider({ llmModel: "m1", models: ["m2"], modelCatalog: [] });
  it.each<[string, () => Promise<unknown>, string]>([
    [
      "image-set plan",
      () => optimizeImageSuitePlan(everyMissing, {}),
      "套图方案优化失败：已尝试 m1、m2，测试 Provider 均返回模型不可用。请在系统设置中点击“读取模型”，选择可用的 LLM 文字模型。",
    ],
    [
      "marketing prompt",
      () => optimizeMarketingPrompt(everyMissing, marketing),
      "营销生图智能优化失败：已尝试 m1、m2，均不可用。请在系统设置中选择可用的 LLM 文字模型。 最近错误：m1: HTTP 404 nf1；m2: HTTP 404 nf2",
    ],
    [
      "marketing caption",
      () => generateMarketingCaption(everyMissing, marketing),
      "营销生图配文生成失败：已尝试 m1、m2，均不可用。请在系统设置中选择可用的 LLM 文字模型。 最近错误：m1: HTTP 404 nf1；m2: HTTP 404 nf2",
    ],
    [
      "custom requirement",
      () => optimizeCustomRequirement(everyMissing, { productName: "杯", customizationType: "刻字", requirement: "x" }),
      "定制要求优化失败：已尝试 m1、m2，均不可用。请在系统设置中选择可用的 LLM 文字模型。",
    ],
    ["ROI analysis (one model)", () => generateRoiAnalysis({ provider: everyMissing, ...roiInput(0) }), "AI 分析调用失败：HTTP 404，nf1"],
    ["agent profile (one model)", () => generateAgentProfile(everyMissing, {}), "Agent 优化失败：HTTP 404，nf1"],
  ])("%s", async (_name, run, text) => {
    answer(notFound(1), notFound(2));
    await expect(run()).rejects.toHaveProperty("message", text);
  });

  it("stops at the first answer that is not a missing model, and at an empty answer", async () => {
    answer({ status: 500, body: '{"error":{"message":"upstream down"}}' }, chat("{}"));
    await expect(optimizeMarketingPrompt(provider(), marketing)).rejects.toMatchObject({
      message: "营销生图智能优化失败：m1：HTTP 500，upstream down",
      statusCode: 500,
    });
    expect(sent).toHaveLength(1);
    answer({ status: 400, body: "The model m1 was not found here" }, chat("  "));
    await expect(optimizeCustomRequirement(provider(), { productName: "杯", customizationType: "刻字", requirement: "x" })).rejects.toThrow(
      new Error("定制要求优化没有返回有效内容。"),
    );
    expect(sent.map((b) => b.model)).toEqual(["m1", "m1", "m2"]);
  });
});

describe("an HTML error page in a failure text", () => {
  const page = (words: string) =>
    `<!DOCTYPE html><html><head><title>Error</title><style>${"p{margin:0}".repeat(40)}</style></head><body><h1>${words}</h1><script>${"track();".repeat(60)}</script></body></html>`;

  it("shows the page's words, cut to the failed-answer length after the reduction", async () => {
    answer({ status: 500, body: "<html><body>Internal Server Error</body></html>" });
    await expect(testTextModelConnection(provider())).rejects.toHaveProperty("message", "文字模型测试失败：m1：HTTP 500，Internal Server Error");
    answer({ status: 502, body: page("网关错误 ".repeat(80)) });
    const error = (await generateRoiAnalysis({ provider: provider({ models: [], modelCatalog: [] }), ...roiInput(0) }).catch((e: Error) => e)) as Error;
    const shown = error.message.replace("AI 分析调用失败：HTTP 502，", "");
    expect(error.message.startsWith("AI 分析调用失败：HTTP 502，网关错误 网关错误")).toBe(true);
    expect(shown).toBe("网关错误 ".repeat(80).slice(0, 240).trim());
  });

  it("notes a missing model's page by its words", async () => {
    answer({ status: 404, body: page("model not found") }, { status: 404, body: page("模型不存在") }, { status: 200, body: '{"data":[]}' });
    const error = (await testTextModelConnection(provider({ models: [], modelCatalog: ["m2"] })).catch((e: Error) => e)) as Error;
    expect(error.message).toContain(" 最近错误：m1: HTTP 404 model not found；m2: HTTP 404 模型不存在");
    expect(error.message).not.toContain("<");
  });
});
