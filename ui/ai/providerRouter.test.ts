import { afterEach, describe, expect, it, vi } from "vitest";
import { ProviderTransportError } from "../shell/desktopBridge";
import type { LogRecord } from "../shell/logs";
import { buildProviderHttpError } from "./providerResponse";
import {
  clearToolDraft,
  firstProviderRoute,
  listProviderRoutes,
  makeProviderErrorLog,
  makeToolBlockedLog,
  makeToolLog,
  modelForRole,
  readToolDraft,
  runWithProviderFallback,
  toolDraftKey,
  writeToolDraft,
  type ProviderAttempt,
  type ProviderRouteContext,
  type ProviderRouteKind,
} from "./providerRouter";
import { providerPresets, type ProviderConfig } from "../domain/providers";

function preset(id: string): ProviderConfig {
  const found = providerPresets.find((p) => p.id === id);
  if (!found) throw new Error(id);
  return found;
}

function provider(id: string, fields: Partial<ProviderConfig> = {}): ProviderConfig {
  return {
    id,
    name: id.toUpperCase(),
    providerType: "openai-compatible",
    baseURL: `https://${id}.example/v1`,
    apiKeyRef: `provider:${id}`,
    models: ["gpt-4o-mini", "gpt-image-2"],
    llmModel: "gpt-4o-mini",
    imageModel: "gpt-image-2",
    capabilities: ["chat", "image"],
    ...fields,
  };
}

function context(fields: Partial<ProviderRouteContext> & { keys?: string[] }): ProviderRouteContext {
  const { keys, ...rest } = fields;
  return {
    providers: [],
    preferences: { defaultProviderId: "apimart", fallbackProviderId: "apimart-mirror" },
    providerKeyPresence: Object.fromEntries((keys ?? []).map((k) => [k, true])),
    platform: { id: "taobao" },
    log: vi.fn(),
    ...rest,
  };
}

const presets = providerPresets.slice();

describe("provider routes", () => {
  it.each<[string, ProviderRouteContext, ProviderRouteKind, Array<[string, boolean, string | undefined]>]>([
    [
      "default and fallback with keys, then the others that qualify",
      context({ providers: presets, provider: preset("apimart"), keys: ["apimart", "apimart-mirror", "evolink"] }),
      "llm",
      [
        ["apimart", false, undefined],
        ["apimart-mirror", true, ""],
        ["evolink", true, "OpenAI 官方: API Key 未就绪"],
      ],
    ],
    [
      "a selected provider other than the default comes between default and fallback",
      context({
        providers: [provider("c"), provider("d"), provider("b"), provider("a")],
        provider: provider("b"),
        preferences: { defaultProviderId: "a", fallbackProviderId: "c" },
        keys: ["a", "b", "c", "d"],
      }),
      "llm",
      [
        ["a", false, undefined],
        ["b", true, ""],
        ["c", true, ""],
        ["d", true, ""],
      ],
    ],
    [
      "default without a key: its note stands in the first route's reason",
      context({ providers: presets, provider: preset("apimart"), keys: ["apimart-mirror"] }),
      "llm",
      [["apimart-mirror", true, "APIMart: API Key 未就绪"]],
    ],
    [
      "capability and model notes for the image role",
      context({
        providers: [provider("a", { capabilities: ["chat"] }), provider("b", { imageModel: "", models: ["gpt-4o-mini"] }), provider("c")],
        provider: provider("a"),
        preferences: {},
        keys: ["a", "b", "c"],
      }),
      "image",
      [["c", true, "A: 缺少 image 能力；B: 未配置 image 模型"]],
    ],
    [
      "no provider list: the context's own provider, ready by the window's key flag",
      context({ providers: [], provider: provider("solo"), preferences: {}, providerKeyPresence: {}, providerKeyReady: true }),
      "llm",
      [["solo", false, undefined]],
    ],
  ])("%s", (_name, ctx, kind, expected) => {
    const routes = listProviderRoutes(ctx, kind);
    expect(routes.map((r) => [r.provider.id, r.usedFallback, r.reason])).toEqual(expected);
    expect(routes.every((r) => r.kind === kind && r.model !== "")).toBe(true);
    expect(firstProviderRoute(ctx, kind)?.provider.id).toBe(expected[0]?.[0]);
  });

  it("asks the resolver first, then the presence map, then the window's own key flag", () => {
    const providers = [provider("a"), provider("b"), provider("c")];
    const ctx = context({
      providers,
      provider: provider("c"),
      preferences: {},
      providerKeyPresence: { a: false, b: true },
      providerKeyReady: true,
      resolveProviderKeyReady: (id) => (id === "a" ? true : id === "b" ? "yes" : undefined),
    });
    // a: resolver says true; b: resolver gives no boolean, presence true; c: neither, own flag.
    expect(listProviderRoutes(ctx, "llm").map((r) => r.provider.id)).toEqual(["c", "a", "b"]);
    expect(listProviderRoutes({ ...ctx, providerKeyReady: false }, "llm").map((r) => r.provider.id)).toEqual(["a", "b"]);
  });

  it.each<[ProviderRouteKind, Partial<ProviderConfig>, string | undefined]>([
    ["llm", { llmModel: "", models: ["flux-dev", "Sora-2", "deepseek-chat"] }, "deepseek-chat"],
    ["llm", { llmModel: "", models: ["flux-dev", "veo-3"] }, "flux-dev"],
    ["llm", { llmModel: " ", models: [] }, undefined],
    ["vision", { visionModel: "", llmModel: "", models: ["deepseek-chat", "Qwen-VL-max"] }, "Qwen-VL-max"],
    ["vision", { visionModel: "", llmModel: "", models: ["kling-1", "deepseek-chat"] }, "deepseek-chat"],
    ["vision", { visionModel: "", llmModel: "", models: ["kling-1"] }, undefined],
    ["vision", { visionModel: "", llmModel: "kimi" }, "kimi"],
    ["image", { imageModel: "", models: ["gpt-4o", "Kolors-v2"] }, "Kolors-v2"],
    ["image", { imageModel: "", models: ["gpt-4o"] }, undefined],
    ["video", { videoModel: "", models: ["gpt-image-2", "hailuo-02"] }, "hailuo-02"],
    ["video", { videoModel: "veo-3" }, "veo-3"],
  ])("model for %s from %j", (kind, fields, expected) => {
    expect(modelForRole(provider("p", fields), kind)).toBe(expected);
  });
});

describe("fallback", () => {
  const twoRoutes = () =>
    context({ providers: [provider("a"), provider("b")], provider: provider("a"), preferences: {}, keys: ["a", "b"] });
  const options = {
    toolId: "text-to-image",
    toolName: "营销生图",
    eventPrefix: "marketing_image",
    taskId: "task_1",
    metadata: { scenario: "上新", apiKey: "sk-should-not-appear-0000" },
  };
  const logged = (ctx: ProviderRouteContext) => (ctx.log as ReturnType<typeof vi.fn>).mock.calls.map((c) => (c[0] as LogRecord[])[0]);

  it("moves on after a timeout and logs one retry record with the listed metadata", async () => {
    const ctx = twoRoutes();
    const attempts: ProviderAttempt[] = [];
    const result = await runWithProviderFallback(
      ctx,
      "llm",
      async (attempt) => {
        attempts.push(attempt);
        if (attempt.attemptIndex === 0) throw new ProviderTransportError("provider_request", "provider_timeout: error sending request for url (x): operation timed out");
        return `done by ${attempt.route.provider.id}`;
      },
      { ...options, routeFilterLabel: "支持 chat" },
    );
    expect(result).toBe("done by b");
    expect(attempts.map((a) => [a.attemptIndex, a.attemptCount, a.previousErrors.map((e) => e.code)])).toEqual([
      [0, 2, []],
      [1, 2, ["provider_timeout"]],
    ]);
    const [record] = logged(ctx);
    expect(logged(ctx)).toHaveLength(1);
    expect(record).toMatchObject({
      level: "warning",
      category: "provider",
      event: "marketing_image.provider_failover_retry",
      scope: "营销生图",
      message: "A 调用失败，准备尝试备用 Provider。",
      taskId: "task_1",
      providerId: "a",
      platformId: "taobao",
      source: "text-to-image",
      recoverable: true,
    });
    expect(record.metadata).toEqual({
      scenario: "上新",
      apiKey: "[redacted]",
      kind: "llm",
      model: "gpt-4o-mini",
      providerName: "A",
      attemptIndex: 1,
      attemptCount: 2,
      providerCandidateCount: 2,
      filteredProviderCandidateCount: 2,
      routeFilterLabel: "支持 chat",
      retryable: true,
      errorCode: "provider_timeout",
      providerErrorCode: "provider_timeout",
    });
  });

  it("stops at an authentication failure and rethrows the same error object", async () => {
    const ctx = twoRoutes();
    const failure = buildProviderHttpError(
      { error: { message: "Incorrect API key provided", code: "invalid_api_key" } },
      { fallback: "营销生图智能优化失败：gpt-4o-mini", statusCode: 401, requestId: "rq-9" },
    );
    const operation = vi.fn(async () => {
      throw failure;
    });
    const thrown = await runWithProviderFallback(ctx, "llm", operation, options).catch((e: unknown) => e);
    expect(thrown).toBe(failure);
    expect(operation).toHaveBeenCalledTimes(1);
    const records = logged(ctx);
    expect(records).toHaveLength(1);
    expect(records[0]).toMatchObject({ level: "error", event: "marketing_image.provider_failed", statusCode: 401, recoverable: false });
    expect(records[0].metadata).toMatchObject({ retryable: false, errorCode: "provider_auth_failed", providerErrorCode: "invalid_api_key", providerRequestId: "rq-9" });
  });

  it("logs the last route's failure as final even when it could be retried", async () => {
    const ctx = twoRoutes();
    const thrown = await runWithProviderFallback(
      ctx,
      "llm",
      async () => {
        throw new ProviderTransportError("provider_request", "provider_network_failed: error sending request");
      },
      options,
    ).catch((e: unknown) => e);
    expect(thrown).toBeInstanceOf(ProviderTransportError);
    expect(logged(ctx).map((r) => r.event)).toEqual(["marketing_image.provider_failover_retry", "marketing_image.provider_failed"]);
  });

  it("names the role, the tool's requirement and every note when no route is left", async () => {
    const ctx = context({
      providers: [provider("a"), provider("b", { capabilities: ["chat"] }), provider("c")],
      provider: provider("a"),
      preferences: {},
      keys: ["a", "b"],
    });
    const operation = vi.fn();
    await expect(
      runWithProviderFallback(ctx, "image", operation, { ...options, routeFilter: () => false, routeFilterLabel: "支持参考图上传" }),
    ).rejects.toThrow(new Error("没有可用的 image Provider；当前工具要求：支持参考图上传。B: 缺少 image 能力；C: API Key 未就绪"));
    await expect(runWithProviderFallback(context({ providers: [provider("b", { capabilities: [] })], preferences: {} }), "video", operation, options)).rejects.toThrow(
      new Error("没有可用的 video Provider。B: 缺少 video 能力"),
    );
    expect(operation).not.toHaveBeenCalled();
  });
});

describe("tool drafts", () => {
  afterEach(() => {
    localStorage.clear();
    vi.restoreAllMocks();
  });
  const parse = (value: unknown) => (typeof value === "object" && value !== null && "name" in value ? (value as { name: string }) : null);

  it.each<[string | undefined, string]>([
    ["a/b c", "qavo-tool-draft:main-image:a_b_c:v2"],
    ["", "qavo-tool-draft:main-image:default:v2"],
    [undefined, "qavo-tool-draft:main-image:default:v2"],
    ["sku-1_x", "qavo-tool-draft:main-image:sku-1_x:v2"],
  ])("scope %j is stored under %s", (scope, key) => {
    expect(toolDraftKey({ toolId: "main-image", scope, version: 2 })).toBe(key);
    expect(writeToolDraft({ toolId: "main-image", scope, version: 2 }, { name: "x" })).toBe(true);
    expect(localStorage.getItem(key)).toBe('{"name":"x"}');
  });

  it("reads the current key, else adopts the first usable legacy draft and copies it", () => {
    const spec = { toolId: "roi-calculator", version: 3, legacyKeys: ["old-broken", "old-rejected", "old-good", "old-later"] };
    localStorage.setItem("old-broken", "{not json");
    localStorage.setItem("old-rejected", '{"other":1}');
    localStorage.setItem("old-good", '{"name":"legacy"}');
    localStorage.setItem("old-later", '{"name":"later"}');
    expect(readToolDraft(spec, parse)).toEqual({ draft: { name: "legacy" }, sourceKey: "old-good", migrated: true });
    const current = toolDraftKey(spec);
    expect(localStorage.getItem(current)).toBe('{"name":"legacy"}');
    expect(localStorage.getItem("old-good")).not.toBeNull();
    expect(readToolDraft(spec, parse)).toEqual({ draft: { name: "legacy" }, sourceKey: current, migrated: false });

    // A current draft the parser rejects counts as absent: the legacy one is found again.
    localStorage.setItem(current, '{"other":2}');
    expect(readToolDraft(spec, parse).sourceKey).toBe("old-good");

    expect(clearToolDraft(spec)).toBe(true);
    for (const key of [current, ...spec.legacyKeys]) expect(localStorage.getItem(key)).toBeNull();
    expect(readToolDraft(spec, parse)).toEqual({ draft: null, migrated: false });
  });

  it("answers false when storage refuses, and no draft when it fails to read", () => {
    const spec = { toolId: "t", version: 1, legacyKeys: ["l"] };
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    expect(writeToolDraft(spec, { name: "x" })).toBe(false);
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readToolDraft(spec, parse)).toEqual({ draft: null, migrated: false });
    vi.spyOn(Storage.prototype, "removeItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(clearToolDraft(spec)).toBe(false);
  });
});

describe("tool logs", () => {
  const base = {
    toolId: "main-image",
    toolName: "商品主图",
    event: "main_image.generate",
    message: "开始生成",
    context: { provider: provider("apimart"), platform: { id: "jd" } },
  };

  it("redacts sensitive keys and cuts long texts at the top level", () => {
    const record = makeToolLog({
      ...base,
      metadata: { "api-key": "k", Authorization: "Bearer x", 验证码: "1234", dataUrl: "data:image/png;base64,AAAA", note: "字".repeat(700), count: 3 },
    });
    expect(record).toMatchObject({ level: "info", category: "ui", scope: "商品主图", source: "main-image", providerId: "apimart", platformId: "jd" });
    expect(record.metadata).toMatchObject({
      toolId: "main-image",
      toolName: "商品主图",
      "api-key": "[redacted]",
      Authorization: "[redacted]",
      验证码: "[redacted]",
      dataUrl: "[redacted]",
      count: 3,
    });
    expect(record.metadata?.note).toBe(`${"字".repeat(600)}...[truncated]`);
  });

  it("builds the blocked and provider error records", () => {
    const blocked = makeToolBlockedLog({ ...base, disabledReason: "请先上传商品图", providerId: "evolink" });
    expect(blocked).toMatchObject({ level: "warning", category: "ui", recoverable: true, providerId: "evolink" });
    expect(blocked.metadata).toMatchObject({ disabledReason: "请先上传商品图" });

    const error = buildProviderHttpError({ error: { message: "rate limited", type: "rate_limit" } }, { fallback: "生成失败", statusCode: 429 });
    const record = makeProviderErrorLog({ ...base, event: "main_image.failed", error });
    expect(record).toMatchObject({
      level: "error",
      category: "provider",
      message: "生成失败：HTTP 429，rate limited，类型 rate_limit",
      detail: "生成失败：HTTP 429，rate limited，类型 rate_limit",
      statusCode: 429,
      recoverable: true,
    });
    expect(record.metadata).toMatchObject({ errorCode: "provider_rate_limited", providerErrorType: "rate_limit", retryable: true, statusCode: 429 });
  });
});
