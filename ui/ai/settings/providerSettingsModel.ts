// What the model-and-API panel shows and how its card actions change a
// provider: groups and their order, the four default-model slots, the model
// pool with its filters, and the edits that return the changed provider with
// the record to log. No view and no host calls here.
import type { LogRecord } from "../../shell/logs";
import type { AppPreferences } from "../../shell/preferences";
import { compareZh } from "../../domain/locale";
import {
  classifyModel,
  recommendModels,
  type ModelClassification,
  type ModelKind,
} from "../../domain/modelKinds";
import { applyProviderModelList, providerPresets, type ProviderConfig } from "../../domain/providers";
import { makeProviderSettingsLog } from "./providerSettingsLogs";

// ---------------------------------------------------------------------------
// Active and backup provider, groups

export const panelProviderOrder: readonly string[] = [
  "apimart",
  "apimart-mirror",
  "evolink",
  "custom-openai-compatible",
  "openai",
  "gemini",
  "zhipu",
  "qwen",
  "deepseek",
  "doubao",
  "moonshot",
];

export function activeProviderOf(providers: readonly ProviderConfig[], selectedId: string): ProviderConfig | undefined {
  return providers.find((p) => p.id === selectedId) ?? providers[0];
}

/** Display only: the provider the shell falls back to. */
export function backupProviderOf(
  providers: readonly ProviderConfig[],
  preferences: Pick<AppPreferences, "fallbackProviderId">,
  active: ProviderConfig | undefined,
): ProviderConfig | undefined {
  const byId = (id: string | undefined) => (id ? providers.find((p) => p.id === id) : undefined);
  return (
    byId(preferences.fallbackProviderId) ??
    byId("apimart-mirror") ??
    byId("evolink") ??
    providers.find((p) => p.id !== active?.id) ??
    providers[0]
  );
}

export type ProviderGroupId = "external" | "official" | "custom";

export function providerGroupOf(provider: Pick<ProviderConfig, "providerType">): ProviderGroupId {
  if (provider.providerType === "custom") return "custom";
  if (provider.providerType === "openai-compatible") return "external";
  return "official";
}

function panelRank(id: string): number {
  const index = panelProviderOrder.indexOf(id);
  return index < 0 ? panelProviderOrder.length : index;
}

/** Listed ids in the panel order, then the others by name. */
export function sortByPanelOrder<T extends Pick<ProviderConfig, "id" | "name">>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => panelRank(a.id) - panelRank(b.id) || compareZh(String(a.name), String(b.name)));
}

export interface ProviderGroup {
  id: ProviderGroupId;
  /** Members shown (the active provider excluded). */
  shown: ProviderConfig[];
  /** All members, the active one included. */
  count: number;
  /** Presets of this group not in the list. */
  missingPresets: ProviderConfig[];
}

export function providerGroups(providers: readonly ProviderConfig[], activeId: string | undefined): Record<ProviderGroupId, ProviderGroup> {
  const ids = new Set(providers.map((p) => p.id));
  const make = (id: ProviderGroupId): ProviderGroup => {
    const members = providers.filter((p) => providerGroupOf(p) === id);
    const ordered = id === "official" ? members : sortByPanelOrder(members);
    return {
      id,
      shown: ordered.filter((p) => p.id !== activeId),
      count: members.length,
      missingPresets: providerPresets.filter((p) => providerGroupOf(p) === id && !ids.has(p.id)),
    };
  };
  return { external: make("external"), official: make("official"), custom: make("custom") };
}

// ---------------------------------------------------------------------------
// Catalogue and default-model slots

export type ModelSlot = "llmModel" | "visionModel" | "imageModel" | "videoModel";

export interface ModelSlotDefinition {
  slot: ModelSlot;
  label: string;
  /** Shown in the card head when the slot is empty. */
  emptyText: string;
}

export const modelSlots: readonly ModelSlotDefinition[] = [
  { slot: "llmModel", label: "LLM 文字模型", emptyText: "未选择文字模型" },
  { slot: "visionModel", label: "视觉理解模型", emptyText: "未选择视觉模型" },
  { slot: "imageModel", label: "图片生成模型", emptyText: "未选择图片模型" },
  { slot: "videoModel", label: "视频生成模型", emptyText: "未选择视频模型" },
];

const fixedSlotChoices = ["gpt-5.4-mini", "gpt-5.4", "gpt-5.1-mini", "gpt-image-2", "doubao-seedance-2.0"];

function uniqueNonEmpty(values: ReadonlyArray<string | undefined>): string[] {
  const out = new Set<string>();
  for (const value of values) if (typeof value === "string" && value !== "") out.add(value);
  return [...out];
}

function listOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

export function catalogueOf(provider: ProviderConfig): string[] {
  const catalog = listOf(provider.modelCatalog);
  return catalog.length > 0 ? catalog : listOf(provider.models);
}

export function classifiedCatalogue(provider: ProviderConfig): ModelClassification[] {
  return catalogueOf(provider).map((id) => classifyModel(id, provider.modelCapabilityOverrides));
}

export function slotValueOf(provider: ProviderConfig, slot: ModelSlot): string {
  const value = provider[slot];
  return typeof value === "string" ? value : "";
}

export function slotSuggestion(provider: ProviderConfig, slot: ModelSlot): string {
  const models = classifiedCatalogue(provider);
  const text = models.find((m) => m.kind === "text")?.id ?? "gpt-5.1-mini";
  switch (slot) {
    case "llmModel":
      return text;
    case "visionModel":
      return models.find((m) => m.tags.includes("vision-text-output"))?.id ?? text;
    case "imageModel":
      return models.find((m) => m.kind === "image-generation")?.id ?? "gpt-image-2";
    case "videoModel":
      return models.find((m) => m.kind === "video-generation")?.id ?? "doubao-seedance-2.0";
  }
}

export function slotChoices(provider: ProviderConfig): string[] {
  const pool = listOf(provider.models);
  return uniqueNonEmpty([
    ...(pool.length > 0 ? pool : catalogueOf(provider)),
    ...modelSlots.map(({ slot }) => slotValueOf(provider, slot)),
    ...fixedSlotChoices,
  ]);
}

export function isModelAvailable(provider: ProviderConfig, model: string): boolean {
  return catalogueOf(provider).includes(model) || listOf(provider.models).includes(model);
}

export type SlotState = "ready" | "missing" | "empty";

export function slotStateOf(provider: ProviderConfig, slot: ModelSlot): SlotState {
  const value = slotValueOf(provider, slot);
  if (value === "") return "empty";
  return isModelAvailable(provider, value) ? "ready" : "missing";
}

export const slotStateLabels: Record<SlotState, string> = { ready: "可用", missing: "未读取", empty: "未配置" };

/** The card head's line: the four slot values, empty ones named. */
export function slotSummary(provider: ProviderConfig): string {
  return modelSlots.map(({ slot, emptyText }) => slotValueOf(provider, slot) || emptyText).join(" · ");
}

// ---------------------------------------------------------------------------
// Model pool

export type PoolStatusFilter = "all" | "enabled" | "disabled" | "recommended";

export const poolStatusOptions: ReadonlyArray<{ value: PoolStatusFilter; label: string }> = [
  { value: "all", label: "全部状态" },
  { value: "enabled", label: "已启用" },
  { value: "disabled", label: "未启用" },
  { value: "recommended", label: "推荐" },
];

export interface PoolFilters {
  search: string;
  kind: ModelKind | "all";
  status: PoolStatusFilter;
}

export const initialPoolFilters: PoolFilters = { search: "", kind: "all", status: "all" };

export interface PoolRow extends ModelClassification {
  enabled: boolean;
}

export function poolRows(provider: ProviderConfig, filters: PoolFilters): PoolRow[] {
  return poolRowsOf(classifiedCatalogue(provider), listOf(provider.models), filters);
}

/** The rows of an already classified catalogue (the card keeps it between keystrokes). */
export function poolRowsOf(classified: readonly ModelClassification[], models: readonly string[], filters: PoolFilters): PoolRow[] {
  const pool = new Set(models);
  const search = filters.search.trim().toLowerCase();
  return classified
    .map((m) => ({ ...m, enabled: pool.has(m.id) }))
    .filter((row) => search === "" || row.id.toLowerCase().includes(search))
    .filter((row) => filters.kind === "all" || row.kind === filters.kind || row.tags.includes(filters.kind as ModelKind))
    .filter((row) => {
      switch (filters.status) {
        case "enabled":
          return row.enabled;
        case "disabled":
          return !row.enabled;
        case "recommended":
          return row.recommended;
        default:
          return true;
      }
    });
}

// ---------------------------------------------------------------------------
// Card edits: each returns the changed provider and the record to log.

export interface ProviderEdit {
  provider: ProviderConfig;
  log: LogRecord;
}

export function replaceProvider(list: readonly ProviderConfig[], provider: ProviderConfig): ProviderConfig[] {
  return list.map((p) => (p.id === provider.id ? provider : p));
}

export function setModelEnabled(provider: ProviderConfig, model: string, enabled: boolean): ProviderEdit {
  const current = listOf(provider.models);
  const pool = enabled ? uniqueNonEmpty([...current, model]) : current.filter((m) => m !== model);
  return {
    provider: applyProviderModelList(provider, pool),
    log: makeProviderSettingsLog({
      provider,
      event: enabled ? "provider.model.enabled" : "provider.model.disabled",
      message: enabled ? "模型已启用" : "模型已禁用",
      metadata: { model, enabledModelCount: pool.length },
    }),
  };
}

export function toggleModelCapability(provider: ProviderConfig, model: string, capability: ModelKind): ProviderEdit {
  const overrides = provider.modelCapabilityOverrides ?? {};
  const base = Object.hasOwn(overrides, model) ? listOf(overrides[model]) as ModelKind[] : classifyModel(model).tags;
  const enabling = !base.includes(capability);
  const tags = enabling ? [...base, capability] : base.filter((tag) => tag !== capability);
  const withOverride: ProviderConfig = { ...provider, modelCapabilityOverrides: { ...overrides, [model]: tags } };
  return {
    provider: applyProviderModelList(withOverride, listOf(provider.models)),
    log: makeProviderSettingsLog({
      provider,
      event: enabling ? "provider.model_capability.enabled" : "provider.model_capability.disabled",
      message: enabling ? "模型能力标签已启用" : "模型能力标签已禁用",
      metadata: { model, capability, capabilityCount: tags.length },
    }),
  };
}

export type PoolReplaceReason = "recommended" | "enable_filtered" | "disable_filtered";

/** The pool after one of the three bulk buttons, given the models the filters show. */
export function bulkPool(provider: ProviderConfig, reason: PoolReplaceReason, shown: readonly string[]): string[] {
  const pool = listOf(provider.models);
  switch (reason) {
    case "recommended":
      return recommendModels(catalogueOf(provider));
    case "enable_filtered":
      return uniqueNonEmpty([...pool, ...shown]);
    case "disable_filtered":
      return pool.filter((m) => !shown.includes(m));
  }
}

export function replacePool(provider: ProviderConfig, reason: PoolReplaceReason, pool: readonly string[]): ProviderEdit {
  const next = uniqueNonEmpty(pool);
  return {
    provider: applyProviderModelList(provider, next),
    log: makeProviderSettingsLog({
      provider,
      event: "provider.models.replaced",
      message: "已批量更新启用模型列表",
      metadata: { reason, beforeCount: listOf(provider.models).length, afterCount: next.length },
    }),
  };
}

export function chooseSlotModel(provider: ProviderConfig, slot: ModelSlot, model: string): ProviderEdit {
  const previousValue = slotValueOf(provider, slot);
  if (model === "") {
    return {
      provider: { ...provider, [slot]: "" },
      log: makeProviderSettingsLog({
        provider,
        event: "provider.model_slot.cleared",
        message: "默认调用模型已清空",
        metadata: { slot, previousValue },
      }),
    };
  }
  const pool = uniqueNonEmpty([...listOf(provider.models), model]);
  return {
    provider: { ...provider, [slot]: model, models: pool, modelCatalog: uniqueNonEmpty([...catalogueOf(provider), ...pool]) },
    log: makeProviderSettingsLog({
      provider,
      event: "provider.model_slot.changed",
      message: "默认调用模型已更新",
      metadata: { slot, previousValue, nextValue: model, enabledModelCount: pool.length },
    }),
  };
}

/** After a model read: the slot values stay enabled, then the recommended ones. */
export function providerAfterModelRead(provider: ProviderConfig, models: readonly string[]): ProviderConfig {
  const slots = modelSlots.map(({ slot }) => slotValueOf(provider, slot));
  const pool = uniqueNonEmpty([...slots, ...recommendModels(models)]);
  return applyProviderModelList({ ...provider, modelCatalog: [...models] }, pool);
}

/** After a connection test: the model that answered is the text default, enabled and catalogued. */
export function providerAfterConnectionTest(provider: ProviderConfig, model: string): ProviderConfig | undefined {
  const pool = listOf(provider.models);
  const catalog = listOf(provider.modelCatalog);
  if (provider.llmModel === model && pool.includes(model) && catalog.includes(model)) return undefined;
  return {
    ...provider,
    llmModel: model,
    models: pool.includes(model) ? pool : [...pool, model],
    modelCatalog: catalog.includes(model) ? catalog : [...catalog, model],
  };
}
