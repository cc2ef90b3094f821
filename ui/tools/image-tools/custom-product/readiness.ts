// What the custom-product tool can do right now: its routes, its agents and
// the readiness list (only the configuration item gates actions).
import { DEFAULT_AGENT_ID, resolveToolAgents, type ResolvedToolAgents } from "../../../domain/agents";
import type { ProviderRoute } from "../../../ai/providerRouter";
import type { ProviderConfig } from "../../../domain/providers";
import { toolAgentCatalog } from "../../../domain/toolAgentCatalog";
import type { ToolRuntimeContext } from "../../../shell/toolContext";
import { isSupportedImageProvider, providerLabel, resolveImageToolRoutes } from "../common";
import { configNotReadyText, customAgentLabel, customToolId } from "./constants";
import { productNameOf, type CustomState } from "./state";

export interface CustomEnvironment {
  imageRoute?: ProviderRoute;
  provider: ProviderConfig;
  model: string;
  textRoute?: ProviderRoute;
  textModel: string;
  storageReady: boolean;
  agents: ResolvedToolAgents;
  /** The image route exists, its provider is supported and a model is set. */
  providerReady: boolean;
}

export function resolveCustomAgents(selectedAgentId: string, preferences: ToolRuntimeContext["preferences"]): ResolvedToolAgents {
  return resolveToolAgents(customToolId, selectedAgentId, preferences, { tools: toolAgentCatalog });
}

export function customEnvironment(context: ToolRuntimeContext, agentId: string): CustomEnvironment {
  const routes = resolveImageToolRoutes(context);
  const providerReady = !!routes.imageRoute && isSupportedImageProvider(routes.imageRoute.provider.id) && routes.model.trim() !== "";
  return {
    imageRoute: routes.imageRoute,
    provider: routes.provider,
    model: routes.model,
    textRoute: routes.textRoute,
    textModel: routes.textModel,
    storageReady: !!context.storageInfo,
    agents: resolveCustomAgents(agentId, context.preferences),
    providerReady,
  };
}

export interface CustomReadinessItem {
  id: "agent" | "system-config" | "storage";
  label: string;
  ok: boolean;
  detail: string;
}

/** A bound agent counts as the dedicated one by its name. */
export function isDedicatedAgentName(name: string | undefined): boolean {
  return typeof name === "string" && (name.includes("定制") || name.toLowerCase().includes("custom"));
}

export function customReadiness(env: CustomEnvironment): CustomReadinessItem[] {
  const agent = env.agents.agent;
  const agentOk = !!agent && isDedicatedAgentName(agent.name);
  return [
    { id: "agent", label: "专用 Agent", ok: agentOk, detail: agentOk ? `当前绑定：${agent?.name}` : `请在系统设置绑定 ${customAgentLabel}` },
    { id: "system-config", label: "系统配置", ok: env.providerReady, detail: env.providerReady ? "图片生成配置已就绪" : configNotReadyText },
    { id: "storage", label: "本地存储", ok: env.storageReady, detail: env.storageReady ? "已就绪" : "需要桌面端本地存储" },
  ];
}

/** The agent select: "请先绑定 Agent" when none is bound, else the bound agents. */
export function agentChoices(agents: ResolvedToolAgents, selectedAgentId: string): { options: Array<{ id: string; label: string }>; value: string } {
  if (agents.agents.length === 0) return { options: [{ id: DEFAULT_AGENT_ID, label: "请先绑定 Agent" }], value: DEFAULT_AGENT_ID };
  const defaultLabel = agents.defaultAgent?.enabled ? agents.defaultAgent.name : "默认 Agent";
  // The default agent is already the first choice; it is listed again only while picked by its own id.
  const others = agents.agents.filter((a) => a.id !== agents.defaultAgent?.id || a.id === selectedAgentId);
  const options = [{ id: DEFAULT_AGENT_ID, label: defaultLabel }, ...others.map((a) => ({ id: a.id, label: a.name }))];
  const value = agents.agents.some((a) => a.id === selectedAgentId) ? selectedAgentId : DEFAULT_AGENT_ID;
  return { options, value };
}

/** The agent fields every log of this tool carries. */
export function agentLogFields(agents: ResolvedToolAgents, selectedAgentId: string): Record<string, unknown> {
  const selected = agents.agents.find((a) => a.id === selectedAgentId);
  return {
    agentId: agents.agent?.id ?? "",
    agentName: agents.agent?.name ?? "",
    selectedAgentId,
    defaultAgentId: agents.defaultAgent?.id ?? "",
    selectedAgentName: selected?.name ?? (selectedAgentId === DEFAULT_AGENT_ID ? agents.defaultAgent?.name ?? "" : ""),
    availableAgentCount: agents.agents.length,
    agentMissingReason: agents.missingReason,
    agentResolvedFromFallback: selectedAgentId === DEFAULT_AGENT_ID || selectedAgentId !== (agents.agent?.id ?? ""),
  };
}

/** The metadata of the tool's own logs: the flow, its product name and the agent fields. */
export function toolLogMetadata(state: CustomState, env: CustomEnvironment): Record<string, unknown> {
  return { mode: state.mode, productName: productNameOf(state), ...agentLogFields(env.agents, state.agentId) };
}

export function routeLogFields(env: CustomEnvironment): Record<string, unknown> {
  return { providerName: providerLabel(env.provider), model: env.model };
}
