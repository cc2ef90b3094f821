// Payloads of the runtime records the shell composes and reads.
import type { LogRecord } from "./logs";

export type RuntimeRecordKind = "task" | "asset" | "log" | "toolRun" | "roiHistory";

export type TaskStatus = "queued" | "running" | "succeeded" | "failed";

export interface TaskRecord {
  id: string;
  toolId: string;
  toolName: string;
  platformId: string;
  providerId: string;
  prompt: string;
  status: TaskStatus | string;
  progress: number;
  createdAt: string;
  updatedAt: string;
  inputSummary: string;
  outputAssetIds: string[];
  durationMs?: number;
  errorSummary?: string;
  productName?: string;
  modelName?: string;
  format?: string;
  aspectRatio?: string;
  resolution?: string;
  filePath?: string;
  width?: number;
  height?: number;
  providerRequestId?: string;
  providerTaskId?: string;
  requestId?: string;
  providerTaskIds?: string[];
  costEstimate?: number;
  generationParams?: Record<string, unknown>;
  metadata?: Record<string, unknown>;
  [extra: string]: unknown;
}

export interface AssetRecord {
  id: string;
  taskId: string;
  type: string;
  title: string;
  uri: string;
  filePath?: string;
  remoteUrl?: string;
  platformId?: string;
  providerId?: string;
  toolId?: string;
  toolName?: string;
  modelName?: string;
  productName?: string;
  prompt?: string;
  width?: number;
  height?: number;
  format?: string;
  aspectRatio?: string;
  resolution?: string;
  source?: "generated" | "export" | string;
  assetRole?: "final" | "export" | "temp" | "draft" | string;
  reusable?: boolean;
  galleryVisible?: boolean;
  providerRequestId?: string;
  providerTaskId?: string;
  requestId?: string;
  providerTaskIds?: string[];
  costEstimate?: number;
  generationParams?: Record<string, unknown>;
  metadata?: Record<string, unknown>;
  createdAt: string;
  [extra: string]: unknown;
}

export interface ToolRunRecord {
  id: string;
  taskId?: string;
  toolId: string;
  toolName: string;
  mode: "queued" | "instant" | string;
  platformId: string;
  providerId: string;
  productName?: string;
  inputSummary: string;
  inputPayload: Record<string, unknown>;
  outputPayload?: Record<string, unknown>;
  assetIds: string[];
  status: "running" | "succeeded" | "failed" | string;
  errorSummary?: string;
  createdAt: string;
  updatedAt: string;
  [extra: string]: unknown;
}

/** Fields belong to the ROI calculator; the shell only adds defaults. */
export interface RoiHistoryRecord {
  id: string;
  mode?: "single" | "multi" | string;
  skuRows?: unknown[];
  createdAt?: string;
  updatedAt?: string;
  [extra: string]: unknown;
}

export type AnyRuntimeRecord = TaskRecord | AssetRecord | LogRecord | ToolRunRecord | RoiHistoryRecord;

export function withRoiDefaults(record: RoiHistoryRecord): RoiHistoryRecord {
  const skuRows = Array.isArray(record.skuRows) ? record.skuRows : [];
  const mode = typeof record.mode === "string" && record.mode !== "" ? record.mode : skuRows.length > 0 ? "multi" : "single";
  return { ...record, mode, skuRows };
}

// Display fallbacks of the record pages: the first non-empty text.

function text(value: unknown): string | undefined {
  return typeof value === "string" && value.trim() !== "" ? value : undefined;
}

function meta(record: { metadata?: unknown }, key: string): unknown {
  const m = record.metadata;
  return typeof m === "object" && m !== null ? (m as Record<string, unknown>)[key] : undefined;
}

type Displayable = {
  providerTaskId?: unknown;
  providerTaskIds?: unknown;
  aspectRatio?: unknown;
  resolution?: unknown;
  costEstimate?: unknown;
  metadata?: unknown;
};

function firstText(list: unknown): string | undefined {
  return Array.isArray(list) ? list.map(text).find((v) => v !== undefined) : undefined;
}

export function displayProviderTaskId(record: Displayable): string {
  return (
    text(record.providerTaskId) ??
    (Array.isArray(record.providerTaskIds) ? text(record.providerTaskIds[0]) : undefined) ??
    text(meta(record, "providerTaskId")) ??
    ""
  );
}

export function displayTaskProviderTaskId(record: Displayable): string {
  return displayProviderTaskId(record) || (firstText(meta(record, "providerTaskIds")) ?? "");
}

export function displayAspectRatio(record: Displayable): string {
  return (
    text(record.aspectRatio) ??
    text(meta(record, "aspectRatio")) ??
    text(meta(record, "size")) ??
    text(meta(record, "outputRatio")) ??
    ""
  );
}

export function displayResolution(record: Displayable): string {
  return text(record.resolution) ?? text(meta(record, "resolution")) ?? "";
}

export function displayCost(record: Displayable): string {
  for (const v of [record.costEstimate, meta(record, "costEstimate"), meta(record, "cost")]) {
    if (typeof v === "number" && Number.isFinite(v)) return String(v);
  }
  return "";
}
