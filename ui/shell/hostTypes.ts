// Shapes of the host's replies and of the host's script interface.
import type { ProviderConfig } from "../domain/providers";
import type { LogRecord } from "./logs";
import type { AppPreferences } from "./preferences";
import type { AssetRecord, RoiHistoryRecord, TaskRecord, ToolRunRecord } from "./records";

export interface HostEvent {
  event: string;
  id: number;
  payload: unknown;
}

export interface QavoHost {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  convertFileSrc(path: string, protocol?: string): string;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo?(target: string, event: string, payload?: unknown): Promise<void>;
  listen(event: string, handler: (event: HostEvent) => void): Promise<() => void>;
  unlisten?(event: string, id: number): Promise<void>;
}

declare global {
  interface Window {
    __QAVO_HOST__?: QavoHost;
  }
}

export type KeyPresence = Record<string, boolean>;
/** Provider id → why its stored key cannot be read (the host's text); such a key is not ready, yet not absent either. */
export type KeyProblems = Record<string, string>;

export interface PersistedState {
  tasks: TaskRecord[];
  assets: AssetRecord[];
  logs: LogRecord[];
  providers: ProviderConfig[];
  keyPresence: KeyPresence;
  roiHistory: RoiHistoryRecord[];
  toolRuns: ToolRunRecord[];
  preferences: AppPreferences;
}

export interface AppStorageInfo {
  appDataDir: string;
  workspaceDir: string;
  usingCustomWorkspace: boolean;
  databasePath: string;
  assetsDir: string;
  uploadsDir: string;
  generatedDir: string;
  videosDir: string;
  exportsDir: string;
  avatarsDir: string;
  tempDir: string;
  logsDir: string;
}

export interface ToolWindowBootstrapState {
  providers: ProviderConfig[];
  keyPresence: KeyPresence;
  preferences: AppPreferences;
  storageInfo?: AppStorageInfo;
}

export interface RuntimeQueryOptions {
  limit?: number;
  offset?: number;
  createdAfter?: string;
  query?: string;
  status?: string;
  level?: string;
  category?: string;
  toolId?: string;
  assetCategory?: string;
  sort?: string;
  /** Only the record with this id. */
  id?: string;
}

export interface LogPruneOptions {
  errorRetentionDays: number;
  warningRetentionDays: number;
  infoRetentionDays: number;
  debugRetentionDays: number;
  shortRetentionDays: number;
  keepErrors: number;
  keepWarnings: number;
  keepInfo: number;
  keepDebug: number;
}

export interface LogPruneResult {
  deletedLogs: number;
  remainingLogs: number;
}

export interface LogFtsStatus {
  available: boolean;
  ready: boolean;
  tokenizer: string;
  indexedRows: number;
  logRows: number;
  fallbackReason: string | null;
}

export interface StorageCleanupOptions {
  workspaceDir?: string;
  logRetentionDays?: number;
  tempRetentionDays?: number;
  exportRetentionDays?: number;
  videoRetentionDays?: number;
}

export interface StorageCleanupResult {
  deletedLogs: number;
  deletedTasks: number;
  deletedAssets: number;
  deletedToolRuns: number;
  deletedTempFiles: number;
  deletedUploadFiles?: number;
  deletedVideoFiles?: number;
  deletedExportFiles: number;
  deletedLogFiles: number;
  deletedBytes: number;
  errors: string[];
}

/** Counts of a keep-aside by the kinds a seller knows; `otherRecords` are tool
 *  runs and ROI history, `settings` the stored settings document. */
export interface SetAsideKindCounts {
  tasks: number;
  assets: number;
  logs: number;
  otherRecords: number;
  settings: number;
}

/** What `set_aside_runtime_database` did: where the refused file now lies and
 *  how many rows of each table came back into the new database. */
export interface RuntimeDatabaseSetAside {
  keptPath: string;
  databasePath: string;
  restored: Record<string, number>;
  /** False when some rows of the old file could not be read. */
  complete: boolean;
  /** Copied into the new database, per kind. */
  copied: SetAsideKindCounts;
  /** Found in the old file but not readable (refused by the readers or on a damaged page), per kind. */
  unreadable: SetAsideKindCounts;
}

export interface StorageUsage {
  workspaceDir: string;
  totalBytes: number;
  assetsBytes: number;
  uploadsBytes: number;
  generatedBytes: number;
  videosBytes: number;
  exportsBytes: number;
  avatarsBytes: number;
  tempBytes: number;
  logsBytes: number;
  fileCount: number;
  errors: string[];
}

export interface WorkspaceMigrationResult {
  sourceWorkspaceDir: string;
  targetWorkspaceDir: string;
  copiedFiles: number;
  skippedFiles: number;
  failedFiles: number;
  copiedBytes: number;
  errors: string[];
}

export interface RuntimeDiagnostics {
  os: string;
  arch: string;
  appVersion: string;
  webView2Runtime: { installed: boolean; version?: string | null; source?: string | null; error?: string | null };
  windowScaleFactor?: number | null;
  mainWindowInnerSize?: unknown;
  appDataDir: string;
  workspaceDir: string;
  databasePath: string;
  directoriesWritable: Record<string, boolean>;
  sqliteReady: boolean;
  logFts: LogFtsStatus | null;
  keyringReady: boolean;
  keyringInitialized: boolean;
  keyringWritable: boolean;
  keyringReadable: boolean;
  keyringDeletable: boolean;
  pathContainsUnicode: boolean;
  pathContainsSpaces: boolean;
  errors: string[];
}

export interface SavedFileResult {
  filePath: string;
  bytes: number;
  contentType: string;
}

export interface SavedAsset extends SavedFileResult {
  uri: string;
}

export interface ToolWindowInfo {
  toolId: string;
  label: string;
  title: string;
}

export interface ToolWindowEvent {
  toolId: string;
  label: string;
  url: string;
  event: "started" | "finished" | string;
}

export interface ProviderHttpResponse {
  status: number;
  body: string;
  headers: Record<string, string>;
}
