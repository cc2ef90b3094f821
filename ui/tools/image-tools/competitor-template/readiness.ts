// What the competitor-template tool can do right now: its image route and
// agents, the reference policy in force, the readiness strip, and what each
// result cell and preview list shows.
import { DEFAULT_AGENT_ID, resolveToolAgents, type AgentProfile, type ResolvedToolAgents } from "../../../domain/agents";
import { providerKeyProblem, type ProviderRoute } from "../../../ai/providerRouter";
import type { ProviderConfig } from "../../../domain/providers";
import { errorTextForSeller } from "../../../shell/errors";
import type { ToolRuntimeContext } from "../../../shell/toolContext";
import { isSupportedImageProvider, providerLabel, resolveImageToolRoutes } from "../common";
import type { PreviewItem } from "../common/preview";
import { agentConstraintSummary, hintsOfAgent, policyOfAgent, type ReferenceRolePolicy, type UploadHints } from "./policies";
import {
  resultTitle,
  shortTaskId,
  slotLabels,
  templateToolId,
  type CompetitorTemplateRow,
  type CompetitorTemplateState,
  type TemplateResult,
} from "./state";

export interface TemplateEnvironment {
  imageRoute?: ProviderRoute;
  provider: ProviderConfig;
  model: string;
  keyReady: boolean;
  /** Why the stored key cannot be read, when it cannot. */
  keyProblem?: string;
  providerReady: boolean;
  storageReady: boolean;
  agents: ResolvedToolAgents;
  /** The agent in use: the selected one when bound and enabled, else the enabled default. */
  agent?: AgentProfile;
  policy: ReferenceRolePolicy;
  hints: UploadHints;
  summary: string;
}

export function templateEnvironment(context: ToolRuntimeContext, agentId: string): TemplateEnvironment {
  const routes = resolveImageToolRoutes(context);
  let keyReady = false;
  try {
    keyReady = context.resolveProviderKeyReady(routes.provider.id) === true;
  } catch {
    keyReady = false;
  }
  const agents = resolveToolAgents(templateToolId, agentId, context.preferences);
  const agent = agents.agent;
  const policy = policyOfAgent(agent);
  return {
    imageRoute: routes.imageRoute,
    provider: routes.provider,
    model: routes.model,
    keyReady,
    keyProblem: keyReady ? undefined : providerKeyProblem(context, routes.provider.id),
    providerReady: !!routes.imageRoute && isSupportedImageProvider(routes.imageRoute.provider.id) && routes.model !== "" && keyReady,
    storageReady: !!context.storageInfo,
    agents,
    agent,
    policy,
    hints: hintsOfAgent(agent, policy),
    summary: agentConstraintSummary(agent),
  };
}

export function agentFields(env: Pick<TemplateEnvironment, "agent">): { agentId: string; agentName: string } {
  return { agentId: env.agent?.id ?? "", agentName: env.agent?.name ?? "未绑定 Agent" };
}

/** The options of the "套版 Agent" select and its value. */
export function agentOptions(env: Pick<TemplateEnvironment, "agents">, selectedId: string): { options: Array<{ id: string; label: string }>; value: string } {
  const { agents, defaultAgent } = env.agents;
  if (agents.length === 0 && !defaultAgent) return { options: [{ id: DEFAULT_AGENT_ID, label: "请先绑定 Agent" }], value: DEFAULT_AGENT_ID };
  const shownDefault = defaultAgent?.enabled ? defaultAgent : undefined;
  const options = [{ id: DEFAULT_AGENT_ID, label: shownDefault?.name ?? agents[0]?.name ?? "默认 Agent" }];
  for (const agent of agents) if (agent.id !== shownDefault?.id) options.push({ id: agent.id, label: agent.name });
  const value = options.some((o) => o.id === selectedId) ? selectedId : DEFAULT_AGENT_ID;
  return { options, value };
}

// ---------------------------------------------------------------------------
// Readiness

export function isRowGeneratable(row: CompetitorTemplateRow, env: Pick<TemplateEnvironment, "providerReady" | "storageReady">): boolean {
  return !!row.source && !!row.template && env.providerReady && env.storageReady && row.result.state !== "running";
}

/** Why a row cannot run, tested in this order; null when it can. */
export function rowRefusal(row: CompetitorTemplateRow, env: Pick<TemplateEnvironment, "providerReady" | "storageReady" | "keyProblem">): string | null {
  if (!row.source) return "请先上传图一素材。";
  if (!row.template) return "请先上传图二竞品图。";
  if (!env.storageReady) return "需要桌面端本地存储就绪。";
  if (!env.providerReady) return env.keyProblem ?? "请在系统设置中完成图片生成配置。";
  return null;
}

export interface StripEntry {
  id: string;
  label: string;
  ok: boolean;
  className: "ready" | "blocked" | "muted";
  title: string;
  spinner?: boolean;
}

export function readinessStrip(state: CompetitorTemplateState, env: TemplateEnvironment): StripEntry[] {
  const rows = state.rows.length;
  const complete = state.rows.filter((r) => r.source && r.template).length;
  const agentOk = !!env.agent && (env.agent.systemPrompt ?? "").trim() !== "";
  const anyGeneratable = state.rows.some((r) => isRowGeneratable(r, env));
  const item = (id: string, label: string, ok: boolean, detail: string): StripEntry => ({ id, label, ok, className: ok ? "ready" : "blocked", title: detail });
  const entries = [
    item(
      "provider",
      "图片 Provider",
      env.providerReady,
      env.providerReady
        ? `${providerLabel(env.provider)} 已就绪`
        : env.keyProblem
          ? `${providerLabel(env.provider)}：${env.keyProblem}`
          : "请在系统设置配置图片模型和 API Key",
    ),
    item("storage", "本地存储", env.storageReady, env.storageReady ? "生成结果可写入本地画廊" : "需要桌面端本地存储"),
    item("agent", "套版 Agent", agentOk, agentOk ? (env.agent?.name ?? "") : "请先在 Agent 中心绑定本工具 Agent"),
    item("ready", "可生成行", agentOk && anyGeneratable, `${complete}/${rows} 行已具备两张图`),
  ];
  const running = state.rows.filter((r) => r.result.state === "running").length;
  if (running > 0) {
    entries.push({ id: "status", label: `${running} 行生成中`, ok: true, className: "ready", title: `${running} 行生成中`, spinner: true });
  } else {
    const ready = state.rows.filter((r) => r.result.state === "ready").length;
    const label = state.notice || `${ready}/${rows} 行已生成`;
    entries.push({ id: "status", label, ok: true, className: "muted", title: label });
  }
  return entries;
}

// ---------------------------------------------------------------------------
// Result cells and previews

export interface ResultCell {
  state: TemplateResult["state"];
  label: string;
  taskLabel: string;
  title: string;
}

export function resultCell(result: TemplateResult, n: number): ResultCell {
  const title = result.errorSummary ? errorTextForSeller(result.errorSummary) : (result.taskId ? `${result.title} · 任务 ${result.taskId}` : result.title);
  const taskLabel = result.taskId ? `任务 ${shortTaskId(result.taskId)}` : "";
  switch (result.state) {
    case "ready":
      return { state: "ready", label: " 预览", taskLabel, title };
    case "running":
      return { state: "running", label: " 生成中", taskLabel: result.taskId ?? "", title };
    case "failed":
      return { state: "failed", label: " 生成失败", taskLabel: result.taskId ?? "", title };
    default:
      return { state: "empty", label: ` 待生成 ${n}`, taskLabel: "", title };
  }
}

export function resultPreviewItems(rows: readonly CompetitorTemplateRow[]): PreviewItem[] {
  return rows.flatMap((row, i) =>
    row.result.state === "ready" && row.result.sourceUrl ? [{ id: row.result.id, title: row.result.title || resultTitle(i + 1), uri: row.result.sourceUrl }] : [],
  );
}

export function picturePreviewItems(state: Pick<CompetitorTemplateState, "defaultSource" | "rows">): PreviewItem[] {
  const items: PreviewItem[] = [];
  const d = state.defaultSource;
  if (d?.previewUrl) items.push({ id: d.id, title: `默认图一素材 · ${d.name}`, uri: d.previewUrl });
  state.rows.forEach((row, i) => {
    for (const picture of [row.source, row.template]) {
      if (picture?.previewUrl) items.push({ id: picture.id, title: `第 ${i + 1} 行 · ${slotLabels[picture.slot]} · ${picture.name}`, uri: picture.previewUrl });
    }
  });
  return items;
}
