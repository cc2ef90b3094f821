// The main window's side of the tool windows: one native window per tool,
// a list of them for the dock and the tools page, kept true to the host by
// its three events and a periodic reconciliation.
import * as bridge from "./desktopBridge";
import type { ToolWindowEvent, ToolWindowInfo } from "./hostTypes";
import { makeErrorLog, makeLog, makeSlowOperationLog, makeStorageErrorLog, redactLogText, type LogRecord } from "./logs";
import { getToolDefinition, toolThemeFor, type ToolTheme } from "./toolRegistry";

export interface ToolWindowEntry {
  id: string;
  toolId: string;
  platformId: string;
  providerId: string;
  minimized: boolean;
  maximized: boolean;
  zIndex: number;
}

export interface ToolWindowsState {
  toolWindows: ToolWindowEntry[];
  activeToolWindowId: string | null;
  activeToolTheme: ToolTheme | null;
}

export const reconcileIntervalMs = 2500;
export const pageLoadWatchdogMs = 12_000;

export function toolWindowIdFor(toolId: string): string {
  return `native-${toolId}`;
}

export function toolWindowLabelFor(toolId: string): string {
  return `tool-${toolId}`;
}

export function toolWindowTitleFor(toolName: string): string {
  return `QAVO · ${toolName}`;
}

/** The bootstrap snapshot a new tool window reads: the main window's shell-state save. */
export interface BootstrapSnapshotPersistence {
  /** The shell-state signature of the current values. */
  signature(): string;
  /** The signature of the last snapshot saved before a tool window opened. */
  rememberedSnapshotSignature(): string;
  /** Saves the shell state exactly as the debounced save does and, on success, remembers both signatures. */
  save(signature: string): Promise<void>;
  counts(): { providerCount: number; keyPresenceCount: number };
}

export interface NativeToolWindowDeps {
  getState(): ToolWindowsState;
  setState(patch: Partial<ToolWindowsState>): void;
  selectedPlatformId(): string;
  selectedProviderId(): string;
  addLogs(entries: LogRecord[]): void;
  snapshot: BootstrapSnapshotPersistence;
  /** Shows the tools page with the given navigation source. */
  showToolsPage(source: "tool-open" | "tool-dock"): void;
  collapseSidebar(): void;
}

export interface NativeToolWindows {
  markOpen(toolId: string): void;
  markClosed(toolId: string): void;
  reconcile(): Promise<void>;
  focus(entryId: string): void;
  openTool(toolId: string): Promise<boolean>;
  focusDockToolWindow(entryId: string): Promise<void>;
  /** Host events, reconciliation and watchdogs (inside the desktop only); returns the stop. */
  subscribe(): () => void;
  /** Entries that follow the selected provider take the new one (provider switch). */
  followProviderSwitch(previousId: string, nextId: string): void;
}

function toolIdOf(payload: unknown): string {
  if (typeof payload !== "object" || payload === null) return "";
  const id = (payload as { toolId?: unknown }).toolId;
  return typeof id === "string" ? id : "";
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

export function createNativeToolWindows(deps: NativeToolWindowDeps): NativeToolWindows {
  const watchdogs = new Map<string, { timer: ReturnType<typeof setTimeout>; start: number }>();
  let interval: ReturnType<typeof setInterval> | null = null;
  let subscribed = false;

  const entries = () => deps.getState().toolWindows;

  function nextZ(): number {
    return Math.max(10, ...entries().map((e) => e.zIndex)) + 1;
  }

  // The periodic reconciliation runs only while there is something to check.
  function syncInterval() {
    const wanted = subscribed && entries().length > 0;
    if (wanted && interval === null) interval = setInterval(() => void reconcile(), reconcileIntervalMs);
    else if (!wanted && interval !== null) {
      clearInterval(interval);
      interval = null;
    }
  }

  function update(patch: Partial<ToolWindowsState>) {
    deps.setState(patch);
    syncInterval();
  }

  function clearWatchdog(label: string) {
    const dog = watchdogs.get(label);
    if (dog) clearTimeout(dog.timer);
    watchdogs.delete(label);
  }

  function markOpen(toolId: string) {
    if (!getToolDefinition(toolId)) return;
    const z = nextZ();
    const id = toolWindowIdFor(toolId);
    const list = entries();
    const toolWindows = list.some((e) => e.toolId === toolId)
      ? list.map((e) => (e.toolId === toolId ? { ...e, minimized: false, zIndex: z } : e))
      : [
          ...list,
          {
            id,
            toolId,
            platformId: deps.selectedPlatformId(),
            providerId: deps.selectedProviderId(),
            minimized: false,
            maximized: true,
            zIndex: z,
          },
        ];
    update({ toolWindows, activeToolWindowId: id, activeToolTheme: toolThemeFor(toolId) });
  }

  function markClosed(toolId: string) {
    clearWatchdog(toolWindowLabelFor(toolId));
    const state = deps.getState();
    const id = toolWindowIdFor(toolId);
    update({
      toolWindows: state.toolWindows.filter((e) => e.toolId !== toolId),
      activeToolWindowId: state.activeToolWindowId === id ? null : state.activeToolWindowId,
      activeToolTheme: state.activeToolTheme === toolThemeFor(toolId) ? null : state.activeToolTheme,
    });
    deps.addLogs([
      makeLog({
        level: "info",
        category: "ui",
        scope: "工具窗口",
        event: "tool_window.closed",
        message: "工具窗口已关闭",
        metadata: { toolId },
      }),
    ]);
  }

  function focus(entryId: string) {
    const entry = entries().find((e) => e.id === entryId);
    if (!entry) {
      update({ activeToolWindowId: entryId, activeToolTheme: null });
      return;
    }
    const z = nextZ();
    update({
      toolWindows: entries().map((e) => (e.id === entryId ? { ...e, zIndex: z } : e)),
      activeToolWindowId: entryId,
      activeToolTheme: toolThemeFor(entry.toolId),
    });
  }

  async function reconcile(): Promise<void> {
    let open: ToolWindowInfo[];
    try {
      open = await bridge.listOpenToolWindows();
    } catch (error) {
      deps.addLogs([
        makeErrorLog({
          error,
          category: "ui",
          scope: "工具窗口",
          event: "tool_window.reconcile_failed",
          message: "同步工具窗口状态失败",
          source: "MainApp.reconcileNativeToolWindows",
        }),
      ]);
      return;
    }
    const openToolIds = [...new Set(open.map(toolIdOf).filter((id) => id !== ""))];
    const openSet = new Set(openToolIds);
    const state = deps.getState();
    const tracked = new Set(state.toolWindows.map((e) => e.toolId));
    const staleToolIds = [...tracked].filter((id) => !openSet.has(id));
    const untrackedToolIds = openToolIds.filter((id) => !tracked.has(id));
    if (staleToolIds.length > 0 || untrackedToolIds.length > 0) {
      deps.addLogs([
        makeLog({
          level: "warning",
          category: "ui",
          scope: "工具窗口",
          event: "tool_window.reconciled",
          message: "已同步工具窗口状态",
          recoverable: true,
          metadata: { staleToolIds, untrackedToolIds, openToolIds },
        }),
      ]);
    }
    const kept = state.toolWindows.filter((e) => openSet.has(e.toolId));
    const activeEntry = state.toolWindows.find((e) => e.id === state.activeToolWindowId);
    const activeId = activeEntry && openSet.has(activeEntry.toolId) ? state.activeToolWindowId : null;
    const theme =
      state.activeToolTheme !== null && openToolIds.some((id) => toolThemeFor(id) === state.activeToolTheme)
        ? state.activeToolTheme
        : null;
    const sameEntries =
      kept.length === state.toolWindows.length && kept.every((e, i) => e.id === state.toolWindows[i].id);
    if (sameEntries && activeId === state.activeToolWindowId && theme === state.activeToolTheme) {
      syncInterval();
      return;
    }
    update({ toolWindows: sameEntries ? state.toolWindows : kept, activeToolWindowId: activeId, activeToolTheme: theme });
  }

  async function saveBootstrapSnapshot(): Promise<void> {
    const snapshot = deps.snapshot;
    const signature = snapshot.signature();
    if (signature === snapshot.rememberedSnapshotSignature()) return;
    const start = Date.now();
    try {
      await snapshot.save(signature);
      const slow = makeSlowOperationLog({
        category: "storage",
        scope: "工具窗口启动",
        event: "tool_window.bootstrap_snapshot_persist_slow",
        message: "工具窗口启动快照保存耗时偏高",
        durationMs: Date.now() - start,
        source: "MainApp.openTool",
        metadata: snapshot.counts(),
      });
      if (slow) deps.addLogs([slow]);
    } catch (error) {
      deps.addLogs([
        makeStorageErrorLog({
          error,
          scope: "工具窗口启动",
          event: "tool_window.bootstrap_snapshot_persist_failed",
          message: "打开工具前保存启动快照失败，将继续打开工具窗口",
          source: "MainApp.openTool",
        }),
      ]);
    }
  }

  async function openTool(toolId: string): Promise<boolean> {
    const tool = getToolDefinition(toolId);
    if (!tool || !tool.enabled) return false;
    const start = Date.now();
    deps.addLogs([
      makeLog({
        level: "info",
        category: "ui",
        scope: "verar",
        event: "tool_window.open_requested",
        message: "已请求打开工具窗口",
        metadata: { toolId, toolName: tool.name },
      }),
    ]);
    // Awaited: the new window's bootstrap read must see this save.
    await saveBootstrapSnapshot();

    let opened = false;
    let detail: string | undefined;
    try {
      opened = (await bridge.openNativeToolWindow(toolId, toolWindowTitleFor(tool.name))) === true;
    } catch (error) {
      detail = errorText(error);
    }
    if (!opened) {
      deps.addLogs([
        makeLog({
          level: "error",
          category: "ui",
          scope: "verar",
          event: "tool_window.open_failed",
          message: "原生工具窗口打开失败",
          detail,
          source: "openNativeToolWindow",
          durationMs: Date.now() - start,
          recoverable: true,
          metadata: { toolId },
        }),
      ]);
      return false;
    }
    deps.addLogs([
      makeLog({
        level: "info",
        category: "ui",
        scope: "verar",
        event: "tool_window.opened_or_focused",
        message: "工具窗口已打开或聚焦",
        durationMs: Date.now() - start,
        metadata: { toolId, toolName: tool.name },
      }),
    ]);
    update({ activeToolTheme: toolThemeFor(toolId) });
    markOpen(toolId);
    deps.showToolsPage("tool-open");
    return true;
  }

  async function focusDockToolWindow(entryId: string): Promise<void> {
    const entry = entries().find((e) => e.id === entryId);
    if (!entry) return;
    if (bridge.isDesktopRuntime()) {
      let open: ToolWindowInfo[] | null = null;
      try {
        open = await bridge.listOpenToolWindows();
      } catch (error) {
        deps.addLogs([
          makeErrorLog({
            error,
            category: "ui",
            scope: "工具窗口",
            event: "tool_window.dock_focus_check_failed",
            message: "点击工具侧栏时检查原生窗口失败",
            source: "MainApp.focusDockToolWindow",
            metadata: { windowId: entryId, toolId: entry.toolId },
          }),
        ]);
      }
      if (open !== null && !open.some((w) => toolIdOf(w) === entry.toolId)) {
        deps.addLogs([
          makeLog({
            level: "warning",
            category: "ui",
            scope: "工具窗口",
            event: "tool_window.dock_stale_entry_removed",
            message: "工具侧栏残留项已移除",
            recoverable: true,
            metadata: { windowId: entryId, toolId: entry.toolId },
          }),
        ]);
        markClosed(entry.toolId);
        return;
      }
    }
    focus(entryId);
    await openTool(entry.toolId);
    deps.showToolsPage("tool-dock");
    deps.collapseSidebar();
  }

  function onPageLoad(payload: unknown) {
    if (typeof payload !== "object" || payload === null) return;
    const e = payload as Partial<ToolWindowEvent>;
    const toolId = typeof e.toolId === "string" ? e.toolId : "";
    const label = typeof e.label === "string" ? e.label : toolWindowLabelFor(toolId);
    const url = redactLogText(typeof e.url === "string" ? e.url : "");
    const loadEvent = typeof e.event === "string" ? e.event : "";
    if (loadEvent === "finished") {
      clearWatchdog(label);
    } else if (loadEvent === "started") {
      clearWatchdog(label);
      const start = Date.now();
      const timer = setTimeout(() => {
        watchdogs.delete(label);
        deps.addLogs([
          makeLog({
            level: "warning",
            category: "ui",
            scope: "工具窗口加载",
            event: "tool_window.webview_load_timeout",
            message: "工具窗口 WebView 页面加载超过 12 秒未完成",
            durationMs: Date.now() - start,
            recoverable: true,
            metadata: { toolId, label, url },
          }),
        ]);
      }, pageLoadWatchdogMs);
      watchdogs.set(label, { timer, start });
    }
    const finished = loadEvent === "finished";
    deps.addLogs([
      makeLog({
        level: "info",
        category: "ui",
        scope: "工具窗口加载",
        event: finished ? "tool_window.webview_load_finished" : "tool_window.webview_load_started",
        message: finished ? "工具窗口 WebView 页面加载完成" : "工具窗口 WebView 页面开始加载",
        metadata: { toolId, label, loadEvent, url },
      }),
    ]);
  }

  function subscribe(): () => void {
    const host = bridge.getDesktopHost();
    if (!host) return () => undefined;
    let stopped = false;
    subscribed = true;
    const unlisteners: Array<() => void> = [];
    const listen = (event: string, handler: (payload: unknown) => void) => {
      host
        .listen(event, (e) => {
          if (!stopped) handler(e?.payload);
        })
        .then(
          (unlisten) => {
            if (stopped) unlisten();
            else unlisteners.push(unlisten);
          },
          () => undefined,
        );
    };
    listen("tool-window-opened", (payload) => {
      const toolId = toolIdOf(payload);
      if (toolId) markOpen(toolId);
    });
    listen("tool-window-closed", (payload) => {
      const toolId = toolIdOf(payload);
      if (toolId) markClosed(toolId);
      void reconcile();
    });
    listen("tool-window-page-load", onPageLoad);
    void reconcile();
    syncInterval();
    return () => {
      stopped = true;
      subscribed = false;
      syncInterval();
      for (const label of [...watchdogs.keys()]) clearWatchdog(label);
      for (const unlisten of unlisteners.splice(0)) {
        try {
          unlisten();
        } catch {
          // The host may already be gone.
        }
      }
    };
  }

  function followProviderSwitch(previousId: string, nextId: string) {
    const list = entries();
    if (!list.some((e) => !e.providerId || e.providerId === previousId)) return;
    update({
      toolWindows: list.map((e) => (!e.providerId || e.providerId === previousId ? { ...e, providerId: nextId } : e)),
    });
  }

  return { markOpen, markClosed, reconcile, focus, openTool, focusDockToolWindow, subscribe, followProviderSwitch };
}
