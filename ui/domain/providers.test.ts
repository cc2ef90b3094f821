import { describe, expect, it } from "vitest";
import { providerEndpoints, providerRegisterUrl } from "./providerEndpoints";
import {
  mergeProviderPresets,
  normalizeProviders,
  providerPresets,
  providerSortRank,
  type ProviderConfig,
} from "./providers";

function stored(id: string, fields: Partial<ProviderConfig> = {}): ProviderConfig {
  const preset = providerPresets.find((candidate) => candidate.id === id);
  return {
    ...(preset ?? {
      id,
      name: id,
      providerType: "openai-compatible",
      baseURL: "https://relay.example/v1",
      apiKeyRef: `provider:${id}`,
      models: [],
      capabilities: ["chat"],
    }),
    ...fields,
  } as ProviderConfig;
}

function byId(list: ProviderConfig[], id: string): ProviderConfig {
  const found = list.find((provider) => provider.id === id);
  if (!found) throw new Error(`missing provider ${id}`);
  return found;
}

describe("provider presets", () => {
  it("keep every address in the endpoint table", () => {
    expect(providerPresets.map((p) => p.id)).toEqual(Object.keys(providerEndpoints));
    for (const preset of providerPresets) {
      const endpoint = providerEndpoints[preset.id as keyof typeof providerEndpoints];
      expect(preset.baseURL).toBe(endpoint.host + endpoint.apiPath);
      expect(preset.docsUrl).toBe(endpoint.docsUrl);
      expect(preset.apiKeyRef).toBe(`provider:${preset.id}`);
    }
    expect(byId([...providerPresets], "deepseek").baseURL).toBe(providerEndpoints.deepseek.host);
    expect(byId([...providerPresets], "custom-openai-compatible").docsUrl).toBe("");
  });

  // id, name, type, path part, [llm, vision, image, video] (undefined = absent), capabilities, models, catalogue (undefined = same as models)
  const full = ["chat", "image", "video", "taskStatus"];
  const apimartModels = ["gpt-5.4-mini", "gpt-5.4", "gpt-image-2", "doubao-seedance-2.0", "gemini-3.1-flash-image-preview", "gpt-image-1", "sora-2", "veo-3"];
  const apimartSlots = ["gpt-5.4-mini", "gpt-5.4-mini", "gpt-image-2", "doubao-seedance-2.0"];
  const presetTable: [string, string, string, string, (string | undefined)[], string[], string[], string[] | undefined][] = [
    ["apimart", "APIMart", "openai-compatible", "/v1", apimartSlots, full, apimartModels, undefined],
    ["apimart-mirror", "APIMart 镜像", "openai-compatible", "/v1", apimartSlots, full, apimartModels, undefined],
    ["openai", "OpenAI 官方", "official", "/v1", ["gpt-5.1-mini", "gpt-5.1-mini", "gpt-image-2", "sora-2"], full, ["gpt-5.1-mini", "gpt-5.1", "gpt-image-2", "gpt-image-1", "sora-2"], undefined],
    ["evolink", "EvoLink.AI", "openai-compatible", "/v1", ["gpt-5.1-mini", "gpt-5.1-mini", "gpt-image-2", "doubao-seedance-2.0"], full,
      ["gpt-5.1-mini", "gpt-5.1", "gpt-image-2", "doubao-seedance-2.0", "gpt-image-2-beta", "gemini-3.1-flash-image-preview", "gemini-3-pro-image-preview", "sora-2-preview"],
      ["gpt-5.1-mini", "gpt-5.1", "gpt-image-2", "doubao-seedance-2.0", "gpt-image-2-beta", "gpt-image-1.5", "gemini-3.1-flash-image-preview", "gemini-3-pro-image-preview", "doubao-seedream-4.5", "sora-2-preview"]],
    ["gemini", "Google Gemini 官方", "official", "/v1beta/openai", ["gemini-2.5-flash", "gemini-2.5-flash", "", ""], ["chat"], ["gemini-2.5-flash", "gemini-2.5-pro"], ["gemini-2.5-flash", "gemini-2.5-pro", "gemini-2.0-flash"]],
    ["zhipu", "智谱 GLM", "official", "/api/paas/v4", ["glm-5.1", undefined, "", ""], ["chat"], ["glm-5.1", "glm-4.7"], ["glm-5.1", "glm-4.7", "glm-4.5", "glm-4-flash"]],
    ["dashscope", "阿里云百炼 / 通义千问", "official", "/compatible-mode/v1", ["qwen-plus-latest", undefined, "", ""], ["chat"], ["qwen-plus-latest", "qwen-turbo-latest"], ["qwen-plus-latest", "qwen-turbo-latest", "qwen-max-latest", "qwen3.5-plus"]],
    ["deepseek", "DeepSeek 官方", "official", "", ["deepseek-chat", undefined, "", ""], ["chat"], ["deepseek-chat", "deepseek-reasoner"], undefined],
    ["moonshot", "Moonshot / Kimi", "official", "/v1", ["kimi-k2-0905-preview", undefined, "", ""], ["chat"], ["kimi-k2-0905-preview", "moonshot-v1-8k", "moonshot-v1-32k"], ["kimi-k2-0905-preview", "moonshot-v1-8k", "moonshot-v1-32k", "moonshot-v1-128k"]],
    ["minimax", "MiniMax 官方", "official", "/v1", ["MiniMax-M2.7", undefined, "", ""], ["chat"], ["MiniMax-M2.7"], ["MiniMax-M2.7", "MiniMax-Text-01"]],
    ["custom-openai-compatible", "自定义 OpenAI 兼容", "custom", "/v1", ["your-text-model", undefined, "", ""], ["chat"], ["your-text-model"], ["your-text-model", "your-image-model", "your-video-model"]],
  ];

  it("are the eleven presets in order", () => {
    expect(providerPresets.map((p) => p.id)).toEqual(presetTable.map(([id]) => id));
  });

  it.each(presetTable)("%s: %s", (id, name, providerType, path, slots, capabilities, models, catalog) => {
    const preset = byId([...providerPresets], id);
    expect(preset).toMatchObject({ name, providerType, capabilities, models, modelCatalog: catalog ?? models });
    expect(preset.baseURL.endsWith(path) && /^https:\/\/[^/]+$/.test(preset.baseURL.slice(0, preset.baseURL.length - path.length))).toBe(true);
    expect([preset.llmModel, preset.visionModel, preset.imageModel, preset.videoModel]).toEqual(slots);
    expect("visionModel" in preset).toBe(slots[1] !== undefined);
    expect(preset.isDefault === true).toBe(id === "apimart");
    expect(preset.notes).toMatch(/。$/);
  });

  it("sends EvoLink uploads to its own file host", () => {
    const evolink = byId([...providerPresets], "evolink");
    expect(evolink.fileUploadPath).toBe("/api/v1/files/upload/stream");
    expect(evolink.fileUploadBaseURL).toMatch(/^https:\/\/[^/]+$/);
    expect(evolink.fileUploadBaseURL).not.toBe(new URL(evolink.baseURL).origin);
    expect(providerPresets.filter((p) => p.fileUploadBaseURL !== undefined || p.fileUploadPath !== undefined).map((p) => p.id)).toEqual(["evolink"]);
  });

  it("offer a sign-up page only for the three relay services", () => {
    const withSignUp = providerPresets.map((p) => p.id).filter((id) => providerRegisterUrl(id));
    expect(withSignUp).toEqual(["apimart", "apimart-mirror", "evolink"]);
    expect(providerRegisterUrl("toString")).toBeUndefined();
  });
});

describe("providerSortRank", () => {
  it.each([
    ["apimart", "openai-compatible", 10],
    ["apimart-mirror", "openai-compatible", 15],
    ["evolink", "openai-compatible", 20],
    ["another-relay", "openai-compatible", 30],
    ["my-gateway", "custom", 40],
    ["openai", "official", 100],
    ["odd", "something-else", 80],
  ])("%s (%s) ranks %i", (id, providerType, rank) => {
    expect(providerSortRank({ ...stored(id), providerType } as ProviderConfig)).toBe(rank);
  });
});

describe("mergeProviderPresets", () => {
  it("turns an empty list into the eleven presets, relays first, then the official ones by name", () => {
    const merged = mergeProviderPresets([]);
    expect(merged.map((p) => p.id)).toEqual([
      "apimart",
      "apimart-mirror",
      "evolink",
      "custom-openai-compatible",
      // zh-CN collation puts Chinese names (by pinyin) before Latin ones.
      "dashscope",
      "zhipu",
      "deepseek",
      "gemini",
      "minimax",
      "moonshot",
      "openai",
    ]);
    // Preset slots survive; a preset without a vision default gets an empty one.
    expect(byId(merged, "apimart")).toMatchObject({
      llmModel: "gpt-5.4-mini",
      visionModel: "gpt-5.4-mini",
      imageModel: "gpt-image-2",
      videoModel: "doubao-seedance-2.0",
    });
    expect(byId(merged, "openai").videoModel).toBe("sora-2");
    expect(byId(merged, "zhipu").visionModel).toBe("");
    expect(byId(merged, "gemini").visionModel).toBe("gemini-2.5-flash");
  });

  it("keeps the stored address, name and choices and re-enables the preset models", () => {
    const merged = mergeProviderPresets([
      stored("apimart", {
        name: "我的中转",
        baseURL: "https://relay.example/v1",
        models: ["house-model"],
        modelCatalog: ["house-model", "house-model-2"],
        capabilities: ["chat"],
        llmModel: "gpt-5.4",
        notes: null as unknown as string,
      }),
    ]);
    const apimart = byId(merged, "apimart");
    expect(apimart.name).toBe("我的中转");
    expect(apimart.baseURL).toBe("https://relay.example/v1");
    expect(apimart.llmModel).toBe("gpt-5.4");
    expect(apimart.models).toEqual([...byId([...providerPresets], "apimart").models, "house-model"]);
    expect(apimart.modelCatalog).toEqual([
      ...(byId([...providerPresets], "apimart").modelCatalog ?? []),
      "house-model",
      "house-model-2",
    ]);
    expect(apimart.capabilities).toEqual(["chat", "image", "video", "taskStatus"]);
    // A null stored field does not erase the preset's value.
    expect(apimart.notes).toBe(byId([...providerPresets], "apimart").notes);
    expect(merged).toHaveLength(11);
  });

  it("keeps providers that match no preset, placed by type and name", () => {
    const merged = mergeProviderPresets([
      stored("zz-relay", { name: "Zed Relay" }),
      stored("aa-relay", { name: "Alpha Relay" }),
    ]);
    expect(merged.map((p) => p.id).slice(0, 6)).toEqual([
      "apimart",
      "apimart-mirror",
      "evolink",
      "aa-relay",
      "zz-relay",
      "custom-openai-compatible",
    ]);
  });

  type MigrationCase = {
    name: string;
    provider: ProviderConfig;
    expected: Partial<ProviderConfig>;
  };
  const migrationCases: MigrationCase[] = [
    {
      name: "a retired text default of APIMart moves to the current one",
      provider: stored("apimart", { llmModel: "gpt-5.1-mini", visionModel: "gpt-5.1" }),
      expected: { llmModel: "gpt-5.4-mini", visionModel: "gpt-5.4-mini" },
    },
    {
      name: "the mirror migrates like APIMart",
      provider: stored("apimart-mirror", { videoModel: "sora-2", imageModel: "gpt-image-1" }),
      expected: { videoModel: "doubao-seedance-2.0", imageModel: "gpt-image-2" },
    },
    {
      name: "OpenAI keeps sora-2 while its catalogue lacks the successor",
      provider: stored("openai", { videoModel: "sora-2", llmModel: "gpt-5.1" }),
      expected: { videoModel: "sora-2", llmModel: "gpt-5.1-mini" },
    },
    {
      name: "OpenAI moves to the successor once its catalogue holds it",
      provider: stored("openai", { videoModel: "sora-2", modelCatalog: ["doubao-seedance-2.0"] }),
      expected: { videoModel: "doubao-seedance-2.0" },
    },
    {
      name: "EvoLink's retired preview video model is replaced",
      provider: stored("evolink", { videoModel: "sora-2-preview", imageModel: "gpt-image-1" }),
      expected: { videoModel: "doubao-seedance-2.0", imageModel: "gpt-image-2" },
    },
    {
      name: "a model the user picked that is not retired stays",
      provider: stored("apimart", { llmModel: "gpt-5.4", imageModel: "gemini-3.1-flash-image-preview" }),
      expected: { llmModel: "gpt-5.4", imageModel: "gemini-3.1-flash-image-preview" },
    },
    {
      name: "a cleared slot stays cleared",
      provider: stored("apimart", { llmModel: "", visionModel: "", imageModel: "", videoModel: "" }),
      expected: { llmModel: "", visionModel: "", imageModel: "", videoModel: "" },
    },
    {
      name: "a cleared slot stays cleared where the preset leaves it empty too",
      provider: stored("gemini", { modelCatalog: ["gpt-image-2"], imageModel: "" }),
      expected: { imageModel: "" },
    },
    {
      name: "an absent slot is filled",
      provider: stored("apimart", { llmModel: undefined, videoModel: undefined }),
      expected: { llmModel: "gpt-5.4-mini", videoModel: "doubao-seedance-2.0" },
    },
  ];

  it.each(migrationCases)("migration: $name", ({ provider, expected }) => {
    expect(byId(mergeProviderPresets([provider]), provider.id)).toMatchObject(expected);
  });

  it("moves APIMart off gpt-image-1 even when gpt-image-2 is not in its catalogue", () => {
    const provider = stored("apimart", { models: ["gpt-image-1"], modelCatalog: [], imageModel: "gpt-image-1" });
    const [migrated] = normalizeProviders([provider], { migrateRetiredDefaults: true });
    expect(migrated.modelCatalog).not.toContain("gpt-image-2");
    expect(migrated.imageModel).toBe("gpt-image-2");
  });
});

describe("normalizeProviders", () => {
  it("never reverts the user's choice on an edit, retired or not", () => {
    const edited = [
      stored("apimart", { llmModel: "gpt-5.1-mini", imageModel: "gpt-image-1", videoModel: "" }),
      stored("evolink", { videoModel: "sora-2-preview" }),
    ];
    const [apimart, evolink] = normalizeProviders(edited);
    expect(apimart).toMatchObject({ llmModel: "gpt-5.1-mini", imageModel: "gpt-image-1", videoModel: "" });
    expect(evolink.videoModel).toBe("sora-2-preview");
  });

  it("gives a bare unknown provider an empty pool and empty slots", () => {
    const [provider] = normalizeProviders([stored("bare", { models: [] })]);
    expect(provider).toMatchObject({
      models: [],
      modelCatalog: [],
      llmModel: "",
      visionModel: "",
      imageModel: "",
      videoModel: "",
    });
  });

  it("takes the successor text model from the catalogue although the pool is empty", () => {
    const [provider] = normalizeProviders([stored("bare", { models: [], modelCatalog: ["gpt-5.1-mini"] })]);
    expect(provider).toMatchObject({ llmModel: "gpt-5.1-mini", visionModel: "gpt-5.1-mini", imageModel: "" });
  });

  it.each([
    { name: "picks the first vision-tagged pool model", models: ["deepseek-chat", "gpt-4o-mini"], vision: "gpt-4o-mini" },
    { name: "leaves vision empty without one", models: ["deepseek-chat", "glm-4.7"], vision: "" },
  ])("absent vision slot $name", ({ models, vision }) => {
    const [provider] = normalizeProviders([stored("bare", { models })]);
    expect(provider.visionModel).toBe(vision);
  });

  it("fills absent slots from the pool by their word lists", () => {
    const [provider] = normalizeProviders([
      stored("bare", { models: ["gpt-image-x", "sora-x", "deepseek-chat"], capabilities: ["chat", "image", "video"] }),
    ]);
    expect(provider).toMatchObject({ llmModel: "deepseek-chat", imageModel: "gpt-image-x", videoModel: "sora-x" });
  });

  it("refills an emptied pool of a preset provider from the preset and joins pool and catalogue", () => {
    const [provider] = normalizeProviders([stored("deepseek", { models: [], modelCatalog: ["deepseek-v4"] })]);
    expect(provider.models).toEqual(["deepseek-chat", "deepseek-reasoner"]);
    expect(provider.modelCatalog).toEqual(["deepseek-v4", "deepseek-chat", "deepseek-reasoner"]);
  });

  it("skips entries that are not provider records and leaves its input untouched", () => {
    const input = [null, stored("apimart", { llmModel: "gpt-5.1" }), "junk"] as unknown as ProviderConfig[];
    const snapshot = JSON.stringify(input);
    expect(normalizeProviders(input).map((p) => p.id)).toEqual(["apimart"]);
    expect(JSON.stringify(input)).toBe(snapshot);
  });

  it("is idempotent, and so is the merge", () => {
    const list = [
      stored("openai", { llmModel: "gpt-5.1", models: ["gpt-5.1"], visionModel: undefined }),
      stored("apimart", { llmModel: "gpt-5.1-mini", videoModel: "" }),
      stored("my-gateway", { providerType: "custom", name: "网关", models: ["m1", "m2-image"] }),
      stored("zhipu", { visionModel: undefined }),
    ];
    const once = normalizeProviders(list);
    expect(normalizeProviders(once)).toEqual(once);
    const merged = mergeProviderPresets(list);
    expect(mergeProviderPresets(merged)).toEqual(merged);
    expect(normalizeProviders(merged)).toEqual(merged);
  });
});
