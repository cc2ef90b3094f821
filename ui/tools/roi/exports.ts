// Card and report exports of the live calculation and of history records.
import { createId } from "../../shell/logs";
import type { AssetRecord, TaskRecord } from "../../shell/records";
import { failureModelName } from "./analysis";
import type { RoiCalculatorStore } from "./calculatorStore";
import { historyReportBase, multiProductName, roiToolId, roiToolName, unnamedProduct, type RoiHistoryRecord } from "./history";
import { getPlatformFeeTemplate } from "../../domain/feeTemplates";
import { buildRoiHtmlReport, getCardFormat, roiExportFileName, type RoiReportInput } from "./report";

export function dataUrlToBlob(dataUrl: string, fallbackType = "image/png"): Blob {
  const comma = dataUrl.indexOf(",");
  if (!dataUrl.startsWith("data:") || comma < 0) throw new Error("无效导出数据。");
  const head = dataUrl.slice(5, comma);
  const type = head.split(";")[0] || fallbackType;
  const body = dataUrl.slice(comma + 1);
  if (/;base64$/i.test(head)) {
    const binary = atob(body);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return new Blob([bytes], { type });
  }
  return new Blob([decodeURIComponent(body)], { type });
}

function utf8Base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export function htmlDataUrl(html: string): string {
  return `data:text/html;charset=utf-8;base64,${utf8Base64(html)}`;
}

export interface CardRecordsInput {
  taskId?: string;
  assetId?: string;
  now: string;
  platformId: string;
  providerId: string;
  prompt: string;
  inputSummary: string;
  title: string;
  productName: string;
  modelName: string;
  savedPath?: string;
  copy: { filePath: string; uri: string };
  width: number;
  height: number;
  extension: string;
}

/** The task and gallery asset an exported card leaves behind. */
export function cardExportRecords(input: CardRecordsInput): { task: TaskRecord; asset: AssetRecord } {
  const taskId = input.taskId ?? createId("task");
  const assetId = input.assetId ?? createId("asset");
  const format = input.extension.toUpperCase();
  const task: TaskRecord = {
    id: taskId,
    toolId: roiToolId,
    toolName: roiToolName,
    platformId: input.platformId,
    providerId: input.providerId,
    prompt: input.prompt,
    status: "succeeded",
    progress: 100,
    createdAt: input.now,
    updatedAt: input.now,
    durationMs: 0,
    inputSummary: input.inputSummary,
    outputAssetIds: [assetId],
    filePath: input.savedPath ?? input.copy.filePath,
    width: input.width,
    height: input.height,
    format,
    productName: input.productName,
    modelName: input.modelName,
  };
  const asset: AssetRecord = {
    id: assetId,
    taskId,
    type: "image",
    title: input.title,
    uri: input.copy.uri,
    filePath: input.copy.filePath,
    platformId: input.platformId,
    toolId: roiToolId,
    toolName: roiToolName,
    providerId: input.providerId,
    prompt: input.prompt,
    createdAt: input.now,
    width: input.width,
    height: input.height,
    format,
    productName: input.productName,
    modelName: input.modelName,
    source: "export",
    assetRole: "export",
    reusable: true,
    galleryVisible: true,
    metadata: { toolId: roiToolId, toolName: roiToolName },
  };
  return { task, asset };
}

type SaveOutcome = { cancelled: true } | { cancelled: false; savedPath?: string };

async function saveWithDialog(store: RoiCalculatorStore, fileName: string, dataUrl: string, extension: string, description: string): Promise<SaveOutcome> {
  const savedPath = await store.services.saveDataUrlWithDialog(fileName, dataUrl, extension, description);
  // In the desktop no path means the user cancelled; elsewhere the wrapper downloaded the file.
  if (store.services.isDesktop() && !savedPath) return { cancelled: true };
  return { cancelled: false, savedPath };
}

interface CardJob {
  input: RoiReportInput;
  fileName: string;
  records: Omit<CardRecordsInput, "now" | "savedPath" | "copy" | "width" | "height" | "extension">;
  onSaved(name: string, filePath: string | undefined, width: number, height: number, extension: string): void;
}

/** Renders, saves through the dialog, copies into the workspace and records; false when cancelled. */
async function runCardJob(store: RoiCalculatorStore, job: CardJob): Promise<boolean> {
  const format = getCardFormat(store.getState().cardFormat);
  const card = store.services.renderCard(job.input, format.id);
  const outcome = await saveWithDialog(store, job.fileName, card.dataUrl, card.extension, card.description);
  if (outcome.cancelled) {
    store.showNotice("已取消保存");
    return false;
  }
  const copy = await store.services.saveFileToAppData(dataUrlToBlob(card.dataUrl), job.fileName, "exports-roi");
  const { task, asset } = cardExportRecords({
    ...job.records,
    now: store.services.nowIso(),
    savedPath: outcome.savedPath,
    copy,
    width: card.width,
    height: card.height,
    extension: card.extension,
  });
  store.context.recordExportedAsset(asset, task);
  job.onSaved(outcome.savedPath ?? job.fileName, outcome.savedPath ?? copy.filePath, card.width, card.height, card.extension);
  return true;
}

export async function exportLiveCard(store: RoiCalculatorStore): Promise<void> {
  const analysis = store.requireAnalysis();
  if (analysis === undefined) return;
  const state = store.getState();
  const multi = state.mode === "multi";
  const extension = getCardFormat(state.cardFormat).extension;
  const fileName = roiExportFileName(multi ? "multi-card" : "card", state.productName, extension);
  const titleProduct = multi ? multiProductName(state.productName) : state.productName || unnamedProduct;
  const format = getCardFormat(state.cardFormat);
  const provider = store.provider;
  const metadata = { productName: state.productName, skuMode: state.mode };
  try {
    store.showNotice("正在生成诊断卡片");
    const saved = await runCardJob(store, {
      input: store.liveReportInput(),
      fileName,
      records: {
        platformId: store.context.platform.id,
        providerId: provider.id,
        prompt: analysis,
        inputSummary: `导出 ${format.label}：${titleProduct}`,
        title: `ROI 诊断卡片 · ${titleProduct}`,
        productName: titleProduct,
        modelName: failureModelName(provider),
      },
      onSaved: (name, filePath, width, height, ext) => {
        const activeId = store.getState()[state.mode].activeRecordId;
        if (activeId) store.context.updateRoiHistory(activeId, { cardExportName: name });
        store.showNotice("诊断卡片已保存");
        store.plainLog({
          level: "info",
          category: "app",
          event: "roi.card.exported",
          message: "ROI 诊断卡片已保存并写入画廊",
          metadata: { ...metadata, filename: fileName, filePath, width, height, format: ext, layout: state.layout },
        });
      },
    });
    if (!saved) return;
  } catch (error) {
    store.showNotice("导出失败，已写入日志");
    store.storageErrorLog(error, {
      event: "roi.card.export_failed",
      scope: "ROI 计算器",
      message: "ROI 诊断卡片导出失败",
      source: "RoiCalculator.exportDiagnosisCard",
      metadata: { exportType: extension.toUpperCase(), filename: fileName, ...metadata },
    });
  }
}

function historyInput(store: RoiCalculatorStore, record: RoiHistoryRecord): RoiReportInput {
  const base = historyReportBase(record);
  return { ...base, roiTemplate: getPlatformFeeTemplate(base.platform), layout: store.getState().layout };
}

export async function exportHistoryCard(store: RoiCalculatorStore, record: RoiHistoryRecord): Promise<void> {
  const state = store.getState();
  const format = getCardFormat(state.cardFormat);
  const fileName = roiExportFileName("history-card", record.productName, format.extension);
  try {
    await runCardJob(store, {
      input: historyInput(store, record),
      fileName,
      records: {
        platformId: record.platformId,
        providerId: record.providerId,
        prompt: record.aiAnalysis,
        inputSummary: `历史重新导出 ${format.label}：${record.productName}`,
        title: `ROI 历史诊断卡片 · ${record.productName}`,
        productName: record.productName,
        modelName: record.modelName || "未记录模型",
      },
      onSaved: (name, filePath, width, height, ext) => {
        store.context.updateRoiHistory(record.id, { cardExportName: name });
        store.showNotice("历史诊断卡片已重新导出");
        store.plainLog(
          {
            level: "info",
            category: "app",
            scope: "ROI 历史记录",
            event: "roi.history_card.re_exported",
            message: "ROI 历史诊断卡片已重新导出",
            metadata: { historyId: record.id, mode: record.mode, filename: fileName, filePath, format: ext, layout: state.layout },
          },
          { providerId: record.providerId, platformId: record.platformId },
        );
      },
    });
  } catch (error) {
    store.showNotice("历史卡片导出失败，已写入日志");
    store.storageErrorLog(error, {
      event: "roi.history_card.re_export_failed",
      scope: "ROI 历史记录",
      message: "ROI 历史诊断卡片重新导出失败",
      source: "RoiCalculator.exportHistoryDiagnosisCard",
      metadata: { historyId: record.id, exportType: format.extension.toUpperCase(), filename: fileName },
    });
  }
}

/**
 * Saves the HTML through the save dialog: the desktop host handles no webview
 * downloads, and outside the desktop the wrapper downloads the file itself.
 * Resolves to the name to remember, or undefined when the dialog was cancelled.
 */
async function saveReport(store: RoiCalculatorStore, fileName: string, html: string): Promise<string | undefined> {
  const outcome = await saveWithDialog(store, fileName, htmlDataUrl(html), "html", "HTML 报告");
  if (outcome.cancelled) {
    store.showNotice("已取消保存");
    return undefined;
  }
  return outcome.savedPath ?? fileName;
}

export async function exportLiveReport(store: RoiCalculatorStore): Promise<void> {
  const analysis = store.requireAnalysis();
  if (analysis === undefined) return;
  const state = store.getState();
  const fileName = roiExportFileName(state.mode === "multi" ? "multi-report" : "report", state.productName, "html");
  const metadata = { productName: state.productName, skuMode: state.mode };
  try {
    store.showNotice("正在生成完整报告");
    const html = buildRoiHtmlReport(store.liveReportInput());
    const name = await saveReport(store, fileName, html);
    if (name === undefined) return;
    const activeId = store.getState()[state.mode].activeRecordId;
    if (activeId) store.context.updateRoiHistory(activeId, { pdfExportName: name });
    store.showNotice("完整报告已导出");
    store.plainLog({
      level: "info",
      category: "app",
      event: "roi.report.exported",
      message: "ROI 完整 HTML 报告已导出",
      metadata: { ...metadata, filename: fileName, exportType: "HTML", layout: state.layout },
    });
  } catch (error) {
    store.showNotice("完整报告导出失败，已写入日志");
    store.storageErrorLog(error, {
      event: "roi.report.export_failed",
      scope: "ROI 计算器",
      message: "ROI 完整 HTML 报告导出失败",
      source: "RoiCalculator.exportPdfReport",
      metadata: { exportType: "HTML", filename: fileName, ...metadata },
    });
  }
}

export async function exportHistoryReport(store: RoiCalculatorStore, record: RoiHistoryRecord): Promise<void> {
  const fileName = roiExportFileName("history-report", record.productName, "html");
  const layout = store.getState().layout;
  try {
    const html = buildRoiHtmlReport(historyInput(store, record));
    const name = await saveReport(store, fileName, html);
    if (name === undefined) return;
    store.context.updateRoiHistory(record.id, { pdfExportName: name });
    store.showNotice("历史完整报告已重新导出");
    store.plainLog(
      {
        level: "info",
        category: "app",
        scope: "ROI 历史记录",
        event: "roi.history_report.exported",
        message: "ROI 历史完整 HTML 报告已重新导出",
        metadata: { historyId: record.id, mode: record.mode, filename: fileName, exportType: "HTML", layout },
      },
      { providerId: record.providerId, platformId: record.platformId },
    );
  } catch (error) {
    store.showNotice("历史完整报告导出失败，已写入日志");
    store.storageErrorLog(error, {
      event: "roi.history_report.export_failed",
      scope: "ROI 历史记录",
      message: "ROI 历史完整 HTML 报告重新导出失败",
      source: "RoiCalculator.exportHistoryPdfReport",
      metadata: { historyId: record.id, exportType: "HTML", filename: fileName },
    });
  }
}
