// The support file a user can hand over: diagnostics, folders, a summary of
// the state, providers without keys and the newest records, with secrets
// masked and local paths shortened.
import type { ProviderConfig } from "../../domain/providers";
import type { AppStorageInfo, KeyPresence, RuntimeDiagnostics, ToolWindowInfo } from "../../shell/hostTypes";
import {
  redactExportValue,
  redactPaths,
  redactSecrets,
  sanitizeLogForExport,
  shortenPathForDisplay,
  sortLogsNewestFirst,
  type LogRecord,
} from "../../shell/logs";
import type { AppPreferences } from "../../shell/preferences";
import type { AssetRecord, TaskRecord, ToolRunRecord } from "../../shell/records";
import type { ToolWindowEntry } from "../../shell/toolWindows";

export const supportRecordCap = 80;
export const supportLogCap = 250;

export interface SupportDiagnosticsInputs {
  diagnostics: RuntimeDiagnostics | null | undefined;
  storageInfo: AppStorageInfo | null | undefined;
  preferences: AppPreferences;
  providers: ProviderConfig[];
  keyPresence: KeyPresence;
  records: { tasks: TaskRecord[]; assets: AssetRecord[]; logs: LogRecord[]; toolRuns: ToolRunRecord[] };
  shellToolWindows: ToolWindowEntry[];
  nativeToolWindows: ToolWindowInfo[];
  now?: Date;
}

export interface SupportDiagnosticsExport {
  schemaVersion: 1;
  exportedAt: string;
  purpose: string;
  runtime?: Record<string, unknown>;
  storage?: Record<string, unknown>;
  appState: Record<string, unknown>;
  providers: Array<Record<string, unknown>>;
  toolWindows: { shell: Array<Record<string, unknown>>; native: ToolWindowInfo[] };
  recentTasks: Array<Record<string, unknown>>;
  recentAssets: Array<Record<string, unknown>>;
  recentToolRuns: Array<Record<string, unknown>>;
  recentLogs: LogRecord[];
}

/** Folders that make up a home path: /home/NAME, /Users/NAME, /root, C:/Users/NAME. */
function homeDepth(parts: readonly string[]): number {
  if (parts.length >= 2 && (parts[0] === "home" || parts[0] === "Users")) return 2;
  if (parts[0] === "root") return 1;
  if (parts.length >= 3 && /^[A-Za-z]:$/.test(parts[0]) && parts[1].toLowerCase() === "users") return 3;
  return 0;
}

/**
 * The display rule (".../" and the last two parts), except that no folder of
 * a home path shows: a file saved straight into the home folder would
 * otherwise carry the user's name.
 */
function shortenPath(path: string): string {
  const short = shortenPathForDisplay(path);
  if (!short || !short.startsWith(".../")) return short;
  const parts = redactSecrets(path)
    .replace(/\\/g, "/")
    .split("/")
    .filter((p) => p !== "");
  const tail = parts.slice(Math.max(homeDepth(parts), parts.length - 2));
  return tail.length > 0 ? `.../${tail.join("/")}` : "[redacted-path]";
}

// Beyond the log rules, for the addresses written whole here: signed or keyed
// query parameters and user:password@.
const keyedQuery = /([?&](?:key|api[-_]?key|sig|signature|x-amz-signature|x-amz-credential)=)[^&#\s"'<>]+/gi;
const addressCredentials = /\b([a-z][a-z0-9+.-]*:\/\/)[^\s/?#@:"'<>]*:[^\s/?#@"'<>]*@/gi;

/** Secret and path rules without the length cap. */
function mask(value: unknown): string {
  if (typeof value !== "string" || value === "") return "";
  const secrets = redactSecrets(value)
    .replace(keyedQuery, "$1[redacted]")
    .replace(addressCredentials, "$1[redacted]@");
  return redactPaths(secrets, shortenPath);
}

function shorten(value: unknown): string {
  return typeof value === "string" ? shortenPath(value) : "";
}

function timeOf(value: unknown): number {
  if (typeof value !== "string" || value === "") return 0;
  const t = Date.parse(value);
  return Number.isNaN(t) ? 0 : t;
}

/** Newest first on a copy; the sort is stable, so equal times keep the loaded order. */
function newestFirst<T>(list: T[], time: (item: T) => number): T[] {
  return [...list].sort((a, b) => time(b) - time(a));
}

const updatedTime = (r: { updatedAt?: unknown; createdAt?: unknown }) => timeOf(r.updatedAt) || timeOf(r.createdAt);

function runtimeSection(d: RuntimeDiagnostics): Record<string, unknown> {
  const section: Record<string, unknown> = {
    ...d,
    appDataDir: shorten(d.appDataDir),
    workspaceDir: shorten(d.workspaceDir),
    databasePath: shorten(d.databasePath),
    errors: Array.isArray(d.errors) ? d.errors.map(mask) : [],
  };
  // The index's fallback reason carries the database's own error text.
  if (d.logFts && typeof d.logFts === "object" && typeof d.logFts.fallbackReason === "string") {
    section.logFts = { ...d.logFts, fallbackReason: mask(d.logFts.fallbackReason) };
  }
  return section;
}

function storageSection(info: AppStorageInfo): Record<string, unknown> {
  const out: Record<string, unknown> = {
    appDataDir: shorten(info.appDataDir),
    workspaceDir: shorten(info.workspaceDir),
    usingCustomWorkspace: info.usingCustomWorkspace,
    databasePath: shorten(info.databasePath),
    assetsDir: shorten(info.assetsDir),
    uploadsDir: shorten(info.uploadsDir),
    generatedDir: shorten(info.generatedDir),
  };
  if (info.videosDir) out.videosDir = shorten(info.videosDir);
  out.exportsDir = shorten(info.exportsDir);
  out.avatarsDir = shorten(info.avatarsDir);
  out.tempDir = shorten(info.tempDir);
  out.logsDir = shorten(info.logsDir);
  return out;
}

export function buildSupportDiagnostics(input: SupportDiagnosticsInputs): SupportDiagnosticsExport {
  const { preferences, records } = input;
  const out: SupportDiagnosticsExport = {
    schemaVersion: 1,
    exportedAt: (input.now ?? new Date()).toISOString(),
    purpose: "QAVO desktop support diagnostics",
  } as SupportDiagnosticsExport;
  if (input.diagnostics) out.runtime = runtimeSection(input.diagnostics);
  if (input.storageInfo) out.storage = storageSection(input.storageInfo);
  out.appState = {
    taskCount: records.tasks.length,
    assetCount: records.assets.length,
    logCount: records.logs.length,
    toolRunCount: records.toolRuns.length,
    shellToolWindowCount: input.shellToolWindows.length,
    nativeToolWindowCount: input.nativeToolWindows.length,
    selectedWorkspace: shorten(preferences.workspaceDir),
    maxLocalConcurrency: preferences.maxLocalConcurrency,
    autoStartQueue: preferences.autoStartQueue,
    theme: preferences.theme,
    language: preferences.language,
    agentProfileCount: Array.isArray(preferences.agentProfiles) ? preferences.agentProfiles.length : 0,
    toolAgentBindingCount: Array.isArray(preferences.toolAgentBindings) ? preferences.toolAgentBindings.length : 0,
  };
  out.providers = input.providers.map((p) => ({
    id: p.id,
    name: p.name,
    providerType: p.providerType,
    baseURL: mask(p.baseURL),
    capabilities: p.capabilities,
    modelCount: Array.isArray(p.models) ? p.models.length : 0,
    llmModel: p.llmModel,
    visionModel: p.visionModel,
    imageModel: p.imageModel,
    videoModel: p.videoModel,
    keyReady: input.keyPresence[p.id] === true,
  }));
  out.toolWindows = {
    shell: input.shellToolWindows.map((w) => ({ id: w.id, toolId: w.toolId, minimized: w.minimized, maximized: w.maximized })),
    native: input.nativeToolWindows,
  };
  out.recentTasks = newestFirst(records.tasks, updatedTime)
    .slice(0, supportRecordCap)
    .map((t) => ({
      id: t.id,
      toolId: t.toolId,
      toolName: t.toolName,
      status: t.status,
      progress: t.progress,
      platformId: t.platformId,
      providerId: t.providerId,
      modelName: t.modelName,
      productName: mask(t.productName),
      inputSummary: mask(t.inputSummary),
      errorSummary: mask(t.errorSummary),
      filePath: shorten(t.filePath),
      outputAssetCount: Array.isArray(t.outputAssetIds) ? t.outputAssetIds.length : 0,
      createdAt: t.createdAt,
      updatedAt: t.updatedAt,
      metadata: redactExportValue(t.metadata, 0),
    }));
  out.recentAssets = newestFirst(records.assets, (a) => timeOf(a.createdAt))
    .slice(0, supportRecordCap)
    .map((a) => ({
      id: a.id,
      taskId: a.taskId,
      type: a.type,
      title: mask(a.title),
      toolId: a.toolId,
      toolName: a.toolName,
      platformId: a.platformId,
      providerId: a.providerId,
      modelName: a.modelName,
      productName: mask(a.productName),
      width: a.width,
      height: a.height,
      format: a.format,
      aspectRatio: a.aspectRatio,
      resolution: a.resolution,
      source: a.source,
      assetRole: a.assetRole,
      filePath: shorten(a.filePath),
      remoteUrl: mask(a.remoteUrl),
      createdAt: a.createdAt,
      promptLength: typeof a.prompt === "string" ? [...a.prompt].length : 0,
      metadata: redactExportValue(a.metadata, 0),
    }));
  out.recentToolRuns = newestFirst(records.toolRuns, updatedTime)
    .slice(0, supportRecordCap)
    .map((r) => ({
      id: r.id,
      taskId: r.taskId,
      toolId: r.toolId,
      toolName: r.toolName,
      mode: r.mode,
      status: r.status,
      platformId: r.platformId,
      providerId: r.providerId,
      productName: mask(r.productName),
      inputSummary: mask(r.inputSummary),
      errorSummary: mask(r.errorSummary),
      assetCount: Array.isArray(r.assetIds) ? r.assetIds.length : 0,
      createdAt: r.createdAt,
      updatedAt: r.updatedAt,
    }));
  out.recentLogs = sortLogsNewestFirst(records.logs).slice(0, supportLogCap).map(sanitizeLogForExport);
  return out;
}

/** "qavo-support-diagnostics-" + the ISO time with ":" and "." as "-". */
export function supportDiagnosticsFileName(now: Date): string {
  return `qavo-support-diagnostics-${now.toISOString().replace(/[:.]/g, "-")}.json`;
}
