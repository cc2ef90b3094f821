// @vitest-environment node
// The analysis against the loopback fake provider, through the real route,
// text-model client and bridge: what a failed answer shows and leaves behind.
import { describe, expect, it } from "vitest";
import type { ProviderConfig } from "../../domain/providers";
import { ProviderTransportError } from "../../shell/bridgeProviders";
import { withFakeProvider } from "../../shell/testing/fakeProviderSuite";
import { analysisFailureText, analysisSuggestion } from "./analysis";
import { RoiCalculatorStore } from "./calculatorStore";
import { createRoiServices } from "./roiServices";
import { makeTestContext } from "./testSupport";

const suite = withFakeProvider({ timeoutMs: 3000 });

function provider(): ProviderConfig {
  return {
    id: "fake",
    name: "Fake 文本",
    providerType: "openai-compatible",
    baseURL: suite.server.baseUrl,
    apiKeyRef: "provider:fake",
    models: ["gpt-4o-mini", "gpt-image-2"],
    capabilities: ["chat"],
  };
}

function setup() {
  const { context, record } = makeTestContext({ provider: provider() });
  const store = new RoiCalculatorStore(context, createRoiServices());
  return { store, record };
}

describe("analysis against the fake provider", () => {
  it("saves the answer with the model it was sent to", async () => {
    await suite.server.script([{ path: "/v1/chat/completions", json: { choices: [{ message: { content: "## 1. 一句话结论\n可小预算验证" } }] } }]);
    const { store, record } = setup();
    await store.analyse("single");
    expect(store.getState().single.text).toBe("## 1. 一句话结论\n可小预算验证");
    expect(record.history[0]).toMatchObject({ providerId: "fake", modelName: "gpt-4o-mini", aiAnalysis: "## 1. 一句话结论\n可小预算验证" });
    const [sent] = await suite.server.requests();
    expect(JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(sent.bodyBase64), (c) => c.charCodeAt(0)))).model).toBe("gpt-4o-mini");
  });

  it.each([
    [
      "a 401",
      { status: 401, json: { error: { message: "Invalid API key", type: "invalid_request_error", code: "invalid_api_key" } } },
      [
        "Provider 鉴权失败：AI 分析调用失败：HTTP 401，Invalid API key，错误码 invalid_api_key，类型 invalid_request_error",
        "Provider：Fake 文本",
        "模型：gpt-4o-mini",
        "错误类型：provider_auth_failed",
        "状态码：401",
        analysisSuggestion,
      ],
    ],
    [
      "a 500 with a request id",
      { status: 500, headers: [["X-Request-Id", "req_500_abc"]] as Array<[string, string]>, json: { error: { message: "upstream exploded" } } },
      [
        "AI 分析调用失败：HTTP 500，upstream exploded，请求 ID req_500_abc",
        "Provider：Fake 文本",
        "模型：gpt-4o-mini",
        "错误类型：provider_server_error",
        "状态码：500",
        "Request ID：req_500_abc",
        analysisSuggestion,
      ],
    ],
  ])("%s shows the failure lines, keeps the earlier text and writes no record", async (_label, rule, lines) => {
    const { store, record } = setup();
    await suite.server.script([
      { path: "/v1/chat/completions", json: { choices: [{ message: { content: "先前的分析" } }] } },
      { path: "/v1/chat/completions", ...rule },
    ]);
    await store.analyse("single");
    const writes = record.writes.length;
    await store.analyse("single");
    expect(store.getState().single.error.split("\n")).toEqual(lines);
    expect(store.getState().single.text).toBe("先前的分析");
    expect(record.writes).toHaveLength(writes);
    const failed = record.logs.find((l) => l.event === "roi.ai_analysis.failed")!;
    expect(failed).toMatchObject({ level: "error", category: "provider", scope: "ROI AI 分析", source: "RoiCalculator.requestAiAnalysis" });
    expect(failed.metadata).toMatchObject({ toolId: "roi-calculator", providerId: "fake", platformId: "amazon" });
  });
});

describe("analysisFailureText", () => {
  it("leaves out empty lines: no model, no status, an empty detail", () => {
    const p = { name: "P", models: [] as string[] };
    const withoutModel = analysisFailureText(new Error(""), p).split("\n");
    expect(withoutModel).toEqual(["Provider 调用失败", "Provider：P", "模型：未选择模型", "错误类型：provider_unknown_error", analysisSuggestion]);
    expect(withoutModel).toContain("模型：未选择模型");
    expect(withoutModel.some((line) => line.startsWith("错误详情："))).toBe(false);
    const keyMissing = analysisFailureText(Object.assign(new Error(""), { providerErrorCode: "provider_key_missing" }), p).split("\n");
    expect(keyMissing[0]).toBe("Provider API Key 未就绪");
  });

  it("an unreachable provider reads as its Chinese summary once, with no class token anywhere", () => {
    const error = new ProviderTransportError("provider_request", "provider_network_failed: error sending request for url (http://127.0.0.1:9/v1/chat/completions): Couldn't connect to server");
    const text = analysisFailureText(error, { name: "P", llmModel: "m", models: [] });
    expect(text.split("\n")[0]).toBe("Provider 网络连接失败：error sending request for url (http://127.0.0.1:9/v1/chat/completions): Couldn't connect to server");
    expect(text).not.toContain("provider_network_failed:");
    expect(text).not.toContain("错误详情：");
  });
});
