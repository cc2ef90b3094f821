// Reads a provider's image-task answer, whatever its shape, into one status.
import { firstTextAlong, resolveFieldPath } from "./providerResponse";

export type ImageTaskPhase = "succeeded" | "failed" | "running";

export interface ImageTaskStatus {
  taskId: string;
  /** Absent on a time-out result. */
  phase?: ImageTaskPhase;
  status: string;
  progress: number;
  outputs: string[];
  imageUrls: string[];
  cost?: number;
  durationMs?: number;
  errorSummary?: string;
  providerErrorCode?: string;
  providerErrorType?: string;
  providerRequestId?: string;
  raw: unknown;
}

const under = (prefixes: string[], keys: string[]) => prefixes.flatMap((p) => keys.map((k) => p + k));

const statusPaths = under(["", "task.", "result."], ["status", "task_status", "state"]);
const progressPaths = under(["", "task.", "result."], ["progress", "percent", "percentage"]);
const durationPaths = under(["", "task.", "result."], ["actual_time", "duration", "elapsed"]);
const costPaths = under(["", "task.", "result."], ["cost", "usage.cost", "billing.cost"]);

const errorSummaryPaths = [
  "error.message",
  "error_msg",
  "error",
  "fail_reason",
  "failure_reason",
  "message",
  "detail",
  "task.error.message",
  "task.error_msg",
  "task.fail_reason",
  "task.failure_reason",
  "task.message",
  "task.detail",
  "result.error.message",
  "result.error_msg",
  "result.fail_reason",
  "result.failure_reason",
  "result.message",
  "result.detail",
  "errors.0.message",
  "errors.0.msg",
  "errors.0.detail",
];

function errorFieldPaths(code: string, errorCode: string): string[] {
  const group = [`error.${code}`, `error.${errorCode}`, errorCode, code];
  return [...group, ...group.map((p) => `task.${p}`), ...group.map((p) => `result.${p}`), `errors.0.${code}`, `errors.0.${errorCode}`, `data.error.${code}`, `data.${errorCode}`];
}

const errorCodePaths = errorFieldPaths("code", "error_code");
const errorTypePaths = errorFieldPaths("type", "error_type");
const requestIdPaths = under(["", "task.", "result.", "errors.0.", "data."], ["request_id", "requestId", "trace_id", "traceId"]);

const succeededStatuses = new Set(["completed", "complete", "succeeded", "success", "done", "finished", "finish", "ok"]);
const failedStatuses = new Set(["failed", "cancelled", "canceled", "error", "timeout", "timed_out", "expired", "rejected"]);

const pictureCandidatePaths = [
  "data",
  "results",
  "data.results",
  "result",
  "result.images",
  "data.result",
  "data.result.images",
  "images",
  "data.images",
  "output",
  "data.output",
  "output.images",
  "data.output.images",
  "output.data",
  "data.output.data",
  "artifacts",
  "data.artifacts",
  "files",
  "data.files",
  "attachments",
  "data.attachments",
  "assets",
  "data.assets",
];

const elementUrlKeys = [
  "url",
  "image_url",
  "imageUrl",
  "file_url",
  "fileUrl",
  "download_url",
  "downloadUrl",
  "image.url",
  "image.image_url",
  "data.url",
  "data.image_url",
  "asset.url",
  "asset.download_url",
  "file.url",
  "file.download_url",
  "attachment.url",
  "attachment.download_url",
];
const objectUrlKeys = elementUrlKeys.slice(0, 7);

function isAddress(value: unknown): value is string {
  return typeof value === "string" && /^https?:\/\//i.test(value.trim());
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** An address, or arrays of addresses at any depth. */
function collectAddresses(value: unknown, out: string[]): void {
  if (isAddress(value)) out.push(value.trim());
  else if (Array.isArray(value)) for (const item of value) collectAddresses(item, out);
}

function collectFromKeys(value: Record<string, unknown>, keys: string[], out: string[]): void {
  for (const key of keys) collectAddresses(resolveFieldPath(value, key), out);
}

export function extractTaskImageUrls(body: unknown): string[] {
  const found: string[] = [];
  const candidates = [body, ...pictureCandidatePaths.map((p) => resolveFieldPath(body, p))];
  for (const candidate of candidates) {
    if (isAddress(candidate)) found.push(candidate.trim());
    else if (Array.isArray(candidate)) {
      for (const item of candidate) {
        if (isAddress(item)) found.push(item.trim());
        else if (isObject(item)) collectFromKeys(item, elementUrlKeys, found);
      }
    } else if (isObject(candidate)) collectFromKeys(candidate, objectUrlKeys, found);
  }
  return [...new Set(found.filter((url) => url !== ""))];
}

function numberOf(value: unknown, allowPercent = false): number | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value !== "string") return undefined;
  let textValue = value.trim();
  if (allowPercent && textValue.endsWith("%")) textValue = textValue.slice(0, -1).trim();
  if (textValue === "") return undefined;
  const n = Number(textValue);
  return Number.isFinite(n) ? n : undefined;
}

/** Tried on the body's `data` first (when it has one), then on the body itself. */
function scopes(body: unknown): unknown[] {
  const data = resolveFieldPath(body, "data");
  return data === undefined || data === null ? [body] : [data, body];
}

function firstNumber(body: unknown, paths: string[], allowPercent = false): number | undefined {
  for (const scope of scopes(body)) {
    for (const path of paths) {
      const n = numberOf(resolveFieldPath(scope, path), allowPercent);
      if (n !== undefined) return n;
    }
  }
  return undefined;
}

function firstText(body: unknown, paths: string[]): string | undefined {
  for (const scope of scopes(body)) {
    const found = firstTextAlong(scope, paths);
    if (found !== undefined) return found;
  }
  return undefined;
}

export function phaseOfTaskStatus(status: string): ImageTaskPhase {
  if (succeededStatuses.has(status)) return "succeeded";
  if (failedStatuses.has(status)) return "failed";
  return "running";
}

export function parseImageTaskStatus(body: unknown, taskId: string, startedAtMs: number, nowMs = Date.now()): ImageTaskStatus {
  const statusText = (firstText(body, statusPaths) ?? "processing").toLowerCase();
  const phase = phaseOfTaskStatus(statusText);
  const succeeded = phase === "succeeded";
  const progress = firstNumber(body, progressPaths, true) ?? (succeeded ? 100 : 10);
  const seconds = firstNumber(body, durationPaths);
  const imageUrls = succeeded ? extractTaskImageUrls(body) : [];
  const result: ImageTaskStatus = {
    taskId,
    phase,
    status: statusText,
    progress: succeeded ? 100 : Math.min(95, Math.max(0, progress)),
    outputs: imageUrls,
    imageUrls: [...imageUrls],
    durationMs: seconds !== undefined ? Math.round(seconds * 1000) : Math.max(0, nowMs - startedAtMs),
    raw: body,
  };
  const cost = firstNumber(body, costPaths);
  if (cost !== undefined) result.cost = cost;
  if (phase === "failed") {
    result.errorSummary = firstText(body, errorSummaryPaths) ?? "图片生成任务失败。";
    const code = firstText(body, errorCodePaths);
    const type = firstText(body, errorTypePaths);
    const requestId = firstText(body, requestIdPaths);
    if (code !== undefined) result.providerErrorCode = code;
    if (type !== undefined) result.providerErrorType = type;
    if (requestId !== undefined) result.providerRequestId = requestId;
  }
  return result;
}
