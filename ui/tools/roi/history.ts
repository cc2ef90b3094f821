// ROI history records: what a successful analysis leaves behind, its tool-run
// mirror, how stored records are read back, filtered, previewed and applied.
import type { ProviderConfig } from "../../domain/providers";
import { withRoiDefaults, type RoiHistoryRecord as StoredRoiHistory, type ToolRunRecord } from "../../shell/records";
import type { FeeBreakdownItem, RoiResult } from "./calculate";
import {
  buildSkuRowResults,
  diagnoseMultiSku,
  diagnoseSingleSku,
  normalizeSkuRows,
  validateRoiInputs,
  type MultiSkuSummary,
  type RoiDiagnosis,
  type SkuRow,
  type SkuRowResult,
} from "./diagnose";
import type { FeeTemplate } from "../../domain/feeTemplates";
import { getPlatformDefaults, getPlatformProfile, type PlatformProfile, type RoiInputValues } from "../../domain/platforms";
import { mergeRoiValues, toRoiNumber } from "./values";

export type RoiMode = "single" | "multi";

export const roiToolId = "roi-calculator";
export const roiToolName = "ROI / 利润计算器";
export const unnamedProduct = "未命名产品";
export const multiSuffix = " · 多 SKU";

export interface RoiHistoryRecord {
  id: string;
  mode: RoiMode;
  productName: string;
  platformId: string;
  platformName: string;
  providerId: string;
  providerName: string;
  modelName?: string;
  templateId: string;
  templateName: string;
  templateSource: string;
  inputValues: RoiInputValues | MultiSkuSummary;
  skuRows?: SkuRow[];
  batchRows?: SkuRowResult[];
  roiResult: RoiResult;
  feeBreakdown: FeeBreakdownItem[];
  aiAnalysis: string;
  createdAt: string;
  updatedAt: string;
  cardExportName?: string;
  pdfExportName?: string;
}

export interface CreateRoiHistoryInput {
  mode: RoiMode;
  productName: string;
  platform: PlatformProfile;
  provider: Pick<ProviderConfig, "id" | "name">;
  /** The model the analysis was sent to. */
  modelName?: string;
  values: RoiInputValues | MultiSkuSummary;
  result: RoiResult;
  roiTemplate: FeeTemplate;
  aiAnalysis: string;
  skuRows?: SkuRow[];
  batchRows?: SkuRowResult[];
  now?: string;
  id?: string;
}

function randomId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

/** The multi-SKU record name; a name that already carries the suffix keeps one. */
export function multiProductName(productName: string): string {
  const base = productName.trim() === "" ? unnamedProduct : productName;
  return base.endsWith(multiSuffix) ? base : base + multiSuffix;
}

/** The form's product name for a record: the multi suffix belongs to the record, not to the product. */
export function baseProductName(recordName: string): string {
  let name = recordName;
  while (name.endsWith(multiSuffix)) name = name.slice(0, -multiSuffix.length);
  return name;
}

export function createRoiHistoryRecord(input: CreateRoiHistoryInput): RoiHistoryRecord {
  const now = input.now ?? new Date().toISOString();
  const multi = input.mode === "multi";
  const record: RoiHistoryRecord = {
    id: input.id ?? randomId(),
    mode: input.mode,
    productName: multi ? multiProductName(input.productName) : input.productName.trim() === "" ? unnamedProduct : input.productName,
    platformId: input.platform.id,
    platformName: input.platform.name,
    providerId: input.provider.id,
    providerName: input.provider.name,
    templateId: input.roiTemplate.id,
    templateName: input.roiTemplate.name,
    templateSource: input.roiTemplate.sourceLabel,
    inputValues: input.values,
    roiResult: input.result,
    feeBreakdown: input.result.feeBreakdown,
    aiAnalysis: input.aiAnalysis,
    createdAt: now,
    updatedAt: now,
  };
  // Fields go out in the declared order; the optional ones only when they apply.
  const ordered: Record<string, unknown> = {};
  for (const key of roiHistoryFieldOrder) {
    if (key === "modelName" && input.modelName) ordered.modelName = input.modelName;
    else if (key === "skuRows" && multi) ordered.skuRows = (input.skuRows ?? []).map(({ id, sku, title, values }) => ({ id, sku, title, values }));
    else if (key === "batchRows" && multi) ordered.batchRows = input.batchRows ?? [];
    else if (key in record) ordered[key] = record[key as keyof RoiHistoryRecord];
  }
  return ordered as unknown as RoiHistoryRecord;
}

export const roiHistoryFieldOrder = [
  "id", "mode", "productName", "platformId", "platformName", "providerId", "providerName", "modelName", "templateId",
  "templateName", "templateSource", "inputValues", "skuRows", "batchRows", "roiResult", "feeBreakdown", "aiAnalysis",
  "createdAt", "updatedAt", "cardExportName", "pdfExportName",
] as const;

export function roiHistoryToToolRun(record: RoiHistoryRecord): ToolRunRecord {
  const multi = record.mode === "multi";
  return {
    id: `toolrun_${record.id}`,
    toolId: roiToolId,
    toolName: roiToolName,
    mode: "instant",
    platformId: record.platformId,
    providerId: record.providerId,
    productName: record.productName,
    inputSummary: `${record.productName} · ${record.platformName} · ${multi ? "多 SKU" : "单 SKU"}`,
    inputPayload: { mode: record.mode || "single", values: record.inputValues, skuRows: record.skuRows ?? [] },
    outputPayload: {
      roiResult: record.roiResult,
      feeBreakdown: record.feeBreakdown,
      aiAnalysis: record.aiAnalysis,
      historyId: record.id,
    },
    assetIds: [],
    status: "succeeded",
    createdAt: record.createdAt,
    updatedAt: record.updatedAt,
  };
}

/** The shape the shell stores and syncs; JSON turns the record's +∞ into null on the way. */
export function toStoredRoiHistory(record: RoiHistoryRecord): StoredRoiHistory {
  return record as unknown as StoredRoiHistory;
}

// ---------------------------------------------------------------------------
// Reading stored records

const infiniteKeys = ["roi", "breakEvenRoas", "paybackMultiple"] as const;
const resultKeys = [
  "revenue", "totalCostBeforeAds", "platformFee", "sellingPlanFee", "fulfillmentCost", "promotionCost", "otherCost",
  "refundReserve", "grossProfit", "netProfit", "roi", "breakEvenRoas", "breakEvenAdSpend", "maxCpc", "profitMargin",
  "contributionMargin", "paybackMultiple",
] as const;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text(value: unknown, fallback = ""): string {
  return typeof value === "string" ? value : fallback;
}

/** A stored result: null where the creating window held +∞ becomes +∞ again; other gaps read as 0. */
export function readStoredRoiResult(value: unknown): RoiResult {
  const source = isObject(value) ? value : {};
  const result: Record<string, unknown> = {};
  for (const key of resultKeys) result[key] = 0;
  for (const [key, raw] of Object.entries(source)) {
    if (key === "feeBreakdown" || key === "__proto__") continue;
    if ((infiniteKeys as readonly string[]).includes(key) && raw === null) result[key] = Infinity;
    else result[key] = typeof raw === "number" ? raw : Number.isFinite(toRoiNumber(raw)) ? toRoiNumber(raw) : 0;
  }
  result.feeBreakdown = readBreakdown(source.feeBreakdown);
  return result as unknown as RoiResult;
}

function readBreakdown(value: unknown): FeeBreakdownItem[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((item) => {
    const amount = toRoiNumber(item.amount);
    const row: FeeBreakdownItem = { id: text(item.id), label: text(item.label), amount: Number.isFinite(amount) ? amount : 0 };
    if (typeof item.note === "string" && item.note !== "") row.note = item.note;
    return row;
  });
}

/** A record as another window or the database hands it over, made whole for the calculator. */
export function readRoiHistoryRecord(stored: StoredRoiHistory): RoiHistoryRecord {
  const raw = withRoiDefaults(stored) as Record<string, unknown>;
  const mode: RoiMode = raw.mode === "multi" ? "multi" : "single";
  const record: Record<string, unknown> = { ...raw, mode };
  record.productName = text(raw.productName, unnamedProduct);
  for (const key of ["platformId", "platformName", "providerId", "providerName", "templateId", "templateName", "templateSource", "aiAnalysis", "createdAt", "updatedAt"]) {
    record[key] = text(raw[key]);
  }
  record.inputValues = isObject(raw.inputValues) ? raw.inputValues : {};
  record.roiResult = readStoredRoiResult(raw.roiResult);
  record.feeBreakdown = Array.isArray(raw.feeBreakdown) ? readBreakdown(raw.feeBreakdown) : (record.roiResult as RoiResult).feeBreakdown;
  if (Array.isArray(raw.batchRows)) {
    record.batchRows = raw.batchRows.filter(isObject).map((row) => ({
      ...row,
      result: readStoredRoiResult(row.result),
      issues: Array.isArray(row.issues) ? row.issues : [],
    }));
  }
  return record as unknown as RoiHistoryRecord;
}

// ---------------------------------------------------------------------------
// Preview

/** The first five non-empty lines, and a "..." line when lines were left out. */
export function analysisPreview(analysis: string): string {
  const lines = analysis.split(/\r?\n/).map((line) => line.trim()).filter((line) => line !== "");
  const shown = lines.slice(0, 5).join("\n");
  return lines.length > 5 ? `${shown}\n...` : shown;
}

// ---------------------------------------------------------------------------
// Filters

export type HistoryTypeFilter = "all" | "single" | "multi";
export type HistoryExportFilter = "all" | "exported" | "pending";
export type HistoryTimeFilter = "all" | "7d" | "30d";

export interface RoiHistoryFilters {
  search: string;
  type: HistoryTypeFilter;
  exportState: HistoryExportFilter;
  time: HistoryTimeFilter;
  platformId: string;
  providerId: string;
}

export const emptyHistoryFilters: RoiHistoryFilters = {
  search: "",
  type: "all",
  exportState: "all",
  time: "all",
  platformId: "all",
  providerId: "all",
};

export function isExported(record: Pick<RoiHistoryRecord, "cardExportName" | "pdfExportName">): boolean {
  return Boolean(record.cardExportName) || Boolean(record.pdfExportName);
}

const dayMs = 24 * 60 * 60 * 1000;

export function filterRoiHistory(records: RoiHistoryRecord[], filters: RoiHistoryFilters, now: number = Date.now()): RoiHistoryRecord[] {
  const needle = filters.search.trim().toLowerCase();
  return records.filter((record) => {
    if (needle) {
      const haystack = [record.productName, record.platformName, record.providerName, record.modelName, record.templateName, record.aiAnalysis]
        .map((value) => (typeof value === "string" ? value.toLowerCase() : ""));
      if (!haystack.some((value) => value.includes(needle))) return false;
    }
    const mode = record.mode === "multi" ? "multi" : "single";
    if (filters.type !== "all" && filters.type !== mode) return false;
    if (filters.exportState === "exported" && !isExported(record)) return false;
    if (filters.exportState === "pending" && isExported(record)) return false;
    if (filters.time !== "all") {
      const created = Date.parse(record.createdAt);
      const span = (filters.time === "7d" ? 7 : 30) * dayMs;
      if (!Number.isFinite(created) || now - created > span) return false;
    }
    if (filters.platformId !== "all" && record.platformId !== filters.platformId) return false;
    if (filters.providerId !== "all" && record.providerId !== filters.providerId) return false;
    return true;
  });
}

export interface FilterOption {
  id: string;
  name: string;
}

/** Each distinct id of the history with the first stored name seen for it. */
export function distinctOptions(records: RoiHistoryRecord[], key: "platform" | "provider"): FilterOption[] {
  const seen = new Map<string, string>();
  for (const record of records) {
    const id = key === "platform" ? record.platformId : record.providerId;
    const name = key === "platform" ? record.platformName : record.providerName;
    if (id && !seen.has(id)) seen.set(id, name || id);
  }
  return [...seen].map(([id, name]) => ({ id, name }));
}

// ---------------------------------------------------------------------------
// Applying and rebuilding

/**
 * The platform's defaults with only the platform's own fields taken from a
 * stored map: a record from another platform brings no foreign keys along.
 */
export function overlayOwnFields(platform: PlatformProfile, values: unknown): RoiInputValues {
  const defaults = getPlatformDefaults(platform);
  const merged = mergeRoiValues(platform, values);
  for (const key of Object.keys(defaults)) defaults[key] = merged[key];
  return defaults;
}

/** The rows of a multi record (its edited rows, else rows rebuilt from the results) for this platform. */
export function recordSkuRows(platform: PlatformProfile, record: RoiHistoryRecord): SkuRow[] {
  const source = record.skuRows && record.skuRows.length > 0 ? record.skuRows : (record.batchRows ?? []);
  return normalizeSkuRows(platform, source).map((row) => ({ ...row, values: overlayOwnFields(platform, row.values) }));
}

export interface RoiReportBase {
  productName: string;
  platform: PlatformProfile;
  values: RoiInputValues | MultiSkuSummary;
  result: RoiResult;
  aiDiagnosis: RoiDiagnosis;
  aiAnalysis: string;
  batchRows: SkuRowResult[];
}

/** What a report or card of a stored record shows: today's template and formulas, the stored result. */
export function historyReportBase(record: RoiHistoryRecord): RoiReportBase {
  const platform = getPlatformProfile(record.platformId);
  const values = mergeRoiValues(platform, record.inputValues);
  const result = record.roiResult;
  if (record.mode === "multi") {
    const rows = normalizeSkuRows(platform, record.skuRows && record.skuRows.length > 0 ? record.skuRows : (record.batchRows ?? []));
    const batchRows = buildSkuRowResults(platform, rows);
    return {
      productName: record.productName,
      platform,
      values,
      result,
      aiDiagnosis: diagnoseMultiSku(record.productName, platform, batchRows),
      aiAnalysis: record.aiAnalysis,
      batchRows,
    };
  }
  return {
    productName: record.productName,
    platform,
    values,
    result,
    aiDiagnosis: diagnoseSingleSku(record.productName, platform, values, result, validateRoiInputs(values)),
    aiAnalysis: record.aiAnalysis,
    batchRows: [],
  };
}
