// The full HTML report of an analysis, and what it shares with the diagnosis
// card: export layouts and formats, file names and the key points.
import { formatDateTime } from "../../shell/dateTime";
import { formatMoney, formatPercent, formatRatio, formatRoi } from "./calculate";
import type { FeeTemplate } from "../../domain/feeTemplates";
import { unnamedProduct, type RoiReportBase } from "./history";
import { finiteOrZero } from "./values";

export type RoiExportLayout = "business" | "diagnosis" | "social";

export const roiExportLayouts: ReadonlyArray<{ id: RoiExportLayout; label: string }> = [
  { id: "business", label: "商务简报" },
  { id: "diagnosis", label: "投放诊断" },
  { id: "social", label: "社媒分享" },
];

export function readLayout(value: unknown): RoiExportLayout {
  return value === "diagnosis" || value === "social" ? value : "business";
}

export function layoutLabel(layout: unknown): string {
  const id = readLayout(layout);
  return roiExportLayouts.find((entry) => entry.id === id)!.label;
}

export type RoiCardFormatId = "png-portrait" | "png-square" | "jpg-square";

export interface RoiCardFormat {
  id: RoiCardFormatId;
  label: string;
  extension: "png" | "jpg";
  mime: "image/png" | "image/jpeg";
  quality?: number;
  width: number;
  height: number;
  description: string;
}

export const roiCardFormats: readonly RoiCardFormat[] = [
  { id: "png-portrait", label: "PNG 竖图 9:16", extension: "png", mime: "image/png", width: 1080, height: 1920, description: "PNG 图片" },
  { id: "png-square", label: "PNG 方图", extension: "png", mime: "image/png", width: 1080, height: 1080, description: "PNG 图片" },
  { id: "jpg-square", label: "JPG 方图", extension: "jpg", mime: "image/jpeg", quality: 0.92, width: 1080, height: 1080, description: "JPG 图片" },
];

export function getCardFormat(id: unknown): RoiCardFormat {
  return roiCardFormats.find((format) => format.id === id) ?? roiCardFormats[0];
}

/** The input of both the report and the card. */
export interface RoiReportInput extends RoiReportBase {
  roiTemplate: FeeTemplate;
  layout: RoiExportLayout;
}

// ---------------------------------------------------------------------------
// File names

export type RoiExportKind = "card" | "multi-card" | "history-card" | "report" | "multi-report" | "history-report";

/** The product part of a file name: unsafe characters replaced, at most 48 characters (code points, so no half pair). */
export function fileProductPart(productName: string): string {
  const name = productName === "" ? "product" : productName;
  return Array.from(name.replace(/[\\/:*?"<>|]/g, "-")).slice(0, 48).join("");
}

export function roiExportFileName(kind: RoiExportKind, productName: string, extension: string): string {
  return `qavo-roi-${kind}-${fileProductPart(productName)}.${extension}`;
}

// ---------------------------------------------------------------------------
// Key points

const keyPointLimit = 54;

/** Up to three short lines of the analysis worth repeating; the fallback when it has none. */
export function extractKeyPoints(analysis: string, fallback: readonly string[]): string[] {
  const lines = analysis
    .split(/[\r\n]+/)
    .map((line) => line.replace(/^[-*#\d.、\s]+/, "").trim())
    .filter((line) => Array.from(line).length > 8 && !line.startsWith("AI") && !line.includes("分析") && !line.includes("结论"));
  const chosen = lines.length > 0 ? lines.slice(0, 3) : fallback.slice(0, 3);
  return chosen.map((line) => {
    const chars = Array.from(line);
    return chars.length > keyPointLimit ? `${chars.slice(0, keyPointLimit).join("")}...` : line;
  });
}

// ---------------------------------------------------------------------------
// HTML report

export function escapeHtml(value: unknown): string {
  return String(value ?? "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

const reportStyle = `
*{box-sizing:border-box}
body{margin:0;background:#f4f6f8;color:#14212b;font:13px/1.6 -apple-system,BlinkMacSystemFont,"Segoe UI","Microsoft YaHei",sans-serif}
.report{max-width:1020px;margin:0 auto;padding:26px}
.report-head{display:grid;grid-template-columns:1.05fr .95fr;gap:18px;align-items:end;padding-bottom:16px;border-bottom:2px solid #e1e7eb}
.eyebrow{font-size:11px;letter-spacing:.08em;color:#637480;font-weight:700}
h1{font-size:28px;margin:6px 0}
h2{font-size:17px;margin:22px 0 10px}
.muted{color:#637480}
.verdict{border-radius:10px;padding:14px 16px}
.verdict strong{display:block;font-size:18px;margin-bottom:4px}
.verdict.good{background:#eaf8ef;color:#147a3c}
.verdict.warn{background:#fff7df;color:#946100}
.verdict.bad{background:#fff0ee;color:#a63a2b}
.key-points{display:grid;grid-template-columns:repeat(3,1fr);gap:12px;padding-left:20px}
.metrics{display:grid;grid-template-columns:repeat(4,1fr);gap:10px}
.metric{background:#fff;border:1px solid #e1e7eb;border-radius:8px;padding:10px 12px}
.metric span{display:block;color:#637480;font-size:12px}
.metric strong{font-size:18px}
pre{white-space:pre-wrap;word-break:break-word;background:#fff;border:1px solid #e1e7eb;border-radius:8px;padding:14px;font:inherit}
table{width:100%;border-collapse:collapse;background:#fff;font-size:11px}
th,td{border:1px solid #e1e7eb;padding:6px 8px;text-align:left;vertical-align:top}
@page{size:A4;margin:9mm}
@media print{
body{background:#fff;font-size:11px}
.report{padding:0}
.report-head,.metric,tr{break-inside:avoid}
h1{font-size:22px}
h2{font-size:14px}
table{font-size:10px}
}`;

const formulaText =
  "实际广告成本 = 账面广告费 × (1 - 广告充值返点率)。净利润 = 订单收入 - 商品成本 - 履约成本 - 平台费用 - 退款预留 - 实际广告成本 - 其他费用。预估最高 CPC = 保本广告费 × 假设转化率；该值只用于投放模拟，不代表历史真实转化。";
const dataNote =
  "本报告基于用户填写参数、平台费用模板和 AI 分析生成，不代表平台官方结算结果。实际投放前应以商家后台、账单、库存、退款和真实转化数据复核。";

function value(values: RoiReportInput["values"], key: string): number {
  return finiteOrZero((values as unknown as Record<string, unknown>)?.[key]);
}

/** Label and text of the fourteen metric tiles, in report order. */
export function reportMetrics(input: Pick<RoiReportInput, "values" | "result">): Array<[string, string]> {
  const { values, result } = input;
  return [
    ["售价", formatMoney(value(values, "price"))],
    ["订单收入", formatMoney(result.revenue)],
    ["商品成本", formatMoney(value(values, "cost"))],
    ["履约成本", formatMoney(result.fulfillmentCost)],
    ["账面广告费", formatMoney(value(values, "adSpend"))],
    ["实际广告成本", formatMoney(result.promotionCost)],
    ["平台费", formatMoney(result.platformFee)],
    ["退款预留", formatMoney(result.refundReserve)],
    ["净利润", formatMoney(result.netProfit)],
    ["利润率", formatPercent(result.profitMargin)],
    ["ROI", formatRoi(result)],
    ["后台保本 ROI", formatRatio(result.breakEvenRoas, 2)],
    ["预估最高 CPC", formatMoney(result.maxCpc)],
    ["投前毛利率", formatPercent(result.contributionMargin)],
  ];
}

export function buildRoiHtmlReport(input: RoiReportInput, exportedAt: Date = new Date()): string {
  const name = input.productName || unnamedProduct;
  const e = escapeHtml;
  const keyPoints = extractKeyPoints(input.aiAnalysis, input.aiDiagnosis.nextActions);
  const template = input.roiTemplate;
  const tone = ["good", "warn", "bad"].includes(input.aiDiagnosis.tone) ? input.aiDiagnosis.tone : "warn";

  const parts: string[] = [];
  parts.push(
    `<section class="report-head"><div><div class="eyebrow">${e(`QAVO ROI ANALYSIS · ${layoutLabel(input.layout)}`)}</div>` +
      `<h1>${e(`${name} ROI 完整分析`)}</h1><p class="muted">${e(`${input.platform.name} · ${formatDateTime(exportedAt)}`)}</p></div>` +
      `<div class="verdict ${tone}"><strong>${e(input.aiDiagnosis.verdict)}</strong><p>${e(input.aiDiagnosis.summary)}</p></div></section>`,
  );
  parts.push(`<section><h2>执行摘要</h2><ol class="key-points">${keyPoints.map((point) => `<li>${e(point)}</li>`).join("")}</ol></section>`);
  parts.push(
    `<section class="metrics">${reportMetrics(input)
      .map(([label, text]) => `<div class="metric"><span>${e(label)}</span><strong>${e(text)}</strong></div>`)
      .join("")}</section>`,
  );
  parts.push(`<section><h2>AI 完整分析原文</h2><pre>${e(input.aiAnalysis)}</pre></section>`);
  parts.push(
    `<section><h2>费用拆解</h2><table><thead><tr><th>费用项</th><th>金额</th><th>说明</th></tr></thead><tbody>${input.result.feeBreakdown
      .map((item) => `<tr><td>${e(item.label)}</td><td>${e(formatMoney(item.amount))}</td><td>${e(item.note ?? "")}</td></tr>`)
      .join("")}</tbody></table></section>`,
  );
  if (input.batchRows.length > 0) {
    parts.push(
      `<section><h2>批量 SKU 结果</h2><table><thead><tr><th>SKU</th><th>商品</th><th>售价</th><th>净利</th><th>利润率</th><th>ROI</th><th>后台保本 ROI</th></tr></thead><tbody>${input.batchRows
        .map(
          (row) =>
            `<tr><td>${e(row.sku)}</td><td>${e(row.title)}</td><td>${e(formatMoney(finiteOrZero(row.values?.price)))}</td>` +
            `<td>${e(formatMoney(row.result.netProfit))}</td><td>${e(formatPercent(row.result.profitMargin))}</td>` +
            `<td>${e(formatRoi(row.result))}</td><td>${e(formatRatio(row.result.breakEvenRoas, 2))}</td></tr>`,
        )
        .join("")}</tbody></table></section>`,
    );
  }
  const templateLine = `${template.name} · ${template.sourceLabel}${template.lastVerifiedAt ? ` · 已核对 ${template.lastVerifiedAt}` : ""}`;
  parts.push(
    `<section><h2>计算公式与平台口径</h2><p>${e(templateLine)}</p>` +
      (template.sourceUrl ? `<p><a href="${e(template.sourceUrl)}">${e(template.sourceUrl)}</a></p>` : "") +
      (template.warning ? `<p class="muted">${e(template.warning)}</p>` : "") +
      `<p>${e(formulaText)}</p></section>`,
  );
  parts.push(`<section><h2>数据说明</h2><p>${e(dataNote)}</p></section>`);

  return (
    `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>${e(`${name} ROI 完整分析`)}</title>` +
    `<style>${reportStyle}</style></head><body><main class="report">${parts.join("")}</main></body></html>`
  );
}
