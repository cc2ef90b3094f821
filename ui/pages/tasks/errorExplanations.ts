// Plain-language explanations of task failures: the error code (from the
// task's metadata, else read from its error summary) to a title, a
// suggestion and whether a retry can help.
import { errorTextForSeller } from "../../shell/errors";
import type { TaskRecord } from "../../shell/records";

export interface ErrorExplanation {
  title: string;
  suggestion: string;
  retryable: boolean;
}

export interface TaskExplanation extends ErrorExplanation {
  code: string;
  summary: string;
}

export const errorExplanations: Record<string, ErrorExplanation> = {
  provider_key_missing: { title: "API Key 未就绪", suggestion: "到系统设置检查对应 Provider 的 Key 是否已保存。", retryable: false },
  provider_auth_failed: { title: "Provider 鉴权失败", suggestion: "检查 API Key 是否正确、是否过期，保存后重新提交任务。", retryable: false },
  provider_rate_limited: {
    title: "Provider 额度或频率受限",
    suggestion: "检查 Provider 账户余额、接口额度或稍后重试；可切换备用 Provider。",
    retryable: true,
  },
  provider_timeout: { title: "Provider 任务超时", suggestion: "稍后在任务记录重试，或到 Provider 后台核对任务状态。", retryable: true },
  provider_network_failed: {
    title: "Provider 网络连接失败",
    suggestion: "检查网络、代理、防火墙或 Provider 域名是否可访问；可切换备用 Provider。",
    retryable: true,
  },
  provider_dns_failed: {
    title: "Provider 域名解析失败",
    suggestion: "检查 DNS、代理或当前网络是否能访问该 Provider；可切换备用 Provider。",
    retryable: true,
  },
  provider_tls_failed: { title: "Provider 证书连接失败", suggestion: "检查系统时间、代理证书或网络拦截设置；可切换备用 Provider。", retryable: true },
  provider_server_error: { title: "Provider 服务异常", suggestion: "稍后重试；如果已配置备用 Provider，可切换后重新提交。", retryable: true },
  provider_model_missing: { title: "模型未配置", suggestion: "到模型与 API 设置检查文字、视觉、图片或视频默认模型。", retryable: false },
  provider_capability_missing: {
    title: "Provider 能力不支持",
    suggestion: "当前 Provider 不支持该工具需要的接口形态，请切换到支持该能力的主用或备用 Provider。",
    retryable: false,
  },
  provider_unavailable: { title: "Provider 或模型不可用", suggestion: "检查模型名称、Provider 状态，或切换备用 Provider。", retryable: true },
  provider_unknown_error: {
    title: "Provider 调用失败",
    suggestion: "打开系统日志查看 Provider 响应码、Request ID 和错误体；必要时切换备用 Provider 后重试。",
    retryable: true,
  },
  storage_failed: { title: "本地保存失败", suggestion: "检查工作区目录权限、磁盘空间和文件是否被占用。", retryable: true },
  file_permission_denied: {
    title: "本地文件无权限",
    suggestion: "检查工作区目录权限，避免选择受系统保护的目录，必要时切换到用户文档目录。",
    retryable: true,
  },
  file_not_found: { title: "本地文件不存在", suggestion: "文件可能已移动或删除，请在任务记录或画廊中重新定位文件。", retryable: true },
  file_invalid_path: { title: "本地路径不合法", suggestion: "更换保存目录，避免文件名包含系统不支持的字符。", retryable: false },
  file_disk_full: { title: "磁盘空间不足", suggestion: "清理磁盘空间或切换到容量充足的工作区后重试。", retryable: false },
  file_io_error: { title: "本地文件读写异常", suggestion: "检查文件是否被其他程序占用，或切换工作区后重试。", retryable: true },
  sqlite_locked: { title: "本地数据库被占用", suggestion: "关闭重复打开的应用窗口，稍后重试；如果持续出现，请重启应用。", retryable: true },
  sqlite_permission: { title: "本地数据库无权限", suggestion: "检查应用数据目录权限，避免用受限账号或受保护目录运行。", retryable: true },
  sqlite_disk_full: { title: "数据库写入空间不足", suggestion: "清理磁盘空间后重试。", retryable: false },
  sqlite_io_error: { title: "本地数据库读写异常", suggestion: "检查杀毒软件、同步盘或文件占用情况，稍后重启应用重试。", retryable: true },
  sqlite_corrupt: { title: "本地数据库可能损坏", suggestion: "保留系统日志和工作区目录，先不要删除文件，联系技术排查。", retryable: false },
  validation_failed: { title: "输入参数不完整", suggestion: "检查商品名、平台、素材、生成数量和必要参数后重试。", retryable: false },
  network_failed: { title: "网络请求失败", suggestion: "检查网络连接、代理或 Provider 域名是否可访问。", retryable: true },
  unknown_error: { title: "未知错误", suggestion: "打开系统日志查看详情，并保留任务时间和 Provider 信息。", retryable: true },
};

const classTokens = [
  "sqlite_locked",
  "sqlite_permission",
  "sqlite_disk_full",
  "sqlite_io_error",
  "sqlite_corrupt",
  "file_permission_denied",
  "file_not_found",
  "file_invalid_path",
  "file_disk_full",
  "file_io_error",
];

// Short English words match whole words only: "key" is not in "keyring",
// "rate" not in "generate", "reset" not in "preset".
const word = (w: string) => new RegExp(`(?<![a-z0-9])${w}(?![a-z0-9])`, "i");
const anyOf = (parts: Array<string | RegExp>) => (text: string) =>
  parts.some((p) => (typeof p === "string" ? text.includes(p.toLowerCase()) : p.test(text)));

// The system's socket error names ("ECONNRESET" has no whole word "reset").
const socketErrorNames = ["econnreset", "econnrefused", "etimedout", "ehostunreach", "enetunreach"];

const keywordRules: Array<[string, (text: string) => boolean]> = [
  ["provider_auth_failed", anyOf([word("key"), "unauthorized", "forbidden", "鉴权", "认证"])],
  ["provider_rate_limited", anyOf(["quota", "余额", word("rate"), word("limit"), "限流", "额度"])],
  ["provider_timeout", anyOf(["timeout", "timed out", "超时"])],
  ["provider_dns_failed", anyOf(["dns", "resolve", "解析", "no such host", "nodename nor servname"])],
  ["provider_tls_failed", anyOf(["tls", "ssl", "certificate", "证书", "handshake"])],
  [
    "provider_network_failed",
    anyOf(["network", "fetch", "connection", "connect", "连接", "refused", word("reset"), "unreachable", "offline", "代理", ...socketErrorNames]),
  ],
  ["provider_unavailable", anyOf(["model", "模型", "not found", "不存在", "不可用"])],
];

const storageWords = anyOf(["file", "path", "保存", "写入", "读取", "download", "upload", "目录", "磁盘"]);

/** The class token the text carries that has a row of its own, if any. */
function carriedToken(text: string): string | undefined {
  const re = /(?<![a-z0-9_])((?:sqlite|file|provider)_[a-z_]+)/gi;
  for (const match of text.matchAll(re)) {
    const token = match[1].toLowerCase();
    if (token in errorExplanations) return token;
  }
  return undefined;
}

export function classifyErrorSummary(summary: string): string {
  const text = summary.toLowerCase();
  const token = carriedToken(text);
  if (token) return token;
  for (const [code, matches] of keywordRules) if (matches(text)) return code;
  for (const t of classTokens) if (text.includes(t)) return t;
  return storageWords(text) ? "storage_failed" : "unknown_error";
}

function nonBlank(value: unknown): string | undefined {
  return typeof value === "string" && value.trim() !== "" ? value.trim() : undefined;
}

export function explainTaskError(task: TaskRecord): TaskExplanation | undefined {
  const summary = nonBlank(task.errorSummary);
  if (!summary && task.status !== "failed") return undefined;
  const meta = task.metadata && typeof task.metadata === "object" ? task.metadata : {};
  const code = nonBlank(meta.errorCode) ?? nonBlank(meta.code) ?? classifyErrorSummary(summary ?? "");
  const row = errorExplanations[code] ?? errorExplanations.unknown_error;
  return { code, title: row.title, summary: summary ? errorTextForSeller(String(task.errorSummary), row.title) : row.title, suggestion: row.suggestion, retryable: row.retryable };
}
