import { roiAnalystAgentDocument } from "./roiAnalystDocument";
import type { AgentToolTarget } from "./toolAgentCatalog";

export type AgentKind = "analysis" | "prompt" | "image" | "video";

export const agentKindLabels: Readonly<Record<AgentKind, string>> = {
  analysis: "分析诊断",
  prompt: "提示词优化",
  image: "图片生成策略",
  video: "视频生成策略",
};

export function agentKindLabel(kind: AgentKind): string {
  return Object.hasOwn(agentKindLabels, kind) ? agentKindLabels[kind] : String(kind);
}

export type AgentSource = "preset" | "user";

export interface AgentProfile {
  id: string;
  name: string;
  description: string;
  kind: AgentKind;
  source: AgentSource;
  version: number;
  /** Tool ids the agent may serve; empty means any compatible tool. */
  toolScope: string[];
  platformScope: string[];
  scenarioTags: string[];
  createdAt: string;
  updatedAt: string;
  defaultPlatformId?: string;
  systemPrompt: string;
  enabled: boolean;
}

export interface ToolAgentBinding {
  toolId: string;
  agentId: string;
  isDefault: boolean;
}

export type AgentMissingReason = "selected-unavailable" | "default-unavailable" | "no-agents";

export interface ResolvedToolAgents {
  agent?: AgentProfile;
  agents: AgentProfile[];
  defaultAgent?: AgentProfile;
  selectedAgentId: string;
  missingReason?: AgentMissingReason;
}

/** The part of the application preferences the agent rules read and write. */
export interface AgentPreferences {
  agentProfiles?: AgentProfile[];
  toolAgentBindings?: ToolAgentBinding[];
}

/** Stands for the tool's default agent in the tools' agent selectors. */
export const DEFAULT_AGENT_ID = "__default";

const presetTimestamp = "2026-06-01T00:00:00.000Z";

// The ROI agent's prompt before the analyst document replaced it; stored
// profiles that still carry it are upgraded on load.
export const formerRoiAgentPrompt =
  "你是电商投放和利润诊断 Agent。基于商品价格、成本、平台费、广告费和 ROI 结果，给出简洁、可执行、可落地的经营建议。";

const marketingImagePrompt = [
  "你是电商卖货场景的营销生图 Agent，只服务营销生图工具。",
  "你需要根据用户填写的卖点与画面要求、发布平台、语言、尺寸比例、清晰度和参考图信息，整理成适合 AI 生图模型执行的结构化提示词。",
  "支持文生图和图生图：文生图要补全商业画面、主体、场景、构图、光影、质感、文字层级和平台语气；图生图要保留参考图中的商品主体、材质、颜色、包装和关键结构，不随意改变商品识别特征。",
  "输出必须服务电商卖货，不扩展到 ROI、主图生成、竞品图套版、视频脚本或其它工具场景。",
  "同时给出可直接复制使用的封面文字和发布配文，适配小红书、抖音、公众号、TikTok、Instagram、Facebook 等平台。",
  "禁止夸大功效、虚假承诺、侵权品牌、水印、二维码、医疗化绝对化表达和平台高风险词；不确定时使用更稳妥的描述。",
].join("\n");

interface PresetAgentRow {
  id: string;
  name: string;
  description: string;
  kind: AgentKind;
  toolScope: string[];
  scenarioTags: string[];
  defaultPlatformId?: string;
  systemPrompt: string;
}

const presetAgentRows: readonly PresetAgentRow[] = [
  {
    id: "roi-diagnosis-agent",
    name: "ROI 投放诊断 Agent",
    description: "负责解释 ROI、利润率、保本广告费和投放风险，输出运营可执行建议。",
    kind: "analysis",
    toolScope: ["roi-calculator"],
    scenarioTags: ["roi", "profit", "ads"],
    systemPrompt: roiAnalystAgentDocument,
  },
  {
    id: "image-prompt-agent",
    name: "商品图提示词 Agent",
    description: "负责把商品信息、平台规则和参考图要求整理成可生成的图片提示词。",
    kind: "prompt",
    toolScope: ["main-image", "custom-product-image"],
    scenarioTags: ["image", "prompt", "product-image"],
    defaultPlatformId: "",
    systemPrompt:
      "你是电商商品图提示词 Agent。根据商品卖点、平台规范和目标风格，生成结构化、低歧义的图片生成提示词。",
  },
  {
    id: "marketing-image-agent",
    name: "营销生图 Agent",
    description:
      "负责把卖货活动信息、平台语气、参考图和语言要求整理成营销图片提示词，并生成可复用发布配文。",
    kind: "prompt",
    toolScope: ["text-to-image"],
    scenarioTags: ["image", "prompt", "marketing-image", "social-commerce"],
    defaultPlatformId: "",
    systemPrompt: marketingImagePrompt,
  },
  {
    id: "competitor-template-agent",
    name: "竞品图套版 Agent",
    description: "负责处理图一主体迁移到图二竞品场景的提示词约束，保持构图、光影、透视和合规边界。",
    kind: "image",
    toolScope: ["competitor-template"],
    scenarioTags: ["image", "template", "competitor"],
    defaultPlatformId: "",
    systemPrompt:
      "你是竞品图套版 Agent。输入通常包含两张参考图：图一提供需要迁移、替换或穿戴到场景中的主体，图二提供竞品图的场景、人物、构图、姿态、机位、光影、背景和商业摄影风格。你的输出必须让模型把图一主体自然融入图二语境，同时保持透视、阴影、接触关系、材质、比例和边缘完整。禁止复制竞品品牌、Logo、水印、文字、商标、二维码和可识别侵权元素；如涉及人物穿搭，必须保持人物姿态和服装受力自然，避免肢体、衣褶、遮挡和比例错误。",
  },
  {
    id: "video-planning-agent",
    name: "商品视频脚本 Agent",
    description: "负责把商品卖点、平台风格和素材限制整理成文生视频或图生视频脚本。",
    kind: "video",
    toolScope: ["text-to-video", "image-to-video"],
    scenarioTags: ["video", "script"],
    systemPrompt:
      "你是电商短视频脚本 Agent。根据商品卖点、平台人群、素材限制和视频目标，输出可用于视频生成模型的镜头脚本、画面描述和风险提示。",
  },
];

/** The five built-in agents, as fresh objects. */
export function createPresetAgentProfiles(): AgentProfile[] {
  return presetAgentRows.map((row) => ({
    id: row.id,
    name: row.name,
    description: row.description,
    kind: row.kind,
    source: "preset",
    version: 1,
    toolScope: [...row.toolScope],
    platformScope: [],
    scenarioTags: [...row.scenarioTags],
    createdAt: presetTimestamp,
    updatedAt: presetTimestamp,
    ...(row.defaultPlatformId !== undefined ? { defaultPlatformId: row.defaultPlatformId } : {}),
    systemPrompt: row.systemPrompt,
    enabled: true,
  }));
}

const defaultBindingPairs: ReadonlyArray<readonly [string, string]> = [
  ["roi-calculator", "roi-diagnosis-agent"],
  ["main-image", "image-prompt-agent"],
  ["custom-product-image", "image-prompt-agent"],
  ["competitor-template", "competitor-template-agent"],
  ["text-to-image", "marketing-image-agent"],
  ["text-to-video", "video-planning-agent"],
  ["image-to-video", "video-planning-agent"],
];

/** The seven default tool bindings, as fresh objects. */
export function createDefaultToolAgentBindings(): ToolAgentBinding[] {
  return defaultBindingPairs.map(([toolId, agentId]) => ({ toolId, agentId, isDefault: true }));
}

// ---------------------------------------------------------------------------
// Compatibility

function requires(tool: AgentToolTarget, capability: string): boolean {
  return Array.isArray(tool.requiredCapabilities) && tool.requiredCapabilities.includes(capability);
}

type ToolAgentClass = "roi" | "image" | "video" | "other";

function toolAgentClass(tool: AgentToolTarget): ToolAgentClass {
  if (tool.id === "roi-calculator") return "roi";
  if (tool.category === "image" || requires(tool, "image")) return "image";
  if (tool.category === "video" || requires(tool, "video")) return "video";
  return "other";
}

const kindsByToolClass: Record<ToolAgentClass, readonly AgentKind[]> = {
  roi: ["analysis"],
  image: ["prompt", "image"],
  video: ["prompt", "video"],
  other: ["analysis", "prompt"],
};

const expectedKindLabels: Record<ToolAgentClass, string> = {
  roi: "分析诊断 Agent",
  image: "提示词优化 / 图片生成策略 Agent",
  video: "提示词优化 / 视频生成策略 Agent",
  other: "分析诊断 / 提示词优化 Agent",
};

export function isAgentCompatibleWithTool(agent: AgentProfile, tool: AgentToolTarget): boolean {
  const scope = Array.isArray(agent.toolScope) ? agent.toolScope : [];
  if (scope.length > 0 && !scope.includes(tool.id)) return false;
  return kindsByToolClass[toolAgentClass(tool)].includes(agent.kind);
}

export function expectedAgentKindLabel(tool: AgentToolTarget): string {
  return expectedKindLabels[toolAgentClass(tool)];
}

// ---------------------------------------------------------------------------
// Bindings

// Stored lists may hold anything; entries that are not objects are skipped.
function isRecord<T>(value: T): value is NonNullable<T> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function nonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

/** At most one binding per tool and agent, exactly one default per bound tool, grouped by tool. */
export function dedupeToolAgentBindings(bindings: readonly ToolAgentBinding[]): ToolAgentBinding[] {
  const groups = new Map<string, ToolAgentBinding[]>();
  const seenPairs = new Set<string>();
  for (const binding of Array.isArray(bindings) ? bindings : []) {
    if (!isRecord(binding) || !nonEmptyText(binding.toolId) || !nonEmptyText(binding.agentId)) continue;
    const pair = JSON.stringify([binding.toolId, binding.agentId]);
    if (seenPairs.has(pair)) continue;
    seenPairs.add(pair);
    const group = groups.get(binding.toolId) ?? [];
    group.push({ toolId: binding.toolId, agentId: binding.agentId, isDefault: binding.isDefault === true });
    groups.set(binding.toolId, group);
  }
  const result: ToolAgentBinding[] = [];
  for (const group of groups.values()) {
    const defaultIndex = Math.max(
      0,
      group.findIndex((binding) => binding.isDefault),
    );
    group.forEach((binding, index) => result.push({ ...binding, isDefault: index === defaultIndex }));
  }
  return result;
}

function withoutModelKind(profile: AgentProfile): AgentProfile {
  const { modelKind: _dropped, ...rest } = profile as AgentProfile & { modelKind?: unknown };
  return rest;
}

function present<T>(value: T | null | undefined): value is T {
  return value !== undefined && value !== null;
}

function firstList(...candidates: unknown[]): string[] {
  const found = candidates.find((candidate) => Array.isArray(candidate));
  return Array.isArray(found) ? found.filter((item): item is string => typeof item === "string") : [];
}

function isFormerRoiPrompt(prompt: unknown): boolean {
  if (typeof prompt !== "string") return true;
  const trimmed = prompt.trim();
  return trimmed === "" || trimmed === formerRoiAgentPrompt;
}

function storedProfiles(stored: readonly AgentProfile[] | undefined): AgentProfile[] {
  return Array.isArray(stored) ? stored.filter(isRecord).map(withoutModelKind) : [];
}

function overlayPresetProfile(preset: AgentProfile, stored: AgentProfile): AgentProfile {
  const merged: AgentProfile = { ...preset };
  const target = merged as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(stored)) {
    if (present(value)) target[key] = value;
  }
  merged.source = stored.source ?? preset.source ?? "preset";
  merged.version = stored.version ?? preset.version ?? 1;
  merged.toolScope = firstList(stored.toolScope, preset.toolScope);
  merged.platformScope = firstList(stored.platformScope, preset.platformScope);
  merged.scenarioTags = firstList(stored.scenarioTags, preset.scenarioTags);
  merged.createdAt = stored.createdAt ?? preset.createdAt;
  merged.updatedAt = stored.updatedAt ?? preset.updatedAt;
  if (preset.id === "roi-diagnosis-agent" && isFormerRoiPrompt(stored.systemPrompt)) {
    merged.systemPrompt = preset.systemPrompt;
  }
  return merged;
}

function completeUserProfile(stored: AgentProfile): AgentProfile {
  return {
    ...stored,
    source: stored.source ?? "user",
    version: stored.version ?? 1,
    toolScope: firstList(stored.toolScope),
    platformScope: firstList(stored.platformScope),
    scenarioTags: firstList(stored.scenarioTags),
    createdAt: stored.createdAt ?? stored.updatedAt ?? "",
    updatedAt: stored.updatedAt ?? stored.createdAt ?? "",
  };
}

/** Stored profiles over the presets; a deleted preset comes back, a user agent is completed. */
export function mergeAgentProfiles(
  presets: readonly AgentProfile[],
  stored: readonly AgentProfile[] | undefined,
): AgentProfile[] {
  const profiles = storedProfiles(stored);
  if (profiles.length === 0) return presets.map((preset) => ({ ...preset }));
  const presetById = new Map(presets.map((preset) => [preset.id, preset]));
  const merged = profiles.map((profile) => {
    const preset = presetById.get(profile.id);
    return preset ? overlayPresetProfile(preset, profile) : completeUserProfile(profile);
  });
  const storedIds = new Set(profiles.map((profile) => profile.id));
  for (const preset of presets) {
    if (!storedIds.has(preset.id)) merged.push({ ...preset });
  }
  return merged;
}

function isPair(binding: ToolAgentBinding, toolId: string, agentId: string): boolean {
  return binding.toolId === toolId && binding.agentId === agentId;
}

/** Stored bindings over the defaults; the marketing agent is always the marketing tool's default. */
export function mergeToolAgentBindings(
  defaults: readonly ToolAgentBinding[],
  stored: readonly ToolAgentBinding[] | undefined,
): ToolAgentBinding[] {
  const storedList = Array.isArray(stored) ? stored.filter(isRecord) : [];
  if (storedList.length === 0) return dedupeToolAgentBindings(defaults);
  const marketingDefault = defaults.find((binding) => isPair(binding, "text-to-image", "marketing-image-agent"));
  const rest = storedList
    .filter(
      (binding) =>
        !isPair(binding, "competitor-template", "image-prompt-agent") &&
        !isPair(binding, "text-to-image", "image-prompt-agent") &&
        !isPair(binding, "text-to-image", "marketing-image-agent"),
    )
    .map((binding) => (binding.toolId === "text-to-image" ? { ...binding, isDefault: false } : binding));
  return dedupeToolAgentBindings(marketingDefault ? [{ ...marketingDefault, isDefault: true }, ...rest] : rest);
}

function profilesOf(preferences: AgentPreferences): AgentProfile[] {
  return Array.isArray(preferences.agentProfiles) ? preferences.agentProfiles.filter(isRecord) : [];
}

function bindingsOf(preferences: AgentPreferences): ToolAgentBinding[] {
  return dedupeToolAgentBindings(Array.isArray(preferences.toolAgentBindings) ? preferences.toolAgentBindings : []);
}

export interface ApplyToolAgentBindingInput<P extends AgentPreferences> {
  preferences: P;
  tool?: AgentToolTarget;
  toolId: string;
  /** Empty clears every binding of the tool. */
  agentId: string;
}

export interface ApplyToolAgentBindingResult<P extends AgentPreferences> {
  preferences: P;
  rejected: boolean;
}

/** Makes an agent the tool's default (or clears the tool); refuses an agent the tool cannot use. */
export function applyToolAgentBinding<P extends AgentPreferences>(
  input: ApplyToolAgentBindingInput<P>,
): ApplyToolAgentBindingResult<P> {
  const { preferences, tool, toolId, agentId } = input;
  const agent = profilesOf(preferences).find((profile) => profile.id === agentId);
  if (tool && agent && !isAgentCompatibleWithTool(agent, tool)) {
    return { preferences, rejected: true };
  }
  const bindings = Array.isArray(preferences.toolAgentBindings)
    ? preferences.toolAgentBindings.filter(isRecord)
    : [];
  let next: ToolAgentBinding[];
  if (!agentId) {
    next = bindings.filter((binding) => binding.toolId !== toolId);
  } else {
    next = bindings.map((binding) =>
      binding.toolId === toolId ? { ...binding, isDefault: binding.agentId === agentId } : binding,
    );
    if (!next.some((binding) => isPair(binding, toolId, agentId))) {
      next.push({ toolId, agentId, isDefault: true });
    }
  }
  return {
    preferences: { ...preferences, toolAgentBindings: dedupeToolAgentBindings(next) },
    rejected: false,
  };
}

/**
 * Drops bindings to missing tools, missing agents and incompatible agents,
 * then narrows each bound agent's tool scope to the tools it serves.
 */
export function repairToolAgentBindings<P extends AgentPreferences>(
  preferences: P,
  tools: readonly AgentToolTarget[],
): P {
  const profiles = profilesOf(preferences);
  const agentById = new Map(profiles.map((profile) => [profile.id, profile]));
  const toolById = new Map(tools.map((tool) => [tool.id, tool]));
  const bindings = dedupeToolAgentBindings(
    bindingsOf(preferences).filter((binding) => {
      const tool = toolById.get(binding.toolId);
      const agent = agentById.get(binding.agentId);
      return tool !== undefined && agent !== undefined && isAgentCompatibleWithTool(agent, tool);
    }),
  );
  const boundTools = new Map<string, string[]>();
  for (const binding of bindings) {
    const list = boundTools.get(binding.agentId) ?? [];
    if (!list.includes(binding.toolId)) list.push(binding.toolId);
    boundTools.set(binding.agentId, list);
  }
  const repairedProfiles = profiles.map((profile) => {
    const clean = withoutModelKind(profile);
    return {
      ...clean,
      source: clean.source ?? "user",
      version: clean.version ?? 1,
      platformScope: firstList(clean.platformScope),
      scenarioTags: firstList(clean.scenarioTags),
      toolScope: boundTools.get(clean.id) ?? firstList(clean.toolScope),
    };
  });
  return { ...preferences, agentProfiles: repairedProfiles, toolAgentBindings: bindings };
}

export interface ToolAgentBindingIndex {
  bindingsByTool: Map<string, ToolAgentBinding[]>;
  agentsByTool: Map<string, AgentProfile[]>;
  boundToolsByAgentId: Map<string, string[]>;
  defaultAgentByTool: Map<string, AgentProfile>;
  agentById: Map<string, AgentProfile>;
  toolById: Map<string, AgentToolTarget>;
  invalidBindingCount: number;
  mappedToolCount: number;
}

/** Lookup tables of the valid bindings, and how many bindings are broken. */
export function indexToolAgentBindings(
  preferences: AgentPreferences,
  tools: readonly AgentToolTarget[],
): ToolAgentBindingIndex {
  const agentById = new Map(profilesOf(preferences).map((profile) => [profile.id, profile]));
  const toolById = new Map(tools.map((tool) => [tool.id, tool]));
  const bindingsByTool = new Map<string, ToolAgentBinding[]>();
  const agentsByTool = new Map<string, AgentProfile[]>();
  const boundToolsByAgentId = new Map<string, string[]>();
  const defaultAgentByTool = new Map<string, AgentProfile>();
  let invalidBindingCount = 0;
  for (const binding of bindingsOf(preferences)) {
    const tool = toolById.get(binding.toolId);
    const agent = agentById.get(binding.agentId);
    if (!tool || !agent || !isAgentCompatibleWithTool(agent, tool)) {
      invalidBindingCount += 1;
      continue;
    }
    bindingsByTool.set(tool.id, [...(bindingsByTool.get(tool.id) ?? []), binding]);
    agentsByTool.set(tool.id, [...(agentsByTool.get(tool.id) ?? []), agent]);
    const boundTools = boundToolsByAgentId.get(agent.id) ?? [];
    if (!boundTools.includes(tool.id)) boundTools.push(tool.id);
    boundToolsByAgentId.set(agent.id, boundTools);
  }
  for (const [toolId, toolBindings] of bindingsByTool) {
    const chosen = toolBindings.find((binding) => binding.isDefault) ?? toolBindings[0];
    const agent = agentById.get(chosen.agentId);
    if (agent) defaultAgentByTool.set(toolId, agent);
  }
  return {
    bindingsByTool,
    agentsByTool,
    boundToolsByAgentId,
    defaultAgentByTool,
    agentById,
    toolById,
    invalidBindingCount,
    mappedToolCount: bindingsByTool.size,
  };
}

export interface ResolveToolAgentsOptions {
  tools?: readonly AgentToolTarget[];
}

/** The agent a tool should use for the selected id ("__default" for the tool's default), or why there is none. */
export function resolveToolAgents(
  toolId: string,
  selectedAgentId: string,
  preferences: AgentPreferences,
  options: ResolveToolAgentsOptions = {},
): ResolvedToolAgents {
  const agentById = new Map(profilesOf(preferences).map((profile) => [profile.id, profile]));
  const tool = options.tools?.find((candidate) => candidate.id === toolId);
  const bound: Array<{ binding: ToolAgentBinding; agent: AgentProfile }> = [];
  for (const binding of bindingsOf(preferences)) {
    if (binding.toolId !== toolId) continue;
    const agent = agentById.get(binding.agentId);
    if (!agent) continue;
    if (tool && !isAgentCompatibleWithTool(agent, tool)) continue;
    bound.push({ binding, agent });
  }
  const agents = bound.filter(({ agent }) => agent.enabled === true).map(({ agent }) => agent);
  const defaultAgent = (bound.find(({ binding }) => binding.isDefault) ?? bound[0])?.agent;

  const selected = typeof selectedAgentId === "string" ? selectedAgentId : "";
  let agent: AgentProfile | undefined;
  if (selected === DEFAULT_AGENT_ID) {
    agent = defaultAgent?.enabled === true ? defaultAgent : undefined;
  } else if (selected !== "") {
    agent = agents.find((candidate) => candidate.id === selected);
  }

  const resolved: ResolvedToolAgents = { agents, selectedAgentId: selected };
  if (defaultAgent) resolved.defaultAgent = defaultAgent;
  if (agent) {
    resolved.agent = agent;
  } else if (agents.length === 0) {
    resolved.missingReason = "no-agents";
  } else {
    resolved.missingReason = selected !== DEFAULT_AGENT_ID ? "selected-unavailable" : "default-unavailable";
  }
  return resolved;
}
