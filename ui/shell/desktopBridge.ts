// The one module that talks to the native host. Every wrapper has a fixed
// argument shape, result mapping, error rule and a browser fallback for pages
// opened outside the desktop (development in a plain browser).
import { compareZh } from "../ai/locale";
import type { ProviderConfig } from "../ai/providers";
import { classifyProviderTransportError, errorMessageOf, type ProviderErrorCode } from "./errors";
import type {
  AppStorageInfo,
  KeyPresence,
  LogFtsStatus,
  LogPruneOptions,
  LogPruneResult,
  PersistedState,
  ProviderHttpResponse,
  QavoHost,
  RuntimeDiagnostics,
  RuntimeQueryOptions,
  SavedAsset,
  SavedFileResult,
  StorageCleanupOptions,
  StorageCleanupResult,
  StorageUsage,
  ToolWindowBootstrapState,
  ToolWindowInfo,
  WorkspaceMigrationResult,
} from "./hostTypes";
import { createId, nowIso, type LogRecord } from "./logs";
import { defaultAppPreferences, defaultWorkspaceSentinel, normalizeAppPreferences } from "./preferences";
import { getDesktopHost } from "./hostInterface";
import { withRoiDefaults, type AssetRecord, type RoiHistoryRecord, type RuntimeRecordKind } from "./records";

export { createId, nowIso, defaultAppPreferences };

export const browserStateKey = "qavo-toolbox-state";
export const browserSessionPrefix = "browser-session:";
const fallbackLogCap = 500;

// ---------------------------------------------------------------------------
// Host access

export { getDesktopHost };

/** Checked on every call: the host object may appear after the module loaded. */
export function isDesktopRuntime(): boolean {
  return getDesktopHost() !== undefined;
}

function asHostError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  const text = typeof reason === "string" ? reason : errorMessageOf(reason);
  return new Error(text);
}

async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const host = getDesktopHost();
  if (!host) throw new Error(`${command} 仅在桌面端可用。`);
  try {
    return (await (args === undefined ? host.invoke(command) : host.invoke(command, args))) as T;
  } catch (reason) {
    throw asHostError(reason);
  }
}

export async function quietInvoke<T>(command: string, args?: Record<string, unknown>): Promise<T | undefined> {
  if (!isDesktopRuntime()) return undefined;
  try {
    return await invoke<T>(command, args);
  } catch {
    return undefined;
  }
}

export async function desktopOnlyInvoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  if (!isDesktopRuntime()) throw new Error(`${command} 仅在桌面端可用，当前运行环境无法调用。`);
  return invoke<T>(command, args);
}

// ---------------------------------------------------------------------------
// Workspace

let activeWorkspaceDir = "";

export function customWorkspaceDir(value: unknown): string {
  if (typeof value !== "string") return "";
  const trimmed = value.trim();
  return trimmed === "" || trimmed === defaultWorkspaceSentinel ? "" : trimmed;
}

export function setActiveWorkspaceDir(value: unknown): void {
  activeWorkspaceDir = customWorkspaceDir(value);
}

export function getActiveWorkspaceDir(): string {
  return activeWorkspaceDir;
}

export function isDefaultWorkspaceDir(value: unknown): boolean {
  return customWorkspaceDir(value) === "";
}

function boundWorkspaceArgs(folder?: string): Record<string, unknown> | undefined {
  const dir = folder !== undefined ? customWorkspaceDir(folder) : activeWorkspaceDir;
  return dir ? { workspaceDir: dir } : undefined;
}

function withActiveWorkspace(args: Record<string, unknown>): Record<string, unknown> {
  return activeWorkspaceDir ? { ...args, workspaceDir: activeWorkspaceDir } : args;
}

// ---------------------------------------------------------------------------
// Local-file addresses

export function filePathToAssetUri(path: string): string {
  const trimmed = typeof path === "string" ? path.trim() : "";
  if (!trimmed) return "";
  if (trimmed.startsWith(browserSessionPrefix) || /^data:/i.test(trimmed) || /^https?:\/\//i.test(trimmed)) return trimmed;
  const host = getDesktopHost();
  if (!host || typeof host.convertFileSrc !== "function") return trimmed;
  return host.convertFileSrc(trimmed, "asset");
}

export function withAssetUri<T extends { filePath?: unknown }>(asset: T): T {
  const path = asset?.filePath;
  if (typeof path !== "string" || path === "" || path.startsWith(browserSessionPrefix)) return asset;
  if (!isDesktopRuntime()) return asset;
  try {
    return { ...asset, uri: filePathToAssetUri(path) };
  } catch {
    return asset;
  }
}

// ---------------------------------------------------------------------------
// Browser fallback state

function emptyState(): PersistedState {
  return {
    tasks: [],
    assets: [],
    logs: [],
    providers: [],
    keyPresence: {},
    roiHistory: [],
    toolRuns: [],
    preferences: defaultAppPreferences(),
  };
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function recordList<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter((v) => isPlainObject(v)) as T[]) : [];
}

function keyPresenceOf(value: unknown): KeyPresence {
  if (!isPlainObject(value)) return {};
  const out: KeyPresence = {};
  for (const [k, v] of Object.entries(value)) if (typeof v === "boolean") out[k] = v;
  return out;
}

export function readBrowserState(): PersistedState {
  const state = emptyState();
  let parsed: unknown = {};
  try {
    const text = globalThis.localStorage?.getItem(browserStateKey);
    parsed = text ? JSON.parse(text) : {};
  } catch {
    return state;
  }
  if (!isPlainObject(parsed)) return state;
  state.tasks = recordList(parsed.tasks);
  state.assets = recordList(parsed.assets);
  state.logs = recordList(parsed.logs);
  state.providers = recordList(parsed.providers);
  state.keyPresence = keyPresenceOf(parsed.keyPresence);
  state.roiHistory = recordList(parsed.roiHistory);
  state.toolRuns = recordList(parsed.toolRuns);
  if (isPlainObject(parsed.preferences)) state.preferences = parsed.preferences as PersistedState["preferences"];
  return state;
}

export function writeBrowserState(state: PersistedState): void {
  globalThis.localStorage?.setItem(browserStateKey, JSON.stringify(state));
}

const kindField: Record<RuntimeRecordKind, keyof PersistedState> = {
  task: "tasks",
  asset: "assets",
  log: "logs",
  toolRun: "toolRuns",
  roiHistory: "roiHistory",
};

function fieldOfKind(kind: string): "tasks" | "assets" | "logs" | "toolRuns" | "roiHistory" {
  return (kindField[kind as RuntimeRecordKind] ?? "logs") as "tasks" | "assets" | "logs" | "toolRuns" | "roiHistory";
}

function idOf(record: unknown): unknown {
  return isPlainObject(record) ? record.id : undefined;
}

/** New records first; stored records with one of their ids dropped; the rest keep their order. */
export function upsertFallbackRecords<T>(stored: T[], incoming: T[]): T[] {
  const ids = new Set(incoming.map(idOf));
  return [...incoming, ...stored.filter((r) => !ids.has(idOf(r)))];
}

function timeOf(record: Record<string, unknown>): number {
  const raw = typeof record.createdAt === "string" ? record.createdAt : record.updatedAt;
  if (typeof raw !== "string") return 0;
  const t = Date.parse(raw);
  return Number.isNaN(t) ? 0 : t;
}

const searchFields: Record<string, string[]> = {
  tasks: [
    "toolName",
    "inputSummary",
    "productName",
    "modelName",
    "providerId",
    "platformId",
    "status",
    "errorSummary",
    "filePath",
    "providerRequestId",
    "providerTaskId",
    "requestId",
    "outputAssetIds",
  ],
  assets: [
    "title",
    "productName",
    "toolName",
    "toolId",
    "modelName",
    "providerId",
    "platformId",
    "type",
    "source",
    "assetRole",
    "prompt",
    "filePath",
    "remoteUrl",
    "providerRequestId",
    "providerTaskId",
    "requestId",
    "taskId",
  ],
  logs: ["level", "category", "event", "scope", "message", "detail", "source", "taskId", "providerId", "platformId", "requestId"],
  toolRuns: ["toolName", "toolId", "mode", "status", "inputSummary", "productName", "providerId", "platformId", "errorSummary"],
  roiHistory: ["productName", "platformId", "providerId", "mode", "summary", "createdAt", "updatedAt"],
};

function searchText(field: string, record: Record<string, unknown>): string {
  return (searchFields[field] ?? [])
    .map((key) => record[key])
    .filter((v) => v !== undefined && v !== null)
    .map((v) => String(v).toLowerCase())
    .join(" ");
}

function active(value: unknown): value is string {
  return typeof value === "string" && value !== "" && value !== "all";
}

function filterFallback(kind: string, options: RuntimeQueryOptions): Record<string, unknown>[] {
  const field = fieldOfKind(kind);
  const all = readBrowserState()[field] as unknown as Record<string, unknown>[];
  const after = typeof options.createdAfter === "string" && options.createdAfter !== "" ? Date.parse(options.createdAfter) : NaN;
  const query = typeof options.query === "string" ? options.query.trim().toLowerCase() : "";
  return all.filter((record) => {
    if (!Number.isNaN(after)) {
      const raw = typeof record.createdAt === "string" ? record.createdAt : record.updatedAt;
      const t = typeof raw === "string" ? Date.parse(raw) : NaN;
      if (Number.isNaN(t) || t < after) return false;
    }
    if (field === "tasks" && active(options.status) && record.status !== options.status) return false;
    if (field === "logs") {
      if (active(options.level) && record.level !== options.level) return false;
      if (active(options.category) && record.category !== options.category) return false;
    }
    if (field === "assets") {
      if (active(options.toolId)) {
        const meta = isPlainObject(record.metadata) ? record.metadata : {};
        const toolId = record.toolId ?? meta.toolId;
        if (toolId !== options.toolId) return false;
      }
      if (active(options.assetCategory)) {
        const isExport = record.source === "export" || record.assetRole === "export";
        if (options.assetCategory === "export" ? !isExport : isExport || record.type !== options.assetCategory) return false;
      }
    }
    if (query && !searchText(field, record).includes(query)) return false;
    return true;
  });
}

function sortFallback(kind: string, records: Record<string, unknown>[], sort?: string): Record<string, unknown>[] {
  const field = fieldOfKind(kind);
  const list = [...records];
  if (field === "tasks" && sort === "progress") {
    const p = (r: Record<string, unknown>) => (typeof r.progress === "number" ? r.progress : 0);
    return list.sort((a, b) => p(b) - p(a));
  }
  if (field === "assets" && sort === "title") {
    return list.sort((a, b) => compareZh(String(a.title ?? ""), String(b.title ?? "")));
  }
  list.sort((a, b) => timeOf(b) - timeOf(a));
  return sort === "oldest" ? list.reverse() : list;
}

export function queryBrowserRecords(kind: string, options: RuntimeQueryOptions = {}): unknown[] {
  const filtered = sortFallback(kind, filterFallback(kind, options), options.sort);
  const whole = (value: unknown, fallback: number) => {
    const n = Number(value ?? fallback);
    return Number.isFinite(n) ? Math.floor(n) : fallback;
  };
  const offset = Math.max(0, whole(options.offset, 0));
  const limit = Math.max(1, whole(options.limit, 100));
  return filtered.slice(offset, offset + limit);
}

function updateBrowserState(change: (state: PersistedState) => void): boolean {
  try {
    const state = readBrowserState();
    change(state);
    writeBrowserState(state);
    return true;
  } catch {
    // A full storage quota must not break the "never fails" wrappers.
    return false;
  }
}

// ---------------------------------------------------------------------------
// State and records

function normalizeLoadedState(raw: unknown): PersistedState {
  const src = isPlainObject(raw) ? raw : {};
  return {
    tasks: recordList(src.tasks),
    assets: recordList(src.assets),
    logs: recordList(src.logs),
    providers: recordList(src.providers),
    keyPresence: keyPresenceOf(src.keyPresence),
    roiHistory: recordList<RoiHistoryRecord>(src.roiHistory).map(withRoiDefaults),
    toolRuns: recordList(src.toolRuns),
    preferences: normalizeAppPreferences(src.preferences),
  };
}

export async function initializeLocalRuntime(): Promise<void> {
  if (!isDesktopRuntime()) return;
  await invoke("init_app_storage");
}

export async function loadRuntimeState(): Promise<PersistedState> {
  if (isDesktopRuntime()) {
    const reply = await invoke<unknown>("load_state");
    return normalizeLoadedState(isPlainObject(reply) ? reply : readBrowserState());
  }
  return normalizeLoadedState(readBrowserState());
}

export async function loadToolWindowBootstrapState(): Promise<ToolWindowBootstrapState> {
  if (isDesktopRuntime()) {
    const reply = await invoke<unknown>("load_tool_window_bootstrap_state");
    const src = isPlainObject(reply) ? reply : {};
    const out: ToolWindowBootstrapState = {
      providers: recordList(src.providers),
      keyPresence: keyPresenceOf(src.keyPresence),
      preferences: normalizeAppPreferences(src.preferences),
    };
    if (src.storageInfo !== undefined && src.storageInfo !== null) out.storageInfo = src.storageInfo as AppStorageInfo;
    return out;
  }
  const state = readBrowserState();
  return {
    providers: state.providers,
    keyPresence: state.keyPresence,
    preferences: normalizeAppPreferences(state.preferences),
  };
}

export async function persistRuntimeState(state: PersistedState): Promise<void> {
  if (isDesktopRuntime()) {
    const reply = await invoke<unknown>("save_state", { state });
    if (reply !== true) throw new Error("save_state 返回 false，外壳状态未保存。");
    return;
  }
  // The shell state arrives with empty record arrays; the stored records stay.
  const stored = readBrowserState();
  stored.providers = Array.isArray(state.providers) ? state.providers : stored.providers;
  stored.keyPresence = keyPresenceOf(state.keyPresence);
  stored.preferences = state.preferences;
  for (const field of ["tasks", "assets", "logs", "toolRuns", "roiHistory"] as const) {
    const incoming = recordList<Record<string, unknown>>(state[field]);
    if (incoming.length > 0) {
      (stored as unknown as Record<string, unknown[]>)[field] = upsertFallbackRecords(
        stored[field] as unknown as Record<string, unknown>[],
        incoming,
      );
    }
  }
  stored.logs = stored.logs.slice(0, fallbackLogCap);
  writeBrowserState(stored);
}

function queryArgs(kind: string, options: RuntimeQueryOptions): Record<string, unknown> {
  const out: Record<string, unknown> = { kind };
  for (const [key, value] of Object.entries(options ?? {})) if (value !== undefined && value !== null) out[key] = value;
  return { options: out };
}

export async function queryRuntimeRecords<T = Record<string, unknown>>(
  kind: RuntimeRecordKind,
  options: RuntimeQueryOptions = {},
): Promise<T[]> {
  if (isDesktopRuntime()) {
    const reply = await invoke<unknown>("query_runtime_records", queryArgs(kind, options));
    return (Array.isArray(reply) ? reply : []) as T[];
  }
  return queryBrowserRecords(kind, options) as T[];
}

export async function countRuntimeRecords(kind: RuntimeRecordKind, options: RuntimeQueryOptions = {}): Promise<number> {
  if (isDesktopRuntime()) {
    const reply = await invoke<unknown>("count_runtime_records", queryArgs(kind, options));
    return typeof reply === "number" ? reply : Number(reply) || 0;
  }
  return filterFallback(kind, options).length;
}

export async function upsertRuntimeRecord(kind: RuntimeRecordKind, payload: { id: string }): Promise<boolean> {
  if (isDesktopRuntime()) {
    try {
      return (await invoke<unknown>("upsert_runtime_record", { kind, payload })) === true;
    } catch {
      return false;
    }
  }
  const field = fieldOfKind(kind);
  return updateBrowserState((state) => {
    let list = upsertFallbackRecords(state[field] as unknown[], [payload]);
    if (field === "logs") list = list.slice(0, fallbackLogCap);
    (state as unknown as Record<string, unknown[]>)[field] = list;
  });
}

export async function deleteRuntimeRecord(kind: RuntimeRecordKind, id: string): Promise<boolean> {
  if (isDesktopRuntime()) {
    try {
      return (await invoke<unknown>("delete_runtime_record", { kind, id })) === true;
    } catch {
      return false;
    }
  }
  const field = fieldOfKind(kind);
  return updateBrowserState((state) => {
    (state as unknown as Record<string, unknown[]>)[field] = (state[field] as unknown[]).filter((r) => idOf(r) !== id);
  });
}

export async function clearRuntimeRecords(kind: RuntimeRecordKind): Promise<unknown> {
  if (isDesktopRuntime()) return invoke<unknown>("clear_runtime_records", { kind });
  updateBrowserState((state) => {
    state.logs = [];
  });
  return true;
}

export async function appendRuntimeLogs(entries: LogRecord[]): Promise<boolean> {
  if (!Array.isArray(entries) || entries.length === 0) return true;
  if (isDesktopRuntime()) {
    try {
      return (await invoke<unknown>("append_runtime_logs", { entries })) === true;
    } catch {
      return false;
    }
  }
  return updateBrowserState((state) => {
    state.logs = upsertFallbackRecords(state.logs, entries).slice(0, fallbackLogCap);
  });
}

function atLeast(value: unknown, min: number): number {
  const n = typeof value === "number" && Number.isFinite(value) ? Math.floor(value) : min;
  return Math.max(min, n);
}

export async function pruneRuntimeLogs(options: LogPruneOptions): Promise<LogPruneResult | undefined> {
  if (!isDesktopRuntime()) return undefined;
  const sent: LogPruneOptions = {
    errorRetentionDays: atLeast(options.errorRetentionDays, 1),
    warningRetentionDays: atLeast(options.warningRetentionDays, 1),
    infoRetentionDays: atLeast(options.infoRetentionDays, 1),
    debugRetentionDays: atLeast(options.debugRetentionDays, 1),
    shortRetentionDays: atLeast(options.shortRetentionDays, 1),
    keepErrors: atLeast(options.keepErrors, 100),
    keepWarnings: atLeast(options.keepWarnings, 100),
    keepInfo: atLeast(options.keepInfo, 100),
    keepDebug: atLeast(options.keepDebug, 100),
  };
  return invoke<LogPruneResult>("prune_runtime_logs", { options: sent });
}

export async function rebuildLogFts(): Promise<LogFtsStatus | undefined> {
  if (!isDesktopRuntime()) return undefined;
  return invoke<LogFtsStatus>("rebuild_log_fts");
}

// ---------------------------------------------------------------------------
// Storage and workspace

export async function getRuntimeDiagnostics(folder?: string): Promise<RuntimeDiagnostics | undefined> {
  if (!isDesktopRuntime()) return undefined;
  return invoke<RuntimeDiagnostics>("get_runtime_diagnostics", boundWorkspaceArgs(folder));
}

export async function getAppStorageInfo(folder?: string): Promise<AppStorageInfo | undefined> {
  if (!isDesktopRuntime()) return undefined;
  return invoke<AppStorageInfo>("get_app_storage_info", boundWorkspaceArgs(folder));
}

export async function getStorageUsage(folder?: string): Promise<StorageUsage | undefined> {
  if (!isDesktopRuntime()) return undefined;
  return invoke<StorageUsage>("get_storage_usage", boundWorkspaceArgs(folder));
}

export async function selectWorkspaceDir(activate?: boolean): Promise<AppStorageInfo | undefined> {
  if (!isDesktopRuntime()) return undefined;
  const reply = await invoke<AppStorageInfo | null>("select_workspace_dir");
  if (!reply) return undefined;
  if (activate !== false) setActiveWorkspaceDir(reply.workspaceDir);
  return reply;
}

export async function migrateWorkspaceFiles(source: string, target: string): Promise<WorkspaceMigrationResult | undefined> {
  if (!isDesktopRuntime()) return undefined;
  return invoke<WorkspaceMigrationResult>("migrate_workspace_files", {
    sourceWorkspaceDir: source,
    targetWorkspaceDir: target,
  });
}

export async function runStorageCleanup(options: StorageCleanupOptions): Promise<StorageCleanupResult | undefined> {
  if (!isDesktopRuntime()) return undefined;
  const log = options.logRetentionDays;
  const sent = {
    workspaceDir: customWorkspaceDir(options.workspaceDir),
    logRetentionDays:
      typeof log !== "number" || !Number.isFinite(log) || log <= 0 ? 0 : Math.min(7, Math.max(1, Math.floor(log))),
    tempRetentionDays: atLeast(options.tempRetentionDays, 0),
    exportRetentionDays: atLeast(options.exportRetentionDays, 0),
    videoRetentionDays: atLeast(options.videoRetentionDays ?? 0, 0),
  };
  return invoke<StorageCleanupResult>("run_storage_cleanup", { options: sent });
}

export async function openWorkspaceDir(): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  const info = await getAppStorageInfo();
  if (!info) return false;
  return revealPath(info.workspaceDir);
}

// ---------------------------------------------------------------------------
// Provider keys

export async function saveProviderKey(provider: ProviderConfig, keyText: string): Promise<boolean> {
  // An API key never holds surrounding white space; a pasted line break would
  // make every request's header invalid.
  const apiKey = typeof keyText === "string" ? keyText.trim() : "";
  if (apiKey === "") return false;
  const saved = await desktopOnlyInvoke<unknown>("save_provider_key", { keyRef: provider.apiKeyRef, apiKey });
  if (saved !== true) throw new Error(`Provider API Key 写入失败：${provider.name} 未返回保存成功状态。`);
  const readBack = await invoke<unknown>("has_provider_key", { keyRef: provider.apiKeyRef });
  if (readBack !== true) {
    throw new Error(`Provider API Key 写入后读取验证失败：${provider.name}。请检查系统钥匙串或 Windows 凭据管理器权限。`);
  }
  return true;
}

export async function hasProviderKey(provider: ProviderConfig): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  return (await invoke<unknown>("has_provider_key", { keyRef: provider.apiKeyRef })) === true;
}

export function clearFallbackProviderSecretsForPublishedRuntime(): number {
  if (!isDesktopRuntime()) return 0;
  const storage = globalThis.localStorage;
  if (!storage) return 0;
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i);
    if (key && key.startsWith("secret:provider:")) keys.push(key);
  }
  for (const key of keys) storage.removeItem(key);
  return keys.length;
}

// ---------------------------------------------------------------------------
// Local files and dialogs

function isAbsentPath(path: unknown): boolean {
  return typeof path !== "string" || path.trim() === "" || path.startsWith(browserSessionPrefix);
}

export async function deleteLocalFile(path: string): Promise<boolean> {
  if (!isDesktopRuntime() || isAbsentPath(path)) return false;
  const reply = await invoke<unknown>("delete_local_file", withActiveWorkspace({ path }));
  return reply === true;
}

export async function localFileExists(path: string): Promise<boolean> {
  if (!isDesktopRuntime() || isAbsentPath(path)) return false;
  return (await invoke<unknown>("file_exists", { path })) === true;
}

export async function selectLocalFile(): Promise<string | undefined> {
  if (!isDesktopRuntime()) return undefined;
  const reply = await invoke<string | null>("select_local_file");
  return typeof reply === "string" ? reply : undefined;
}

export async function selectLocalDir(): Promise<string | undefined> {
  if (!isDesktopRuntime()) return undefined;
  const reply = await invoke<string | null>("select_local_dir");
  return typeof reply === "string" ? reply : undefined;
}

export async function findLocalFilesByNames(
  rootDir: string,
  fileNames: string[],
  maxDepth = 8,
): Promise<Record<string, string>> {
  if (typeof rootDir !== "string" || rootDir.trim() === "" || !Array.isArray(fileNames) || fileNames.length === 0) return {};
  if (!isDesktopRuntime()) return {};
  const reply = await invoke<Record<string, string> | null>("find_files_by_names", { rootDir, fileNames, maxDepth });
  return isPlainObject(reply) ? (reply as Record<string, string>) : {};
}

// Bytes travel to the host as a Uint8Array, not as an array of numbers: the
// host's channel carries typed arrays as they are.
async function blobBytes(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

function sessionFile(blob: Blob, defaultFilename: string): SavedAsset {
  return {
    filePath: `${browserSessionPrefix}${defaultFilename}`,
    bytes: blob.size,
    contentType: blob.type || "application/octet-stream",
    uri: URL.createObjectURL(blob),
  };
}

function withUri(result: SavedFileResult): SavedAsset {
  return { ...result, uri: filePathToAssetUri(result.filePath) };
}

export async function saveFileToAppData(blob: Blob, defaultFilename: string, subdir: string): Promise<SavedAsset> {
  if (!isDesktopRuntime()) return sessionFile(blob, defaultFilename);
  const reply = await invoke<SavedFileResult>(
    "save_binary_asset",
    withActiveWorkspace({
      defaultFilename,
      subdir,
      contentType: blob.type || "application/octet-stream",
      bytes: await blobBytes(blob),
    }),
  );
  return withUri(reply);
}

export async function downloadRemoteAssetToAppData(url: string, defaultFilename: string, subdir: string): Promise<SavedAsset> {
  if (isDesktopRuntime()) {
    const reply = await invoke<SavedFileResult>("download_remote_asset", withActiveWorkspace({ url, defaultFilename, subdir }));
    return withUri(reply);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`远程图片下载失败：HTTP ${response.status}`);
  return sessionFile(await response.blob(), defaultFilename);
}

function browserDownload(defaultFilename: string, dataUrl: string): void {
  const comma = dataUrl.indexOf(",");
  const head = comma >= 0 ? dataUrl.slice(0, comma) : "";
  const data = comma >= 0 ? dataUrl.slice(comma + 1) : "";
  if (comma < 0 || !head || !data) throw new Error("无效导出数据。");
  const mimeMatch = /^data:([^;,]*)/i.exec(head);
  const mime = mimeMatch && mimeMatch[1] ? mimeMatch[1] : "application/octet-stream";
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  const url = URL.createObjectURL(new Blob([bytes], { type: mime }));
  const link = document.createElement("a");
  link.href = url;
  link.download = defaultFilename;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export async function saveDataUrlWithDialog(
  defaultFilename: string,
  dataUrl: string,
  extension: string,
  description: string,
): Promise<string | undefined> {
  if (!isDesktopRuntime()) {
    browserDownload(defaultFilename, dataUrl);
    return undefined;
  }
  const reply = await invoke<string | null>("save_data_url_dialog", { defaultFilename, dataUrl, extension, description });
  return typeof reply === "string" ? reply : undefined;
}

function utf8Base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(binary);
}

export async function exportJson(defaultFilename: string, data: unknown, description: string): Promise<string | undefined> {
  const dataUrl = `data:application/json;base64,${utf8Base64(JSON.stringify(data, null, 2))}`;
  return saveDataUrlWithDialog(defaultFilename, dataUrl, "json", description);
}

export async function revealPath(path: string): Promise<boolean> {
  if (!isDesktopRuntime() || isAbsentPath(path)) return false;
  return (await invoke<unknown>("reveal_path", { path })) === true;
}

export async function openExternalUrl(url: string): Promise<unknown> {
  if (isDesktopRuntime()) return invoke<unknown>("open_external_url", { url });
  const trimmed = typeof url === "string" ? url.trim() : "";
  if (!/^https?:\/\//i.test(trimmed)) return false;
  return window.open(trimmed, "_blank", "noopener,noreferrer") !== null;
}

// ---------------------------------------------------------------------------
// Tool windows

export async function openNativeToolWindow(toolId: string, title: string): Promise<boolean> {
  if (isDesktopRuntime()) return (await invoke<unknown>("open_tool_window", { toolId, title })) === true;
  const popup = window.open(`/?toolId=${encodeURIComponent(toolId)}`, `tool-${toolId}`, "width=1280,height=820");
  return popup !== null && popup !== undefined;
}

export async function listOpenToolWindows(): Promise<ToolWindowInfo[]> {
  if (!isDesktopRuntime()) return [];
  const reply = await invoke<unknown>("list_open_tool_windows");
  return Array.isArray(reply) ? (reply as ToolWindowInfo[]) : [];
}

export async function closeCurrentWindow(): Promise<unknown> {
  if (isDesktopRuntime()) return invoke<unknown>("close_current_window");
  window.close();
  return true;
}

// ---------------------------------------------------------------------------
// Providers

export class ProviderTransportError extends Error {
  providerTransportCommand: string;
  providerErrorCode: ProviderErrorCode;
  retryable: boolean;

  constructor(command: string, hostMessage: string) {
    super(hostMessage || "Provider 调用失败。");
    this.name = "ProviderTransportError";
    this.providerTransportCommand = command;
    this.providerErrorCode = classifyProviderTransportError(this.message);
    this.retryable = !(this.providerErrorCode === "provider_key_missing" || this.providerErrorCode === "provider_auth_failed");
  }
}

function joinUrl(base: string, path: string): string {
  const b = String(base ?? "").replace(/\/$/, "");
  const p = String(path ?? "").replace(/^\//, "");
  return `${b}/${p}`;
}

const nullBodyStatuses = new Set([101, 103, 204, 205, 304]);

/** A provider reply as a standard fetch response, whatever its status. */
export function toFetchResponse(reply: ProviderHttpResponse): Response {
  const status = typeof reply?.status === "number" ? Math.trunc(reply.status) : 0;
  const headers = new Headers({ "Content-Type": "application/json" });
  const src = isPlainObject(reply?.headers) ? reply.headers : {};
  for (const [name, value] of Object.entries(src)) {
    if (typeof value === "string" && value !== "") {
      try {
        headers.set(name, value);
      } catch {
        // A header the platform refuses is dropped, not fatal.
      }
    }
  }
  const body = nullBodyStatuses.has(status) ? null : typeof reply?.body === "string" ? reply.body : "";
  if (status >= 200 && status <= 599) return new Response(body, { status, headers });
  // The constructor only takes 200–599: build a 200 and report the real status.
  const response = new Response(body, { status: 200, headers });
  Object.defineProperty(response, "status", { value: status });
  Object.defineProperty(response, "ok", { value: false });
  return response;
}

async function providerInvoke(command: string, args: Record<string, unknown>): Promise<Response> {
  let reply: ProviderHttpResponse;
  try {
    reply = await invoke<ProviderHttpResponse>(command, args);
  } catch (error) {
    throw new ProviderTransportError(command, errorMessageOf(error));
  }
  return toFetchResponse(reply);
}

function missingKeyError(provider: ProviderConfig): Error {
  return new Error(`请先保存 ${provider.name} 的 API Key。`);
}

export async function requestProvider(
  provider: ProviderConfig,
  path: string,
  method = "GET",
  body?: unknown,
): Promise<Response> {
  if (!isDesktopRuntime()) throw missingKeyError(provider);
  const args: Record<string, unknown> = { keyRef: provider.apiKeyRef, url: joinUrl(provider.baseURL, path), method };
  if (body !== undefined) args.body = body;
  return providerInvoke("provider_request", args);
}

function uploadUrl(provider: ProviderConfig, defaultPath: string): string {
  const base = provider.fileUploadBaseURL || provider.baseURL;
  const path = provider.fileUploadPath || defaultPath;
  return joinUrl(base, path);
}

export async function uploadProviderImage(
  provider: ProviderConfig,
  file: Blob & { name?: string },
  defaultPath = "/uploads/images",
): Promise<Response> {
  if (!isDesktopRuntime()) throw missingKeyError(provider);
  return providerInvoke("provider_upload_image", {
    keyRef: provider.apiKeyRef,
    url: uploadUrl(provider, defaultPath),
    fileName: typeof file.name === "string" ? file.name : "",
    contentType: file.type || "application/octet-stream",
    bytes: await blobBytes(file),
  });
}

export async function uploadProviderImageFromPath(
  provider: ProviderConfig,
  filePath: string,
  fileName: string,
  contentType: string,
  defaultPath = "/uploads/images",
): Promise<Response | undefined> {
  if (!isDesktopRuntime() || isAbsentPath(filePath)) return undefined;
  return providerInvoke("provider_upload_image_from_path", {
    keyRef: provider.apiKeyRef,
    url: uploadUrl(provider, defaultPath),
    filePath,
    fileName,
    contentType: contentType || "application/octet-stream",
  });
}

/** Every wrapper under one namespace. */
export const desktopBridge = {
  isDesktopRuntime,
  setActiveWorkspaceDir,
  isDefaultWorkspaceDir,
  filePathToAssetUri,
  withAssetUri,
  createId,
  nowIso,
  defaultAppPreferences,
  initializeLocalRuntime,
  loadRuntimeState,
  loadToolWindowBootstrapState,
  persistRuntimeState,
  queryRuntimeRecords,
  countRuntimeRecords,
  upsertRuntimeRecord,
  deleteRuntimeRecord,
  clearRuntimeRecords,
  appendRuntimeLogs,
  pruneRuntimeLogs,
  rebuildLogFts,
  getRuntimeDiagnostics,
  getAppStorageInfo,
  getStorageUsage,
  selectWorkspaceDir,
  migrateWorkspaceFiles,
  runStorageCleanup,
  openWorkspaceDir,
  saveProviderKey,
  hasProviderKey,
  clearFallbackProviderSecretsForPublishedRuntime,
  deleteLocalFile,
  localFileExists,
  selectLocalFile,
  selectLocalDir,
  findLocalFilesByNames,
  saveFileToAppData,
  downloadRemoteAssetToAppData,
  saveDataUrlWithDialog,
  exportJson,
  revealPath,
  openExternalUrl,
  openNativeToolWindow,
  listOpenToolWindows,
  closeCurrentWindow,
  requestProvider,
  uploadProviderImage,
  uploadProviderImageFromPath,
};

export type { AssetRecord };
