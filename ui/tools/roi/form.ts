// The calculator form's rules: how typed text becomes a value, which field
// goes in which section, the CPC scenarios, result tones and the summary text.
import { displayTime } from "../../shell/dateTime";
import { formatMoney, formatPercent, formatRatio, formatRoi, type RoiResult } from "./calculate";
import type { MultiSkuHeaderFigures, RoiInputIssue } from "./diagnose";
import { unnamedProduct } from "./history";
import type { PlatformProfile, RoiField } from "../../domain/platforms";
import { finiteOrZero } from "./values";

export interface NumberEntry {
  /** What the input shows after the change. */
  text: string;
  value: number;
}

/** Typed text → shown text and value: blank reads "0", leading zeros go ("007" → "7", "-05" → "-5"). */
export function readNumberEntry(raw: string): NumberEntry {
  let text = raw.trim();
  if (text === "") text = "0";
  const match = /^(-?)0+(\d)/.exec(text);
  if (match) text = match[1] + text.slice(match[0].length - 1).replace(/^0+(?=\d)/, "");
  const value = Number(text);
  return { text, value: Number.isFinite(value) ? value : 0 };
}

/** The text a number input shows for a value. */
export function numberText(value: unknown): string {
  return typeof value === "number" && Number.isFinite(value) ? String(value) : "0";
}

export const coreKeys = ["price", "cost", "shipping", "adRebateRate"] as const;

export const optionalKeys: readonly string[] = [
  "adSpend", "paymentFeeRate", "paymentFixedFee", "paymentChannelFeeRate", "thirdPartyTransactionFeeRate",
  "creatorCommissionRate", "influencerCommissionRate", "selectedAllianceCommissionRate", "shopAdsCommissionRate",
  "taobaoKeCommissionRate", "juhuasuanCommissionRate", "duoduoJinbaoCommissionRate", "affiliateFeeRate",
  "promotedListingRate", "serviceProgramFeeRate", "freeShippingProgramRate", "premiumPackageRate", "growthSupportFeeRate",
  "orderProcessingFeeRate", "ozonAcquiringFeeRate", "wbAcquiringFeeRate", "storageFeeAllocation", "acceptanceFeeAllocation",
  "returnProcessingFee", "activitySubsidy", "refundOnlyLossRate", "installmentFeeRate", "pointRebateRate", "pointCampaignRate",
  "monthlyPlanAllocation", "monthlyPlatformFeeAllocation", "monthlyStoreFeeAllocation", "appCostAllocation",
  "contentCostAllocation", "internationalFeeRate", "insertionFeeAllocation", "individualPerItemFee", "otherFee",
];

export interface SingleFormSections {
  core: RoiField[];
  platform: RoiField[];
  optional: RoiField[];
  conversion?: RoiField;
}

/** The single form's sections, fields in catalogue order (the core ones in their fixed order). */
export function singleFormSections(platform: PlatformProfile): SingleFormSections {
  const fields = platform.roiFields;
  const core = coreKeys.flatMap((key) => fields.filter((field) => field.key === key));
  const platformFields = fields.filter(
    (field) => !(coreKeys as readonly string[]).includes(field.key) && !optionalKeys.includes(field.key) && field.key !== "conversionRate",
  );
  const optional = fields.filter((field) => optionalKeys.includes(field.key));
  const conversion = fields.find((field) => field.key === "conversionRate");
  return conversion ? { core, platform: platformFields, optional, conversion } : { core, platform: platformFields, optional };
}

export function firstIssueOf(issues: RoiInputIssue[], key: string): RoiInputIssue | undefined {
  return issues.find((issue) => issue.field === key);
}

export interface CpcScenario {
  label: string;
  /** Percent. */
  rate: number;
  rateText: string;
  cpcText: string;
}

export function cpcScenarios(conversionRatePercent: number, breakEvenAdSpend: number): CpcScenario[] {
  const c = finiteOrZero(conversionRatePercent);
  const rows: Array<[string, number]> = [
    ["保守", Math.max(c * 0.5, 0.5)],
    ["当前假设", c],
    ["乐观", Math.max(c * 1.5, c + 1)],
  ];
  return rows.map(([label, rate]) => ({
    label,
    rate,
    rateText: `${label} · ${formatPercent(rate / 100)}`,
    cpcText: formatMoney((breakEvenAdSpend * rate) / 100),
  }));
}

export type Tone = "good" | "warn" | "bad";

export interface ResultCard {
  label: string;
  value: string;
  tone?: Tone;
}

export function singleResultCards(result: RoiResult, roiToneOf: (result: RoiResult) => Tone | undefined): ResultCard[] {
  return [
    { label: "利润率", value: formatPercent(result.profitMargin), tone: result.profitMargin >= 0.15 ? "good" : result.profitMargin >= 0 ? "warn" : "bad" },
    { label: "ROI", value: formatRoi(result), tone: roiToneOf(result) },
    { label: "保本广告费 / 单", value: formatMoney(result.breakEvenAdSpend) },
    { label: "后台保本 ROI", value: formatRatio(result.breakEvenRoas, 2), tone: result.breakEvenRoas > 4 ? "warn" : "good" },
    { label: "预估最高 CPC", value: formatMoney(result.maxCpc) },
    { label: "投前毛利率", value: formatPercent(result.contributionMargin), tone: result.contributionMargin >= 0.25 ? "good" : "warn" },
  ];
}

export function singleSummaryText(input: {
  productName: string;
  platformName: string;
  result: RoiResult;
  conversionRatePercent: number;
  analysis: string;
}): string {
  const { result } = input;
  return [
    `产品：${input.productName || unnamedProduct}`,
    `平台：${input.platformName}`,
    `净利润：${formatMoney(result.netProfit)}`,
    `利润率：${formatPercent(result.profitMargin)}`,
    `ROI：${formatRoi(result)}`,
    `保本广告费：${formatMoney(result.breakEvenAdSpend)}`,
    `后台保本 ROI：${formatRatio(result.breakEvenRoas, 2)}`,
    `预估最高 CPC：${formatMoney(result.maxCpc)}（基于假设转化率 ${formatPercent(finiteOrZero(input.conversionRatePercent) / 100)}）`,
    "",
    "AI 分析结论：",
    input.analysis,
  ].join("\n");
}

export function multiSummaryText(input: {
  productName: string;
  platformName: string;
  figures: MultiSkuHeaderFigures;
  averaged: RoiResult;
  analysis: string;
}): string {
  return [
    `产品：${input.productName || unnamedProduct}`,
    `平台：${input.platformName}`,
    `SKU 数：${input.figures.skuCount}`,
    `盈利 SKU：${input.figures.profitableSkuCount}`,
    `平均净利润：${formatMoney(input.averaged.netProfit)}`,
    `平均利润率：${formatPercent(input.averaged.profitMargin)}`,
    `平均后台保本 ROI：${formatRatio(input.averaged.breakEvenRoas, 2)}`,
    "",
    "AI 多 SKU 对比结论：",
    input.analysis,
  ].join("\n");
}

export const formulaLines = [
  "收入 = 商品最终售价",
  "投前毛利 = 收入 - 成本 - 履约 - 平台费 - 退款预留 - 其他费用",
  "实际广告成本 = 广告花费 × (1 - 充值返点率)",
  "净利润 = 投前毛利 - 实际广告成本",
  "ROI = 净利润 / 实际广告成本",
  "可承受后台广告消耗 = 保本广告费 / (1 - 充值返点率)",
  "后台保本 ROI = 售价 / 可承受后台广告消耗",
  "预估最高 CPC = 保本广告费 × 假设转化率",
];

/** An ISO time in the local form; unreadable text is shown as it is. */
export function localTime(iso: string | undefined): string {
  return displayTime(iso);
}
