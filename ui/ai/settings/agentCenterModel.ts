// The agent centre's operations on the agent library: the editor's draft,
// kind changes and tool selection, the AI optimise request, save, delete,
// repair and rebuild. Each returns new preferences and the record to log;
// the panel hands them to the shell.
import { errorTextForSeller } from "../../shell/errors";
import { createId, makeErrorLog, makeLog, nowIso, type LogRecord } from "../../shell/logs";
import type { AppPreferences } from "../../shell/preferences";
import {
  agentKindLabel,
  createDefaultToolAgentBindings,
  indexToolAgentBindings,
  isAgentCompatibleWithTool,
  repairToolAgentBindings,
  type AgentKind,
  type AgentProfile,
  type ToolAgentBinding,
  type ToolAgentBindingIndex,
} from "../../domain/agents";
import { generateAgentProfile, normalizeAgentDocument, type GeneratedAgentProfile } from "../aiProvider";
import type { ProviderConfig } from "../../domain/providers";

export const agentCenterScope = "Agent 中心";

/** A tool as the agent centre sees it. */
export interface AgentCenterTool {
  id: string;
  name: string;
  category: string;
  description: string;
  requiredCapabilities?: readonly string[];
}

export type AgentCenterPreferences = Pick<AppPreferences, "agentProfiles" | "toolAgentBindings">;

export interface AgentEditorState {
  agent: AgentProfile;
  selectedToolIds: string[];
  keyword: string;
  notice: string;
}

const newAgentName = "新建 Agent";
const newAgentDescription = "描述这个 Agent 负责的工具场景和输出目标。";
const fallbackDescription = "负责指定电商场景的分析、生成或优化任务。";

function profilesOf(preferences: AgentCenterPreferences): AgentProfile[] {
  return Array.isArray(preferences.agentProfiles) ? preferences.agentProfiles : [];
}

function bindingsOf(preferences: AgentCenterPreferences): ToolAgentBinding[] {
  return Array.isArray(preferences.toolAgentBindings) ? preferences.toolAgentBindings : [];
}

function uiLog(fields: Parameters<typeof makeLog>[0]): LogRecord {
  return makeLog({ category: "ui", scope: agentCenterScope, ...fields });
}

// ---------------------------------------------------------------------------
// Editor

export function newAgentEditor(now = nowIso()): AgentEditorState {
  return {
    agent: {
      id: createId("agent"),
      name: newAgentName,
      description: newAgentDescription,
      kind: "analysis",
      source: "user",
      version: 1,
      toolScope: [],
      platformScope: [],
      scenarioTags: [],
      createdAt: now,
      updatedAt: now,
      defaultPlatformId: "",
      systemPrompt: normalizeAgentDocument("", {
        name: newAgentName,
        description: newAgentDescription,
        kind: "analysis",
        keyword: "电商运营 Agent",
      }),
      enabled: true,
    },
    selectedToolIds: [],
    keyword: "",
    notice: "建议先绑定目标工具，再输入关键词使用 AI 优化，生成结果会更贴合工具流程。",
  };
}

export function editAgentEditor(agent: AgentProfile, index: ToolAgentBindingIndex): AgentEditorState {
  return {
    agent: { ...agent, toolScope: [...(agent.toolScope ?? [])], platformScope: [...(agent.platformScope ?? [])], scenarioTags: [...(agent.scenarioTags ?? [])] },
    selectedToolIds: [...(index.boundToolsByAgentId.get(agent.id) ?? [])],
    keyword: agent.name,
    notice: "",
  };
}

/** The tools the agent's kind allows, whatever its current tool scope. */
export function bindableTools<T extends AgentCenterTool>(agent: AgentProfile, tools: readonly T[]): T[] {
  const unscoped = { ...agent, toolScope: [] };
  return tools.filter((tool) => isAgentCompatibleWithTool(unscoped, tool));
}

export function changeAgentKind(editor: AgentEditorState, kind: AgentKind, tools: readonly AgentCenterTool[]): AgentEditorState {
  const agent = { ...editor.agent, kind };
  const allowed = new Set(bindableTools(agent, tools).map((t) => t.id));
  return { ...editor, agent, selectedToolIds: editor.selectedToolIds.filter((id) => allowed.has(id)) };
}

export function toggleEditorTool(editor: AgentEditorState, toolId: string): AgentEditorState {
  const selected = editor.selectedToolIds.includes(toolId)
    ? editor.selectedToolIds.filter((id) => id !== toolId)
    : [...editor.selectedToolIds, toolId];
  return { ...editor, selectedToolIds: selected };
}

// ---------------------------------------------------------------------------
// AI optimise

const baseRequirements = [
  "生成适合 QAVO verar内置工具的 Agent 配置。",
  "systemPrompt 必须按固定结构输出：Agent Role、Objective、Applicable Tools、Input Requirements、Workflow、Output Contract、Style Guide、Constraints、Risk Rules、Quality Checklist。",
  "每个结构下用短句 bullet，不能写成散文。",
  "输出要能直接作为 system message 使用，并且不能覆盖工具自己的输出协议。",
  "Agent 只能约束工具的策略阶段，不能覆盖 Provider、模型、API Key、任务队列、画廊、日志、本地存储和工具协议。",
];

const imageSetRequirements = [
  "如果绑定电商套图生成，Agent 必须定位为上游策略边界，只影响智能优化策略，不进入最终图片 prompt。",
  "电商套图生成的输出必须服务 recipe 结构：scene、composition、keyElements、visualFocus、subjectTreatment、sceneTreatment、textPolicy、negativeRules。",
  "不得要求输出最终 Prompt、负面词、Markdown、代码块或模型调用说明。",
  "主图默认无文字；详情图只允许少量商品化标题、规格、材质、使用场景短标签。",
  "必须要求画面具象化：明确场景、构图、景别、主体占比、背景元素、光影、可见元素和禁用元素；避免只写提升点击率、增强信任、突出卖点等空泛描述。",
  "Agent 不能改变用户已选择的包含模块、生成数量、图片比例、平台选择和工具固定流程。",
];

export function optimizeRequirements(targetToolIds: readonly string[]): string[] {
  return targetToolIds.includes("main-image") ? [...baseRequirements, ...imageSetRequirements] : [...baseRequirements];
}

/** The selected tools in tool-list order, else the first tool the kind allows. */
export function optimizeTargets<T extends AgentCenterTool>(editor: AgentEditorState, tools: readonly T[]): T[] {
  const selected = tools.filter((tool) => editor.selectedToolIds.includes(tool.id));
  if (selected.length > 0) return selected;
  const first = bindableTools(editor.agent, tools)[0];
  return first ? [first] : [];
}

function optimizeModel(provider: ProviderConfig): string {
  return provider.llmModel || provider.models?.find((m) => m) || "未选择模型";
}

export interface OptimizeOutcome {
  editor: AgentEditorState;
  logs: LogRecord[];
  /** The fields the model wrote, on success. */
  generated?: Pick<AgentProfile, "name" | "description" | "kind" | "systemPrompt">;
}

/**
 * Lays an optimisation's outcome over the editor as it is now: the generated
 * fields and the notice come from the answer, everything the user changed
 * while it ran (enabled, default platform, keyword, tools) stays.
 */
export function applyOptimizeOutcome(current: AgentEditorState, outcome: OptimizeOutcome): AgentEditorState {
  return { ...current, agent: { ...current.agent, ...outcome.generated }, notice: outcome.editor.notice };
}

export interface OptimizeDeps {
  generate?: (provider: ProviderConfig, request: Record<string, unknown>) => Promise<GeneratedAgentProfile>;
  /** Shows the "working" notice before the request goes out. */
  onStarted?: (notice: string) => void;
}

export async function optimizeAgent(
  editor: AgentEditorState,
  provider: ProviderConfig | undefined,
  keyReady: boolean,
  tools: readonly AgentCenterTool[],
  deps: OptimizeDeps = {},
): Promise<OptimizeOutcome> {
  if (!provider) return { editor, logs: [] };
  const keyword = editor.keyword.trim();
  const { agent } = editor;
  if (keyword === "") {
    return {
      editor: { ...editor, notice: "请先输入关键词，例如：小红书标题优化、亚马逊 Listing 诊断。" },
      logs: [
        uiLog({
          level: "warning",
          event: "agent.profile_optimize.blocked",
          message: "Agent AI 优化被阻止：关键词为空",
          recoverable: true,
          metadata: { agentId: agent.id, agentName: agent.name },
        }),
      ],
    };
  }
  const model = optimizeModel(provider);
  if (!keyReady) {
    return {
      editor: { ...editor, notice: `当前 Provider（${provider.name}）未检测到 API Key，无法调用 AI 优化。` },
      logs: [
        makeLog({
          level: "warning",
          category: "provider",
          scope: agentCenterScope,
          event: "agent.profile_optimize.blocked",
          message: "Agent AI 优化被阻止：当前 Provider 未保存 API Key",
          providerId: provider.id,
          recoverable: true,
          metadata: { keyword, provider: provider.name, model },
        }),
      ],
    };
  }
  const targets = optimizeTargets(editor, tools);
  const targetIds = targets.map((t) => t.id);
  const label = targets.length > 0 ? targets.map((t) => t.name).join("、") : "通用电商工具";
  deps.onStarted?.(`AI 正在按已绑定工具生成结构化 Agent Prompt：${label}`);
  const request = {
    keyword,
    currentAgent: agent,
    selectedTools: targets.map(({ id, name, category, description }) => ({ id, name, category, description })),
    tools: tools.map(({ id, name, category, description }) => ({ id, name, category, description, selected: targetIds.includes(id) })),
    requirements: optimizeRequirements(targetIds),
  };
  try {
    const answer = await (deps.generate ?? generateAgentProfile)(provider, request);
    const generated = { name: answer.name, description: answer.description, kind: answer.kind, systemPrompt: answer.systemPrompt };
    return {
      generated,
      editor: {
        ...editor,
        agent: { ...agent, ...generated },
        notice: `AI 优化完成，已按 ${label} 的使用场景生成，请检查后保存。`,
      },
      logs: [
        makeLog({
          level: "info",
          category: "provider",
          scope: agentCenterScope,
          event: "agent.profile.optimized",
          message: "Agent 配置已由 AI 优化生成",
          providerId: provider.id,
          metadata: { keyword, model, selectedToolIds: targetIds, selectedToolNames: targets.map((t) => t.name) },
        }),
      ],
    };
  } catch (error) {
    return {
      editor: { ...editor, notice: errorTextForSeller(error, "Agent AI 优化失败") },
      logs: [
        makeErrorLog({
          error,
          category: "provider",
          scope: agentCenterScope,
          event: "agent.profile_optimize.failed",
          message: "Agent AI 优化失败",
          source: "AgentCenterPanel.optimizeEditingAgent",
          metadata: { keyword, providerId: provider.id },
        }),
      ],
    };
  }
}

// ---------------------------------------------------------------------------
// Library changes

export interface LibraryChange<P extends AgentCenterPreferences> {
  preferences: P;
  log: LogRecord;
}

export function saveAgent<P extends AgentCenterPreferences>(
  preferences: P,
  editor: AgentEditorState,
  tools: readonly AgentCenterTool[],
  now = nowIso(),
): LibraryChange<P> {
  const edited = editor.agent;
  const name = edited.name.trim() || "未命名 Agent";
  const description = (edited.description ?? "").trim();
  const allowed = new Set(bindableTools(edited, tools).map((t) => t.id));
  const boundToolIds = tools.filter((t) => editor.selectedToolIds.includes(t.id) && allowed.has(t.id)).map((t) => t.id);
  const defaultPlatformId = edited.defaultPlatformId ?? "";
  const saved: AgentProfile = {
    ...edited,
    name,
    description,
    source: edited.source ?? "user",
    version: edited.version ?? 1,
    toolScope: boundToolIds,
    platformScope: defaultPlatformId ? [defaultPlatformId] : (edited.platformScope ?? []),
    scenarioTags: edited.scenarioTags ?? [],
    createdAt: edited.createdAt || now,
    updatedAt: now,
    defaultPlatformId,
    systemPrompt: normalizeAgentDocument(edited.systemPrompt, {
      name,
      description: description || fallbackDescription,
      kind: edited.kind,
      keyword: editor.keyword.trim(),
    }),
  };
  const profiles = profilesOf(preferences);
  const exists = profiles.some((p) => p.id === saved.id);
  const nextProfiles = exists ? profiles.map((p) => (p.id === saved.id ? saved : p)) : [...profiles, saved];
  const bindings = bindingsOf(preferences);
  const others = bindings.filter((b) => b.agentId !== saved.id);
  const own = boundToolIds.map((toolId) => {
    const former = bindings.find((b) => b.agentId === saved.id && b.toolId === toolId);
    return { toolId, agentId: saved.id, isDefault: former ? former.isDefault : !others.some((b) => b.toolId === toolId) };
  });
  const next = repairToolAgentBindings({ ...preferences, agentProfiles: nextProfiles, toolAgentBindings: [...others, ...own] }, tools);
  return {
    preferences: next,
    log: uiLog({
      level: "info",
      event: exists ? "agent.profile.saved" : "agent.profile.created",
      message: exists ? "Agent 配置和工具绑定已保存" : "已新增 Agent 配置并保存工具绑定",
      metadata: { agentId: saved.id, agentName: name, agentKind: saved.kind, boundToolIds },
    }),
  };
}

function boundToolIdsOf(preferences: AgentCenterPreferences, agentId: string): string[] {
  return [...new Set(bindingsOf(preferences).filter((b) => b.agentId === agentId).map((b) => b.toolId))];
}

export function deleteConfirmText(preferences: AgentCenterPreferences, agent: AgentProfile): string {
  const count = boundToolIdsOf(preferences, agent.id).length;
  return count > 0
    ? `删除「${agent.name}」后，${count} 个工具的 Agent 映射会被清空。是否继续？`
    : `确认删除「${agent.name}」？`;
}

export function deleteAgent<P extends AgentCenterPreferences>(preferences: P, agent: AgentProfile): LibraryChange<P> {
  const clearedToolIds = boundToolIdsOf(preferences, agent.id);
  return {
    preferences: {
      ...preferences,
      agentProfiles: profilesOf(preferences).filter((p) => p.id !== agent.id),
      toolAgentBindings: bindingsOf(preferences).filter((b) => b.agentId !== agent.id),
    },
    log: uiLog({
      level: "warning",
      event: "agent.profile.deleted",
      message: "Agent 已删除",
      metadata: { agentId: agent.id, agentName: agent.name, clearedToolIds },
    }),
  };
}

export function repairBindings<P extends AgentCenterPreferences>(preferences: P, tools: readonly AgentCenterTool[]): LibraryChange<P> {
  const before = bindingsOf(preferences).length;
  const next = repairToolAgentBindings(preferences, tools);
  const after = bindingsOf(next).length;
  const scopes = new Map(profilesOf(preferences).map((p) => [p.id, JSON.stringify(p.toolScope ?? [])]));
  const updated = profilesOf(next).filter((p) => scopes.get(p.id) !== JSON.stringify(p.toolScope)).length;
  const removed = Math.max(0, before - after);
  const changed = removed > 0 || updated > 0;
  return {
    preferences: next,
    log: uiLog({
      level: changed ? "warning" : "info",
      event: "agent.bindings.repaired",
      message: changed ? "Agent 无效绑定已修复" : "Agent 绑定已检查，未发现异常",
      metadata: { removedBindingCount: removed, updatedScopeCount: updated, beforeBindingCount: before, afterBindingCount: after },
    }),
  };
}

export const rebuildConfirmText = "将恢复内置预设 Agent 的默认工具绑定，并保留用户自建 Agent 的有效绑定。是否继续？";

export function rebuildPresetBindings<P extends AgentCenterPreferences>(preferences: P, tools: readonly AgentCenterTool[]): LibraryChange<P> {
  const agents = new Map(profilesOf(preferences).map((p) => [p.id, p]));
  const presetBindings = createDefaultToolAgentBindings().filter((b) => agents.has(b.agentId));
  const customBindings = bindingsOf(preferences).filter((b) => {
    const agent = agents.get(b.agentId);
    return agent !== undefined && agent.source !== "preset";
  });
  const next = repairToolAgentBindings({ ...preferences, toolAgentBindings: [...presetBindings, ...customBindings] }, tools);
  return {
    preferences: next,
    log: uiLog({
      level: "warning",
      event: "agent.bindings.rebuilt",
      message: "Agent 预设绑定已重建",
      metadata: {
        presetBindingCount: presetBindings.length,
        preservedCustomBindingCount: customBindings.length,
        afterBindingCount: bindingsOf(next).length,
      },
    }),
  };
}

// ---------------------------------------------------------------------------
// What the panel shows

export interface SummaryTile {
  label: string;
  value: string;
  tone: "green" | "yellow" | "blue";
}

export function agentSummaryTiles(preferences: AgentCenterPreferences, tools: readonly AgentCenterTool[], index: ToolAgentBindingIndex): SummaryTile[] {
  return [
    { label: "Agent 数量", value: `${profilesOf(preferences).length} 个`, tone: "blue" },
    { label: "工具映射", value: `${index.mappedToolCount}/${tools.length}`, tone: index.mappedToolCount === tools.length ? "green" : "yellow" },
    { label: "异常绑定", value: `${index.invalidBindingCount} 个`, tone: index.invalidBindingCount > 0 ? "yellow" : "green" },
    { label: "调用规则", value: "模型由工具设置决定", tone: "green" },
  ];
}

export function agentCardLine(agent: AgentProfile): string {
  return `AGENT · ${agentKindLabel(agent.kind)} · ${agent.source === "preset" ? "预设" : "用户"}`;
}

export function agentMappingLine(agent: AgentProfile, index: ToolAgentBindingIndex, platforms: ReadonlyArray<{ id: string; name: string }>): string {
  const count = index.boundToolsByAgentId.get(agent.id)?.length ?? 0;
  const platform = agent.defaultPlatformId ? platforms.find((p) => p.id === agent.defaultPlatformId) : undefined;
  return `${count > 0 ? `已映射 ${count} 个工具` : "未映射工具"}${platform ? ` · 默认 ${platform.name}` : ""}`;
}

export interface BindingChip {
  agentId: string;
  text: string;
  isDefault: boolean;
  disabled: boolean;
}

export function bindingChips(toolId: string, index: ToolAgentBindingIndex): BindingChip[] {
  const defaultId = index.defaultAgentByTool.get(toolId)?.id;
  return (index.agentsByTool.get(toolId) ?? []).map((agent) => {
    const isDefault = agent.id === defaultId;
    const disabled = agent.enabled !== true;
    return { agentId: agent.id, text: `${agent.name}${isDefault ? " · 默认" : ""}${disabled ? " · 停用" : ""}`, isDefault, disabled };
  });
}

export function toolBindingState(toolId: string, index: ToolAgentBindingIndex): string {
  const count = index.agentsByTool.get(toolId)?.length ?? 0;
  if (count === 0) return "当前未绑定";
  const fallback = index.defaultAgentByTool.get(toolId);
  return `当前 ${count} 个 Agent${fallback ? ` · 默认：${fallback.name}` : ""}`;
}

export function indexAgents(preferences: AgentCenterPreferences, tools: readonly AgentCenterTool[]): ToolAgentBindingIndex {
  return indexToolAgentBindings(preferences, tools);
}
