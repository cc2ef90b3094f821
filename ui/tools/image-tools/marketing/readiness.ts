// What the marketing tool can do right now: its routes and agents, the
// counts of its reference pictures, the readiness list and the status strip.
import { DEFAULT_AGENT_ID, resolveToolAgents, type AgentMissingReason, type AgentProfile } from "../../../domain/agents";
import type { ReferenceImage } from "../../../ai/imageGenerationKit";
import { getReferenceImageLimits } from "../../../ai/imageCapabilities";
import { listProviderRoutes, providerKeyProblem, type ProviderRoute } from "../../../ai/providerRouter";
import type { ProviderConfig } from "../../../domain/providers";
import { canReuseRemoteReference } from "../../../ai/referenceImages";
import type { ToolRuntimeContext } from "../../../shell/toolContext";
import { hasLocalSource, isSupportedImageProvider, providerLabel, resolveImageToolRoutes } from "../common";
import { marketingCountMax, marketingCountMin, marketingRatios, marketingResolutions, marketingToolId, marketingToolName } from "./constants";
import type { MarketingState } from "./state";

export type ReadinessSeverity = "ready" | "warning" | "blocked";

export interface ToolReadinessItem {
  id: string;
  label: string;
  ok: boolean;
  code: string;
  severity: ReadinessSeverity;
  detail: string;
  recoverable: true;
}

export type ReadinessDiagnostic = Omit<ToolReadinessItem, "label">;

// ---------------------------------------------------------------------------
// Agents

export interface MarketingAgents {
  /** Enabled agents bound to the tool. */
  agents: AgentProfile[];
  selectedAgentId: string;
  /** The default binding when enabled, else the first bound agent. */
  defaultShown?: AgentProfile;
  defaultAgent?: AgentProfile;
  active?: AgentProfile;
  fromFallback: boolean;
  missingReason?: AgentMissingReason;
}

export function resolveMarketingAgents(selectedAgentId: string, preferences: ToolRuntimeContext["preferences"]): MarketingAgents {
  const resolved = resolveToolAgents(marketingToolId, selectedAgentId, preferences, {
    tools: [{ id: marketingToolId, name: marketingToolName, category: "image" }],
  });
  const defaultShown = resolved.defaultAgent?.enabled === true ? resolved.defaultAgent : resolved.agents[0];
  const active = resolved.agent ?? defaultShown;
  return {
    agents: resolved.agents,
    selectedAgentId: resolved.selectedAgentId,
    defaultShown,
    defaultAgent: resolved.defaultAgent,
    active,
    fromFallback: !resolved.agent && !!active,
    missingReason: resolved.missingReason,
  };
}

export function agentFields(agents: MarketingAgents): Record<string, unknown> {
  return {
    agentId: agents.active?.id ?? "",
    agentName: agents.active?.name ?? "",
    selectedAgentId: agents.selectedAgentId,
    defaultAgentId: agents.defaultAgent?.id ?? "",
    availableAgentCount: agents.agents.length,
    agentMissingReason: agents.active ? undefined : agents.missingReason,
    agentFallbackReason: agents.fromFallback ? agents.missingReason : undefined,
    agentResolvedFromFallback: agents.fromFallback,
  };
}

/** The choices of the agent select and the value it shows. */
export function agentOptions(agents: MarketingAgents): { options: Array<{ id: string; label: string }>; value: string } {
  const defaultLabel = agents.agents.length === 0 ? "请先绑定 Agent" : agents.defaultShown?.name ?? agents.agents[0]?.name ?? "默认 Agent";
  const options = [{ id: DEFAULT_AGENT_ID, label: defaultLabel }];
  for (const agent of agents.agents) {
    if (agent.id !== agents.defaultShown?.id || agent.id === agents.selectedAgentId) options.push({ id: agent.id, label: agent.name });
  }
  const value = agents.agents.some((a) => a.id === agents.selectedAgentId) ? agents.selectedAgentId : DEFAULT_AGENT_ID;
  return { options, value };
}

// ---------------------------------------------------------------------------
// Routes

export interface MarketingEnvironment {
  imageRoutes: ProviderRoute[];
  imageRoute?: ProviderRoute;
  provider: ProviderConfig;
  model: string;
  keyReady: boolean;
  /** Why the stored key cannot be read, when it cannot. */
  keyProblem?: string;
  textRoute?: ProviderRoute;
  textModel: string;
  storageReady: boolean;
  agents: MarketingAgents;
}

export function marketingEnvironment(context: ToolRuntimeContext, agentId: string): MarketingEnvironment {
  const imageRoutes = listProviderRoutes(context, "image");
  const chosen = imageRoutes.find((r) => isSupportedImageProvider(r.provider.id)) ?? imageRoutes[0];
  const routes = resolveImageToolRoutes(context, chosen ?? null);
  let keyReady = false;
  try {
    keyReady = context.resolveProviderKeyReady(routes.provider.id) === true;
  } catch {
    keyReady = false;
  }
  return {
    imageRoutes,
    imageRoute: routes.imageRoute,
    provider: routes.provider,
    model: routes.model,
    keyReady,
    keyProblem: keyReady ? undefined : providerKeyProblem(context, routes.provider.id),
    textRoute: routes.textRoute,
    textModel: routes.textModel,
    storageReady: !!context.storageInfo,
    agents: resolveMarketingAgents(agentId, context.preferences),
  };
}

export function routeFields(env: Pick<MarketingEnvironment, "imageRoutes" | "imageRoute">): Record<string, unknown> {
  const unsupported = env.imageRoutes.filter((r) => !isSupportedImageProvider(r.provider.id)).map((r) => r.provider.id);
  return {
    providerCandidateCount: env.imageRoutes.length,
    supportedProviderCandidateCount: env.imageRoutes.length - unsupported.length,
    unsupportedProviderIds: unsupported,
    selectedRouteUsedFallback: env.imageRoute?.usedFallback ?? false,
  };
}

// ---------------------------------------------------------------------------
// Reference counts

export interface ReferenceCounts {
  uploadable: number;
  unavailable: number;
  expired: number;
  oversized: number;
  limitMb: number;
}

/** A remote address that is not valid for more than five more minutes (an unreadable expiry included). */
export function isRemoteExpired(reference: ReferenceImage, now: number): boolean {
  if (typeof reference.remoteUrl !== "string" || reference.remoteUrl.trim() === "") return false;
  return !canReuseRemoteReference({ ...reference, remoteProvider: "_" }, "_", now);
}

export function isUploadable(reference: ReferenceImage, providerId: string, now: number): boolean {
  return canReuseRemoteReference(reference, providerId, now) || !!reference.file || hasLocalSource(reference);
}

export function referenceCounts(references: readonly ReferenceImage[], provider: Pick<ProviderConfig, "id">, model: string, now: number = Date.now()): ReferenceCounts {
  const limitMb = getReferenceImageLimits(provider, model).maxImageSizeMb;
  const counts: ReferenceCounts = { uploadable: 0, unavailable: 0, expired: 0, oversized: 0, limitMb };
  for (const r of references) {
    if (isUploadable(r, provider.id, now)) counts.uploadable += 1;
    else counts.unavailable += 1;
    if (isRemoteExpired(r, now)) counts.expired += 1;
    if (typeof r.size === "number" && r.size > limitMb * 1024 * 1024) counts.oversized += 1;
  }
  return counts;
}

export function referenceCountFields(counts: ReferenceCounts): Record<string, unknown> {
  return {
    uploadableReferenceCount: counts.uploadable,
    unavailableReferenceCount: counts.unavailable,
    expiredRemoteReferenceCount: counts.expired,
    oversizedReferenceCount: counts.oversized,
    referenceSizeLimitMb: counts.limitMb,
  };
}

// ---------------------------------------------------------------------------
// Readiness list

const agentReasonTexts: Record<string, string> = {
  "selected-unavailable": "请检查旧草稿或工具绑定里的 Agent 是否已禁用、删除或不兼容图片工具。",
  "default-unavailable": "请检查默认 Agent 是否已禁用。",
  "no-agents": "请重新绑定可用图片或提示词 Agent。",
};

function item(id: string, label: string, ok: boolean, code: string, severity: ReadinessSeverity, detail: string): ToolReadinessItem {
  return { id, label, ok, code, severity: ok ? "ready" : severity, detail, recoverable: true };
}

type ReadinessState = Pick<MarketingState, "mode" | "sellingPoints" | "count" | "ratio" | "resolution" | "references" | "running">;

export function marketingReadiness(state: ReadinessState, env: MarketingEnvironment, now: number = Date.now()): ToolReadinessItem[] {
  const name = providerLabel(env.provider);
  const items: ToolReadinessItem[] = [];

  if (env.keyProblem) items.push(item("provider", "图片 Provider", false, "provider.key_unreadable", "blocked", `${name}：${env.keyProblem}`));
  else if (!env.imageRoute) items.push(item("provider", "图片 Provider", false, "provider.route_missing", "blocked", "没有可用图片 Provider 路由；请检查图片能力、模型和 API Key。"));
  else if (!env.keyReady) items.push(item("provider", "图片 Provider", false, "provider.key_missing", "blocked", `${name} 的 API Key 未就绪，请到系统设置检查 Provider 密钥。`));
  else if (!env.model) items.push(item("provider", "图片 Provider", false, "provider.model_missing", "blocked", `${name} 未配置图片生成模型，请到系统设置检查图片模型。`));
  else items.push(item("provider", "图片 Provider", true, "provider.ready", "ready", `${name} / ${env.model}`));

  const supported = !!env.imageRoute && isSupportedImageProvider(env.imageRoute.provider.id);
  items.push(
    supported
      ? item("api", "API 适配", true, "api.task_image_supported", "ready", "当前 Provider 已接入任务式图片生成接口。")
      : item("api", "API 适配", false, "api.task_image_unsupported", "blocked", `${name} 暂未接入营销生图使用的任务式图片生成接口。`),
  );

  items.push(
    env.storageReady
      ? item("storage", "本地存储", true, "storage.ready", "ready", "生成结果会写入统一工作区、任务记录和画廊。")
      : item("storage", "本地存储", false, "storage.unavailable", "blocked", "本地工作区未就绪，无法保存生成图片。"),
  );

  const agents = env.agents;
  if (!agents.active) items.push(item("agent", "生成 Agent", false, "agent.missing", "blocked", "请在系统设置 > Agent 中心为营销生图绑定图片或提示词 Agent。"));
  else if (agents.fromFallback) {
    const reason = agentReasonTexts[agents.missingReason ?? ""] ?? "请到系统设置 > Agent 中心确认营销生图绑定。";
    items.push(item("agent", "生成 Agent", false, "agent.fallback", "warning", `原选择的 Agent 不可用，已回退到 ${agents.active.name}。${reason}`));
  } else items.push(item("agent", "生成 Agent", true, "agent.bound", "ready", agents.active.name));

  items.push(
    state.sellingPoints.trim() !== ""
      ? item("brief", "营销需求", true, "brief.ready", "ready", "卖点与画面要求已填写。")
      : item("brief", "营销需求", false, "brief.missing", "blocked", "请填写卖点与画面要求。"),
  );

  items.push(referenceItem(state, referenceCounts(state.references, env.provider, env.model, now)));

  const countOk = Number.isInteger(state.count) && state.count >= marketingCountMin && state.count <= marketingCountMax;
  const paramsOk = countOk && (marketingRatios as readonly string[]).includes(state.ratio) && (marketingResolutions as readonly string[]).includes(state.resolution);
  items.push(
    paramsOk
      ? item("params", "参数", true, "params.checked", "ready", `数量 ${state.count} 张，比例 ${state.ratio}，清晰度 ${state.resolution.toUpperCase()}。`)
      : item(
          "params",
          "参数",
          false,
          "params.invalid",
          "blocked",
          `生成参数不合法：数量 ${state.count}，比例 ${state.ratio || "未设置"}，清晰度 ${state.resolution}。数量范围 ${marketingCountMin}-${marketingCountMax}，请重新设置。`,
        ),
  );

  items.push(
    state.running
      ? item("running", "运行状态", false, "runtime.busy", "blocked", "当前任务正在生成中，请等待结束后再提交。")
      : item("running", "运行状态", true, "runtime.idle", "ready", "当前工具窗口可提交新任务。"),
  );
  return items;
}

function referenceItem(state: Pick<ReadinessState, "mode" | "references">, c: ReferenceCounts): ToolReadinessItem {
  const imageMode = state.mode === "image";
  const label = imageMode ? "参考图" : "参考图可选";
  if (c.oversized > 0) return item("reference", label, false, "reference.size_exceeded", "blocked", `有 ${c.oversized} 张参考图超过当前模型 ${c.limitMb}MB 限制，请压缩或更换图片。`);
  if (imageMode && c.uploadable === 0) {
    if (c.expired > 0) return item("reference", "参考图", false, "reference.remote_expired", "blocked", `有 ${c.expired} 张参考图远程 URL 已过期且没有可重新上传的本地来源，请重新选择图片。`);
    if (c.unavailable > 0) return item("reference", "参考图", false, "reference.unavailable", "blocked", `有 ${c.unavailable} 张恢复的参考图不可上传，请重新选择本地图片或从画廊导入。`);
    return item("reference", "参考图", false, "reference.required_missing", "blocked", "图生图模式需要至少一张可上传参考图。");
  }
  if (c.unavailable > 0) {
    return c.expired > 0
      ? item("reference", label, false, "reference.partial_remote_expired", "warning", `当前 ${c.uploadable} 张可用，${c.expired} 张远程 URL 已过期，需要重新选择或等待本地文件重新上传。`)
      : item("reference", label, false, "reference.partial_unavailable", "warning", `当前 ${c.uploadable} 张可用，${c.unavailable} 张恢复图片需重新选择。`);
  }
  const n = state.references.length;
  return item("reference", label, true, "reference.ready", "ready", imageMode ? `图生图模式已选择 ${n} 张可上传参考图。` : `文生图模式可不上传参考图；当前 ${n} 张。`);
}

export function blockingItem(items: readonly ToolReadinessItem[]): ToolReadinessItem | undefined {
  return items.find((i) => !i.ok && i.severity === "blocked");
}

export function diagnosticsOf(items: readonly ToolReadinessItem[]): ReadinessDiagnostic[] {
  return items.map(({ label: _label, ...rest }) => rest);
}

// ---------------------------------------------------------------------------
// Status strip

export interface StatusEntry {
  id: string;
  label: string;
  code: string;
  severity: ReadinessSeverity;
  detail: string;
  ok: boolean;
  className: ReadinessSeverity;
  title: string;
}

function entry(i: Pick<ToolReadinessItem, "id" | "label" | "code" | "severity" | "detail" | "ok">): StatusEntry {
  // The tooltip is read by the seller: the label and the Chinese detail, never the internal code.
  return { ...i, className: i.ok ? "ready" : i.severity, title: `${i.label}：${i.detail}` };
}

export function statusStrip(items: readonly ToolReadinessItem[], mode: MarketingState["mode"]): StatusEntry[] {
  const by = (id: string) => items.find((i) => i.id === id) as ToolReadinessItem;
  const system = ["provider", "api", "storage", "running"].map(by);
  const worst = system.find((i) => !i.ok && i.severity === "blocked") ?? system.find((i) => !i.ok);
  const first = worst
    ? entry({ ...worst, id: "system" })
    : entry({ id: "system", label: "系统就绪", code: "system.ready", severity: "ready", ok: true, detail: system.map((i) => `${i.label}: ${i.detail}`).join("；") });
  const params = by("params");
  const last = !params.ok ? params : mode === "image" ? by("reference") : params;
  return [first, entry(by("agent")), entry(by("brief")), entry(last)];
}
