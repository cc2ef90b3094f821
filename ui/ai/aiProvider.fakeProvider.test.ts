// @vitest-environment node
import { describe, expect, it } from "vitest";
import { ProviderTransportError } from "../shell/desktopBridge";
import { closedLoopbackPort } from "../shell/testing/fakeProviderProcess.mjs";
import { withFakeProvider } from "../shell/testing/fakeProviderSuite";
import { listProviderModels, optimizeMarketingPrompt, testTextModelConnection } from "./aiProvider";
import type { ProviderConfig } from "../domain/providers";

const suite = withFakeProvider({ models: ["gpt-4o-mini", "deepseek-chat", "gpt-image-2"] });

function provider(fields: Partial<ProviderConfig> = {}): ProviderConfig {
  return {
    id: "fake",
    name: "Fake 供应商",
    providerType: "openai-compatible",
    baseURL: suite.server.baseUrl,
    apiKeyRef: "provider:fake",
    models: [],
    modelCatalog: [],
    llmModel: "gpt-4o-mini",
    capabilities: ["chat"],
    ...fields,
  };
}

const decode = (b64: string) => new TextDecoder().decode(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));

async function sentChats(): Promise<Array<{ model: string; raw: string }>> {
  return (await suite.server.requests())
    .filter((r) => r.path === "/v1/chat/completions")
    .map((r) => ({ raw: decode(r.bodyBase64), model: (JSON.parse(decode(r.bodyBase64)) as { model: string }).model }));
}

async function failure(promise: Promise<unknown>): Promise<Error & Record<string, unknown>> {
  const error = await promise.then(
    () => undefined,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(Error);
  return error as Error & Record<string, unknown>;
}

describe("text-model connection test against the fake provider", () => {
  it("answers with the model's text and sends the fixed test request", async () => {
    const result = await testTextModelConnection(provider());
    expect(result).toMatchObject({ content: "OK", model: "gpt-4o-mini" });
    expect(Number.isInteger(result.durationMs)).toBe(true);
    const [sent] = await sentChats();
    expect(sent.raw).toBe(
      '{"max_tokens":24,"messages":[{"content":"Return only OK.","role":"system"},{"content":"QAVO connection test","role":"user"}],"model":"gpt-4o-mini","stream":false,"temperature":0}',
    );
  });

  it.each<[string, Record<string, unknown>]>([
    [
      "an event stream of O, K and [DONE]",
      {
        contentType: "text/event-stream",
        body: 'data: {"choices":[{"delta":{"content":"O"}}]}\n\ndata: {"choices":[{"delta":{"content":"K"}}]}\n\ndata: [DONE]\n\n',
      },
    ],
    ["an empty 2xx body", { status: 200, body: "" }],
  ])("reads %s as OK", async (_name, rule) => {
    await suite.server.script([{ method: "POST", path: "/v1/chat/completions", ...rule }]);
    expect((await testTextModelConnection(provider())).content).toBe("OK");
  });

  it("moves to the next candidate after a 404", async () => {
    const result = await testTextModelConnection(provider({ llmModel: "retired-model", models: ["deepseek-chat"] }));
    expect(result.model).toBe("deepseek-chat");
    expect((await sentChats()).map((c) => c.model)).toEqual(["retired-model", "deepseek-chat"]);
  });

  it("fails at once on a 401 with the provider's code, type and request id", async () => {
    suite.fake.keys.set("provider:fake", "sk-wrong");
    const error = await failure(testTextModelConnection(provider({ models: ["deepseek-chat"] })));
    expect(error.message).toMatch(
      /^文字模型测试失败：gpt-4o-mini：HTTP 401，Incorrect API key provided，错误码 invalid_api_key，类型 invalid_request_error，请求 ID req_fake_\d+$/,
    );
    expect(error).toMatchObject({ statusCode: 401, providerErrorCode: "invalid_api_key", providerErrorType: "invalid_request_error" });
    expect(await sentChats()).toHaveLength(1);
  });

  it("takes a second pass over the provider's model list when every candidate is missing", async () => {
    const result = await testTextModelConnection(provider({ llmModel: "ghost-1", models: ["ghost-2", "gpt-image-2"] }));
    expect(result.model).toBe("deepseek-chat");
    const paths = (await suite.server.requests()).map((r) => `${r.method} ${r.path}`);
    expect(paths).toEqual(["POST /v1/chat/completions", "POST /v1/chat/completions", "GET /v1/models", "POST /v1/chat/completions"]);
  });

  it("names every tried model and the last two errors when the list does not help", async () => {
    // The list names a model already tried: it is not tried twice.
    await suite.server.script([{ method: "GET", path: "/v1/models", json: { data: [{ id: "ghost-2" }, { id: "gpt-image-2" }] } }]);
    const error = await failure(testTextModelConnection(provider({ llmModel: "ghost-1", models: ["ghost-2"] })));
    expect(error.message).toMatch(
      /^文字模型测试失败：已尝试 ghost-1、ghost-2，均不可用。请在系统设置中读取模型，并选择可用于 chat\/completions 的文字模型。 最近错误：ghost-1: HTTP 404 .*；ghost-2: HTTP 404 \{"error":\{"message":"The model `ghost-2` does not exist"/,
    );
    expect((await sentChats()).map((c) => c.model)).toEqual(["ghost-1", "ghost-2"]);
  });

  it("reports no text model anywhere only after reading the model list", async () => {
    await suite.server.script([], ["gpt-image-2", "sora-2"]);
    const error = await failure(
      testTextModelConnection(provider({ llmModel: "", models: ["gpt-image-2"], modelCatalog: ["gpt-image-2", "sora-2"] })),
    );
    expect(error.message).toBe("Fake 供应商 未配置文字模型，请先读取模型或选择一个可用于 chat/completions 的文字模型。");
    expect((await suite.server.requests()).map((r) => `${r.method} ${r.path}`)).toEqual(["GET /v1/models"]);
  });

  it("leaves the candidate loop at once on a host transport failure", async () => {
    const port = await closedLoopbackPort();
    const error = await failure(
      testTextModelConnection(provider({ baseURL: `http://127.0.0.1:${port}/v1`, models: ["deepseek-chat", "qwen-plus"] })),
    );
    expect(error).toBeInstanceOf(ProviderTransportError);
    expect(error.providerErrorCode).toBe("provider_network_failed");
    expect(suite.fake.callsOf("provider_request")).toHaveLength(1);
  });
});

describe("model list against the fake provider", () => {
  it("trims, removes repeats and sorts in Chinese locale order", async () => {
    await suite.server.script([
      {
        method: "GET",
        path: "/v1/models",
        json: { data: [{ id: " b " }, { name: "a" }, { id: "b" }, { id: "" , name: "通义" }, { id: "  " }, {}, { id: "百川" }, { id: "Z" }] },
      },
    ]);
    expect(await listProviderModels(provider())).toEqual(["百川", "通义", "a", "b", "Z"]);
  });

  it("fails with the provider's message on a failed answer", async () => {
    await suite.server.script([{ method: "GET", path: "/v1/models", status: 503, headers: { "x-request-id": "rq-77" }, body: "upstream busy" }]);
    await expect(listProviderModels(provider())).rejects.toMatchObject({
      message: "模型读取失败：HTTP 503，upstream busy，请求 ID rq-77",
      statusCode: 503,
      providerRequestId: "rq-77",
    });
  });
});

describe("prompt operations over the wire", () => {
  it("sorts the body's members but keeps the order of the JSON carried as message text", async () => {
    await suite.server.script([
      { method: "POST", path: "/v1/chat/completions", json: { choices: [{ message: { content: '{"prompt":"杯子居中"}' } }] } },
    ]);
    const input = {
      mode: "text-to-image", platform: "douyin", platformTone: "直给", language: "zh-CN", ratio: "1:1", resolution: "1K",
      count: 1, purpose: "活动", scenario: "办公", referenceCount: 0, brief: "保温杯",
    };
    expect(await optimizeMarketingPrompt(provider(), input)).toEqual({ prompt: "杯子居中", model: "gpt-4o-mini" });
    const [sent] = await sentChats();
    expect(sent.raw.startsWith('{"messages":[{"content":"')).toBe(true);
    expect(sent.raw).toContain('"model":"gpt-4o-mini","response_format":{"type":"json_object"},"stream":false,"temperature":0.25}');
    const userText = (JSON.parse(sent.raw) as { messages: Array<{ content: string }> }).messages[1].content;
    expect(userText.startsWith('{"task":"根据营销生图工具参数优化用户卖点与画面要求，只返回严格 JSON。","outputSchema":')).toBe(true);
  });
});
