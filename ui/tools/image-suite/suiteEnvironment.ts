// What the tool reads of its window: the routes for pictures and text, the
// agent in use, the picture limit, and from those and the inputs the
// readiness list and whether a set may be generated.
import { DEFAULT_AGENT_ID, resolveToolAgents, type AgentMissingReason, type AgentProfile } from "../../domain/agents";
import { getReferenceImageLimits } from "../../ai/imageCapabilities";
import type { ReferenceImage } from "../../ai/imageGenerationKit";
import { firstProviderRoute, makeToolLog, type ProviderRoute, type ToolLogInput } from "../../ai/providerRouter";
import type { ProviderConfig } from "../../domain/providers";
import type { LogRecord } from "../../shell/logs";
import type { ToolRuntimeContext } from "../../shell/toolContext";
import { referenceImageMaxBytes } from "../../ai/referenceImages";
import { isRestoredWebPicture, maxProductImages } from "./suiteInputs";
import type { SuiteOutputRow } from "./types";

export const suiteToolId = "main-image";
export const suiteToolName = "电商套图生成";

const imageProviderIds = new Set(["apimart", "apimart-mirror", "evolink"]);

export interface SuiteAgentTrace {
  selectedAgentId: string;
  defaultAgentId?: string;
  selectedAgentName: string;
  availableAgentCount: number;
  agentMissingReason?: AgentMissingReason;
  agentConstraintSource: "agent_center" | "system_default";
  agentResolvedFromFallback: true;
}

export interface SuiteEnvironment {
  context: ToolRuntimeContext;
  /** The image route, else the context provider with its image model. */
  imageProvider: ProviderConfig;
  imageModel: string;
  imageRoute?: ProviderRoute;
  imageReady: boolean;
  textRoute?: ProviderRoute;
  textProvider: ProviderConfig;
  textModelReady: boolean;
  /** The model named in logs. */
  textModelName: string;
  agent?: AgentProfile;
  agentTrace: SuiteAgentTrace;
  strategyLabel: string;
  /** Most product pictures for the image model, at most 16. */
  limit: number;
  /** The size hint in MB: our own 20 MB ceiling or the model's, whichever is smaller. */
  maxImageSizeMb: number;
}

function keyReady(context: ToolRuntimeContext, providerId: string): boolean {
  if (typeof context.resolveProviderKeyReady === "function") return context.resolveProviderKeyReady(providerId) === true;
  return context.providerKeyPresence?.[providerId] === true;
}

export function resolveSuiteEnvironment(context: ToolRuntimeContext): SuiteEnvironment {
  const imageRoute = firstProviderRoute(context, "image");
  const imageProvider = imageRoute?.provider ?? context.provider;
  const imageModel = imageRoute?.model || context.provider.imageModel || "";
  const imageReady =
    imageProviderIds.has(imageProvider.id) && (imageRoute ? imageRoute.model : imageModel) !== "" && keyReady(context, imageProvider.id);

  const textRoute = firstProviderRoute(context, "llm");
  const textProvider = textRoute?.provider ?? context.provider;

  const resolved = resolveToolAgents(suiteToolId, DEFAULT_AGENT_ID, context.preferences ?? {});
  const usable = (agent: AgentProfile | undefined) => agent !== undefined && (agent.kind === "prompt" || agent.kind === "image");
  const agent = resolved.defaultAgent && resolved.defaultAgent.enabled === true && usable(resolved.defaultAgent) ? resolved.defaultAgent : undefined;

  const limits = getReferenceImageLimits(imageProvider, imageModel);
  return {
    context,
    imageProvider,
    imageModel,
    imageRoute,
    imageReady,
    textRoute,
    textProvider,
    textModelReady: textRoute !== undefined,
    textModelName: textRoute?.model ?? textProvider.llmModel ?? "",
    agent,
    agentTrace: {
      selectedAgentId: DEFAULT_AGENT_ID,
      defaultAgentId: resolved.defaultAgent?.id,
      selectedAgentName: agent?.name ?? "系统默认套图策略",
      availableAgentCount: resolved.agents.filter((candidate) => usable(candidate)).length,
      agentMissingReason: resolved.missingReason,
      agentConstraintSource: agent ? "agent_center" : "system_default",
      agentResolvedFromFallback: true,
    },
    strategyLabel: agent ? `Agent 中心 · ${agent.name}` : "系统默认套图策略",
    limit: Math.min(maxProductImages, limits.maxImages),
    maxImageSizeMb: Math.min(referenceImageMaxBytes / (1024 * 1024), limits.maxImageSizeMb),
  };
}

// ---- Readiness ----

/** The inputs the readiness rules read. */
export interface SuiteReadinessInput {
  productName: string;
  productImages: readonly ReferenceImage[];
  rows: readonly SuiteOutputRow[];
  selectedModuleIds: readonly string[];
  imageRecipeCount: number;
  running: boolean;
}

export interface ToolReadinessItem {
  id: string;
  label: string;
  detail: string;
  ok: boolean;
}

export function remainingPictures(env: Pick<SuiteEnvironment, "limit">, pictureCount: number): number {
  return Math.max(0, env.limit - pictureCount);
}

function slotTotal(rows: readonly SuiteOutputRow[]): number {
  return rows.reduce((sum, row) => sum + row.count, 0);
}

export function readinessList(env: SuiteEnvironment, input: SuiteReadinessInput): ToolReadinessItem[] {
  const count = input.productImages.length;
  const webPicture = input.productImages.some(isRestoredWebPicture);
  const name = input.productName.trim();
  const modules = input.selectedModuleIds.length;
  const total = slotTotal(input.rows);
  return [
    {
      id: "system-config",
      label: "系统配置",
      detail: env.imageReady ? "图片生成配置已就绪" : "请在系统设置中完成图片模型和 API Key 配置",
      ok: env.imageReady,
    },
    { id: "platform", label: "平台", detail: env.context.platform.name, ok: true },
    {
      id: "reference",
      label: "商品主体图",
      detail: count === 0 ? "至少上传 1 张" : webPicture ? "Web 端需重新选择图片" : `${count} 张`,
      ok: count > 0 && !webPicture,
    },
    { id: "reference-limit", label: "图片上限", detail: `${count}/${env.limit} 张`, ok: count <= env.limit },
    { id: "agent", label: "策略约束", detail: env.strategyLabel, ok: true },
    { id: "product", label: "产品名称", detail: name || "未填写", ok: name !== "" },
    { id: "modules", label: "包含模块", detail: modules > 0 ? `${modules} 个` : "至少选择 1 个", ok: modules > 0 },
    { id: "plan", label: "AI 出图策略", detail: input.imageRecipeCount > 0 ? "已生成" : "请先点击智能优化", ok: input.imageRecipeCount > 0 },
    { id: "slots", label: "生成数量", detail: `${total} 张`, ok: total > 0 },
  ];
}

export function canGenerate(env: SuiteEnvironment, input: SuiteReadinessInput): boolean {
  return (
    env.imageReady &&
    env.imageModel !== "" &&
    input.productImages.length > 0 &&
    !input.productImages.some(isRestoredWebPicture) &&
    input.productImages.length <= env.limit &&
    input.productName.trim() !== "" &&
    input.selectedModuleIds.length > 0 &&
    input.imageRecipeCount > 0 &&
    input.rows.some((row) => row.count > 0) &&
    !input.running
  );
}

/** The first reason generation cannot start, else the button's own label. */
export function blockedReason(env: SuiteEnvironment, input: SuiteReadinessInput): string {
  if (!env.imageReady) return "请先在系统设置中保存图片生成 API Key，并配置图片模型";
  if (input.productImages.length === 0) return "请上传至少一张商品主体图";
  if (input.productImages.some(isRestoredWebPicture)) return "Web 端恢复的图片无法直接上传，请重新选择图片文件";
  if (input.productImages.length > env.limit) return `商品主体图不能超过 ${env.limit} 张`;
  if (input.productName.trim() === "") return "请填写产品名称";
  if (input.selectedModuleIds.length === 0) return "请至少选择一个包含模块";
  if (input.imageRecipeCount === 0) return "请先点击智能优化生成出图策略";
  return "开始生成";
}

// ---- Tool log ----

export interface SuiteLogFacts {
  productName: string;
  productImageCount: number;
}

export type SuiteLogOptions = Omit<ToolLogInput, "toolId" | "toolName" | "event" | "message" | "context">;

/** Every "image_suite." event of the inputs: the tool's scope and the common metadata first. */
export function suiteToolLog(env: SuiteEnvironment, facts: SuiteLogFacts, event: string, message: string, options: SuiteLogOptions = {}): LogRecord {
  return makeToolLog({
    ...options,
    toolId: suiteToolId,
    toolName: suiteToolName,
    event,
    message,
    source: options.source ?? "MainImageTool",
    context: env.context,
    metadata: {
      productName: facts.productName,
      agentId: env.agent?.id,
      agentName: env.agent?.name ?? "未绑定 Agent",
      productImageCount: facts.productImageCount,
      ...(options.metadata ?? {}),
    },
  });
}
