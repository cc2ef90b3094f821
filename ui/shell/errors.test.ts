import { describe, expect, it } from "vitest";
import {
  classifyProviderFailure,
  classifyProviderTransportError,
  classifyStorageError,
  errorTextForSeller,
  normalizeError,
  systemTextSentences,
  type NormalizedErrorCode,
  type NormalizeErrorOptions,
  type SystemTextKind,
} from "./errors";
import { ProviderTransportError } from "./bridgeProviders";

function withProps(message: string, props: Record<string, unknown>): Error {
  return Object.assign(new Error(message), props);
}

describe("normalizeError", () => {
  const rows: Array<{
    name: string;
    error: unknown;
    options?: NormalizeErrorOptions;
    code: string;
    retryable: boolean;
    userMessage?: string;
    statusCode?: number | undefined;
  }> = [
    {
      name: "host sqlite_locked text",
      error: new Error("sqlite_locked: 写入运行时记录失败：database is locked"),
      code: "sqlite_locked",
      retryable: true,
      userMessage: "写入运行时记录失败：本地数据库正被其他程序占用。请关闭正在使用它的程序（如数据库查看、备份或同步软件）后重试。database is locked",
    },
    {
      name: "a storage failure without words of its own",
      error: new Error("file_io_error: 写入资产文件失败：boom"),
      code: "file_io_error",
      retryable: true,
      userMessage: "本地文件处理失败，请检查文件是否存在或工作区是否可写。",
    },
    { name: "file_disk_full", error: "file_disk_full: 写入资产文件失败：No space left", code: "file_disk_full", retryable: false },
    { name: "sqlite_corrupt", error: "sqlite_corrupt: 打开运行时数据库失败：malformed", code: "sqlite_corrupt", retryable: false },
    {
      name: "validation without storage word",
      error: new Error("数量必须大于 0"),
      options: { category: "validation" },
      code: "validation_failed",
      retryable: false,
      userMessage: "数量必须大于 0",
    },
    {
      name: "validation naming a path goes to storage",
      error: new Error("bad path given"),
      options: { category: "validation" },
      code: "storage_failed",
      retryable: true,
    },
    { name: "timed out without category", error: new Error("request timed out"), code: "provider_timeout", retryable: true },
    { name: "Failed to fetch", error: new TypeError("Failed to fetch"), code: "network_failed", retryable: true },
    {
      name: "provider code wins over status 500",
      error: withProps("no model", { providerErrorCode: "provider_model_missing" }),
      options: { category: "provider", statusCode: 500 },
      code: "provider_model_missing",
      retryable: false,
    },
    {
      name: "provider 403 forbidden",
      error: new Error("forbidden"),
      options: { category: "provider", statusCode: 403 },
      code: "provider_auth_failed",
      retryable: false,
      statusCode: 403,
    },
    {
      name: "provider 503",
      error: new Error("busy"),
      options: { category: "provider", statusCode: 503 },
      code: "provider_server_error",
      retryable: true,
      statusCode: 503,
    },
    { name: "502 as a word in the message", error: new Error("upstream said 502 bad gateway"), code: "unknown_error", retryable: true, statusCode: 502 },
    { name: "600 is no status", error: new Error("got 600 items"), code: "unknown_error", retryable: true, statusCode: undefined },
    { name: "399 is no status", error: new Error("code 399 here"), code: "unknown_error", retryable: true, statusCode: undefined },
    { name: "null", error: null, code: "unknown_error", retryable: true, userMessage: "操作失败。" },
    { name: "number", error: 42, code: "unknown_error", retryable: true, userMessage: "42" },
    { name: "error-like object", error: { message: "quota exceeded" }, code: "unknown_error", retryable: true, userMessage: "quota exceeded" },
    {
      name: "fallback message for empty value",
      error: undefined,
      options: { fallbackMessage: "保存失败" },
      code: "storage_failed",
      retryable: true,
      userMessage: "保存失败",
    },
  ];

  it.each(rows)("$name", (row) => {
    const result = normalizeError(row.error, row.options);
    expect(result.code).toBe(row.code);
    expect(result.retryable).toBe(row.retryable);
    expect(result.recoverable).toBe(row.options?.category === "provider" ? row.retryable : true);
    if (row.userMessage !== undefined) expect(result.userMessage).toBe(row.userMessage);
    if ("statusCode" in row) expect(result.statusCode).toBe(row.statusCode);
  });

  it("never throws, even for objects whose conversion throws", () => {
    const hostile = {
      toString() {
        throw new Error("boom");
      },
    };
    const proxy = new Proxy(
      {},
      {
        has() {
          throw new Error("trap");
        },
        get() {
          throw new Error("trap");
        },
      },
    );
    for (const value of [hostile, proxy, Symbol("x"), () => 1, Number.NaN, {}]) {
      expect(() => normalizeError(value)).not.toThrow();
      expect(normalizeError(value).code).toBeTypeOf("string");
    }
  });

  it("carries trimmed provider fields and numeric request ids", () => {
    const result = normalizeError(withProps("quota", { providerErrorType: "  insufficient_quota ", providerRequestId: 77 }), {
      category: "provider",
    });
    expect(result.providerErrorType).toBe("insufficient_quota");
    expect(result.providerRequestId).toBe("77");
    expect(result.code).toBe("provider_rate_limited");
  });
});

describe("classifiers", () => {
  it.each([
    ["provider_key_missing: 请先保存 Provider API Key。No matching entry", "provider_key_missing"],
    ["provider_network_failed: connect error: tls handshake eof", "provider_tls_failed"],
    ["provider_timeout: operation timed out", "provider_timeout"],
    ["provider_response_read_failed: body truncated", "provider_unknown_error"],
    ["HTTP 429 too many", "provider_rate_limited"],
  ])("transport %s → %s", (text, code) => {
    expect(classifyProviderTransportError(text)).toBe(code);
  });

  it.each(["ECONNRESET", "ECONNREFUSED", "ETIMEDOUT", "EHOSTUNREACH", "ENETUNREACH"])("the socket error %s is a network failure", (name) => {
    const text = `request failed: ${name}`;
    expect(classifyProviderTransportError(text)).toBe("provider_network_failed");
    expect(classifyProviderFailure(new Error(text)).code).toBe("provider_network_failed");
    expect(normalizeError(new Error(text))).toMatchObject({ code: "network_failed", retryable: true });
  });

  it.each([
    ["constructor", "provider_unknown_error", true],
    ["toString", "provider_unknown_error", true],
    ["provider_capability_missing", "provider_capability_missing", false],
  ])("a provider's own code %s counts only when it is one of the twelve codes", (own, code, retryable) => {
    const result = classifyProviderFailure(withProps("", { providerErrorCode: own }));
    expect(result.code).toBe(code);
    expect(result.retryable).toBe(retryable);
    expect(result.providerErrorCode).toBe(own);
  });

  it.each([
    ["sqlite_constraint: UNIQUE failed", "storage_failed"],
    ["file_already_exists: 创建资产文件失败：File exists", "storage_failed"],
    ["Permission denied (os error 13)", "file_permission_denied"],
    ["资源被占用", "file_io_error"],
  ])("storage %s → %s", (text, code) => {
    expect(classifyStorageError(text)).toBe(code);
  });
});

describe("what a seller reads", () => {
  const wrongKey = withProps(
    "参考图上传失败：HTTP 401，Incorrect API key provided，错误码 invalid_api_key，类型 invalid_request_error",
    { statusCode: 401, providerErrorCode: "invalid_api_key" },
  );
  it.each<[string, unknown, string]>([
    [
      "an unreachable provider: the class's summary, then the host's detail",
      new ProviderTransportError("provider_request", "provider_network_failed: error sending request for url (http://127.0.0.1:9/v1/models): Couldn't connect to server"),
      "Provider 网络连接失败：error sending request for url (http://127.0.0.1:9/v1/models): Couldn't connect to server",
    ],
    [
      "a time-out",
      "provider_timeout: operation timed out",
      "Provider 请求超时：对方长时间没有回应。请稍后重试；一直超时请检查网络或代理设置。operation timed out",
    ],
    [
      "a read failure takes the summary its detail earns",
      "provider_response_read_failed: body read timed out",
      "Provider 请求超时：对方长时间没有回应。请稍后重试；一直超时请检查网络或代理设置。body read timed out",
    ],
    [
      "a missing key",
      new Error("provider_key_missing: 请先保存 Provider API Key。keyring: No matching entry"),
      "Provider API Key 未就绪：请先保存 Provider API Key。keyring: No matching entry",
    ],
    [
      "a wrong key leads with the authentication failure whatever the step",
      wrongKey,
      "Provider 鉴权失败：参考图上传失败：HTTP 401，Incorrect API key provided，错误码 invalid_api_key，类型 invalid_request_error",
    ],
    ["a 403 read from the text alone", new Error("模型读取失败：HTTP 403，forbidden"), "Provider 鉴权失败：模型读取失败：HTTP 403，forbidden"],
    [
      "a token inside a wrapped text",
      new Error("API Key 保存失败：file_permission_denied: 写入密钥文件失败：Permission denied (os error 13)"),
      "API Key 保存失败：写入密钥文件失败：当前用户没有权限读写这个位置。请检查文件和文件夹的权限，或换一个可以写入的位置后重试。Permission denied (os error 13)",
    ],
    ["a storage token is dropped", "sqlite_constraint: 保存运行时记录失败：UNIQUE constraint failed", "保存运行时记录失败：UNIQUE constraint failed"],
    ["a 500 is shown as it was built", new Error("图片生成任务创建失败：HTTP 500，boom"), "图片生成任务创建失败：HTTP 500，boom"],
    ["nothing at all", undefined, "操作失败。"],
  ])("%s", (_name, error, expected) => {
    expect(errorTextForSeller(error)).toBe(expected);
  });

  it("provider summaries in normalised errors carry no class token and lead with the authentication failure", () => {
    const unreachable = normalizeError(new ProviderTransportError("provider_request", "provider_dns_failed: error sending request: dns error"), {
      category: "provider",
    });
    expect(unreachable.code).toBe("provider_dns_failed");
    expect(unreachable.userMessage).toBe("Provider 域名解析失败：error sending request: dns error");
    expect(unreachable.detail).toBe("provider_dns_failed: error sending request: dns error");
    const auth = normalizeError(wrongKey, { category: "provider" });
    expect(auth.code).toBe("provider_auth_failed");
    expect(auth.userMessage.startsWith("Provider 鉴权失败：参考图上传失败：HTTP 401")).toBe(true);
    expect(normalizeError(new Error("x"), { category: "provider", statusCode: 401 }).userMessage).toBe("Provider 鉴权失败：x");
  });
});

describe("system texts a seller meets lead with what happened and what to do", () => {
  const sentence = (kind: SystemTextKind) => systemTextSentences[kind];
  it.each<[string, string, string]>([
    [
      "a provider's time-out",
      "生成失败：error sending request for url (http://127.0.0.1:9/v1/images): Operation timed out after 90003 milliseconds with 0 bytes received",
      `生成失败：${sentence("timeout")}error sending request for url (http://127.0.0.1:9/v1/images): Operation timed out after 90003 milliseconds with 0 bytes received`,
    ],
    ["a lock held by another program", "保存记录失败：database is locked", `保存记录失败：${sentence("locked")}database is locked`],
    ["a damaged database", "读取记录失败：Page 365: btreeInitPage() returns error code 11", `读取记录失败：${sentence("damaged")}Page 365: btreeInitPage() returns error code 11`],
    ["a folder where a file belongs", "读取本地图片失败：Is a directory (os error 21)", `读取本地图片失败：${sentence("isFolder")}Is a directory (os error 21)`],
    ["a missing file", "No such file or directory (os error 2)", `${sentence("missing")}No such file or directory (os error 2)`],
    ["a file where a folder belongs", "创建目录失败：Not a directory (os error 20)", `创建目录失败：${sentence("notFolder")}Not a directory (os error 20)`],
    ["a full disk", "写入资产文件失败：No space left on device (os error 28)", `写入资产文件失败：${sentence("diskFull")}No space left on device (os error 28)`],
    ["a read-only disk", "写入资产文件失败：Read-only file system (os error 30)", `写入资产文件失败：${sentence("permission")}Read-only file system (os error 30)`],
    ["no permission", "sqlite_permission: 打开数据库失败：attempt to write a readonly database", `打开数据库失败：${sentence("permission")}attempt to write a readonly database`],
    // The host's own Chinese cause already says it: nothing is added.
    [
      "a cause already given in Chinese",
      "无法使用文件夹 /x：上级文件夹不存在，或那里不允许新建文件夹（No such file or directory (os error 2)）",
      "无法使用文件夹 /x：上级文件夹不存在，或那里不允许新建文件夹（No such file or directory (os error 2)）",
    ],
    ["os error 21 is not os error 2", "Is a directory (os error 21)", `${sentence("isFolder")}Is a directory (os error 21)`],
    ["a word that only contains a time-out", "provider_unknown_error: stimed outs", "Provider 调用失败：stimed outs"],
    ["a setting named timeout is no time-out", "超时设置无效：timeout must be positive", "超时设置无效：timeout must be positive"],
  ])("%s", (_name, text, expected) => {
    expect(errorTextForSeller(new Error(text))).toBe(expected);
  });

  it.each<[string, string, NormalizedErrorCode, string]>([
    ["a lock", "sqlite_locked: 保存记录失败：database is locked", "sqlite_locked", `保存记录失败：${sentence("locked")}database is locked`],
    ["damage without the system's words", "sqlite_corrupt: 打开运行时数据库失败：malformed", "sqlite_corrupt", `${sentence("damaged")}打开运行时数据库失败：malformed`],
    ["a time-out in a network failure", "request timed out", "provider_timeout", sentence("timeout")],
  ])("the normalised message of %s", (_name, text, code, userMessage) => {
    const result = normalizeError(new Error(text));
    expect(result.code).toBe(code);
    expect(result.userMessage).toBe(userMessage);
    expect(result.detail).toBe(text);
  });
});
