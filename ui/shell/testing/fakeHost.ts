// An in-memory host implementing the page ↔ host contract (docs/host-interface.md)
// for interface tests: commands, errors as rejected strings, events, addresses.
import type { HostEvent, QavoHost } from "../hostTypes";
import { filterFakeRecords, queryFakeRecords } from "./fakeRecordQuery";

export interface FakeCall {
  command: string;
  args: Record<string, unknown> | undefined;
}

type Handler = (args: Record<string, unknown>) => unknown;

const recordKinds = ["log", "task", "asset", "toolRun", "roiHistory"] as const;

export interface FakeHost extends QavoHost {
  calls: FakeCall[];
  emitted: Array<{ event: string; payload: unknown }>;
  records: Record<string, Map<string, unknown>>;
  shellState: Record<string, unknown> | null;
  keys: Map<string, string>;
  /** Key reference → the host's text for a key that is stored but cannot be read; a save replaces it. */
  unreadableKeys: Map<string, string>;
  storageInfo: Record<string, unknown>;
  /** Replace a command's behaviour; throw a string to reply an error. */
  handle(command: string, handler: Handler): void;
  /** Reply an error text once for the next call of this command. */
  failNext(command: string, text: string): void;
  refuseEmits(text?: string): void;
  /** Keep emitted events from the listeners until `releaseEvents` (a late delivery). */
  holdEvents(): void;
  releaseEvents(): void;
  callsOf(command: string): FakeCall[];
  seed(kind: string, payloads: unknown[]): void;
  uninstall(): void;
}

export function makeStorageInfo(workspace = "/data/app"): Record<string, unknown> {
  return {
    appDataDir: "/data/app",
    workspaceDir: workspace,
    usingCustomWorkspace: workspace !== "/data/app",
    databasePath: "/data/app/qavo-davoduz.sqlite",
    assetsDir: `${workspace}/assets`,
    uploadsDir: `${workspace}/uploads`,
    generatedDir: `${workspace}/generated`,
    videosDir: `${workspace}/videos`,
    exportsDir: `${workspace}/exports`,
    avatarsDir: `${workspace}/avatars`,
    tempDir: `${workspace}/temp`,
    logsDir: `${workspace}/logs`,
  };
}

function newest(a: unknown, b: unknown): number {
  const t = (r: unknown) => {
    const rec = r as Record<string, unknown>;
    const raw = (rec.createdAt ?? rec.updatedAt) as string | undefined;
    const v = raw ? Date.parse(raw) : 0;
    return Number.isNaN(v) ? 0 : v;
  };
  return t(b) - t(a);
}

export function createFakeHost(): FakeHost {
  const calls: FakeCall[] = [];
  const emitted: Array<{ event: string; payload: unknown }> = [];
  const records: Record<string, Map<string, unknown>> = {};
  for (const k of recordKinds) records[k] = new Map();
  const keys = new Map<string, string>();
  const unreadableKeys = new Map<string, string>();
  const overrides = new Map<string, Handler>();
  const failures = new Map<string, string[]>();
  const listeners = new Map<number, { event: string; handler: (e: HostEvent) => void }>();
  let nextListener = 1;
  let emitRefusal: string | null = null;
  // Events waiting to be delivered while held (a busy host delivering late).
  let heldDeliveries: Array<() => void> | null = null;

  const checkKind = (kind: unknown) => {
    if (typeof kind !== "string" || !(kind in records)) throw "未知运行时记录类型。";
    return records[kind];
  };

  const commands: Record<string, Handler> = {
    init_app_storage: () => true,
    load_state: () => ({
      tasks: [...records.task.values()].sort(newest),
      assets: [...records.asset.values()].sort(newest),
      logs: [...records.log.values()].sort(newest),
      toolRuns: [...records.toolRun.values()].sort(newest),
      roiHistory: [...records.roiHistory.values()].sort(newest),
      providers: (fake.shellState?.providers as unknown[]) ?? [],
      keyPresence: (fake.shellState?.keyPresence as unknown) ?? {},
      preferences: (fake.shellState?.preferences as unknown) ?? null,
    }),
    save_state: (args) => {
      const state = args.state as Record<string, unknown>;
      for (const log of (state.logs as Array<{ id?: string }>) ?? []) if (log.id) records.log.set(log.id, log);
      fake.shellState = { ...state, tasks: [], assets: [], logs: [], toolRuns: [], roiHistory: [] };
      return true;
    },
    load_tool_window_bootstrap_state: () => ({
      providers: (fake.shellState?.providers as unknown[]) ?? [],
      keyPresence: (fake.shellState?.keyPresence as unknown) ?? {},
      preferences: (fake.shellState?.preferences as unknown) ?? {},
      storageInfo: fake.storageInfo,
    }),
    upsert_runtime_record: (args) => {
      const table = checkKind(args.kind);
      const id = (args.payload as { id?: unknown } | null)?.id;
      if (typeof id !== "string" || id.trim() === "") throw "运行时记录缺少 id。";
      table.set(id.trim(), args.payload);
      return true;
    },
    delete_runtime_record: (args) => {
      checkKind(args.kind).delete(String(args.id));
      return true;
    },
    clear_runtime_records: (args) => {
      checkKind(args.kind).clear();
      return true;
    },
    append_runtime_logs: (args) => {
      for (const e of (args.entries as Array<{ id?: unknown }>) ?? []) {
        if (typeof e?.id === "string" && e.id !== "") records.log.set(e.id, e);
      }
      return true;
    },
    query_runtime_records: (args) => {
      const options = args.options as Record<string, unknown>;
      const kind = String(options.kind);
      return queryFakeRecords(kind, [...checkKind(kind).values()] as Array<Record<string, unknown>>, options);
    },
    count_runtime_records: (args) => {
      const options = args.options as Record<string, unknown>;
      const kind = String(options.kind);
      return filterFakeRecords(kind, [...checkKind(options.kind).values()] as Array<Record<string, unknown>>, options).length;
    },
    prune_runtime_logs: () => ({ deletedLogs: 0, remainingLogs: records.log.size }),
    rebuild_log_fts: () => ({
      available: true,
      ready: true,
      tokenizer: "trigram",
      indexedRows: records.log.size,
      logRows: records.log.size,
      fallbackReason: null,
    }),
    set_aside_runtime_database: () => ({
      keptPath: "/data/app/qavo-davoduz-damaged-20260301-000000.sqlite",
      databasePath: "/data/app/qavo-davoduz.sqlite",
      restored: { app_state: 1, task_records: records.task.size, generated_assets: records.asset.size, app_logs: records.log.size, tool_runs: 0, roi_history_records: 0 },
      complete: true,
      copied: { tasks: records.task.size, assets: records.asset.size, logs: records.log.size, otherRecords: 0, settings: 1 },
      unreadable: { tasks: 0, assets: 0, logs: 0, otherRecords: 0, settings: 0 },
    }),
    run_storage_cleanup: () => ({
      deletedLogs: 0,
      deletedTasks: 0,
      deletedAssets: 0,
      deletedToolRuns: 0,
      deletedTempFiles: 0,
      deletedUploadFiles: 0,
      deletedVideoFiles: 0,
      deletedExportFiles: 0,
      deletedLogFiles: 0,
      deletedBytes: 0,
      errors: [],
    }),
    get_app_storage_info: (args) =>
      typeof args.workspaceDir === "string" ? makeStorageInfo(args.workspaceDir) : fake.storageInfo,
    get_storage_usage: () => ({ totalBytes: 0, fileCount: 0, errors: [] }),
    get_runtime_diagnostics: () => ({
      os: "linux",
      arch: "x86_64",
      appVersion: "1.0.6",
      webView2Runtime: { installed: true, version: "2.0", source: "webkitgtk", error: null },
      appDataDir: "/data/app",
      workspaceDir: "/data/app",
      databasePath: "/data/app/qavo-davoduz.sqlite",
      directoriesWritable: { assets: true },
      sqliteReady: true,
      logFts: { available: true, ready: true, tokenizer: "trigram", indexedRows: 0, logRows: 0, fallbackReason: null },
      keyringReady: true,
      keyringInitialized: true,
      keyringWritable: true,
      keyringReadable: true,
      keyringDeletable: true,
      pathContainsUnicode: false,
      pathContainsSpaces: false,
      errors: [],
    }),
    select_workspace_dir: () => null,
    migrate_workspace_files: (args) => ({
      sourceWorkspaceDir: args.sourceWorkspaceDir,
      targetWorkspaceDir: args.targetWorkspaceDir,
      copiedFiles: 0,
      skippedFiles: 0,
      failedFiles: 0,
      copiedBytes: 0,
      errors: [],
    }),
    save_provider_key: (args) => {
      keys.set(String(args.keyRef), String(args.apiKey));
      unreadableKeys.delete(String(args.keyRef));
      return true;
    },
    get_provider_key: (args) => {
      const unreadable = unreadableKeys.get(String(args.keyRef));
      if (unreadable !== undefined) throw unreadable;
      const key = keys.get(String(args.keyRef));
      if (key === undefined) throw "No matching entry found in secure storage";
      return key;
    },
    has_provider_key: (args) => {
      const unreadable = unreadableKeys.get(String(args.keyRef));
      if (unreadable !== undefined) throw unreadable;
      return keys.has(String(args.keyRef));
    },
    clear_provider_key: (args) => {
      keys.delete(String(args.keyRef));
      unreadableKeys.delete(String(args.keyRef));
      return true;
    },
    provider_request: () => ({ status: 200, body: "{}", headers: { "content-type": "application/json" } }),
    provider_upload_image: () => ({ status: 200, body: "{}", headers: {} }),
    provider_upload_image_from_path: () => ({ status: 200, body: "{}", headers: {} }),
    download_remote_asset: (args) => ({
      filePath: `/data/app/assets/${args.subdir}/${args.defaultFilename}`,
      bytes: 3,
      contentType: "image/png",
    }),
    save_binary_asset: (args) => ({
      filePath: `/data/app/assets/${args.subdir}/${args.defaultFilename}`,
      bytes: (args.bytes as ArrayLike<number>).length,
      contentType: args.contentType,
    }),
    select_local_file: () => null,
    select_local_dir: () => null,
    save_data_url_dialog: (args) => `/home/user/${args.defaultFilename}.${args.extension}`,
    find_files_by_names: () => ({}),
    reveal_path: () => true,
    file_exists: () => true,
    delete_local_file: () => true,
    open_external_url: () => true,
    open_tool_window: () => true,
    list_open_tool_windows: () => [],
    close_tool_windows: () => true,
    close_current_window: () => true,
  };

  const fake: FakeHost = {
    calls,
    emitted,
    records,
    shellState: null,
    keys,
    unreadableKeys,
    storageInfo: makeStorageInfo(),
    async invoke(command, args) {
      calls.push({ command, args });
      await Promise.resolve();
      const queued = failures.get(command);
      if (queued && queued.length > 0) throw queued.shift();
      const handler = overrides.get(command) ?? commands[command];
      if (!handler) throw `Command ${command} not found`;
      return handler(args ?? {});
    },
    convertFileSrc(path, protocol = "asset") {
      return `${protocol}://localhost/${encodeURIComponent(path)}`;
    },
    async emit(event, payload) {
      if (emitRefusal !== null) throw emitRefusal;
      emitted.push({ event, payload });
      // As the host hands it on: parsed and written again, object keys sorted.
      const copy = JSON.parse(
        JSON.stringify(payload ?? null, (_k, v: unknown) =>
          v && typeof v === "object" && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : 1))) : v,
        ),
      );
      for (const [id, l] of [...listeners]) {
        if (l.event !== event) continue;
        const deliver = () => listeners.has(id) && l.handler({ event, id, payload: copy });
        if (heldDeliveries) heldDeliveries.push(deliver);
        else queueMicrotask(deliver);
      }
    },
    async listen(event, handler) {
      const id = nextListener++;
      listeners.set(id, { event, handler });
      return () => {
        listeners.delete(id);
      };
    },
    async unlisten(_event, id) {
      listeners.delete(id);
    },
    handle(command, handler) {
      overrides.set(command, handler);
    },
    failNext(command, text) {
      const q = failures.get(command) ?? [];
      q.push(text);
      failures.set(command, q);
    },
    holdEvents() {
      heldDeliveries ??= [];
    },
    releaseEvents() {
      const held = heldDeliveries ?? [];
      heldDeliveries = null;
      for (const deliver of held) deliver();
    },
    refuseEmits(text = "Command plugin:event|emit not allowed by ACL: event.emit not allowed") {
      emitRefusal = text;
    },
    callsOf(command) {
      return calls.filter((c) => c.command === command);
    },
    seed(kind, payloads) {
      for (const p of payloads) records[kind].set((p as { id: string }).id, p);
    },
    uninstall() {
      if ((window as Window).__QAVO_HOST__ === fake) delete (window as Window).__QAVO_HOST__;
    },
  };
  return fake;
}

export function installFakeHost(): FakeHost {
  const fake = createFakeHost();
  (window as Window).__QAVO_HOST__ = fake;
  return fake;
}

// ---------------------------------------------------------------------------
// Provider commands carried to the loopback fake provider
// (tests/fake-provider/fake-provider.mjs, started with fakeProviderProcess.mjs)
// the way the host carries them: bearer from the key store, request bodies
// as compact JSON with sorted keys, lower-case response headers, and
// transport failures as the host's "provider_…" texts.

export interface FakeProviderDownload {
  url: string;
  filePath: string;
  bytes: Uint8Array;
  contentType: string;
}

export interface FakeProviderLink {
  /** Every picture download_remote_asset fetched, in order. */
  downloads: FakeProviderDownload[];
}

export interface UseFakeProviderOptions {
  /** Time limit of a provider request (the host allows minutes; tests want seconds). */
  timeoutMs?: number;
}

const keyMissingText = "provider_key_missing: 请先保存 Provider API Key。keyring:No matching entry found in secure storage";

const utf8 = new TextEncoder();

function compareBytes(a: string, b: string): number {
  const x = utf8.encode(a);
  const y = utf8.encode(b);
  const n = Math.min(x.length, y.length);
  for (let i = 0; i < n; i += 1) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

/** JSON as the host writes request bodies: compact, members in ascending byte order. */
export function hostJson(value: unknown): string | undefined {
  let v = value;
  if (v !== null && typeof v === "object" && typeof (v as { toJSON?: unknown }).toJSON === "function") {
    v = (v as { toJSON(): unknown }).toJSON();
  }
  if (v === null) return "null";
  if (Array.isArray(v)) return `[${v.map((item) => hostJson(item) ?? "null").join(",")}]`;
  if (typeof v === "object") {
    const members: string[] = [];
    for (const key of Object.keys(v).sort(compareBytes)) {
      const text = hostJson((v as Record<string, unknown>)[key]);
      if (text !== undefined) members.push(`${JSON.stringify(key)}:${text}`);
    }
    return `{${members.join(",")}}`;
  }
  return typeof v === "function" || typeof v === "symbol" ? undefined : JSON.stringify(v);
}

const loopbackHosts = new Set(["127.0.0.1", "localhost", "[::1]", "::1"]);

/** Loopback addresses go as they are; any other host is answered by the fake, so no test reaches out. */
function carriedUrl(url: unknown, baseUrl: string): URL {
  let parsed: URL;
  try {
    parsed = new URL(String(url));
  } catch {
    throw `provider_unknown_error: builder error: Malformed input to a URL function`;
  }
  if (loopbackHosts.has(parsed.hostname)) return parsed;
  const base = new URL(baseUrl);
  return new URL(`${parsed.pathname}${parsed.search}`, base.origin);
}

function causeCode(error: unknown): string {
  const cause = (error as { cause?: { code?: unknown; name?: unknown } } | null)?.cause;
  const own = (error as { code?: unknown; name?: unknown } | null) ?? {};
  const code = cause?.code ?? own.code;
  if (typeof code === "string") return code;
  const name = cause?.name ?? own.name;
  return typeof name === "string" ? name : "";
}

function transportFailure(error: unknown, url: URL, reading: boolean): string {
  const code = causeCode(error);
  const detail = (() => {
    const cause = (error as { cause?: { message?: unknown } } | null)?.cause;
    if (typeof cause?.message === "string" && cause.message !== "") return cause.message;
    return error instanceof Error ? error.message : String(error);
  })();
  let kind = "provider_unknown_error";
  if (code === "TimeoutError" || code === "AbortError" || /TIMEOUT/i.test(code)) kind = "provider_timeout";
  else if (code === "ENOTFOUND" || code === "EAI_AGAIN") kind = "provider_dns_failed";
  else if (/CERT|TLS|SSL|SELF_SIGNED/i.test(code)) kind = "provider_tls_failed";
  else if (["ECONNREFUSED", "EHOSTUNREACH", "ENETUNREACH"].includes(code)) kind = "provider_network_failed";
  else if (reading) kind = "provider_response_read_failed";
  else if (["ECONNRESET", "EPIPE", "UND_ERR_SOCKET"].includes(code)) kind = "provider_network_failed";
  const phase = reading && kind !== "provider_network_failed" ? "error reading response body" : "error sending request";
  const why = kind === "provider_timeout" ? "operation timed out" : detail;
  const what = `${phase} for url (${url.href}): ${why}`;
  const sentence = transportSentences[kind];
  return sentence ? `${kind}: ${sentence}（${what}）` : `${kind}: ${what}`;
}

// The host's sentences for the classes that have one (src/providers/http_client.cpp).
const transportSentences: Record<string, string> = {
  provider_timeout: "服务商长时间没有回应。请稍后重试；一直超时请检查网络或代理设置。",
  provider_dns_failed: "找不到服务商的地址。请检查 Base URL 是否写对，以及网络和代理设置后重试。",
  provider_tls_failed: "与服务商的安全连接（TLS/证书）没有建立。请检查系统时间、代理设置和 Base URL 后重试。",
  provider_network_failed: "连不上服务商。请检查网络、代理设置和 Base URL 后重试。",
};

function printable(value: string): boolean {
  return /^[\t\x20-\x7e]*$/.test(value);
}

async function exchange(url: URL, init: RequestInit, timeoutMs: number): Promise<{ status: number; body: string; headers: Record<string, string> }> {
  const signal = AbortSignal.timeout(timeoutMs);
  let response: Response;
  try {
    response = await fetch(url, { ...init, signal });
  } catch (error) {
    throw transportFailure(error, url, false);
  }
  let bytes: ArrayBuffer;
  try {
    bytes = await response.arrayBuffer();
  } catch (error) {
    throw transportFailure(error, url, true);
  }
  const headers: Record<string, string> = {};
  response.headers.forEach((value, name) => {
    if (printable(value)) headers[name.toLowerCase()] = value;
  });
  return { status: response.status, body: new TextDecoder().decode(bytes), headers };
}

function bearerFor(fake: FakeHost, keyRef: unknown): string {
  const key = fake.keys.get(String(keyRef));
  if (key === undefined) throw keyMissingText;
  return key;
}

const uploadImageMaxBytes = 50 * 1024 * 1024;
const uploadTooLargeText = "file_io_error: 读取本地图片失败：图片超过 50 MiB 上限，服务商不会接受，未上传。";

function fileFailure(error: unknown): string {
  const code = (error as { code?: unknown } | null)?.code;
  if (code === "ENOENT") return "file_not_found: 读取本地图片失败：No such file or directory (os error 2)";
  if (code === "EACCES") return "file_permission_denied: 读取本地图片失败：Permission denied (os error 13)";
  return `file_io_error: 读取本地图片失败：${error instanceof Error ? error.message : String(error)}`;
}

export function useFakeProvider(fake: FakeHost, baseUrl: string, options: UseFakeProviderOptions = {}): FakeProviderLink {
  const timeoutMs = options.timeoutMs ?? 30_000;
  const link: FakeProviderLink = { downloads: [] };

  const upload = async (args: Record<string, unknown>, bytes: Uint8Array) => {
    const key = bearerFor(fake, args.keyRef);
    const url = carriedUrl(args.url, baseUrl);
    const contentType = typeof args.contentType === "string" && args.contentType !== "" ? args.contentType : "application/octet-stream";
    const form = new FormData();
    form.append("file", new Blob([bytes.slice()], { type: contentType }), String(args.fileName ?? ""));
    return exchange(url, { method: "POST", headers: { Authorization: `Bearer ${key}` }, body: form }, timeoutMs);
  };

  fake.handle("provider_request", async (args) => {
    const key = bearerFor(fake, args.keyRef);
    const method = String(args.method ?? "GET");
    if (!/^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/.test(method)) throw "无效请求方法：invalid HTTP method";
    const url = carriedUrl(args.url, baseUrl);
    const headers: Record<string, string> = { Authorization: `Bearer ${key}` };
    const init: RequestInit = { method, headers };
    if (args.body !== undefined && args.body !== null) {
      init.body = hostJson(args.body);
      headers["Content-Type"] = "application/json";
    }
    return exchange(url, init, timeoutMs);
  });

  fake.handle("provider_upload_image", async (args) => {
    // The bridge sends a Uint8Array; a plain array of numbers is accepted too, as by the host.
    const raw = args.bytes instanceof Uint8Array ? args.bytes : Array.isArray(args.bytes) ? Uint8Array.from(args.bytes as number[]) : new Uint8Array();
    return upload(args, raw);
  });

  fake.handle("provider_upload_image_from_path", async (args) => {
    // Node only: the fake host reads the file as the host would.
    const { localFileSize, readLocalFileBytes } = await import("./fakeProviderProcess.mjs");
    let bytes: Uint8Array;
    try {
      // A picture no provider takes is refused before it is read.
      if ((await localFileSize(String(args.filePath))) > uploadImageMaxBytes) throw uploadTooLargeText;
      bytes = await readLocalFileBytes(String(args.filePath));
    } catch (error) {
      if (error === uploadTooLargeText) throw error;
      throw fileFailure(error);
    }
    return upload(args, bytes);
  });

  fake.handle("download_remote_asset", async (args) => {
    const url = carriedUrl(args.url, baseUrl);
    const reply = await fetch(url, { signal: AbortSignal.timeout(timeoutMs) }).catch((error: unknown) => {
      throw transportFailure(error, url, false);
    });
    if (reply.status < 200 || reply.status > 299) throw `远程图片下载失败：HTTP ${reply.status}`;
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await reply.arrayBuffer());
    } catch (error) {
      throw transportFailure(error, url, true);
    }
    const declared = reply.headers.get("content-type");
    const contentType = declared && printable(declared) ? declared : "application/octet-stream";
    const workspace = typeof args.workspaceDir === "string" && args.workspaceDir !== "" ? args.workspaceDir : "/data/app";
    const filePath = `${workspace}/assets/${String(args.subdir)}/${String(args.defaultFilename)}`;
    link.downloads.push({ url: url.href, filePath, bytes, contentType });
    return { filePath, bytes: bytes.length, contentType };
  });

  return link;
}
