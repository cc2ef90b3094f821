// Log records, identifiers and the two redaction layers: keys, tokens, image
// data and full local paths must never reach the database, other windows or
// exported files.
import { errorMessageOf, normalizeError } from "./errors";

export type LogLevel = "error" | "warning" | "info" | "debug";

export interface LogRecord {
  id: string;
  level: LogLevel | string;
  category: string;
  event: string;
  scope: string;
  message: string;
  detail?: string;
  statusCode?: number;
  taskId?: string;
  providerId?: string;
  platformId?: string;
  requestId?: string;
  durationMs?: number;
  source?: string;
  stack?: string;
  recoverable?: boolean;
  metadata?: Record<string, unknown>;
  createdAt: string;
}

const logFieldOrder = [
  "id",
  "level",
  "category",
  "event",
  "scope",
  "message",
  "detail",
  "statusCode",
  "taskId",
  "providerId",
  "platformId",
  "requestId",
  "durationMs",
  "source",
  "stack",
  "recoverable",
  "metadata",
  "createdAt",
] as const;

function uuidV4(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  const bytes = new Uint8Array(16);
  if (c && typeof c.getRandomValues === "function") c.getRandomValues(bytes);
  else for (let i = 0; i < 16; i += 1) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function createId(prefix: string): string {
  return `${prefix}_${uuidV4()}`;
}

export function nowIso(): string {
  return new Date().toISOString();
}

// ---------------------------------------------------------------------------
// Text redaction

export function redactSecrets(text: string): string {
  return text
    .replace(/(authorization\s*[:=]\s*(?:bearer|basic)\s+)[^\s,;"}]+/gi, "$1[redacted]")
    .replace(
      /(accessToken|refreshToken|apiKey|api_key|password|secret|token|验证码|verificationCode)(["':=\s]+)[^"',;}\s]+/gi,
      "$1$2[redacted]",
    )
    .replace(/sk-[A-Za-z0-9_-]{12,}/g, "sk-[redacted]")
    .replace(/[A-Za-z0-9_-]{24,}\.[A-Za-z0-9_-]{12,}\.[A-Za-z0-9_-]{12,}/g, "[redacted-jwt]")
    .replace(/data:image\/[A-Za-z0-9.+-]+;base64,[A-Za-z0-9+/=]+/g, "[redacted-image-data-url]")
    .replace(/\b(code|otp)=\d{4,8}\b/gi, "$1=[redacted]");
}

const trailingPunctuation = /[),;，。]+$/;

/** `shorten` lets an export shorten harder than the display rule. */
export function redactPaths(text: string, shorten: (path: string) => string = shortenPathForDisplay): string {
  const shortenOrMarker = (path: string) => shorten(path) || "[redacted-path]";
  return (
    text
      .replace(/\bfile:\/\/\/?[^"'<>|?\r\n]*/gi, (match) => {
        const trimmed = match.replace(trailingPunctuation, "");
        const rest = trimmed.replace(/^file:\/*/i, "");
        return `file://${shortenOrMarker(rest)}`;
      })
      .replace(/\b[A-Za-z]:[\\/][^"'<>|?\r\n]*/g, (match) => shortenOrMarker(match.replace(trailingPunctuation, "")))
      .replace(/\\\\[^\\/:"'<>|?\r\n]+[\\/][^"'<>|?\r\n]*/g, (match) =>
        shortenOrMarker(match.replace(trailingPunctuation, "")),
      )
      .replace(
        /(^|[\s(])(\/(?:Users|home|var)\/[^"'\r\n]*?\.[A-Za-z0-9]{1,12})(?=$|[\s),;，。])/g,
        (_m, before: string, path: string) => `${before}${shortenOrMarker(path)}`,
      )
      // Linux folders that carry user names; the rule above only knows paths
      // with an extension.
      .replace(
        /(^|[\s("'=:：,[])(\/(?:home|root|tmp|var|media|mnt|run\/media)\/[^\s"'<>|?]+)/g,
        (_m, before: string, path: string) => {
          const cut = path.replace(trailingPunctuation, "");
          return `${before}${shortenOrMarker(cut)}${path.slice(cut.length)}`;
        },
      )
  );
}

function redactMarkers(text: string): string {
  return text
    .replace(/\[redacted-image-data-url\]/gi, "[redacted-data-url]")
    .replace(/data:[A-Za-z0-9.+-]+\/[A-Za-z0-9.+-]+;base64,[A-Za-z0-9+/=]+/gi, "[redacted-data-url]")
    .replace(/data:[^"'`\s]+/gi, "[redacted-data-url]")
    .replace(/https?:\/\/[^\s"'`<>]+/gi, "[redacted-url]")
    .replace(/\b(?:Bearer|Token)\s+[A-Za-z0-9._~+/=-]+/gi, "[redacted-secret]")
    .replace(/\bsk-[A-Za-z0-9_-]{12,}\b/g, "[redacted-secret]")
    .replace(/\b(api[-_]?key|token|authorization|secret)=[^&\s]+/gi, "$1=[redacted-secret]")
    .replace(/\/(?:Users|Volumes|private|tmp|var\/folders)\/[^\s"'`<>]*/g, "[redacted-path]")
    .replace(/\b[A-Za-z]:\\[^\s"'`<>]*/g, "[redacted-path]");
}

const textCap = 600;

export function redactLogText(text: unknown): string {
  const input = typeof text === "string" ? text : text === null || text === undefined ? "" : errorMessageOf(text);
  const out = redactMarkers(redactPaths(redactSecrets(input)));
  return out.length > textCap ? `${out.slice(0, textCap)}...[truncated]` : out;
}

export function shortenPathForDisplay(path: string): string {
  if (!path) return path;
  if (typeof path !== "string") return "[redacted-path]";
  if (path.startsWith("browser-session:")) return path;
  const parts = redactSecrets(path)
    .replace(/\\/g, "/")
    .split("/")
    .filter((p) => p !== "");
  if (parts.length === 0) return "[redacted-path]";
  return `.../${parts.slice(-2).join("/")}`;
}

// ---------------------------------------------------------------------------
// Metadata

const sensitiveMetadataKey =
  /^prompt$|final[-_]?prompt|agent[-_]?prompt|system[-_]?prompt|selling[-_]?points?|api[-_]?key|data[-_]?url|local[-_]?path|file[-_]?name|source[-_]?remote[-_]?url|remote[-_]?url|token|password|authorization|secret|验证码|verification|base64/i;

export function sanitizeLogMetadata(value: unknown): unknown {
  const seen = new WeakSet<object>();
  const walk = (v: unknown, depth: number): unknown => {
    if (typeof v === "string") return redactLogText(v);
    if (v === null || typeof v !== "object") return typeof v === "function" || typeof v === "symbol" ? undefined : v;
    if (v instanceof Date) return Number.isNaN(v.getTime()) ? null : v.toISOString();
    if (seen.has(v)) return "[circular]";
    if (depth >= 8) return "[truncated-depth]";
    seen.add(v);
    if (Array.isArray(v)) return v.map((item) => walk(item, depth + 1));
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(v)) {
      let item: unknown;
      try {
        item = (v as Record<string, unknown>)[key];
      } catch {
        item = "[unreadable]";
      }
      out[key] = sensitiveMetadataKey.test(key) ? "[redacted]" : walk(item, depth + 1);
    }
    return out;
  };
  return walk(value, 0);
}

// ---------------------------------------------------------------------------
// Builders

function scopeCategory(scope: string): string {
  if (scope.includes("任务") || scope.includes("生成")) return "task";
  if (scope.includes("Provider") || scope.includes("API")) return "provider";
  if (scope.includes("设置")) return "storage";
  return "app";
}

function ordered(fields: Record<string, unknown>): LogRecord {
  const out: Record<string, unknown> = {};
  for (const key of logFieldOrder) if (fields[key] !== undefined) out[key] = fields[key];
  for (const key of Object.keys(fields)) if (!(key in out) && fields[key] !== undefined) out[key] = fields[key];
  return out as unknown as LogRecord;
}

function redactTextFields(fields: Record<string, unknown>): Record<string, unknown> {
  const out = { ...fields };
  out.message = redactLogText(fields.message ?? "");
  if (fields.detail !== undefined && fields.detail !== null) out.detail = redactLogText(fields.detail);
  else delete out.detail;
  if (fields.stack !== undefined && fields.stack !== null) out.stack = redactLogText(fields.stack);
  else delete out.stack;
  if (fields.metadata !== undefined && fields.metadata !== null) {
    const clean = sanitizeLogMetadata(fields.metadata);
    out.metadata = typeof clean === "object" && clean !== null ? clean : { value: clean };
  } else delete out.metadata;
  return out;
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

export function makeLog(partial: Partial<LogRecord>): LogRecord {
  const fields: Record<string, unknown> = { ...partial };
  fields.id = nonEmptyText(partial.id) ?? createId("log");
  fields.createdAt = nonEmptyText(partial.createdAt) ?? nowIso();
  return ordered(redactTextFields(fields));
}

export function normalizeLogRecord(entry: unknown): LogRecord {
  const src: Record<string, unknown> =
    typeof entry === "object" && entry !== null && !Array.isArray(entry) ? { ...(entry as Record<string, unknown>) } : {};
  const scope = typeof src.scope === "string" ? src.scope : "";
  src.id = nonEmptyText(src.id) ?? createId("log");
  src.level = nonEmptyText(src.level) ?? "info";
  src.category = nonEmptyText(src.category) ?? scopeCategory(scope);
  src.event = nonEmptyText(src.event) ?? "legacy.event";
  src.scope = scope;
  src.createdAt = nonEmptyText(src.createdAt) ?? nowIso();
  return ordered(redactTextFields(src));
}

export interface ErrorLogInput {
  error: unknown;
  category: string;
  scope: string;
  event: string;
  message: string;
  source?: string;
  metadata?: Record<string, unknown>;
  taskId?: string;
  providerId?: string;
}

function asError(error: unknown): Error {
  if (error instanceof Error) return error;
  return new Error(errorMessageOf(error));
}

export function makeErrorLog(input: ErrorLogInput): LogRecord {
  const err = asError(input.error);
  return makeLog({
    level: "error",
    category: input.category,
    scope: input.scope,
    event: input.event,
    message: input.message,
    detail: err.message,
    stack: typeof err.stack === "string" ? err.stack : undefined,
    source: input.source,
    taskId: input.taskId,
    providerId: input.providerId,
    recoverable: true,
    metadata: input.metadata,
  });
}

export interface StorageErrorLogInput {
  error: unknown;
  scope: string;
  event: string;
  message: string;
  source?: string;
  taskId?: string;
  metadata?: Record<string, unknown>;
}

export function makeStorageErrorLog(input: StorageErrorLogInput): LogRecord {
  const normalized = normalizeError(input.error, { category: "storage", fallbackMessage: input.message });
  return makeLog({
    level: "error",
    category: "storage",
    scope: input.scope,
    event: input.event,
    message: normalized.userMessage,
    detail: normalized.detail,
    statusCode: normalized.statusCode,
    recoverable: normalized.recoverable,
    source: input.source,
    taskId: input.taskId,
    metadata: {
      ...(input.metadata ?? {}),
      errorCode: normalized.code,
      retryable: normalized.retryable,
      recoverable: normalized.recoverable,
      statusCode: normalized.statusCode,
    },
  });
}

export interface SlowOperationInput {
  category?: string;
  scope: string;
  event: string;
  message: string;
  durationMs: number;
  source?: string;
  metadata?: Record<string, unknown>;
}

export function makeSlowOperationLog(input: SlowOperationInput): LogRecord | null {
  const duration = input.durationMs;
  if (!Number.isFinite(duration) || duration < 300) return null;
  const warning = duration >= 2000;
  return makeLog({
    level: warning ? "warning" : "info",
    category: input.category ?? "app",
    scope: input.scope,
    event: input.event,
    message: input.message,
    durationMs: duration,
    source: input.source,
    recoverable: warning,
    metadata: input.metadata,
  });
}

// ---------------------------------------------------------------------------
// Lists

function timeOf(value: unknown): number {
  if (typeof value !== "string") return 0;
  const t = Date.parse(value);
  return Number.isNaN(t) ? 0 : t;
}

export function sortLogsNewestFirst(entries: unknown[]): LogRecord[] {
  return entries.map(normalizeLogRecord).sort((a, b) => timeOf(b.createdAt) - timeOf(a.createdAt));
}

export function mergeLogRecords(incoming: unknown[], current: LogRecord[], cap = 500): LogRecord[] {
  if (!Array.isArray(incoming) || incoming.length === 0) return current;
  const known = new Set(current.map((r) => r.id));
  const allKnown = incoming.every(
    (e) => typeof e === "object" && e !== null && known.has((e as { id?: unknown }).id as string),
  );
  if (allKnown) return current;
  const seen = new Set<string>();
  const merged: LogRecord[] = [];
  for (const entry of [...incoming, ...current]) {
    const record = normalizeLogRecord(entry);
    if (seen.has(record.id)) continue;
    seen.add(record.id);
    merged.push(record);
  }
  merged.sort((a, b) => timeOf(b.createdAt) - timeOf(a.createdAt));
  return merged.slice(0, cap);
}

// ---------------------------------------------------------------------------
// Export

function redactSecretsAndPaths(text: string): string {
  return redactPaths(redactSecrets(text));
}

function looksLikeLocalPath(text: string): boolean {
  return (
    /^file:\/\//i.test(text) ||
    /^[A-Za-z]:[\\/]/.test(text) ||
    /^\\\\[^\\/]+[\\/]/.test(text) ||
    /^\/(?:Users|home|var)\//.test(text) ||
    /\\AppData\\/i.test(text)
  );
}

const sensitiveExportWords = [
  "password",
  "token",
  "secret",
  "apikey",
  "api_key",
  "authorization",
  "cookie",
  "credential",
  "code",
  "otp",
  "avatardataurl",
  "dataurl",
];

export function redactExportValue(value: unknown, depth = 0): unknown {
  if (value === null || value === undefined) return value;
  if (depth > 5) return "[truncated]";
  if (typeof value === "string") return looksLikeLocalPath(value) ? shortenPathForDisplay(value) : redactSecretsAndPaths(value);
  if (typeof value === "number" || typeof value === "boolean") return value;
  if (Array.isArray(value)) return value.slice(0, 80).map((item) => redactExportValue(item, depth + 1));
  if (typeof value !== "object") return "[unsupported]";
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value)) {
    const lower = key.toLowerCase();
    out[key] = sensitiveExportWords.some((w) => lower.includes(w))
      ? "[redacted]"
      : redactExportValue((value as Record<string, unknown>)[key], depth + 1);
  }
  return out;
}

export function sanitizeLogForExport(record: LogRecord): LogRecord {
  const copy: LogRecord = { ...record };
  copy.message = redactSecretsAndPaths(String(record.message ?? ""));
  if (record.detail !== undefined) copy.detail = redactSecretsAndPaths(String(record.detail));
  if (record.stack !== undefined) copy.stack = redactSecretsAndPaths(String(record.stack)).slice(0, 1600);
  if (record.metadata !== undefined) copy.metadata = redactExportValue(record.metadata, 0) as Record<string, unknown>;
  return copy;
}
