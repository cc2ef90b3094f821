// The calculator's state and operations, kept out of React: the view
// subscribes, renders and calls these. Record writes go through the tool
// context and are not awaited.
import { providerKeyProblem } from "../../ai/providerRouter";
import type { ProviderConfig } from "../../domain/providers";
import { blankAnalysisText, runRoiAnalysis } from "./analysis";
import { createLatestRequest, type LatestRequest } from "../../shell/latest";
import { makeLog, makeStorageErrorLog, type LogRecord } from "../../shell/logs";
import type { ToolRuntimeContext } from "../../shell/toolContext";
import {
  applyRoiDraft,
  buildRoiDraft,
  deriveRoi,
  draftTrackedFields,
  initialCalculatorState,
  platformChangedState,
  resolveRoiAgent,
  type ModeAnalysis,
  type RoiAgentChoice,
  type RoiCalculatorState,
  type RoiDerived,
} from "./calculatorState";
import { createSkuRow, createDefaultSkuRows } from "./diagnose";
import { readNumberEntry, multiSummaryText, singleSummaryText } from "./form";
import {
  baseProductName,
  filterRoiHistory,
  multiProductName,
  overlayOwnFields,
  readRoiHistoryRecord,
  recordSkuRows,
  type RoiHistoryFilters,
  type RoiHistoryRecord,
  type RoiMode,
} from "./history";
import { getPlatformDefaults } from "../../domain/platforms";
import type { RoiCardFormatId, RoiExportLayout, RoiReportInput } from "./report";
import type { RoiServices, RoiTextRoute } from "./services";

export const roiLogToolName = "ROI 计算器";
export const roiLogSource = "RoiCalculator";
export const noticeMs = 1800;

export interface RoiEnv {
  context: ToolRuntimeContext;
}

type Listener = () => void;

export class RoiCalculatorStore {
  private state: RoiCalculatorState;
  private listeners = new Set<Listener>();
  private noticeTimer: ReturnType<typeof setTimeout> | undefined;
  private draftFields: unknown[];
  private derivedCache: { key: unknown[]; value: RoiDerived } | undefined;
  private historyCache: { source: unknown; value: RoiHistoryRecord[] } | undefined;
  context: ToolRuntimeContext;

  constructor(
    context: ToolRuntimeContext,
    readonly services: RoiServices,
  ) {
    this.context = context;
    const provider = this.provider;
    const initial = initialCalculatorState(context.platform, provider.id);
    const draft = services.readDraft();
    const applied = applyRoiDraft(initial, draft, context.platform);
    this.state = applied.state;
    this.draftFields = draftTrackedFields(this.state);
    if (applied.accepted && draft) {
      this.showNotice("已恢复上次未完成测算");
      this.log([
        makeLog({
          level: "info",
          category: "storage",
          scope: roiLogToolName,
          event: "roi.draft.restored",
          message: "已恢复 ROI 本地草稿",
          providerId: provider.id,
          platformId: context.platform.id,
          metadata: { productName: draft.productName, updatedAt: draft.updatedAt, skuMode: draft.skuMode },
        }),
      ]);
    }
  }

  // -------------------------------------------------------------------------
  // Subscription

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): RoiCalculatorState => this.state;

  dispose(): void {
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
    this.noticeTimer = undefined;
  }

  protected set(patch: Partial<RoiCalculatorState> | ((state: RoiCalculatorState) => Partial<RoiCalculatorState>)): void {
    const change = typeof patch === "function" ? patch(this.state) : patch;
    this.state = { ...this.state, ...change };
    this.persistDraft();
    for (const listener of [...this.listeners]) listener();
  }

  setMode(mode: RoiMode, patch: Partial<ModeAnalysis>): void {
    this.set((state) => ({ [mode]: { ...state[mode], ...patch } }) as Partial<RoiCalculatorState>);
  }

  private persistDraft(): void {
    const fields = draftTrackedFields(this.state);
    if (fields.every((value, i) => Object.is(value, this.draftFields[i]))) return;
    this.draftFields = fields;
    this.services.writeDraft(buildRoiDraft(this.state, this.services.nowIso()));
  }

  /** Takes a new context and follows its platform and provider. */
  setContext(context: ToolRuntimeContext): void {
    this.context = context;
    this.syncContext();
  }

  /** A platform change resets the form; a provider change is only noted (the draft follows it). */
  syncContext(): void {
    const context = this.context;
    const providerId = this.provider.id;
    if (context.platform.id !== this.state.platformId) {
      this.analysisLatest.single.supersede();
      this.analysisLatest.multi.supersede();
      this.set({ ...platformChangedState(this.state, context.platform), providerId });
    } else if (providerId !== this.state.providerId) {
      this.set({ providerId });
    }
  }

  // -------------------------------------------------------------------------
  // Derived values

  get route(): RoiTextRoute | undefined {
    return this.services.firstTextRoute(this.context);
  }

  /** Why the provider's stored key cannot be read, when there is no route for that reason. */
  get keyProblem(): string | undefined {
    return this.route ? undefined : providerKeyProblem(this.context, this.context.provider.id);
  }

  get provider(): ProviderConfig {
    return this.route?.provider ?? this.context.provider;
  }

  get agentChoice(): RoiAgentChoice {
    return resolveRoiAgent(this.context.preferences, this.state.selectedAgentId);
  }

  get derived(): RoiDerived {
    const s = this.state;
    const key = [this.context.platform, s.productName, s.values, s.skuRows];
    if (this.derivedCache && key.every((value, i) => Object.is(value, this.derivedCache!.key[i]))) return this.derivedCache.value;
    const value = deriveRoi(this.context.platform, s.productName, s.values, s.skuRows);
    this.derivedCache = { key, value };
    return value;
  }

  get history(): RoiHistoryRecord[] {
    const source = this.context.roiHistory;
    if (this.historyCache?.source === source) return this.historyCache.value;
    const value = (source ?? []).map(readRoiHistoryRecord);
    this.historyCache = { source, value };
    return value;
  }

  filteredHistory(now: number = this.services.nowMs()): RoiHistoryRecord[] {
    return filterRoiHistory(this.history, this.state.filters, now);
  }

  /** The report and card input of the live calculation in the current mode. */
  liveReportInput(): RoiReportInput {
    const s = this.state;
    const d = this.derived;
    const multi = s.mode === "multi";
    return {
      productName: multi ? multiProductName(s.productName) : s.productName,
      platform: this.context.platform,
      values: multi ? d.summary : s.values,
      result: multi ? d.averaged : d.result,
      aiDiagnosis: multi ? d.multiDiagnosis : d.diagnosis,
      aiAnalysis: s[s.mode].text,
      roiTemplate: d.template,
      // A single-SKU report is about the one product, not the comparison rows.
      batchRows: multi ? d.skuResults : [],
      layout: s.layout,
    };
  }

  // -------------------------------------------------------------------------
  // Notices and logs

  log(entries: Array<Partial<LogRecord>>): void {
    try {
      this.context.log(entries);
    } catch {
      // A log that cannot be written never stops the calculator.
    }
  }

  showNotice(text: string): void {
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
    this.set({ notice: text });
    this.noticeTimer = setTimeout(() => {
      this.noticeTimer = undefined;
      this.set({ notice: "" });
    }, noticeMs);
  }

  toolLog(event: string, message: string, metadata: Record<string, unknown> = {}, level = "info"): void {
    const agent = this.agentChoice;
    this.log([
      this.services.makeToolLog({
        toolId: "roi-calculator",
        toolName: roiLogToolName,
        event,
        message,
        level,
        category: "ui",
        source: roiLogSource,
        providerId: this.provider.id,
        platformId: this.context.platform.id,
        context: this.context,
        metadata: {
          productName: this.state.productName,
          skuMode: this.state.mode,
          agentId: agent.agent?.id,
          agentName: agent.agent?.name,
          ...agent.trace,
          ...metadata,
        },
      }),
    ]);
  }

  plainLog(entry: Partial<LogRecord> & { event: string; message: string }, ids?: { providerId?: string; platformId?: string }): void {
    this.log([
      makeLog({
        scope: roiLogToolName,
        providerId: ids?.providerId ?? this.provider.id,
        platformId: ids?.platformId ?? this.context.platform.id,
        ...entry,
      }),
    ]);
  }

  storageErrorLog(error: unknown, input: { event: string; scope: string; message: string; source: string; metadata: Record<string, unknown> }): void {
    this.log([makeStorageErrorLog({ error, ...input })]);
  }

  // -------------------------------------------------------------------------
  // Form

  setProductName(productName: string): void {
    this.set({ productName });
  }

  /** A typed field of the single form; returns the text the input shows. */
  setField(key: string, raw: string): string {
    const entry = readNumberEntry(raw);
    this.set((state) => ({ values: { ...state.values, [key]: entry.value } }));
    return entry.text;
  }

  setSkuField(rowId: string, key: string, raw: string): string {
    const entry = readNumberEntry(raw);
    this.set((state) => ({
      skuRows: state.skuRows.map((row) => (row.id === rowId ? { ...row, values: { ...row.values, [key]: entry.value } } : row)),
    }));
    return entry.text;
  }

  setSkuText(rowId: string, key: "sku" | "title", value: string): void {
    this.set((state) => ({ skuRows: state.skuRows.map((row) => (row.id === rowId ? { ...row, [key]: value } : row)) }));
  }

  selectMode(mode: RoiMode): void {
    if (mode === this.state.mode) return;
    this.set({ mode });
    this.toolLog("roi.mode_selected", "ROI 计算器模式已切换", { nextMode: mode });
  }

  addSkuRow(): void {
    const row = createSkuRow(this.context.platform, this.state.skuRows.length, this.services.nowMs());
    this.set((state) => ({ skuRows: [...state.skuRows, row] }));
    this.toolLog("roi.sku.added", "ROI 多 SKU 行已新增", { skuRowId: row.id, nextCount: this.state.skuRows.length });
  }

  removeSkuRow(rowId: string): void {
    const rows = this.state.skuRows;
    if (rows.length <= 1) {
      this.toolLog("roi.sku.remove_blocked", "ROI 多 SKU 行删除被阻止，至少保留一行", { skuRowId: rowId }, "warning");
      return;
    }
    const row = rows.find((entry) => entry.id === rowId);
    if (!row) return;
    this.set({ skuRows: rows.filter((entry) => entry.id !== rowId) });
    this.toolLog("roi.sku.removed", "ROI 多 SKU 行已删除", { skuRowId: rowId, sku: row.sku, title: row.title, nextCount: rows.length - 1 });
  }

  applySkuToSingle(rowId: string): void {
    const row = this.state.skuRows.find((entry) => entry.id === rowId);
    if (!row) return;
    this.set((state) => ({ values: { ...state.values, ...row.values }, mode: "single" }));
    this.toolLog("roi.sku.applied_to_single", "ROI 多 SKU 参数已应用到单 SKU", { skuRowId: row.id, sku: row.sku, title: row.title });
  }

  setLayout(layout: RoiExportLayout): void {
    this.set({ layout });
  }

  setCardFormat(cardFormat: RoiCardFormatId): void {
    this.set({ cardFormat });
  }

  setReaderOpen(readerOpen: boolean): void {
    this.set({ readerOpen });
  }

  selectAgent(selectedAgentId: string): void {
    this.set({ selectedAgentId });
  }

  reset(): void {
    const platform = this.context.platform;
    const mode = this.state.mode;
    const cleared: ModeAnalysis = { text: "", error: "", running: this.state[mode].running };
    if (mode === "single") this.set({ productName: "夏季防晒衣", values: getPlatformDefaults(platform), single: cleared });
    else this.set({ productName: "夏季防晒衣", skuRows: createDefaultSkuRows(platform), multi: cleared });
    // The reset itself is not a change worth a draft; the next edit writes one again.
    this.services.clearDraft();
    this.draftFields = draftTrackedFields(this.state);
    this.showNotice("参数已重置");
    this.plainLog({ level: "info", category: "storage", event: "roi.draft.reset", message: "ROI 参数和本地草稿已重置", metadata: { skuMode: mode } });
  }

  /** The mode's analysis, or the blank-analysis error text set and undefined. */
  requireAnalysis(): string | undefined {
    const mode = this.state.mode;
    const analysis = this.state[mode].text;
    if (analysis.trim() !== "") return analysis;
    this.setMode(mode, { error: blankAnalysisText[mode] });
    return undefined;
  }

  async copySummary(): Promise<void> {
    const analysis = this.requireAnalysis();
    if (analysis === undefined) return;
    const s = this.state;
    const d = this.derived;
    const text =
      s.mode === "multi"
        ? multiSummaryText({ productName: s.productName, platformName: this.context.platform.name, figures: d.figures, averaged: d.averaged, analysis })
        : singleSummaryText({
            productName: s.productName,
            platformName: this.context.platform.name,
            result: d.result,
            conversionRatePercent: s.values.conversionRate ?? 0,
            analysis,
          });
    const metadata = { productName: s.productName, skuMode: s.mode };
    try {
      await this.services.writeClipboard(text);
      this.showNotice("摘要已复制");
      this.plainLog({ level: "info", category: "app", event: "roi.summary.copied", message: "ROI AI 分析摘要已复制", metadata });
    } catch (error) {
      this.showNotice("复制摘要失败，请重新激活工具窗口后重试。");
      this.plainLog({
        level: "warning",
        category: "app",
        event: "roi.summary.copy_failed",
        message: "ROI AI 分析摘要复制失败",
        detail: error instanceof Error ? error.message : String(error),
        metadata,
      });
    }
  }

  // -------------------------------------------------------------------------
  // AI analysis

  /** Per mode: an answer for a form that has since changed platform or taken a history record is dropped. */
  readonly analysisLatest: Record<RoiMode, LatestRequest> = { single: createLatestRequest(), multi: createLatestRequest() };

  analyse(mode: RoiMode): Promise<void> {
    return runRoiAnalysis(this, mode);
  }

  // -------------------------------------------------------------------------
  // History

  setFilters(patch: Partial<RoiHistoryFilters>): void {
    this.set((state) => ({ filters: { ...state.filters, ...patch } }));
  }

  openHistoryDetail(id: string | undefined): void {
    this.set({ selectedHistoryId: id });
  }

  applyHistory(record: RoiHistoryRecord): void {
    const platform = this.context.platform;
    const mode: RoiMode = record.mode === "multi" ? "multi" : "single";
    this.analysisLatest[mode].supersede();
    const analysis: ModeAnalysis = { ...this.state[mode], text: record.aiAnalysis, requestedAt: record.createdAt, activeRecordId: record.id, running: false };
    if (mode === "multi") {
      this.set({ productName: baseProductName(record.productName), skuRows: recordSkuRows(platform, record), mode, multi: analysis });
    } else {
      this.set({ productName: record.productName, values: overlayOwnFields(platform, record.inputValues), mode, single: analysis });
    }
    this.showNotice("历史参数已应用");
    this.plainLog(
      {
        level: "info",
        category: "app",
        scope: "ROI 历史记录",
        event: "roi.history.applied",
        message: "ROI 历史记录已应用到当前测算",
        metadata: { historyId: record.id, productName: record.productName, mode },
      },
      { providerId: record.providerId, platformId: record.platformId },
    );
  }

  /** First press arms the card's delete button; the second deletes. */
  pressDelete(record: RoiHistoryRecord): void {
    if (this.state.pendingDeleteId !== record.id) {
      this.set({ pendingDeleteId: record.id });
      return;
    }
    this.deleteHistory(record);
  }

  deleteHistory(record: RoiHistoryRecord): void {
    this.context.deleteRoiHistory(record.id);
    this.set((state) => ({
      pendingDeleteId: undefined,
      selectedHistoryId: state.selectedHistoryId === record.id ? undefined : state.selectedHistoryId,
      single: state.single.activeRecordId === record.id ? { ...state.single, activeRecordId: undefined } : state.single,
      multi: state.multi.activeRecordId === record.id ? { ...state.multi, activeRecordId: undefined } : state.multi,
    }));
    this.showNotice("历史记录已删除");
    this.toolLog("roi.history.deleted", "ROI 历史记录已删除", { historyId: record.id, historyProductName: record.productName, mode: record.mode });
  }

  bulkDelete(): void {
    const ids = this.filteredHistory().map((record) => record.id);
    if (ids.length === 0) return;
    if (!this.services.confirm(`确认删除筛选出的 ${ids.length} 条 ROI 历史记录？`)) return;
    for (const id of ids) this.context.deleteRoiHistory(id);
    this.set((state) => ({
      pendingDeleteId: undefined,
      selectedHistoryId: state.selectedHistoryId && ids.includes(state.selectedHistoryId) ? undefined : state.selectedHistoryId,
      single: state.single.activeRecordId && ids.includes(state.single.activeRecordId) ? { ...state.single, activeRecordId: undefined } : state.single,
      multi: state.multi.activeRecordId && ids.includes(state.multi.activeRecordId) ? { ...state.multi, activeRecordId: undefined } : state.multi,
    }));
    this.showNotice(`已删除 ${ids.length} 条历史记录`);
    this.toolLog("roi.history.bulk_deleted", "ROI 历史记录已批量删除", { count: ids.length, historyIds: ids });
  }

  async revealExport(record: RoiHistoryRecord, path: string): Promise<void> {
    const ids = { providerId: record.providerId, platformId: record.platformId };
    try {
      const shown = await this.services.revealPath(path);
      this.showNotice(shown ? "已在文件管理器中定位导出文件" : "当前预览环境不支持打开本地路径");
      this.plainLog(
        shown
          ? { level: "info", category: "app", scope: "ROI 历史记录", event: "roi.history_file.revealed", message: "已打开 ROI 历史导出文件位置", metadata: { path } }
          : {
              level: "warning",
              category: "app",
              scope: "ROI 历史记录",
              event: "roi.history_file.reveal_unavailable",
              message: "当前环境无法打开 ROI 历史导出文件位置",
              metadata: { path },
            },
        ids,
      );
    } catch (error) {
      this.showNotice("打开文件位置失败，已写入日志");
      this.storageErrorLog(error, {
        event: "roi.history_file.reveal_failed",
        scope: "ROI 历史记录",
        message: "打开 ROI 历史导出文件位置失败",
        source: "RoiCalculator.revealHistoryFile",
        metadata: { path },
      });
    }
  }

  /** Exposed for the export operations. */
  patchState(patch: Partial<RoiCalculatorState>): void {
    this.set(patch);
  }
}
