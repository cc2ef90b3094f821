// What the shell hands each page. The pages' own content lands with their
// issues; the inputs are fixed here so the shell and the pages agree.
import type { ProviderConfig } from "../domain/providers";
import type { AppStorageInfo, KeyPresence, KeyProblems, RuntimeQueryOptions, StorageCleanupResult } from "../shell/hostTypes";
import type { ProviderKeyState } from "../shell/keyState";
import type { LogRecord } from "../shell/logs";
import type { AppPageId, RecordListName, ToolWindowEntry, WorkspaceRewriteOutcome } from "../shell/mainModel";
import type { AppPreferences } from "../shell/preferences";
import type { AssetRecord, TaskRecord, ToolRunRecord } from "../shell/records";

export type AddLogs = (entries: Array<Partial<LogRecord>>) => void;
export type ExportJson = (defaultFilename: string, data: unknown, description: string) => Promise<string | undefined>;
export type LoadMore = (list: RecordListName, filters?: RuntimeQueryOptions) => Promise<void>;

export interface HomePageInputs {
  runningTaskCount: number;
  assetCount: number;
  /** The selected provider's key, as the top bar shows it. */
  keyState: ProviderKeyState;
  desktopAppVersion: string;
  enabledToolCount: number;
  navigate: (page: AppPageId) => void;
  addLogs: AddLogs;
}

export interface ToolsPageInputs {
  toolWindows: ToolWindowEntry[];
  openTool: (toolId: string) => Promise<boolean>;
  preferences: AppPreferences;
  /** Starts loading a tool's bundle ahead of its window. */
  preload: (toolId: string) => Promise<unknown>;
}

export interface TasksPageInputs {
  tasks: TaskRecord[];
  hasMore: boolean;
  loading: boolean;
  loadMore: LoadMore;
  addLogs: AddLogs;
  /** Resolves to the task as written, or undefined when no stored task has the id. */
  updateTask: (id: string, patch: Partial<TaskRecord>) => Promise<TaskRecord | undefined>;
  exportJson: ExportJson;
}

export interface GalleryPageInputs {
  assets: AssetRecord[];
  providers: ProviderConfig[];
  /** Applied to the window's current list, so that assets arriving meanwhile are kept. */
  setAssets: (update: (assets: AssetRecord[]) => AssetRecord[]) => void;
  addLogs: AddLogs;
  exportJson: ExportJson;
}

export interface LogsPageInputs {
  logs: LogRecord[];
  preferences: AppPreferences;
  hasMore: boolean;
  loading: boolean;
  loadMore: LoadMore;
  changePreferences: (preferences: AppPreferences) => void;
  clearVisibleLogs: () => void;
  pruneLocalLogs: () => Promise<void>;
  clearLocalLogs: () => Promise<void>;
  addLogs: AddLogs;
  exportJson: ExportJson;
  sanitizeLogForExport: (record: LogRecord) => LogRecord;
}

export interface SettingsPageInputs {
  providers: ProviderConfig[];
  keyPresence: KeyPresence;
  /** Keys that are stored but cannot be read, with the cause. */
  keyProblems?: KeyProblems;
  toolWindows: ToolWindowEntry[];
  preferences: AppPreferences;
  storageInfo: AppStorageInfo | null;
  /** The local data could not be loaded (the main window's notice says why): nothing is coming. */
  storageUnavailable?: boolean;
  activeSection: string;
  setActiveSection: (section: string) => void;
  selectedProviderId: string;
  switchProvider: (id: string) => void;
  saveKey: (provider: ProviderConfig, keyText: string) => Promise<boolean>;
  addLogs: AddLogs;
  setStorageInfo: (info: AppStorageInfo | null) => void;
  rewriteWorkspaceRecordPaths: (source: string, target: string) => Promise<WorkspaceRewriteOutcome>;
  runLocalStorageCleanup: () => Promise<StorageCleanupResult | undefined>;
  changePreferences: (preferences: AppPreferences) => void;
  changeProviders: (providers: ProviderConfig[]) => void;
  desktopAppVersion: string;
  exportJson: ExportJson;
  getSupportDiagnosticsRecords: () => { tasks: TaskRecord[]; assets: AssetRecord[]; logs: LogRecord[]; toolRuns: ToolRunRecord[] };
}

/** What the desktop section (workspace, storage, diagnostics) reads of the settings page inputs. */
export type DesktopSettingsInputs = Pick<
  SettingsPageInputs,
  | "providers"
  | "keyPresence"
  | "toolWindows"
  | "preferences"
  | "storageInfo"
  | "storageUnavailable"
  | "addLogs"
  | "setStorageInfo"
  | "rewriteWorkspaceRecordPaths"
  | "runLocalStorageCleanup"
  | "changePreferences"
  | "exportJson"
  | "getSupportDiagnosticsRecords"
>;
