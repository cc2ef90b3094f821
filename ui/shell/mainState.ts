// The main window's pages, the shape and first value of its state, and what
// every part of its model shares: reading and changing the state, adding logs.
import type { ProviderConfig } from "../domain/providers";
import type { LogRecord } from "./logs";
import type { StorageProblem } from "./storageProblem";
import type { ToolTheme } from "./toolRegistry";
import type { ToolWindowEntry } from "./toolWindows";
import { initialRuntimeWindowState, type RuntimeWindowState } from "./windowState";

export type AppPageId = "home" | "tools" | "tasks" | "gallery" | "logs" | "settings";
export type RecordListName = "tasks" | "assets" | "logs";

export const appPages: Array<{ id: AppPageId; label: string; title: string; subtitle: string }> = [
  { id: "home", label: "首页", title: "首页", subtitle: "查看电商营销日历、产品公告和当前软件运行状态" },
  { id: "tools", label: "verar", title: "verar", subtitle: "按平台档案运行独立工具，批量任务会进入本地队列" },
  { id: "tasks", label: "任务记录", title: "任务记录", subtitle: "追踪本机任务状态、进度和产物写入情况" },
  { id: "gallery", label: "画廊", title: "画廊", subtitle: "管理本地生成历史和可复用素材" },
  { id: "logs", label: "系统日志", title: "系统日志", subtitle: "第一时间定位 Provider、任务队列和本地存储问题" },
  { id: "settings", label: "系统设置", title: "系统设置", subtitle: "配置 Provider、模型列表和本机安全存储" },
];

export const startupPageSizes = { tasks: 120, assets: 120, logs: 250, roiHistory: 120, toolRuns: 120 } as const;

export interface MainState extends RuntimeWindowState {
  page: AppPageId;
  sidebarCollapsed: boolean;
  toolWindows: ToolWindowEntry[];
  activeToolWindowId: string | null;
  activeToolTheme: ToolTheme | null;
  settingsSection: string;
  hasMore: Record<RecordListName, boolean>;
  loadingMore: Record<RecordListName, boolean>;
  runtimeReady: boolean;
  /** Shown above the pages while the local data cannot be loaded, or to report what a repair did. */
  storageNotice: StorageNotice | null;
  /** Shown while the settings on screen could not be saved, after the saves tried again. */
  settingsSaveProblem: SettingsSaveProblem | null;
}

export interface SettingsSaveProblem {
  /** The host's own words (class tokens left out). */
  cause: string;
  advice: string;
  busy: boolean;
}

export interface StorageNotice {
  /** Null for a notice that only reports the result of a repair. */
  problem: StorageProblem | null;
  busy: "retry" | "keepAside" | null;
  /** The outcome of the seller's last action on the notice. */
  message: string;
}

export function initialMainState(): MainState {
  return {
    page: "home",
    sidebarCollapsed: false,
    ...initialRuntimeWindowState(),
    toolWindows: [],
    activeToolWindowId: null,
    activeToolTheme: null,
    settingsSection: "model",
    hasMore: { tasks: false, assets: false, logs: false },
    loadingMore: { tasks: false, assets: false, logs: false },
    runtimeReady: false,
    storageNotice: null,
    settingsSaveProblem: null,
  };
}

export function selectedProviderOf(state: Pick<MainState, "providers" | "selectedProviderId">): ProviderConfig | undefined {
  return state.providers.find((p) => p.id === state.selectedProviderId) ?? state.providers[0];
}

export function shellThemeClass(state: Pick<MainState, "page" | "activeToolTheme">): string {
  if (state.page === "tools") return `theme-${state.activeToolTheme ?? "tools"}`;
  return `theme-${state.page}`;
}

/** The shared pieces each part of the main window's model is built from. */
export interface MainModelContext {
  getState: () => MainState;
  setState: (patch: Partial<MainState>) => void;
  addLogs: (entries: Array<Partial<LogRecord> | null | undefined>) => void;
}
