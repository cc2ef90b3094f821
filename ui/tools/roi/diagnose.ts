// Rule-based judgement of the calculator's inputs and results, without any
// model: input issues, the single- and multi-SKU diagnosis, SKU rows and the
// averages of a multi-SKU comparison. Pure; recomputed on every change.

import { calculatePlatformRoi, formatMoney, formatPercent, formatRatio, formatTwoDecimalsShort, type FeeBreakdownItem, type RoiResult } from "./calculate";
import { getPlatformDefaults, type PlatformProfile, type RoiField, type RoiInputValues } from "../../domain/platforms";
import { finiteOrZero, mergeRoiValues } from "./values";

export interface RoiInputIssue {
  field: string;
  severity: "error";
  message: string;
}

export type DiagnosisTone = "good" | "warn" | "bad";

export interface RoiDiagnosis {
  tone: DiagnosisTone;
  verdict: string;
  summary: string;
  nextActions: string[];
}

export interface SkuRow {
  id: string;
  sku: string;
  title: string;
  values: RoiInputValues;
}

export interface SkuRowResult {
  id: string;
  sku: string;
  title: string;
  values: RoiInputValues;
  result: RoiResult;
  issues: RoiInputIssue[];
}

export interface MultiSkuSummary {
  skuCount: number;
  profitableSkuCount: number;
  price: number;
  cost: number;
  adSpend: number;
  averageRevenue: number;
  averageNetProfit: number;
  averageProfitMargin: number;
  averageRoi: number;
  averageBreakEvenRoas: number;
  averageMaxCpc: number;
}

// ---------------------------------------------------------------------------
// Validation

const requiredNumberKeys = ["price", "cost", "shipping", "adSpend", "refundRate"];
const nonNegativeAmountKeys = ["cost", "shipping", "adSpend"];

/**
 * Keys holding a percentage that must lie within 0–100 when present. Rakuten's
 * `systemServiceFeeRate`, `affiliateFeeRate` and `pointCampaignRate` are not
 * range-checked.
 */
export const roiPercentKeys: readonly string[] = [
  "platformFeeRate", "referralFeeRate", "basicSoftwareServiceFeeRate", "basicTechServiceFeeRate", "techServiceFeeRate",
  "categoryCommissionRate", "categoryTechServiceFeeRate", "transactionServiceFeeRate", "paymentFeeRate",
  "paymentChannelFeeRate", "thirdPartyTransactionFeeRate", "finalValueFeeRate", "promotedListingRate",
  "internationalFeeRate", "taobaoKeCommissionRate", "juhuasuanCommissionRate", "installmentFeeRate", "pointRebateRate",
  "duoduoJinbaoCommissionRate", "refundOnlyLossRate", "selectedAllianceCommissionRate", "creatorCommissionRate",
  "influencerCommissionRate", "shopAdsCommissionRate", "commissionFeeRate", "transactionFeeRate",
  "orderProcessingFeeRate", "growthSupportFeeRate", "serviceProgramFeeRate", "freeShippingProgramRate",
  "premiumPackageRate", "ozonSalesFeeRate", "ozonAcquiringFeeRate", "ozonLastMileRate", "wbCommissionRate",
  "wbAcquiringFeeRate", "refundRate", "refundAdminRate", "adRebateRate", "conversionRate",
];

const issue = (field: string, message: string): RoiInputIssue => ({ field, severity: "error", message });

const has = (values: object, key: string): boolean => Object.prototype.hasOwnProperty.call(values, key);

/** Issues of an input map, in a fixed order. They never stop the calculation. */
export function validateRoiInputs(values: RoiInputValues): RoiInputIssue[] {
  const map: Record<string, unknown> = values ?? {};
  const number = (key: string): number | undefined => {
    const value = has(map, key) ? map[key] : undefined;
    return typeof value === "number" ? value : undefined;
  };
  const issues: RoiInputIssue[] = [];
  for (const key of requiredNumberKeys) {
    if (!Number.isFinite(number(key))) issues.push(issue(key, "字段必须是有效数字"));
  }
  if ((number("price") ?? 0) < 0) issues.push(issue("price", "售价不能为负数"));
  for (const key of nonNegativeAmountKeys) {
    if ((number(key) ?? 0) < 0) issues.push(issue(key, "成本、物流和广告费不能为负数"));
  }
  for (const key of roiPercentKeys) {
    const value = number(key);
    if (value !== undefined && (value < 0 || value > 100)) issues.push(issue(key, "百分比字段必须在 0 到 100 之间"));
  }
  return issues;
}

// ---------------------------------------------------------------------------
// Diagnosis

const displayName = (productName: string | null | undefined): string => {
  const name = (productName ?? "").trim();
  return name === "" ? "当前产品" : name;
};

export function diagnoseSingleSku(
  productName: string,
  platform: PlatformProfile,
  values: RoiInputValues,
  result: RoiResult,
  issues: RoiInputIssue[],
): RoiDiagnosis {
  const name = displayName(productName);
  const loss = result.netProfit < 0;
  const narrow = result.contributionMargin < 0.2;
  const steep = Number.isFinite(result.breakEvenRoas) && result.breakEvenRoas > 4;
  const tone: DiagnosisTone = loss ? "bad" : narrow || steep ? "warn" : "good";
  const verdict = loss ? "暂不建议放量" : tone === "warn" ? "可小预算验证" : "具备投放空间";

  const advice = loss
    ? "建议先下调广告费、优化成本或提高售价，再进入放量。"
    : narrow
      ? "建议控制测试预算，优先优化成本和退款率。"
      : "可进入小批量投放测试，并持续观察真实转化数据。";
  const summary =
    `${name} 在 ${platform.name} 口径下，当前单单净利 ${formatMoney(result.netProfit)}，利润率 ${formatPercent(result.profitMargin)}` +
    `，后台保本 ROI ${formatRatio(result.breakEvenRoas, 2)}。${advice}`;

  const refundRate = finiteOrZero(values?.refundRate);
  const nextActions = [
    loss
      ? `将广告费控制在 ${formatMoney(result.breakEvenAdSpend)} 以内，避免单单亏损。`
      : `以 ${formatMoney(result.breakEvenAdSpend)} 作为单单广告费红线。`,
    `预估 CPC 红线约 ${formatMoney(result.maxCpc)}，该值基于假设转化率，开售后需用真实点击-成交数据回填。`,
    refundRate > 5 ? "退款率偏高，优先检查商品描述、尺码/规格和售后承诺。" : "保持当前退款预留，并用真实售后数据定期修正。",
    issues.length > 0
      ? "存在无效字段，先修正后再判断利润和投放空间。"
      : result.netProfit >= 0
        ? `当前广告费下每单净利 ${formatTwoDecimalsShort(result.netProfit)}。`
        : `当前广告费下每单亏损 ${formatTwoDecimalsShort(Math.abs(result.netProfit))}。`,
  ];
  return { tone, verdict, summary, nextActions };
}

export function diagnoseMultiSku(productName: string, platform: PlatformProfile, rows: SkuRowResult[]): RoiDiagnosis {
  const name = displayName(productName);
  const valid = rows.filter((row) => row.issues.length === 0);
  const profitable = valid.filter((row) => row.result.netProfit >= 0);
  let best: SkuRowResult | undefined;
  let worst: SkuRowResult | undefined;
  for (const row of valid) {
    // Strict comparisons: on a tie the earlier row keeps its place.
    if (!best || row.result.netProfit > best.result.netProfit) best = row;
    if (!worst || row.result.netProfit < worst.result.netProfit) worst = row;
  }
  const meanMargin = valid.length > 0 ? valid.reduce((total, row) => total + row.result.profitMargin, 0) / valid.length : 0;
  const someLoss = valid.some((row) => row.result.netProfit < 0);

  const tone: DiagnosisTone =
    valid.length === 0 || profitable.length === 0 ? "bad" : someLoss || meanMargin < 0.18 ? "warn" : "good";
  const verdict = tone === "good" ? "可优先筛选放量 SKU" : tone === "warn" ? "建议分层小预算测试" : "暂不建议直接投放";

  let summary: string;
  if (valid.length === 0) {
    summary = `${name} 在 ${platform.name} 的多 SKU 参数存在关键错误，请先修正售价、成本或费率后再分析。`;
  } else {
    summary = `${name} 在 ${platform.name} 下共有 ${rows.length} 个 SKU，${profitable.length} 个当前盈利，平均利润率 ${formatPercent(meanMargin)}。`;
    if (best) summary += `当前优先候选是 ${best.title}，单件净利 ${formatMoney(best.result.netProfit)}。`;
  }

  const nextActions = [
    best
      ? `优先用 ${best.title} 做小预算验证，广告费红线参考 ${formatMoney(best.result.breakEvenAdSpend)}。`
      : "先补齐 SKU 参数，再判断优先测试对象。",
    best && worst && best !== worst
      ? `${worst.title} 当前表现最弱，先检查成本、履约费、退款率或定价。`
      : "SKU 之间差异较小，可继续补充售后损耗和真实投放转化数据拉开判断。",
    "开售前先用假设转化率估算 CPC 红线，开售后再用真实点击-成交数据回填。",
    "多 SKU 分析适合先做投放优先级排序，最终仍需用平台后台真实费用校准。",
  ];
  return { tone, verdict, summary, nextActions };
}

// ---------------------------------------------------------------------------
// Multi-SKU averages

const numericResultKeys = [
  "revenue", "totalCostBeforeAds", "platformFee", "sellingPlanFee", "fulfillmentCost", "promotionCost", "otherCost",
  "refundReserve", "grossProfit", "netProfit", "roi", "breakEvenRoas", "breakEvenAdSpend", "maxCpc", "profitMargin",
  "contributionMargin", "paybackMultiple",
] as const satisfies readonly Exclude<keyof RoiResult, "feeBreakdown">[];

/**
 * The mean result of the rows. An infinite ROI, break-even ROAS or payback
 * counts as 0; so does any figure a stored row lost (JSON turns ∞ into null).
 */
export function averageRoiResults(rows: SkuRowResult[]): RoiResult {
  const n = rows.length || 1;
  // "+ 0" turns a -0 mean (of negative zeros or empty sums) into 0.
  const averaged = {} as Record<(typeof numericResultKeys)[number], number>;
  for (const key of numericResultKeys) {
    const total = rows.reduce((sum, row) => sum + finiteOrZero(row.result?.[key]), 0);
    averaged[key] = total / n + 0;
  }
  const merged = new Map<string, FeeBreakdownItem>();
  for (const row of rows) {
    for (const item of row.result?.feeBreakdown ?? []) {
      const share = finiteOrZero(item.amount) / n;
      const earlier = merged.get(item.id);
      const note = item.note || earlier?.note;
      const next: FeeBreakdownItem = { id: item.id, label: item.label, amount: (earlier?.amount ?? 0) + share };
      if (note) next.note = note;
      merged.set(item.id, next);
    }
  }
  const feeBreakdown = [...merged.values()].map((item) => ({ ...item, amount: item.amount + 0 }));
  return { ...averaged, feeBreakdown } as RoiResult;
}

export function summarizeSkuRows(averaged: RoiResult, rows: SkuRowResult[]): MultiSkuSummary {
  const n = rows.length || 1;
  const mean = (key: string) => rows.reduce((sum, row) => sum + finiteOrZero(row.values?.[key]), 0) / n + 0;
  return {
    skuCount: rows.length,
    profitableSkuCount: countProfitable(rows),
    price: mean("price"),
    cost: mean("cost"),
    adSpend: mean("adSpend"),
    averageRevenue: averaged.revenue,
    averageNetProfit: averaged.netProfit,
    averageProfitMargin: averaged.profitMargin,
    averageRoi: averaged.roi,
    averageBreakEvenRoas: averaged.breakEvenRoas,
    averageMaxCpc: averaged.maxCpc,
  };
}

function countProfitable(rows: SkuRowResult[]): number {
  return rows.filter((row) => row.issues.length === 0 && row.result.netProfit >= 0).length;
}

export interface SkuDecisionBadge {
  label: string;
  tone: DiagnosisTone;
}

/** The decision badge of one comparison row. */
export function skuDecisionBadge(row: SkuRowResult): SkuDecisionBadge {
  if (row.issues.length > 0) return { label: "需修正", tone: "bad" };
  if (row.result.netProfit < 0) return { label: "暂不建议", tone: "bad" };
  if (row.result.profitMargin < 0.18) return { label: "小预算测试", tone: "warn" };
  return { label: "可优先测试", tone: "good" };
}

export interface MultiSkuHeaderFigures {
  skuCount: number;
  profitableSkuCount: number;
  /** Over all rows, rows with issues included. */
  averageProfitMargin: number;
}

export function multiSkuHeaderFigures(rows: SkuRowResult[]): MultiSkuHeaderFigures {
  const averageProfitMargin =
    rows.length > 0 ? rows.reduce((sum, row) => sum + row.result.profitMargin, 0) / rows.length + 0 : 0;
  return { skuCount: rows.length, profitableSkuCount: countProfitable(rows), averageProfitMargin };
}

// ---------------------------------------------------------------------------
// SKU rows

function randomUuid(): string {
  const cryptoApi = globalThis.crypto;
  if (cryptoApi && typeof cryptoApi.randomUUID === "function") return cryptoApi.randomUUID();
  // randomUUID exists only in secure contexts; build a version 4 id from random bytes otherwise.
  const bytes = new Uint8Array(16);
  if (cryptoApi && typeof cryptoApi.getRandomValues === "function") cryptoApi.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i += 1) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function createDefaultSkuRows(platform: PlatformProfile): SkuRow[] {
  return [
    { id: randomUuid(), sku: "SKU-1", title: "标准款", values: getPlatformDefaults(platform) },
    { id: randomUuid(), sku: "SKU-2", title: "套装款", values: getPlatformDefaults(platform) },
  ];
}

/** A new row after `rowCount` existing ones; its code ends in the last five digits of the time in ms. */
export function createSkuRow(platform: PlatformProfile, rowCount: number, now: number = Date.now()): SkuRow {
  return {
    id: randomUuid(),
    sku: `SKU-${String(Math.trunc(now)).slice(-5)}`,
    title: `SKU ${rowCount + 1}`,
    values: getPlatformDefaults(platform),
  };
}

function asText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean" || typeof value === "bigint") return String(value);
  return "";
}

const isBlank = (text: string): boolean => text.trim() === "";

/**
 * Rows restored from a draft or a history record (its `skuRows`, or the
 * `batchRows` when those are missing), made whole for the current platform.
 */
export function normalizeSkuRows(platform: PlatformProfile, rows: unknown): SkuRow[] {
  if (!Array.isArray(rows) || rows.length === 0) return createDefaultSkuRows(platform);
  return rows.map((entry, index) => {
    const source: Record<string, unknown> = typeof entry === "object" && entry !== null ? (entry as Record<string, unknown>) : {};
    const id = asText(source.id);
    const sku = asText(source.sku);
    const title = asText(source.title);
    return {
      id: isBlank(id) ? randomUuid() : id,
      sku: isBlank(sku) ? `SKU-${index + 1}` : sku,
      title: isBlank(title) ? `SKU ${index + 1}` : title,
      values: mergeRoiValues(platform, source.values),
    };
  });
}

export function buildSkuRowResult(platform: PlatformProfile, row: SkuRow, index: number): SkuRowResult {
  return {
    id: row.id,
    sku: isBlank(row.sku ?? "") ? `SKU-${index + 1}` : row.sku,
    title: isBlank(row.title ?? "") ? `SKU ${index + 1}` : row.title,
    values: row.values,
    result: calculatePlatformRoi(platform, row.values),
    issues: validateRoiInputs(row.values),
  };
}

export function buildSkuRowResults(platform: PlatformProfile, rows: SkuRow[]): SkuRowResult[] {
  return rows.map((row, index) => buildSkuRowResult(platform, row, index));
}

const skuEditableKeys: Record<string, string[]> = {
  amazon: ["price", "cost", "shipping", "adRebateRate", "referralFeeRate", "referralFeeMinimum", "refundRate"],
  shopify: ["price", "cost", "shipping", "adRebateRate", "refundRate"],
  ebay: ["price", "cost", "shipping", "adRebateRate", "finalValueFeeRate", "finalValueFeeFixed", "refundRate"],
  rakuten: ["price", "cost", "shipping", "adRebateRate", "systemServiceFeeRate", "paymentFeeRate", "affiliateFeeRate", "refundRate"],
  ozon: ["price", "cost", "shipping", "adRebateRate", "ozonSalesFeeRate", "ozonLastMileRate", "returnProcessingFee", "refundRate"],
  wildberries: ["price", "cost", "shipping", "adRebateRate", "wbCommissionRate", "storageFeeAllocation", "returnProcessingFee", "refundRate"],
  "tiktok-shop": ["price", "cost", "shipping", "adRebateRate", "referralFeeRate", "refundRate"],
  shopee: ["price", "cost", "shipping", "adRebateRate", "commissionFeeRate", "transactionFeeRate", "refundRate"],
  lazada: ["price", "cost", "shipping", "adRebateRate", "commissionFeeRate", "refundRate"],
  "淘宝-天猫": ["price", "cost", "shipping", "adRebateRate", "basicSoftwareServiceFeeRate", "categoryCommissionRate", "refundRate"],
  京东: ["price", "cost", "shipping", "adRebateRate", "transactionServiceFeeRate", "categoryCommissionRate", "refundRate"],
  拼多多: ["price", "cost", "shipping", "adRebateRate", "basicTechServiceFeeRate", "categoryTechServiceFeeRate", "refundRate"],
  抖音电商: ["price", "cost", "shipping", "adRebateRate", "basicTechServiceFeeRate", "refundRate"],
  快手电商: ["price", "cost", "shipping", "adRebateRate", "techServiceFeeRate", "refundRate"],
  小红书: ["price", "cost", "shipping", "adRebateRate", "techServiceFeeRate", "refundRate"],
};
const genericSkuEditableKeys = ["price", "cost", "shipping", "adRebateRate", "platformFeeRate", "refundRate"];

/** The platform's fields a SKU row lets the user edit, in order; keys the platform lacks are skipped. */
export function getSkuEditableFields(platform: PlatformProfile): RoiField[] {
  const keys = has(skuEditableKeys, platform.id) ? skuEditableKeys[platform.id] : genericSkuEditableKeys;
  return keys.flatMap((key) => platform.roiFields.filter((field) => field.key === key));
}
