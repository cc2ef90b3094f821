// "智能优化策略": upload the product pictures, ask the text model for a
// structured plan, then check, repair and take it over. A reply that cannot
// be used ends in a local plan; only a failed call keeps the previous plan.
import type { AgentProfile } from "../../domain/agents";
import { optimizeImageSuitePlan } from "../../ai/aiProvider";
import { createSuiteRunId, type ReferenceImage } from "../../ai/imageGenerationKit";
import { makeProviderErrorLog, makeToolLog, type ProviderRoute } from "../../ai/providerRouter";
import type { ProviderConfig } from "../../domain/providers";
import { errorTextForSeller } from "../../shell/errors";
import { makeLog, type LogRecord } from "../../shell/logs";
import type { PlatformProfile } from "../../domain/platforms";
import { prepareProductImageUrls, suiteToolName, type ProductImageDeps } from "./productImages";
import { buildSuitePlanRequest, buildSuiteStrategy, parseSuitePlan, planSourceLabels, planSourceNotices, type SuiteStrategy } from "./suitePlan";
import type { ContentModule, ImageRecipe, PlanSource, StoryboardItem, SuiteOutputRow } from "./types";

export const suiteToolId = "main-image";
const source = "MainImageTool.optimizePrompt";

/** What the operation reads of the tool and the setters it drives. */
export interface SuitePlanToolState {
  platform: PlatformProfile;
  log(entries: Array<Partial<LogRecord>>): void;
  /** The first "llm" route; without one the step is blocked. */
  textRoute: ProviderRoute | undefined;
  /** The provider named when blocked (the context's provider). */
  fallbackTextProvider: ProviderConfig;
  /** The image route's provider: the pictures are uploaded there. */
  imageProvider: ProviderConfig;
  /** The agent in use, if any. */
  agent: AgentProfile | undefined;
  productName: string;
  productBrief: string;
  language: string;
  template: string;
  rows: readonly SuiteOutputRow[];
  selectedModuleIds: readonly string[];
  productImages: readonly ReferenceImage[];
  setProductImages(update: (current: ReferenceImage[]) => ReferenceImage[]): void;
  setSuiteStrategy(strategy: SuiteStrategy): void;
  setContentModules(modules: ContentModule[]): void;
  setStoryboard(items: StoryboardItem[]): void;
  setImageRecipes(recipes: ImageRecipe[]): void;
  setPlanSource(source: PlanSource): void;
  setGenerationPlanText(text: string): void;
  setNotice(text: string): void;
  setBusy(busy: boolean): void;
  setPlanOpen(open: boolean): void;
}

/** Stand-ins for tests; the defaults are the real clients. */
export interface SuitePlanDeps extends ProductImageDeps {
  createRunId?: () => string;
}

function commonToolMetadata(state: SuitePlanToolState): Record<string, unknown> {
  return {
    productName: state.productName,
    agentId: state.agent?.id,
    agentName: state.agent?.name ?? "未绑定 Agent",
    productImageCount: state.productImages.length,
  };
}

export async function optimizePrompt(state: SuitePlanToolState, deps: SuitePlanDeps = {}): Promise<void> {
  const route = state.textRoute;
  if (!route) {
    state.setNotice("请在系统设置中完成文字模型和 API Key 配置。");
    state.log([
      makeToolLog({
        toolId: suiteToolId,
        toolName: suiteToolName,
        event: "image_suite.plan_optimize_blocked",
        message: "AI 出图策略生成被阻止，文字模型 Provider 未就绪",
        level: "warning",
        category: "ui",
        source: "MainImageTool",
        providerId: state.fallbackTextProvider.id,
        platformId: state.platform.id,
        metadata: { ...commonToolMetadata(state), providerName: state.fallbackTextProvider.name },
      }),
    ]);
    return;
  }

  const now = deps.now ?? Date.now;
  const textProvider = route.provider;
  const model = route.model;
  const started = now();
  const runId = (deps.createRunId ?? createSuiteRunId)();
  const planLog = (record: Partial<LogRecord>) =>
    makeLog({ category: "provider", scope: suiteToolName, providerId: textProvider.id, platformId: state.platform.id, source, ...record });

  state.setBusy(true);
  state.setNotice("正在准备商品主体图 URL 并生成 AI 出图策略...");
  state.log([
    planLog({
      level: "info",
      event: "image_suite.plan_optimize_started",
      message: "AI 出图策略生成已开始",
      metadata: {
        runId,
        providerName: textProvider.name,
        textModel: model,
        productName: state.productName,
        productImageCount: state.productImages.length,
        outputTypes: state.rows.filter((row) => row.count > 0).map((row) => ({ type: row.outputType, count: row.count, size: row.size })),
        agentId: state.agent?.id,
        agentName: state.agent?.name ?? "系统默认套图策略",
        agentConstraintSource: state.agent ? "agent_center" : "system_default",
      },
    }),
  ]);

  try {
    const pictures = await prepareProductImageUrls(state, runId, state.imageProvider, deps);
    const request = buildSuitePlanRequest({
      productName: state.productName,
      productBrief: state.productBrief,
      language: state.language,
      platform: state.platform,
      templateId: state.template,
      rows: state.rows,
      selectedModuleIds: state.selectedModuleIds,
      productImages: pictures,
    });
    const reply = await optimizeImageSuitePlan(textProvider, request, state.agent);
    const plan = parseSuitePlan(reply, {
      productName: state.productName,
      productBrief: state.productBrief,
      platform: state.platform,
      rows: state.rows,
      selectedModuleIds: state.selectedModuleIds,
    });
    state.setSuiteStrategy(
      buildSuiteStrategy({ productName: state.productName, productBrief: state.productBrief, platform: state.platform, readablePlan: plan.readablePlan }),
    );
    state.setContentModules(plan.contentModules);
    state.setStoryboard(plan.storyboard);
    state.setImageRecipes(plan.imageRecipes);
    state.setPlanSource(plan.planSource);
    state.setGenerationPlanText(plan.readablePlan);
    state.setPlanOpen(true);
    state.setNotice(planSourceNotices[plan.planSource] ?? "");
    state.log([
      planLog({
        level: "info",
        event: "image_suite.plan_optimized",
        message: "电商套图 recipe 结构生成完成",
        durationMs: now() - started,
        metadata: {
          runId,
          model,
          agentId: state.agent?.id,
          outputLength: plan.readablePlan.length,
          selectedModuleIds: [...state.selectedModuleIds],
          selectedModuleCount: state.selectedModuleIds.length,
          contentModuleCount: plan.contentModules.length,
          selectedContentModuleCount: plan.contentModules.filter((module) => module.selected).length,
          storyboardCount: plan.storyboard.length,
          recipeCount: plan.imageRecipes.length,
          planSource: plan.planSource,
          planSourceLabel: planSourceLabels[plan.planSource],
        },
      }),
    ]);
  } catch (error) {
    state.setNotice(errorTextForSeller(error, "出图策略生成失败。"));
    state.log([
      makeProviderErrorLog({
        toolId: suiteToolId,
        toolName: suiteToolName,
        event: "image_suite.plan_optimize_failed",
        message: "出图策略生成失败",
        error,
        providerId: textProvider.id,
        platformId: state.platform.id,
        source,
        durationMs: now() - started,
        metadata: {
          runId,
          providerName: textProvider.name,
          model,
          productName: state.productName,
          productImageCount: state.productImages.length,
        },
      }),
    ]);
  } finally {
    state.setBusy(false);
  }
}
