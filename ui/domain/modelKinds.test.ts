import { describe, expect, it } from "vitest";
import {
  classifyModel,
  modelScore,
  recommendModels,
  type ModelKind,
} from "./modelKinds";
import { applyProviderModelList, type ProviderConfig } from "./providers";

type Row = [id: string, tags: ModelKind[], kind: ModelKind, recommended: boolean, score: number];

describe("classifyModel", () => {
  const rows: Row[] = [
    ["gpt-5.4-mini", ["vision-text-output", "text"], "text", true, 7],
    ["gpt-image-2", ["image-generation"], "image-generation", true, 5],
    [
      "gemini-3.1-flash-image-preview",
      ["vision-text-output", "text", "image-generation", "image-edit"],
      "image-generation",
      true,
      -1,
    ],
    ["doubao-seedance-2.0", ["video-generation"], "video-generation", false, 0],
    ["sora-2", ["video-generation"], "video-generation", true, 5],
    ["veo-3.1-fast-preview", ["video-generation"], "video-generation", true, 2],
    ["dall-e-3", ["image-generation"], "image-generation", true, 0],
    ["qwen-image-edit", ["text", "image-generation", "image-edit"], "image-generation", true, 0],
    ["deepseek-reasoner", ["text"], "text", true, 0],
    ["glm-4.7", ["text"], "text", false, 0],
    ["kimi-k2-0905-preview", ["text"], "text", false, -3],
    ["qwen-vl-max", ["vision-text-output", "text"], "text", true, 0],
    ["llava-vision", ["vision-text-output"], "vision-text-output", true, 0],
    ["omni-moderation-latest", ["vision-text-output"], "vision-text-output", false, 0],
    ["gpt-4o-2024-08-06", ["vision-text-output", "text"], "text", false, -1],
    ["gpt-4o-realtime-preview", ["vision-text-output", "text"], "text", false, -3],
    // Embedding, re-ranking and speech win over whatever the name suggests.
    ["qwen-text-embedding-v3", ["text"], "embedding", false, 0],
    ["text-embedding-3-large", [], "embedding", false, 0],
    ["bge-reranker-v2", [], "embedding", false, 0],
    ["qwen3-reranker-8b", ["text"], "rerank", false, 0],
    ["gpt-4o-mini-tts", ["vision-text-output", "text"], "audio", false, 2],
    ["whisper-1", [], "audio", false, 0],
    ["my-house-model", [], "unknown", false, 0],
  ];

  it.each(rows)("%s", (id, tags, kind, recommended, score) => {
    const model = classifyModel(id);
    expect(model).toMatchObject({ id, tags, kind, recommended });
    expect(modelScore(id)).toBe(score);
  });

  it("matches case-insensitively but keeps the id as given", () => {
    expect(classifyModel("MiniMax-M2.7")).toMatchObject({ id: "MiniMax-M2.7", kind: "unknown" });
    expect(classifyModel("GPT-5.1")).toMatchObject({ id: "GPT-5.1", kind: "text", label: "文本" });
  });

  it("labels the kind and says 未知 for an unknown model", () => {
    expect(classifyModel("flux-pro").label).toBe("图片生成");
    expect(classifyModel("sora-2").label).toBe("视频生成");
    expect(classifyModel("whatever").label).toBe("未知");
  });

  it("lets a per-provider override replace the name-based tags", () => {
    expect(classifyModel("gpt-image-2", { "gpt-image-2": ["text"] })).toMatchObject({
      tags: ["text"],
      kind: "text",
      recommended: false,
    });
    expect(classifyModel("gpt-5.4-mini", { "gpt-5.4-mini": [] })).toMatchObject({ tags: [], kind: "unknown" });
    // Embedding is read from the id even when an override exists.
    expect(classifyModel("bge-m3", { "bge-m3": ["text"] }).kind).toBe("embedding");
    // An override of another id changes nothing.
    expect(classifyModel("gpt-image-2", { "gpt-image-1": ["text"] }).kind).toBe("image-generation");
  });

  it("ignores broken override entries instead of failing", () => {
    const broken = { a: "text", b: ["text", "nonsense", "text"] } as unknown as Record<string, ModelKind[]>;
    expect(classifyModel("a", broken).tags).toEqual([]);
    expect(classifyModel("b", broken).tags).toEqual(["text"]);
    expect(classifyModel("constructor", {}).tags).toEqual([]);
  });
});

describe("recommendModels", () => {
  it("caps each kind and orders by score, then by id", () => {
    const ids = [
      "deepseek-chat",
      "qwen-plus",
      "gpt-5.4",
      "gpt-4.1-mini",
      "gpt-5.4-mini",
      "some-vision-pro",
      "llava-vision",
      "omni-vision-mini",
      "gpt-image-1",
      "flux-pro",
      "dall-e-3",
      "gpt-image-2",
      "kling-v2",
      "veo-3",
      "sora-2",
      "doubao-seedance-2.0",
      "text-embedding-3-small",
      "tts-1",
    ];
    expect(recommendModels(ids)).toEqual([
      "gpt-5.4-mini",
      "gpt-5.4",
      "gpt-4.1-mini",
      "omni-vision-mini",
      "llava-vision",
      "gpt-image-2",
      "dall-e-3",
      "sora-2",
      "veo-3",
    ]);
  });

  it("returns only the recommended ids when some are", () => {
    expect(recommendModels(["deepseek-reasoner", "glm-4.7"])).toEqual(["deepseek-reasoner"]);
  });

  it("falls back to the first three text models when nothing is recommended", () => {
    expect(recommendModels(["text-embedding-x", "glm-4.7", "yi-large", "whisper-1", "glm-4.5", "ernie-4"])).toEqual([
      "glm-4.7",
      "yi-large",
      "glm-4.5",
    ]);
    expect(recommendModels(["whisper-1", "doubao-seedance-2.0"])).toEqual([]);
    expect(recommendModels([])).toEqual([]);
  });

  it("does not repeat an id listed twice", () => {
    expect(recommendModels(["gpt-5.4-mini", "gpt-5.4-mini"])).toEqual(["gpt-5.4-mini"]);
  });
});

describe("applyProviderModelList", () => {
  const base: ProviderConfig = {
    id: "relay",
    name: "Relay",
    providerType: "openai-compatible",
    baseURL: "https://relay.example/v1",
    apiKeyRef: "provider:relay",
    models: [],
    llmModel: "gpt-5.4",
    visionModel: "gpt-5.4",
    imageModel: "gpt-image-1",
    videoModel: "sora-2",
    capabilities: ["chat", "image", "video"],
  };

  it.each([
    {
      name: "keeps current slots that are listed and of the right kind",
      list: ["gpt-5.4-mini", "gpt-5.4", "gpt-image-2", "gpt-image-1", "veo-3", "sora-2"],
      slots: ["gpt-5.4", "gpt-5.4", "gpt-image-1", "sora-2"],
    },
    {
      name: "re-picks the first model of the kind when a slot's model left the list",
      list: ["deepseek-chat", "gpt-5.4-mini", "flux-pro", "veo-3"],
      slots: ["deepseek-chat", "gpt-5.4-mini", "flux-pro", "veo-3"],
    },
    {
      name: "empties slots no listed model can fill",
      list: ["whisper-1"],
      slots: ["", "", "", ""],
    },
  ])("$name", ({ list, slots }) => {
    const next = applyProviderModelList(base, list);
    expect(next.models).toEqual(list);
    expect([next.llmModel, next.visionModel, next.imageModel, next.videoModel]).toEqual(slots);
  });

  it("gives a provider without image and video capability empty image and video slots", () => {
    const official: ProviderConfig = { ...base, id: "deepseek", capabilities: ["chat"] };
    const next = applyProviderModelList(official, ["deepseek-chat", "gpt-image-2", "sora-2"]);
    expect(next.llmModel).toBe("deepseek-chat");
    expect(next.imageModel).toBe("");
    expect(next.videoModel).toBe("");
  });

  it("uses the provider's overrides to pick the slots", () => {
    const withOverride: ProviderConfig = {
      ...base,
      llmModel: "",
      modelCapabilityOverrides: { "house-llm": ["text"], "gpt-5.4-mini": ["image-generation"] },
    };
    const next = applyProviderModelList(withOverride, ["gpt-5.4-mini", "house-llm"]);
    expect(next.llmModel).toBe("house-llm");
    expect(next.imageModel).toBe("gpt-5.4-mini");
  });

  it("does not change the provider it was given", () => {
    const before = JSON.parse(JSON.stringify(base));
    applyProviderModelList(base, ["deepseek-chat"]);
    expect(base).toEqual(before);
  });
});
