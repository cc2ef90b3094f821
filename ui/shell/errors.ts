// Turns any thrown value into one NormalizedError the pages can explain.

export type StorageErrorCode =
  | "sqlite_locked"
  | "sqlite_permission"
  | "sqlite_disk_full"
  | "sqlite_io_error"
  | "sqlite_corrupt"
  | "file_permission_denied"
  | "file_not_found"
  | "file_invalid_path"
  | "file_disk_full"
  | "file_io_error"
  | "storage_failed";

export type ProviderErrorCode =
  | "provider_key_missing"
  | "provider_capability_missing"
  | "provider_model_missing"
  | "provider_unavailable"
  | "provider_rate_limited"
  | "provider_auth_failed"
  | "provider_timeout"
  | "provider_network_failed"
  | "provider_dns_failed"
  | "provider_tls_failed"
  | "provider_server_error"
  | "provider_unknown_error";

export type NormalizedErrorCode =
  | StorageErrorCode
  | ProviderErrorCode
  | "validation_failed"
  | "network_failed"
  | "unknown_error";

export interface NormalizedError {
  code: NormalizedErrorCode;
  userMessage: string;
  detail: string;
  retryable: boolean;
  recoverable: boolean;
  statusCode?: number;
  providerErrorCode?: string;
  providerErrorType?: string;
  providerRequestId?: string;
}

export interface NormalizeErrorOptions {
  category?: "provider" | "storage" | "validation" | "network";
  fallbackMessage?: string;
  statusCode?: number;
}

export const providerErrorTable: Record<ProviderErrorCode, { retryable: boolean; summary: string }> = {
  provider_key_missing: { retryable: false, summary: "Provider API Key 未就绪" },
  provider_capability_missing: { retryable: false, summary: "Provider 能力不支持" },
  provider_model_missing: { retryable: false, summary: "Provider 模型未配置" },
  provider_unavailable: { retryable: true, summary: "Provider 或模型不可用" },
  provider_rate_limited: { retryable: true, summary: "Provider 触发限流或额度不足" },
  provider_auth_failed: { retryable: false, summary: "Provider 鉴权失败" },
  provider_timeout: { retryable: true, summary: "Provider 请求超时" },
  provider_network_failed: { retryable: true, summary: "Provider 网络连接失败" },
  provider_dns_failed: { retryable: true, summary: "Provider 域名解析失败" },
  provider_tls_failed: { retryable: true, summary: "Provider TLS/证书连接失败" },
  provider_server_error: { retryable: true, summary: "Provider 服务异常" },
  provider_unknown_error: { retryable: true, summary: "Provider 调用失败" },
};

function containsAny(text: string, patterns: string[]): boolean {
  const lower = text.toLowerCase();
  return patterns.some((p) => lower.includes(p.toLowerCase()));
}

function safeString(value: unknown): string {
  try {
    return String(value);
  } catch {
    return "";
  }
}

/** The error's own message for error objects, else the value as text. Never throws. */
export function errorMessageOf(error: unknown): string {
  try {
    if (error instanceof Error) return typeof error.message === "string" ? error.message : "";
    if (error === null || error === undefined) return "";
    // Error-like objects from other realms or libraries carry their own message.
    if (typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
      return (error as { message: string }).message;
    }
    return safeString(error);
  } catch {
    return "";
  }
}

function readProp(error: unknown, key: string): unknown {
  if (typeof error !== "object" || error === null) return undefined;
  try {
    return key in error ? (error as Record<string, unknown>)[key] : undefined;
  } catch {
    return undefined;
  }
}

function readProviderField(error: unknown, key: string): string | undefined {
  const value = readProp(error, key);
  if (typeof value === "string" && value.trim() !== "") return value.trim();
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return undefined;
}

function readStatus(error: unknown): number | undefined {
  const value = readProp(error, "statusCode");
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

function statusFromMessage(message: string): number | undefined {
  const re = /\b(\d{3})\b/g;
  let m: RegExpExecArray | null;
  while ((m = re.exec(message)) !== null) {
    const n = Number(m[1]);
    if (n >= 400 && n <= 599) return n;
  }
  return undefined;
}

const storageRules: Array<[StorageErrorCode, string[]]> = [
  ["sqlite_locked", ["sqlite_locked"]],
  ["sqlite_permission", ["sqlite_permission"]],
  ["sqlite_disk_full", ["sqlite_disk_full"]],
  ["sqlite_io_error", ["sqlite_io_error"]],
  ["sqlite_corrupt", ["sqlite_corrupt"]],
  ["file_permission_denied", ["file_permission_denied", "permission denied", "denied", "无权限", "权限"]],
  ["file_not_found", ["file_not_found", "not found", "不存在"]],
  ["file_invalid_path", ["file_invalid_path", "invalid path", "invalid input", "路径非法"]],
  ["file_disk_full", ["file_disk_full", "disk full", "no space", "空间不足", "磁盘"]],
  ["file_io_error", ["file_io_error", "io error", "占用", "锁定"]],
];

export function classifyStorageError(text: string): StorageErrorCode {
  const message = typeof text === "string" ? text : safeString(text);
  for (const [code, patterns] of storageRules) if (containsAny(message, patterns)) return code;
  return "storage_failed";
}

/** The system's socket error names, as Node and libc spell them. */
const socketErrorNames = ["ECONNRESET", "ECONNREFUSED", "ETIMEDOUT", "EHOSTUNREACH", "ENETUNREACH"];

const transportRules: Array<[ProviderErrorCode, string[]]> = [
  [
    "provider_key_missing",
    ["provider_key_missing", "请先保存", "keyring", "credential", "凭据", "API Key", "api key", "key not found", "No matching entry", "No entry"],
  ],
  ["provider_timeout", ["provider_timeout", "timed out", "timeout", "超时"]],
  [
    "provider_dns_failed",
    ["provider_dns_failed", "dns", "resolve", "解析", "Name or service not known", "No such host", "nodename nor servname"],
  ],
  ["provider_tls_failed", ["provider_tls_failed", "tls", "ssl", "certificate", "证书", "handshake"]],
  [
    "provider_network_failed",
    ["provider_network_failed", "network", "connection", "connect", "连接", "refused", "reset", "unreachable", "offline", ...socketErrorNames],
  ],
  ["provider_auth_failed", ["401", "403", "unauthorized", "forbidden", "鉴权", "认证"]],
  ["provider_rate_limited", ["429", "rate", "limit", "限流", "quota", "余额"]],
];

export function classifyProviderTransportError(text: string): ProviderErrorCode {
  const message = typeof text === "string" ? text : safeString(text);
  for (const [code, patterns] of transportRules) if (containsAny(message, patterns)) return code;
  return "provider_unknown_error";
}

export interface ProviderFailureClass {
  code: ProviderErrorCode;
  retryable: boolean;
  statusCode?: number;
  summary: string;
  providerErrorCode?: string;
  providerErrorType?: string;
  providerRequestId?: string;
}

const messageRules: Array<[ProviderErrorCode, boolean, string[]]> = [
  ["provider_timeout", true, ["timeout", "timed out", "超时"]],
  ["provider_dns_failed", true, ["dns", "resolve", "解析", "Name or service not known", "No such host", "nodename nor servname"]],
  ["provider_tls_failed", true, ["tls", "ssl", "certificate", "证书", "handshake"]],
  ["provider_network_failed", true, ["network", "fetch", "connection", "connect", "连接", "refused", "reset", "unreachable", "offline", ...socketErrorNames]],
  ["provider_auth_failed", false, ["key", "unauthorized", "forbidden", "鉴权", "认证"]],
  ["provider_rate_limited", true, ["rate", "limit", "限流", "quota", "余额"]],
  ["provider_unavailable", true, ["model", "not found", "unavailable", "不存在", "不可用"]],
];

export function classifyProviderFailure(error: unknown, status?: number): ProviderFailureClass {
  const message = errorMessageOf(error);
  const fields = {
    statusCode: status,
    providerErrorCode: readProviderField(error, "providerErrorCode"),
    providerErrorType: readProviderField(error, "providerErrorType"),
    providerRequestId: readProviderField(error, "providerRequestId"),
  };
  const make = (code: ProviderErrorCode, retryable: boolean, summary: string): ProviderFailureClass => ({
    code,
    retryable,
    summary,
    ...fields,
  });
  const own = fields.providerErrorCode;
  // Own keys only: a provider's code such as "constructor" must not match the prototype.
  // The summary is what a seller reads: host class tokens become their Chinese summaries.
  const shown = hostTextForDisplay(message);
  if (own && Object.prototype.hasOwnProperty.call(providerErrorTable, own)) {
    const entry = providerErrorTable[own as ProviderErrorCode];
    const summary = own === "provider_auth_failed" ? withAuthLead(shown) : shown || entry.summary;
    return make(own as ProviderErrorCode, entry.retryable, summary);
  }
  if (status === 401 || status === 403) return make("provider_auth_failed", false, withAuthLead(shown));
  if (status === 429) return make("provider_rate_limited", true, shown || "Provider 触发限流");
  if (typeof status === "number" && status >= 500) return make("provider_server_error", true, shown || "Provider 服务异常");
  for (const [code, retryable, patterns] of messageRules) {
    if (containsAny(message, patterns)) return make(code, retryable, shown);
  }
  return make("provider_unknown_error", true, shown || "Provider 调用失败");
}

const storageWords = ["file", "path", "保存", "写入", "读取", "download", "upload", "sqlite"];

const storageCodeKinds: Partial<Record<StorageErrorCode, SystemTextKind>> = {
  sqlite_locked: "locked",
  sqlite_corrupt: "damaged",
  sqlite_disk_full: "diskFull",
  file_disk_full: "diskFull",
  sqlite_permission: "permission",
  file_permission_denied: "permission",
  file_not_found: "missing",
};

/** The host's step and a sentence for its class, or the general advice when neither tells more. */
function storageUserMessage(code: StorageErrorCode, message: string): string {
  const shown = hostTextForDisplay(message).trim();
  const kind = storageCodeKinds[code];
  if (systemTextKind(shown) !== null) return shown;
  if (kind !== undefined && shown !== "") return shown.includes(systemTextSentences[kind]) ? shown : `${systemTextSentences[kind]}${shown}`;
  return "本地文件处理失败，请检查文件是否存在或工作区是否可写。";
}

export function normalizeError(error: unknown, options: NormalizeErrorOptions = {}): NormalizedError {
  const opts = options ?? {};
  const fallback = typeof opts.fallbackMessage === "string" && opts.fallbackMessage !== "" ? opts.fallbackMessage : undefined;
  let message = errorMessageOf(error);
  if (!(error instanceof Error) && message === "") message = fallback ?? "操作失败。";
  const optionStatus = typeof opts.statusCode === "number" && Number.isFinite(opts.statusCode) ? opts.statusCode : undefined;
  const status = optionStatus ?? readStatus(error) ?? statusFromMessage(message);
  const providerFields = {
    providerErrorCode: readProviderField(error, "providerErrorCode"),
    providerErrorType: readProviderField(error, "providerErrorType"),
    providerRequestId: readProviderField(error, "providerRequestId"),
  };
  const finish = (
    code: NormalizedErrorCode,
    userMessage: string,
    retryable: boolean,
    recoverable: boolean,
    statusCode: number | undefined,
  ): NormalizedError => {
    const result: NormalizedError = { code, userMessage, detail: message, retryable, recoverable };
    if (statusCode !== undefined) result.statusCode = statusCode;
    if (providerFields.providerErrorCode !== undefined) result.providerErrorCode = providerFields.providerErrorCode;
    if (providerFields.providerErrorType !== undefined) result.providerErrorType = providerFields.providerErrorType;
    if (providerFields.providerRequestId !== undefined) result.providerRequestId = providerFields.providerRequestId;
    return result;
  };

  if (opts.category === "provider") {
    const cls = classifyProviderFailure(error, status);
    const userMessage = cls.summary || fallback || "Provider 调用失败。";
    return finish(cls.code, userMessage, cls.retryable, cls.retryable, cls.statusCode);
  }
  if (opts.category === "storage" || containsAny(message, storageWords)) {
    const code = classifyStorageError(message);
    const retryable = !(code === "file_disk_full" || code === "sqlite_disk_full" || code === "sqlite_corrupt");
    return finish(code, fallback ?? storageUserMessage(code, message), retryable, true, status);
  }
  if (opts.category === "validation") {
    return finish("validation_failed", fallback ?? (hostTextForDisplay(message) || "输入参数不完整，请检查后重试。"), false, true, status);
  }
  if (opts.category === "network" || containsAny(message, ["network", "fetch", "timeout", "timed out", "连接", "超时", ...socketErrorNames])) {
    const code = containsAny(message, ["timeout", "timed out", "超时"]) ? "provider_timeout" : "network_failed";
    const userMessage = code === "provider_timeout" ? systemTextSentences.timeout : "网络请求失败，请稍后重试。";
    return finish(code, fallback ?? userMessage, true, true, status);
  }
  return finish("unknown_error", fallback ?? (hostTextForDisplay(message) || "操作失败，请查看系统日志。"), true, true, status);
}

// ---------------------------------------------------------------------------
// The system's own words

export type SystemTextKind = "timeout" | "locked" | "damaged" | "diskFull" | "permission" | "isFolder" | "notFolder" | "missing";

/** What happened and what to do, for each kind of system text a seller may meet. */
export const systemTextSentences: Record<SystemTextKind, string> = {
  timeout: "请求超时，对方长时间没有回应。请稍后重试；一直超时请检查网络或代理设置。",
  locked: "本地数据库正被其他程序占用。请关闭正在使用它的程序（如数据库查看、备份或同步软件）后重试。",
  damaged: "本地数据库文件已损坏。请重新打开应用，按提示保留原文件并新建数据库；操作前可以先备份数据文件夹。",
  diskFull: "磁盘空间不足。请清理磁盘后重试。",
  permission: "当前用户没有权限读写这个位置。请检查文件和文件夹的权限，或换一个可以写入的位置后重试。",
  isFolder: "这个路径是文件夹，不是文件。请确认路径后重试。",
  notFolder: "路径中有一段是文件，不是文件夹。请确认路径后重试。",
  missing: "文件或文件夹不存在，可能已被移动或删除。请确认路径后重试。",
};

// The system's words (SQLite, the C library, libcurl, Node) of each kind; the first that matches decides.
const systemTextRules: Array<[SystemTextKind, RegExp]> = [
  ["timeout", /\btimed out\b|\bTimeoutError\b|\bETIMEDOUT\b|\(os error 110\)/i],
  ["locked", /\bdatabase (?:table )?is locked\b|\bSQLITE_(?:BUSY|LOCKED)\b/i],
  [
    "damaged",
    /\bdatabase disk image is malformed\b|\bfile is not a database\b|\bmalformed database schema\b|\bbtreeInitPage\(\)|\bSQLITE_(?:CORRUPT|NOTADB)\b/i,
  ],
  ["diskFull", /\bNo space left on device\b|\bdatabase or disk is full\b|\bDisk quota exceeded\b|\bENOSPC\b|\(os error (?:28|122)\)/i],
  [
    "permission",
    /\bPermission denied\b|\bOperation not permitted\b|\bRead-only file system\b|\battempt to write a readonly database\b|\bE(?:ACCES|PERM|ROFS)\b|\(os error (?:1|13|30)\)/i,
  ],
  ["isFolder", /\bIs a directory\b|\bEISDIR\b|\(os error 21\)/i],
  ["notFolder", /\bNot a directory\b|\bENOTDIR\b|\(os error 20\)/i],
  ["missing", /\bNo such file or directory\b|\bpath does not exist\b|\bENOENT\b|\(os error 2\)/i],
];

const cjk = /[\u3400-\u9fff\uf900-\ufaff]/;

/** The kind of the first system text in `text`, with where it starts. */
export function systemTextKind(text: string): { kind: SystemTextKind; index: number } | null {
  let found: { kind: SystemTextKind; index: number } | null = null;
  for (const [kind, pattern] of systemTextRules) {
    const match = pattern.exec(text);
    if (match && (found === null || match.index < found.index)) found = { kind, index: match.index };
  }
  return found;
}

/**
 * The text with a Chinese sentence (what happened, what to do) in front of the system's own
 * words, which stay for support. A detail that already explains itself in Chinese is left as it is.
 */
export function explainSystemText(text: string): string {
  const found = systemTextKind(text);
  if (!found) return text;
  // The system's words begin after the step's "…失败：" (or at the start).
  const colon = text.lastIndexOf("：", found.index);
  const start = colon < 0 ? 0 : colon + 1;
  if (cjk.test(text.slice(start, found.index))) return text;
  const sentence = systemTextSentences[found.kind];
  if (text.includes(sentence)) return text;
  const head = text.slice(0, start);
  // "Provider 请求超时：" has said what happened; what to do follows.
  const said = found.kind === "timeout" && head.includes("超时") ? sentence.slice(sentence.indexOf("，") + 1) : sentence;
  return `${head}${said}${text.slice(start)}`;
}

// ---------------------------------------------------------------------------
// What a seller reads

const authLead = providerErrorTable.provider_auth_failed.summary;

// Host errors read "<class>: <detail>". Storage and file details already open with a Chinese step
// phrase, so their token is simply dropped; a provider token becomes its class's Chinese summary.
const storageClassTokens = [
  "sqlite_permission",
  "sqlite_locked",
  "sqlite_io_error",
  "sqlite_corrupt",
  "sqlite_disk_full",
  "sqlite_constraint",
  "sqlite_error",
  "file_not_found",
  "file_permission_denied",
  "file_already_exists",
  "file_invalid_path",
  "file_disk_full",
  "file_io_error",
];
const providerClassTokens = [...Object.keys(providerErrorTable), "provider_response_read_failed"];
const hostClassPattern = new RegExp(`\\b(${[...providerClassTokens, ...storageClassTokens].join("|")}): ?`, "g");

/** The text with every host class token replaced by what a seller can read, and a system's own words led by a Chinese sentence. */
export function hostTextForDisplay(text: string): string {
  return explainSystemText(withoutClassTokens(text));
}

/** The host's own words: class tokens left out (a provider's replaced by its summary), nothing added. */
export function withoutClassTokens(text: string): string {
  const input = typeof text === "string" ? text : safeString(text);
  return input.replace(hostClassPattern, (_match, token: string, offset: number) => {
    if (!token.startsWith("provider_")) return "";
    const rest = input.slice(offset + _match.length);
    // The read-failure class has no summary of its own; its detail decides, as in the classifier.
    const code = Object.prototype.hasOwnProperty.call(providerErrorTable, token)
      ? (token as ProviderErrorCode)
      : classifyProviderTransportError(rest);
    return `${providerErrorTable[code].summary}：`;
  });
}

function withAuthLead(shown: string): string {
  if (shown === "") return authLead;
  return shown.startsWith(authLead) ? shown : `${authLead}：${shown}`;
}

function isAuthFailure(error: unknown, message: string): boolean {
  const status = readStatus(error);
  if (status === 401 || status === 403) return true;
  if (readProviderField(error, "providerErrorCode") === "provider_auth_failed") return true;
  return /HTTP 40[13]\b/.test(message);
}

/** One line for a notice or a card: never a host class token; an authentication failure leads. */
export function errorTextForSeller(error: unknown, fallback = "操作失败。"): string {
  const shown = hostTextForDisplay(errorMessageOf(error)).trim();
  if (shown === "") return fallback;
  return isAuthFailure(error, shown) ? withAuthLead(shown) : shown;
}
