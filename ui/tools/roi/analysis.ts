// One AI analysis of the current calculation: the request, the record it
// leaves on success and the texts and logs of each outcome.
import type { ProviderConfig } from "../../domain/providers";
import { errorTextForSeller, hostTextForDisplay, normalizeError } from "../../shell/errors";
import type { LatestRequest } from "../../shell/latest";
import type { LogRecord } from "../../shell/logs";
import type { WriteOutcome } from "../../shell/recordWriter";
import type { ToolRuntimeContext } from "../../shell/toolContext";
import type { ModeAnalysis, RoiAgentChoice, RoiCalculatorState, RoiDerived } from "./calculatorState";
import { createRoiHistoryRecord, emptyHistoryFilters, roiHistoryToToolRun, toStoredRoiHistory, type RoiMode } from "./history";
import type { RoiServices, RoiTextRoute } from "./services";

/** What an analysis reads and changes of the calculator (its store). */
export interface RoiAnalysisHost {
  readonly context: ToolRuntimeContext;
  readonly services: RoiServices;
  readonly route: RoiTextRoute | undefined;
  readonly keyProblem?: string;
  readonly provider: ProviderConfig;
  readonly agentChoice: RoiAgentChoice;
  readonly derived: RoiDerived;
  readonly analysisLatest: Record<RoiMode, LatestRequest>;
  getState(): RoiCalculatorState;
  setMode(mode: RoiMode, patch: Partial<ModeAnalysis>): void;
  patchState(patch: Partial<RoiCalculatorState>): void;
  showNotice(text: string): void;
  log(entries: Array<Partial<LogRecord>>): void;
  plainLog(entry: Partial<LogRecord> & { event: string; message: string }, ids?: { providerId?: string; platformId?: string }): void;
}

export const analysisSuggestion =
  "建议：先到系统设置 > 模型与 API 点击“测试 API”，确认文字模型可用；如果模型不可用，切换 LLM 文字模型后重试。";

export function failureModelName(provider: Pick<ProviderConfig, "llmModel" | "models">): string {
  return provider.llmModel || provider.models?.[0] || "未选择模型";
}

/** The lines shown in the "AI 分析失败" box. */
export function analysisFailureText(error: unknown, provider: Pick<ProviderConfig, "name" | "llmModel" | "models">): string {
  const normalized = normalizeError(error, { category: "provider", fallbackMessage: "AI 分析调用失败，请检查 Provider、API Key 或模型配置。" });
  const detail = hostTextForDisplay(normalized.detail);
  const lines = [
    normalized.userMessage,
    `Provider：${provider.name}`,
    `模型：${failureModelName(provider)}`,
    `错误类型：${normalized.code}`,
    normalized.statusCode !== undefined ? `状态码：${normalized.statusCode}` : "",
    normalized.providerRequestId ? `Request ID：${normalized.providerRequestId}` : "",
    analysisSuggestion,
    // Only a detail that adds to the first line; never with the host's class token.
    detail && !normalized.userMessage.includes(detail) ? `错误详情：${detail}` : "",
  ];
  return lines.filter((line) => line !== "").join("\n");
}

/** Why no analysis can run for want of a key: an unreadable key says so, with its cause. */
export function keyMissingText(providerName: string, keyProblem?: string): string {
  if (keyProblem) return `当前 Provider（${providerName}）的 Key 无法读取：${keyProblem}`;
  return `当前 Provider（${providerName}）还没有可用 API Key。请先到系统设置保存 Key，或切换到已配置 Key 的 Provider。`;
}

export const blankAnalysisText: Record<RoiMode, string> = {
  single: "请先点击 AI 分析，等待模型返回结论后再导出或复制摘要。",
  multi: "请先点击多 SKU AI 分析，等待模型返回对比结论后再导出或复制摘要。",
};

/** What the seller is told of the record an analysis left, by its write's answer. */
export function historyNotice(written: WriteOutcome, multi: boolean): string {
  const what = multi ? "多 SKU AI 分析" : "AI 分析";
  if (written.status === "saved") return `${what}已保存到历史记录`;
  if (written.status === "held") return `${what}已完成；本地数据库暂时无法写入，这条记录会在数据库恢复后写入历史记录`;
  return `${what}已完成，但没有保存到历史记录：${errorTextForSeller(written.error)}`;
}

export async function runRoiAnalysis(store: RoiAnalysisHost, mode: RoiMode): Promise<void> {
  const multi = mode === "multi";
  if (store.getState()[mode].running) return;
  if (multi && store.getState().skuRows.length === 0) return;
  const context = store.context;
  const route = store.route;
  const provider = store.provider;
  const platform = context.platform;
  const productName = store.getState().productName;
  const agentChoice = store.agentChoice;
  const scope = multi ? "ROI 多 SKU AI 分析" : "ROI AI 分析";
  const prefix = multi ? "roi.multi_ai_analysis" : "roi.ai_analysis";
  const skuCount = multi ? { skuCount: store.getState().skuRows.length } : {};
  if (!route) {
    store.setMode(mode, { error: keyMissingText(provider.name, store.keyProblem) });
    store.plainLog({
      level: "warning",
      category: "provider",
      scope,
      event: `${prefix}.key_missing`,
      message: multi ? "AI ROI 多 SKU 分析未执行：Provider 未检测到 API Key" : "AI ROI 分析未执行：Provider 未检测到 API Key",
      recoverable: true,
      metadata: { provider: provider.name, productName, ...skuCount },
    });
    return;
  }
  const metadata = {
    productName,
    provider: provider.name,
    model: failureModelName(provider),
    agentId: agentChoice.agent?.id,
    agentName: agentChoice.agent?.name,
    ...agentChoice.trace,
    ...skuCount,
  };
  const ticket = store.analysisLatest[mode].begin();
  const requestedAt = store.services.nowIso();
  const started = store.services.nowMs();
  store.setMode(mode, { running: true, error: "", requestedAt });
  store.plainLog({
    level: "info",
    category: "provider",
    scope,
    event: `${prefix}.started`,
    message: multi ? "AI ROI 多 SKU 对比分析请求已发送" : "AI ROI 分析请求已发送",
    metadata,
  });
  const d = store.derived;
  const rows = store.getState().skuRows;
  const values = multi ? d.summary : store.getState().values;
  const result = multi ? d.averaged : d.result;
  try {
    const analysis = await store.services.generateAnalysis({
      ...(multi ? { mode: "multi" as const, batchRows: d.skuResults } : {}),
      agent: agentChoice.agent,
      productName,
      platform,
      provider,
      roiTemplate: d.template,
      values,
      result,
    });
    const record = createRoiHistoryRecord({
      mode,
      productName,
      platform,
      provider,
      modelName: store.services.analysisModel(provider) ?? route.model,
      values,
      result,
      roiTemplate: d.template,
      aiAnalysis: analysis,
      now: store.services.nowIso(),
      ...(multi ? { skuRows: rows, batchRows: d.skuResults } : {}),
    });
    // A form that changed platform since keeps its own state; the record still goes to the history.
    if (ticket.current) store.setMode(mode, { text: analysis, activeRecordId: record.id });
    // The history shows the record, and the notice says so, only once its write answered.
    const written = await context.saveRoiHistory(toStoredRoiHistory(record));
    context.saveToolRun(roiHistoryToToolRun(record));
    if (written.status === "saved" && ticket.current) {
      store.patchState({ highlightedHistoryId: record.id, filters: { ...emptyHistoryFilters } });
    }
    store.showNotice(historyNotice(written, multi));
    store.plainLog({
      level: "info",
      category: "provider",
      scope,
      event: `${prefix}.success`,
      message: multi ? "AI ROI 多 SKU 对比分析已完成" : "AI ROI 分析已完成",
      durationMs: Math.round(store.services.nowMs() - started),
      metadata: { ...metadata, historyId: record.id },
    });
    // A failed write is logged by the store with its cause.
    if (written.status !== "failed") {
      store.plainLog({
        level: "info",
        category: "storage",
        scope: "ROI 历史记录",
        event: written.status === "saved" ? "roi.history.saved" : "roi.history.held",
        message:
          written.status === "saved"
            ? multi
              ? "ROI 多 SKU AI 分析结果已写入历史记录"
              : "ROI AI 分析结果已写入历史记录"
            : "ROI AI 分析结果暂存，本地数据库可以写入后写入历史记录",
        metadata: { historyId: record.id, productName: record.productName, mode, ...skuCount },
      });
    }
  } catch (error) {
    if (ticket.current) store.setMode(mode, { error: analysisFailureText(error, provider) });
    store.log([
      store.services.makeProviderErrorLog({
        toolId: "roi-calculator",
        toolName: scope,
        event: `${prefix}.failed`,
        message: multi ? "AI ROI 多 SKU 对比分析调用失败" : "AI ROI 分析调用失败",
        fallbackMessage: multi ? "AI ROI 多 SKU 对比分析调用失败" : "AI ROI 分析调用失败",
        error,
        source: multi ? "RoiCalculator.requestMultiAiAnalysis" : "RoiCalculator.requestAiAnalysis",
        providerId: provider.id,
        platformId: platform.id,
        durationMs: Math.round(store.services.nowMs() - started),
        context,
        metadata: { ...metadata, providerId: provider.id, platformId: platform.id },
      }),
    ]);
  } finally {
    if (ticket.current) store.setMode(mode, { running: false });
  }
}

