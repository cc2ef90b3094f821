import { compareZh } from "./locale";
import { classifyModel, type ModelCapabilityOverrides, type ModelClassification } from "./modelKinds";
import { presetBaseURL, providerEndpoints, type PresetProviderId } from "./providerEndpoints";

export type ProviderType = "openai-compatible" | "official" | "custom";
export type ProviderCapability = "chat" | "image" | "video" | "taskStatus";

export interface ProviderConfig {
  id: string;
  name: string;
  providerType: ProviderType;
  baseURL: string;
  fileUploadBaseURL?: string;
  fileUploadPath?: string;
  /** "provider:" + id; the key itself never enters the interface state. */
  apiKeyRef: string;
  /** The enabled pool: the models the tools may use. */
  models: string[];
  modelCatalog?: string[];
  /** Default models per role; an empty text is a deliberate "none". */
  llmModel?: string;
  visionModel?: string;
  imageModel?: string;
  videoModel?: string;
  capabilities: ProviderCapability[];
  notes?: string;
  docsUrl?: string;
  isDefault?: boolean;
  modelCapabilityOverrides?: ModelCapabilityOverrides;
}

export function providerKeyRef(providerId: string): string {
  return `provider:${providerId}`;
}

const fullCapabilities: ProviderCapability[] = ["chat", "image", "video", "taskStatus"];

const apimartModels = [
  "gpt-5.4-mini",
  "gpt-5.4",
  "gpt-image-2",
  "doubao-seedance-2.0",
  "gemini-3.1-flash-image-preview",
  "gpt-image-1",
  "sora-2",
  "veo-3",
];

function preset(
  id: PresetProviderId,
  fields: Omit<ProviderConfig, "id" | "baseURL" | "apiKeyRef" | "docsUrl">,
): ProviderConfig {
  const { models, modelCatalog, llmModel, visionModel, imageModel, videoModel, capabilities, notes, ...rest } =
    fields;
  const config: ProviderConfig = {
    id,
    name: rest.name,
    providerType: rest.providerType,
    baseURL: presetBaseURL(id),
    ...(rest.fileUploadBaseURL !== undefined ? { fileUploadBaseURL: rest.fileUploadBaseURL } : {}),
    ...(rest.fileUploadPath !== undefined ? { fileUploadPath: rest.fileUploadPath } : {}),
    apiKeyRef: providerKeyRef(id),
    models: [...models],
    modelCatalog: [...(modelCatalog ?? models)],
    llmModel,
    ...(visionModel !== undefined ? { visionModel } : {}),
    imageModel,
    videoModel,
    capabilities: [...capabilities],
    notes,
    docsUrl: providerEndpoints[id].docsUrl,
    ...(rest.isDefault ? { isDefault: true } : {}),
  };
  return config;
}

export const providerPresets: readonly ProviderConfig[] = [
  preset("apimart", {
    name: "APIMart",
    providerType: "openai-compatible",
    models: apimartModels,
    llmModel: "gpt-5.4-mini",
    visionModel: "gpt-5.4-mini",
    imageModel: "gpt-image-2",
    videoModel: "doubao-seedance-2.0",
    capabilities: fullCapabilities,
    notes: "OpenAI-compatible 中转站预设，适合统一接入多模型。",
    isDefault: true,
  }),
  preset("apimart-mirror", {
    name: "APIMart 镜像",
    providerType: "openai-compatible",
    models: apimartModels,
    llmModel: "gpt-5.4-mini",
    visionModel: "gpt-5.4-mini",
    imageModel: "gpt-image-2",
    videoModel: "doubao-seedance-2.0",
    capabilities: fullCapabilities,
    notes: "APIMart 国内镜像站，OpenAI-compatible，只替换 baseURL；国内网络优先作为 APIMart 备用入口。",
  }),
  preset("openai", {
    name: "OpenAI 官方",
    providerType: "official",
    models: ["gpt-5.1-mini", "gpt-5.1", "gpt-image-2", "gpt-image-1", "sora-2"],
    llmModel: "gpt-5.1-mini",
    visionModel: "gpt-5.1-mini",
    imageModel: "gpt-image-2",
    videoModel: "sora-2",
    capabilities: fullCapabilities,
    notes: "官方 OpenAI API，用户填自己的 OpenAI API Key 后可用于文字分析、图片和视频工具。",
  }),
  preset("evolink", {
    name: "EvoLink.AI",
    providerType: "openai-compatible",
    fileUploadBaseURL: providerEndpoints.evolink.fileUploadHost,
    fileUploadPath: "/api/v1/files/upload/stream",
    models: [
      "gpt-5.1-mini",
      "gpt-5.1",
      "gpt-image-2",
      "doubao-seedance-2.0",
      "gpt-image-2-beta",
      "gemini-3.1-flash-image-preview",
      "gemini-3-pro-image-preview",
      "sora-2-preview",
    ],
    modelCatalog: [
      "gpt-5.1-mini",
      "gpt-5.1",
      "gpt-image-2",
      "doubao-seedance-2.0",
      "gpt-image-2-beta",
      "gpt-image-1.5",
      "gemini-3.1-flash-image-preview",
      "gemini-3-pro-image-preview",
      "doubao-seedream-4.5",
      "sora-2-preview",
    ],
    llmModel: "gpt-5.1-mini",
    visionModel: "gpt-5.1-mini",
    imageModel: "gpt-image-2",
    videoModel: "doubao-seedance-2.0",
    capabilities: fullCapabilities,
    notes:
      "EvoLink.AI 中转站预设。图片/视频为异步任务接口；文件上传使用 EvoLink 独立文件服务，上传文件约 72 小时有效。",
  }),
  preset("gemini", {
    name: "Google Gemini 官方",
    providerType: "official",
    models: ["gemini-2.5-flash", "gemini-2.5-pro"],
    modelCatalog: ["gemini-2.5-flash", "gemini-2.5-pro", "gemini-2.0-flash"],
    llmModel: "gemini-2.5-flash",
    visionModel: "gemini-2.5-flash",
    imageModel: "",
    videoModel: "",
    capabilities: ["chat"],
    notes: "Gemini OpenAI 兼容入口，MVP 先用于文字模型测试和 ROI AI 分析。",
  }),
  preset("zhipu", {
    name: "智谱 GLM",
    providerType: "official",
    models: ["glm-5.1", "glm-4.7"],
    modelCatalog: ["glm-5.1", "glm-4.7", "glm-4.5", "glm-4-flash"],
    llmModel: "glm-5.1",
    imageModel: "",
    videoModel: "",
    capabilities: ["chat"],
    notes: "智谱官方 OpenAI 兼容接口，MVP 先启用文字模型。",
  }),
  preset("dashscope", {
    name: "阿里云百炼 / 通义千问",
    providerType: "official",
    models: ["qwen-plus-latest", "qwen-turbo-latest"],
    modelCatalog: ["qwen-plus-latest", "qwen-turbo-latest", "qwen-max-latest", "qwen3.5-plus"],
    llmModel: "qwen-plus-latest",
    imageModel: "",
    videoModel: "",
    capabilities: ["chat"],
    notes: "百炼 OpenAI 兼容模式，图片/视频能力后续按 DashScope 专用接口适配。",
  }),
  preset("deepseek", {
    name: "DeepSeek 官方",
    providerType: "official",
    models: ["deepseek-chat", "deepseek-reasoner"],
    llmModel: "deepseek-chat",
    imageModel: "",
    videoModel: "",
    capabilities: ["chat"],
    notes: "DeepSeek 官方 OpenAI 兼容接口，适合 ROI 分析、文本分析和经营诊断。",
  }),
  preset("moonshot", {
    name: "Moonshot / Kimi",
    providerType: "official",
    models: ["kimi-k2-0905-preview", "moonshot-v1-8k", "moonshot-v1-32k"],
    modelCatalog: ["kimi-k2-0905-preview", "moonshot-v1-8k", "moonshot-v1-32k", "moonshot-v1-128k"],
    llmModel: "kimi-k2-0905-preview",
    imageModel: "",
    videoModel: "",
    capabilities: ["chat"],
    notes: "Kimi 官方 OpenAI 兼容接口，适合长文本和经营分析。",
  }),
  preset("minimax", {
    name: "MiniMax 官方",
    providerType: "official",
    models: ["MiniMax-M2.7"],
    modelCatalog: ["MiniMax-M2.7", "MiniMax-Text-01"],
    llmModel: "MiniMax-M2.7",
    imageModel: "",
    videoModel: "",
    capabilities: ["chat"],
    notes: "MiniMax OpenAI 兼容入口，音视频能力后续按官方专用接口扩展。",
  }),
  preset("custom-openai-compatible", {
    name: "自定义 OpenAI 兼容",
    providerType: "custom",
    models: ["your-text-model"],
    modelCatalog: ["your-text-model", "your-image-model", "your-video-model"],
    llmModel: "your-text-model",
    imageModel: "",
    videoModel: "",
    capabilities: ["chat"],
    notes: "适合接入其他 OpenAI-compatible 网关或企业内部代理。",
  }),
];

export function providerSortRank(provider: ProviderConfig): number {
  if (provider.id === "apimart") return 10;
  if (provider.id === "apimart-mirror") return 15;
  if (provider.id === "evolink") return 20;
  switch (provider.providerType) {
    case "openai-compatible":
      return 30;
    case "custom":
      return 40;
    case "official":
      return 100;
    default:
      return 80;
  }
}

type SlotKey = "llmModel" | "visionModel" | "imageModel" | "videoModel";
const slotKeys: readonly SlotKey[] = ["llmModel", "visionModel", "imageModel", "videoModel"];

const retiredDefaults: Record<SlotKey, readonly string[]> = {
  llmModel: ["gpt-5.1", "gpt-5.1-mini"],
  visionModel: ["gpt-5.1", "gpt-5.1-mini"],
  imageModel: ["gpt-image-1"],
  videoModel: ["sora-2", "sora-2-preview"],
};

const genericTargets: Record<SlotKey, string> = {
  llmModel: "gpt-5.1-mini",
  visionModel: "gpt-5.1-mini",
  imageModel: "gpt-image-2",
  videoModel: "doubao-seedance-2.0",
};

function isApimart(id: string): boolean {
  return id === "apimart" || id === "apimart-mirror";
}

function findPreset(id: string): ProviderConfig | undefined {
  return providerPresets.find((candidate) => candidate.id === id);
}

function stringList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

function unique(values: readonly string[]): string[] {
  return [...new Set(values)];
}

function slotValue(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

// APIMart and its mirror move to their own preset defaults, with these as the fallback.
const apimartTargets: Record<SlotKey, string> = {
  llmModel: "gpt-5.4-mini",
  visionModel: "gpt-5.4-mini",
  imageModel: "gpt-image-2",
  videoModel: "doubao-seedance-2.0",
};

function migrationTarget(slot: SlotKey, providerId: string, preset: ProviderConfig | undefined): string {
  if (!isApimart(providerId)) return genericTargets[slot];
  return preset?.[slot] || apimartTargets[slot];
}

const textExcluded = /image|sora|veo|video/i;
const imageWords = /image|dall|flux|midjourney/i;
const videoWords = /sora|veo|video|kling|runway/i;

function slotFallback(slot: SlotKey, pool: readonly string[], overrides: ModelCapabilityOverrides | undefined): string {
  switch (slot) {
    case "llmModel":
      return pool.find((id) => !textExcluded.test(id)) ?? pool[0] ?? "";
    case "visionModel":
      return pool.find((id) => classifyModel(id, overrides).tags.includes("vision-text-output")) ?? "";
    case "imageModel":
      return pool.find((id) => imageWords.test(id)) ?? pool[0] ?? "";
    case "videoModel":
      return pool.find((id) => videoWords.test(id)) ?? pool[0] ?? "";
  }
}

export interface NormalizeProvidersOptions {
  /**
   * Replace retired default models by their successors. Only the start-up and
   * bootstrap merge asks for it: running it on every edit would silently undo
   * a model the user picked in the settings panel.
   */
  migrateRetiredDefaults?: boolean;
}

function normalizeProvider(provider: ProviderConfig, migrate: boolean): ProviderConfig {
  const preset = findPreset(provider.id);
  const storedPool = stringList(provider.models);
  const pool = storedPool.length > 0 ? storedPool : preset ? [...preset.models] : [];
  const catalog = unique([...stringList(provider.modelCatalog), ...pool]);
  const overrides = provider.modelCapabilityOverrides;

  const next: ProviderConfig = {
    ...provider,
    models: pool,
    modelCatalog: catalog,
    capabilities: stringList(provider.capabilities) as ProviderCapability[],
  };
  for (const slot of slotKeys) {
    const current = slotValue(provider[slot]);
    const presetValue = preset ? slotValue(preset[slot]) : undefined;
    const target = migrationTarget(slot, provider.id, preset);
    const targetAvailable = catalog.includes(target);
    let resolved: string;
    if (current === undefined) {
      // An absent slot is filled; an empty one was cleared on purpose and stays.
      resolved = targetAvailable ? target : (presetValue ?? slotFallback(slot, pool, overrides));
    } else if (
      migrate &&
      targetAvailable &&
      current !== "" &&
      (retiredDefaults[slot].includes(current) || current === presetValue)
    ) {
      resolved = target;
    } else {
      resolved = current;
    }
    next[slot] = resolved;
  }
  if (migrate && isApimart(provider.id) && next.imageModel === "gpt-image-1") {
    next.imageModel = "gpt-image-2";
  }
  return next;
}

function isProviderRecord(value: unknown): value is ProviderConfig {
  return typeof value === "object" && value !== null && typeof (value as ProviderConfig).id === "string";
}

function sortProviders(list: ProviderConfig[]): ProviderConfig[] {
  return list.sort(
    (a, b) => providerSortRank(a) - providerSortRank(b) || compareZh(String(a.name ?? ""), String(b.name ?? "")),
  );
}

/** Completes every provider's model pool and default models and sorts the list. */
export function normalizeProviders(
  providers: readonly ProviderConfig[],
  options: NormalizeProvidersOptions = {},
): ProviderConfig[] {
  const migrate = options.migrateRetiredDefaults === true;
  const list = Array.isArray(providers) ? providers.filter(isProviderRecord) : [];
  return sortProviders(list.map((provider) => normalizeProvider(provider, migrate)));
}

function clonePreset(preset: ProviderConfig): ProviderConfig {
  return {
    ...preset,
    models: [...preset.models],
    modelCatalog: [...(preset.modelCatalog ?? [])],
    capabilities: [...preset.capabilities],
  };
}

function overlayStored(preset: ProviderConfig, stored: ProviderConfig): ProviderConfig {
  const merged: ProviderConfig = clonePreset(preset);
  const target = merged as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(stored)) {
    // Absent and null both mean "no stored value": the preset's stays.
    if (value !== undefined && value !== null) target[key] = value;
  }
  merged.models = unique([...preset.models, ...stringList(stored.models)]);
  merged.modelCatalog = unique([...(preset.modelCatalog ?? []), ...stringList(stored.modelCatalog)]);
  merged.capabilities = unique([...preset.capabilities, ...stringList(stored.capabilities)]) as ProviderCapability[];
  return merged;
}

/**
 * Makes sure every preset is present (stored addresses, names and default
 * models win; preset models and capabilities come back), migrates retired
 * defaults and normalises the list. Run on the stored list at start-up and on
 * a tool window's bootstrap state.
 */
export function mergeProviderPresets(providers: readonly ProviderConfig[]): ProviderConfig[] {
  const migrating: NormalizeProvidersOptions = { migrateRetiredDefaults: true };
  const stored = normalizeProviders(providers, migrating);
  const storedIds = new Set(stored.map((provider) => provider.id));
  const merged = stored.map((provider) => {
    const preset = findPreset(provider.id);
    return preset ? overlayStored(preset, provider) : provider;
  });
  for (const preset of providerPresets) {
    if (!storedIds.has(preset.id)) merged.push(clonePreset(preset));
  }
  return normalizeProviders(merged, migrating);
}

function pickSlot(
  current: string | undefined,
  list: readonly string[],
  matches: (model: ModelClassification) => boolean,
  overrides: ModelCapabilityOverrides | undefined,
): string {
  if (current && list.includes(current) && matches(classifyModel(current, overrides))) return current;
  return list.find((id) => matches(classifyModel(id, overrides))) ?? "";
}

/** The provider with a new enabled pool and its four default models re-picked from it. */
export function applyProviderModelList(provider: ProviderConfig, models: readonly string[]): ProviderConfig {
  const list = [...models];
  const overrides = provider.modelCapabilityOverrides;
  const capabilities = Array.isArray(provider.capabilities) ? provider.capabilities : [];
  return {
    ...provider,
    models: list,
    llmModel: pickSlot(provider.llmModel, list, (m) => m.kind === "text", overrides),
    visionModel: pickSlot(provider.visionModel, list, (m) => m.tags.includes("vision-text-output"), overrides),
    imageModel: capabilities.includes("image")
      ? pickSlot(provider.imageModel, list, (m) => m.kind === "image-generation", overrides)
      : "",
    videoModel: capabilities.includes("video")
      ? pickSlot(provider.videoModel, list, (m) => m.kind === "video-generation", overrides)
      : "",
  };
}
