import { describe, expect, it } from "vitest";
import { providerPresets, type ProviderConfig } from "../../domain/providers";
import {
  backupProviderOf,
  bulkPool,
  chooseSlotModel,
  poolRows,
  providerGroups,
  replacePool,
  setModelEnabled,
  slotChoices,
  slotStateOf,
  slotSuggestion,
  slotSummary,
  toggleModelCapability,
} from "./providerSettingsModel";

const preset = (id: string): ProviderConfig => structuredClone(providerPresets.find((p) => p.id === id)!);

function relay(id: string, name: string, extra: Partial<ProviderConfig> = {}): ProviderConfig {
  return { ...preset("apimart"), id, name, apiKeyRef: `provider:${id}`, ...extra };
}

describe("groups", () => {
  it("orders relays by the panel order, then by name, hides the active one but counts it", () => {
    const list = [
      relay("zz-relay", "Zeta 中转"),
      preset("openai"),
      relay("aa-relay", "Alpha 中转"),
      preset("evolink"),
      preset("apimart"),
      preset("custom-openai-compatible"),
      preset("deepseek"),
    ];
    const groups = providerGroups(list, "apimart");
    expect(groups.external.shown.map((p) => p.id)).toEqual(["evolink", "aa-relay", "zz-relay"]);
    expect(groups.external.count).toBe(4);
    // The official group keeps the list's order.
    expect(groups.official.shown.map((p) => p.id)).toEqual(["openai", "deepseek"]);
    expect(groups.custom.shown.map((p) => p.id)).toEqual(["custom-openai-compatible"]);
    expect(groups.external.missingPresets.map((p) => p.id)).toEqual(["apimart-mirror"]);
    expect(groups.custom.missingPresets).toEqual([]);
    expect(groups.official.missingPresets.map((p) => p.id)).toEqual(["gemini", "zhipu", "dashscope", "moonshot", "minimax"]);
  });

  it.each([
    ["the preferred fallback", "evolink", ["apimart", "apimart-mirror", "evolink"], "evolink"],
    ["the mirror when the preference names no provider", "gone", ["apimart", "apimart-mirror", "evolink"], "apimart-mirror"],
    ["EvoLink without a mirror", "", ["apimart", "evolink"], "evolink"],
    ["another provider than the active one", "", ["apimart", "openai"], "openai"],
    ["the first when it is alone", "", ["apimart"], "apimart"],
  ])("backup: %s", (_why, fallbackProviderId, ids, expected) => {
    const list = ids.map(preset);
    expect(backupProviderOf(list, { fallbackProviderId }, list[0])?.id).toBe(expected);
  });
});

describe("default-model slots", () => {
  const bare = relay("bare", "Bare", {
    models: ["gpt-image-2"],
    modelCatalog: ["gpt-image-2", "sora-2", "llava-vision-13b"],
    llmModel: "",
    visionModel: "old-vision",
    imageModel: "gpt-image-2",
    videoModel: "",
  });

  it("suggests from the catalogue, with fixed fallbacks", () => {
    expect([slotSuggestion(bare, "llmModel"), slotSuggestion(bare, "visionModel"), slotSuggestion(bare, "imageModel"), slotSuggestion(bare, "videoModel")]).toEqual([
      "gpt-5.1-mini",
      "llava-vision-13b",
      "gpt-image-2",
      "sora-2",
    ]);
  });

  it("states, head line and choices", () => {
    expect([slotStateOf(bare, "llmModel"), slotStateOf(bare, "visionModel"), slotStateOf(bare, "imageModel")]).toEqual(["empty", "missing", "ready"]);
    expect(slotSummary(bare)).toBe("未选择文字模型 · old-vision · gpt-image-2 · 未选择视频模型");
    expect(slotChoices(bare)).toEqual(["gpt-image-2", "old-vision", "gpt-5.4-mini", "gpt-5.4", "gpt-5.1-mini", "doubao-seedance-2.0"]);
    // An empty pool offers the catalogue.
    expect(slotChoices({ ...bare, models: [] }).slice(0, 3)).toEqual(["gpt-image-2", "sora-2", "llava-vision-13b"]);
  });

  it("choosing a model enables and catalogues it; choosing none clears the slot", () => {
    const chosen = chooseSlotModel(bare, "llmModel", "deepseek-chat");
    expect(chosen.provider).toMatchObject({ llmModel: "deepseek-chat", models: ["gpt-image-2", "deepseek-chat"] });
    expect(chosen.provider.modelCatalog).toEqual(["gpt-image-2", "sora-2", "llava-vision-13b", "deepseek-chat"]);
    expect(chosen.log.metadata).toMatchObject({ slot: "llmModel", previousValue: "", nextValue: "deepseek-chat", enabledModelCount: 2 });
    const cleared = chooseSlotModel(bare, "imageModel", "");
    expect(cleared.provider.imageModel).toBe("");
    expect(cleared.provider.models).toEqual(bare.models);
    expect(cleared.log.event).toBe("provider.model_slot.cleared");
  });
});

describe("model pool", () => {
  const apimart = preset("apimart");

  it.each([
    [{ search: "IMAGE", kind: "all", status: "all" }, ["gpt-image-2", "gemini-3.1-flash-image-preview", "gpt-image-1"]],
    // A tag counts as well as the kind: the flash image preview is also a text model by tag.
    [{ search: "", kind: "text", status: "all" }, ["gpt-5.4-mini", "gpt-5.4", "gemini-3.1-flash-image-preview"]],
    [{ search: "", kind: "image-edit", status: "all" }, ["gemini-3.1-flash-image-preview"]],
    [{ search: "", kind: "all", status: "recommended" }, ["gpt-5.4-mini", "gpt-5.4", "gpt-image-2", "gemini-3.1-flash-image-preview", "gpt-image-1", "sora-2", "veo-3"]],
  ] as const)("filters %o", (filters, expected) => {
    expect(poolRows(apimart, filters).map((r) => r.id)).toEqual(expected);
  });

  it("status filters split enabled and disabled models", () => {
    const provider = { ...apimart, models: ["gpt-5.4-mini", "gpt-image-2"] };
    expect(poolRows(provider, { search: "", kind: "all", status: "enabled" }).map((r) => r.id)).toEqual(["gpt-5.4-mini", "gpt-image-2"]);
    expect(poolRows(provider, { search: "", kind: "all", status: "disabled" })).toHaveLength(6);
  });

  it("disabling the image default re-picks it from the pool", () => {
    const { provider, log } = setModelEnabled(apimart, "gpt-image-2", false);
    expect(provider.models).not.toContain("gpt-image-2");
    expect(provider.imageModel).toBe("gemini-3.1-flash-image-preview");
    expect([log.event, log.metadata?.enabledModelCount]).toEqual(["provider.model.disabled", 7]);
  });

  it("a capability toggle starts from the name-based tags and becomes the model's override", () => {
    const first = toggleModelCapability(apimart, "gpt-image-2", "text");
    expect(first.provider.modelCapabilityOverrides).toEqual({ "gpt-image-2": ["image-generation", "text"] });
    expect(first.log.metadata).toMatchObject({ capability: "text", capabilityCount: 2 });
    const second = toggleModelCapability(first.provider, "gpt-image-2", "image-generation");
    expect(second.provider.modelCapabilityOverrides).toEqual({ "gpt-image-2": ["text"] });
    expect(second.log.event).toBe("provider.model_capability.disabled");
    // No longer an image model: the image default moves to the next one.
    expect(second.provider.imageModel).toBe("gemini-3.1-flash-image-preview");
  });

  it.each([
    ["recommended", ["gpt-5.4-mini", "gpt-5.4", "gpt-image-2", "gpt-image-1", "sora-2", "veo-3"]],
    ["enable_filtered", ["gpt-5.4-mini", "veo-3", "sora-2"]],
    ["disable_filtered", ["gpt-5.4-mini"]],
  ] as const)("bulk %s", (reason, expected) => {
    const provider = { ...apimart, models: ["gpt-5.4-mini", "veo-3"] };
    const pool = bulkPool(provider, reason, ["veo-3", "sora-2"]);
    expect(pool).toEqual(expected);
    expect(replacePool(provider, reason, pool).log.metadata).toMatchObject({ reason, beforeCount: 2, afterCount: expected.length });
  });
});
