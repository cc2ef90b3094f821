// Providers answer in many JSON shapes. The few values the system needs are
// read by trying fixed tables of dotted field paths in order; the first
// usable value wins.

function group(prefix: string, keys: readonly string[]): string[] {
  return keys.map((key) => `${prefix}${key}`);
}

export const providerMessagePaths: readonly string[] = [
  "error.message",
  ...group("", ["error_msg", "errorMessage", "message", "msg", "detail"]),
  "data.error.message",
  ...group("data.", ["error_msg", "errorMessage", "message", "msg", "detail"]),
  "data.result.error.message",
  ...group("data.result.", ["message", "msg"]),
  "result.error.message",
  ...group("result.", ["message", "msg"]),
  ...group("errors.0.", ["message", "msg"]),
  ...group("data.errors.0.", ["message", "msg"]),
];

function errorFieldPaths(field: string, prefixed: string): string[] {
  return [
    ...group("error.", [field, prefixed]),
    ...group("", [prefixed, field]),
    ...group("data.error.", [field, prefixed]),
    ...group("data.", [prefixed, field]),
    ...group("data.result.error.", [field, prefixed]),
    ...group("data.result.", [prefixed, field]),
    `result.error.${field}`,
    ...group("result.", [prefixed, field]),
    ...group("errors.0.", [field, prefixed]),
    ...group("data.errors.0.", [field, prefixed]),
  ];
}

export const providerErrorCodePaths: readonly string[] = errorFieldPaths("code", "error_code");
export const providerErrorTypePaths: readonly string[] = errorFieldPaths("type", "error_type");

export const providerRequestIdPaths: readonly string[] = ["", "data.", "data.result.", "result.", "errors.0.", "data.errors.0."].flatMap(
  (prefix) => group(prefix, ["request_id", "requestId", "trace_id", "traceId"]),
);

export const requestIdHeaderNames: readonly string[] = [
  "x-request-id",
  "x-requestid",
  "request-id",
  "requestid",
  "x-trace-id",
  "trace-id",
  "traceid",
  "x-correlation-id",
  "correlation-id",
  "x-amzn-requestid",
  "x-amz-request-id",
  "cf-ray",
];

const urlKeys = ["url", "image_url", "imageUrl", "file_url", "fileUrl", "download_url", "downloadUrl"];

export const uploadedUrlPaths: readonly string[] = [
  ...group("", urlKeys),
  ...group("data.", urlKeys),
  ...group("data.0.", urlKeys),
  ...group("image.", ["url", "image_url", "imageUrl"]),
  ...group("file.", ["url", "file_url", "download_url"]),
  ...group("result.", urlKeys),
  ...group("data.image.", ["url", "image_url"]),
  ...group("data.file.", ["url", "download_url"]),
  ...group("data.result.", urlKeys),
  ...group("output.", urlKeys),
  ...group("data.output.", urlKeys),
  ...group("asset.", ["url", "download_url", "downloadUrl"]),
  ...group("data.asset.", ["url", "download_url", "downloadUrl"]),
  ...group("files.0.", urlKeys),
  ...group("data.files.0.", urlKeys),
  ...group("attachments.0.", urlKeys),
  ...group("data.attachments.0.", urlKeys),
  ...group("outputs.0.", urlKeys),
  ...group("data.outputs.0.", urlKeys),
];

const nestedExpiryPrefixes = [
  "result.",
  "file.",
  "asset.",
  "data.asset.",
  "files.0.",
  "data.files.0.",
  "attachments.0.",
  "data.attachments.0.",
];

export const absoluteExpiryPaths: readonly string[] = [
  ...group("", ["expires_at", "expiresAt", "expire_at", "expireAt", "expiration"]),
  ...group("data.", ["expires_at", "expiresAt", "expire_at", "expireAt", "expiration"]),
  ...["data.0.", ...nestedExpiryPrefixes].flatMap((prefix) => group(prefix, ["expires_at", "expiresAt"])),
];

const ttlKeys = ["expires_in", "expiresIn", "ttl", "ttl_seconds", "ttlSeconds"];

export const relativeExpiryPaths: readonly string[] = [
  ...group("", ["expires_in", "expiresIn", "expire_in", "expireIn", "ttl", "ttl_seconds", "ttlSeconds"]),
  ...group("data.", ttlKeys),
  ...group("data.0.", ["expires_in", "expiresIn"]),
  ...nestedExpiryPrefixes.flatMap((prefix) => group(prefix, ttlKeys)),
];

export const creationTimePaths: readonly string[] = [
  "created_at",
  "createdAt",
  "data.created_at",
  "data.createdAt",
  "data.0.created_at",
  "result.created_at",
];

/** 72 hours: how long an upload stays when the answer only says when it was made. */
export const defaultUploadTtlSeconds = 4320 * 60;

// ---------------------------------------------------------------------------
// Path resolution and readings

export function resolveFieldPath(value: unknown, path: string): unknown {
  let current = value;
  for (const segment of path.split(".")) {
    if (current === undefined || current === null) return undefined;
    if (/^\d+$/.test(segment) && Array.isArray(current)) {
      current = current[Number(segment)];
      continue;
    }
    // Own members only: a path segment such as "constructor" must not reach the prototype.
    if (typeof current === "object" && Object.prototype.hasOwnProperty.call(current, segment)) {
      current = (current as Record<string, unknown>)[segment];
      continue;
    }
    return undefined;
  }
  return current;
}

function textReading(value: unknown): string | undefined {
  if (typeof value === "string") {
    const trimmed = value.trim();
    return trimmed === "" ? undefined : trimmed;
  }
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return undefined;
}

function numberReading(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value === "string" && value.trim() !== "") {
    const n = Number(value);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

function isoOf(ms: number): string | undefined {
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? undefined : date.toISOString();
}

function stampToMs(stamp: number): number {
  return stamp < 10_000_000_000 ? stamp * 1000 : stamp;
}

function timeReading(value: unknown): string | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? isoOf(stampToMs(value)) : undefined;
  if (typeof value !== "string" || value === "") return undefined;
  if (/^\d+(\.\d+)?$/.test(value)) return isoOf(stampToMs(Number(value)));
  return isoOf(Date.parse(value));
}

function firstAlong<T>(body: unknown, paths: readonly string[], read: (value: unknown) => T | undefined): T | undefined {
  for (const path of paths) {
    const found = read(resolveFieldPath(body, path));
    if (found !== undefined) return found;
  }
  return undefined;
}

export function firstTextAlong(body: unknown, paths: readonly string[]): string | undefined {
  return firstAlong(body, paths, textReading);
}

// ---------------------------------------------------------------------------
// Uploaded file address and expiry

export function extractImageUrl(body: unknown): string | undefined {
  const first = firstTextAlong(body, uploadedUrlPaths);
  // A relative or odd first address is not skipped for a later one: it is
  // what the provider meant, and it is not usable.
  return first !== undefined && /^https?:\/\//i.test(first) ? first : undefined;
}

export interface ExtractExpiresAtOptions {
  nowMs?: number;
  defaultTtlSeconds?: number;
}

export function extractExpiresAt(body: unknown, options: ExtractExpiresAtOptions = {}): string | undefined {
  const absolute = firstAlong(body, absoluteExpiryPaths, timeReading);
  if (absolute !== undefined) return absolute;
  const nowMs = typeof options.nowMs === "number" && Number.isFinite(options.nowMs) ? options.nowMs : Date.now();
  const relative = firstAlong(body, relativeExpiryPaths, numberReading);
  if (relative !== undefined) return isoOf(nowMs + relative * 1000);
  const created = firstAlong(body, creationTimePaths, numberReading);
  if (created !== undefined) {
    const ttl =
      typeof options.defaultTtlSeconds === "number" && Number.isFinite(options.defaultTtlSeconds)
        ? options.defaultTtlSeconds
        : defaultUploadTtlSeconds;
    return isoOf(stampToMs(created) + ttl * 1000);
  }
  return undefined;
}

// ---------------------------------------------------------------------------
// Failed answers

export interface ProviderHttpError extends Error {
  statusCode: number;
  providerErrorCode?: string;
  providerErrorType?: string;
  providerRequestId?: string;
}

export interface ProviderHttpErrorOptions {
  fallback: string;
  statusCode: number;
  requestId?: string;
}

export function providerErrorMessage(body: unknown): string | undefined {
  const found = firstTextAlong(body, providerMessagePaths);
  if (found !== undefined) return found;
  // {"error": "text"}: the error itself is the message.
  return textReading(resolveFieldPath(body, "error"));
}

export function buildProviderHttpError(body: unknown, options: ProviderHttpErrorOptions): ProviderHttpError {
  const message = providerErrorMessage(body) ?? options.fallback;
  const code = firstTextAlong(body, providerErrorCodePaths);
  const type = firstTextAlong(body, providerErrorTypePaths);
  const given = typeof options.requestId === "string" ? options.requestId.trim() : "";
  const requestId = given !== "" ? given : firstTextAlong(body, providerRequestIdPaths);
  let text = `${options.fallback}：HTTP ${options.statusCode}，${message}`;
  if (code !== undefined) text += `，错误码 ${code}`;
  if (type !== undefined) text += `，类型 ${type}`;
  if (requestId !== undefined) text += `，请求 ID ${requestId}`;
  const error = new Error(text) as ProviderHttpError;
  error.statusCode = options.statusCode;
  if (code !== undefined) error.providerErrorCode = code;
  if (type !== undefined) error.providerErrorType = type;
  if (requestId !== undefined) error.providerRequestId = requestId;
  return error;
}

type HeaderSource = { get(name: string): string | null } | Record<string, unknown> | null | undefined;

export function requestIdFromHeaders(headers: HeaderSource): string | undefined {
  if (!headers || typeof headers !== "object") return undefined;
  const read = (name: string): unknown => {
    const getter = (headers as { get?: unknown }).get;
    if (typeof getter === "function") return (getter as (n: string) => unknown).call(headers, name);
    return Object.prototype.hasOwnProperty.call(headers, name) ? (headers as Record<string, unknown>)[name] : undefined;
  };
  for (const name of requestIdHeaderNames) {
    const value = read(name);
    if (typeof value === "string" && value.trim() !== "") return value.trim();
  }
  return undefined;
}
