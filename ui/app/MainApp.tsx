// The main window's shell: sidebar with navigation and the tool dock, top bar,
// and the current page.
import {
  House,
  Images,
  LayoutGrid,
  ListChecks,
  PanelLeftClose,
  PanelLeftOpen,
  ScrollText,
  Settings,
  type LucideIcon,
} from "lucide-react";
import { lazy, memo, Suspense, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import GalleryPage from "../pages/GalleryPage";
import LogsPage from "../pages/LogsPage";
import TasksPage from "../pages/TasksPage";
import ToolsPage from "../pages/ToolsPage";
import { broadcastingTaskUpdate } from "../pages/tasks/taskSync";
import brandMark from "../shell/assets/brand-mark.svg";
import { KeyStatus, LoadingPanel, ToolIcon } from "../shell/components";
import { exportJson } from "../shell/desktopBridge";
import { sanitizeLogForExport } from "../shell/logs";
import {
  appPages,
  createMainWindowModel,
  desktopAppVersion,
  mainWindowTitle,
  selectedProviderOf,
  shellThemeClass,
  type AppPageId,
  type MainModel,
  type MainState,
} from "../shell/mainModel";
import { SettingsSaveNotice } from "../shell/SettingsSaveNotice";
import { providerKeyState } from "../shell/keyState";
import { StorageNotice } from "../shell/StorageNotice";
import { enabledToolCount, getToolDefinition } from "../shell/toolRegistry";
import { preloadToolModule, startToolsPagePreload } from "./toolModules";

const HomePage = lazy(() => import("../pages/HomePage"));
const SettingsPage = lazy(() => import("../pages/SettingsPage"));

const navIcons: Record<AppPageId, LucideIcon> = {
  home: House,
  tools: LayoutGrid,
  tasks: ListChecks,
  gallery: Images,
  logs: ScrollText,
  settings: Settings,
};

// Pages re-render only when one of their own inputs changed.
const MemoHome = memo(HomePage);
const MemoTools = memo(ToolsPage);
const MemoTasks = memo(TasksPage);
const MemoGallery = memo(GalleryPage);
const MemoLogs = memo(LogsPage);
const MemoSettings = memo(SettingsPage);

function PageRenderedProbe({ page, model }: { page: AppPageId; model: MainModel }) {
  useEffect(() => {
    model.pageRendered(page);
  }, [page, model]);
  return null;
}

function Sidebar({ state, model }: { state: MainState; model: MainModel }) {
  const collapsed = state.sidebarCollapsed;
  const dock = state.toolWindows.filter((entry) => getToolDefinition(entry.toolId));
  return (
    <aside className="sidebar">
      <div className="sidebar-top">
        <div className="brand">
          <img className="brand-mark" src={brandMark} alt="QAVO" />
          <div className="brand-copy">
            <strong>
              QAVO <small>v{desktopAppVersion}</small>
            </strong>
            <span>verar</span>
          </div>
        </div>
        <button
          type="button"
          className="sidebar-toggle"
          title={collapsed ? "展开导航" : "折叠导航"}
          aria-label={collapsed ? "展开导航" : "折叠导航"}
          onClick={model.toggleSidebar}
        >
          {collapsed ? <PanelLeftOpen size={18} /> : <PanelLeftClose size={18} />}
        </button>
      </div>
      <nav className="nav">
        {appPages.map((page) => {
          const Icon = navIcons[page.id];
          return (
            <button
              key={page.id}
              type="button"
              className={`nav-item${state.page === page.id ? " active" : ""}`}
              title={page.label}
              onClick={() => model.navigateFromSidebar(page.id)}
            >
              <Icon size={18} aria-hidden="true" />
              <span className="nav-label">{page.label}</span>
            </button>
          );
        })}
      </nav>
      {dock.length > 0 && (
        <section className="sidebar-tool-dock" aria-label="已打开工具">
          <div className="sidebar-tool-dock-title">打开工具</div>
          <div className="sidebar-tool-list">
            {dock.map((entry) => {
              const tool = getToolDefinition(entry.toolId)!;
              return (
                <button
                  key={entry.id}
                  type="button"
                  className={`sidebar-tool-item${state.activeToolWindowId === entry.id ? " active" : ""}`}
                  title={entry.minimized ? `${tool.name} · 最小化` : tool.name}
                  onClick={() => void model.focusDockToolWindow(entry.id)}
                >
                  <ToolIcon toolId={entry.toolId} />
                  <span>
                    <span className="sidebar-tool-name">{tool.name}</span>
                    {entry.minimized && <small>最小化</small>}
                  </span>
                </button>
              );
            })}
          </div>
        </section>
      )}
    </aside>
  );
}

function CurrentPage({ state, model }: { state: MainState; model: MainModel }) {
  const homeStats = useRef({ runningTaskCount: 0, assetCount: 0 });
  if (state.page === "home") {
    homeStats.current = {
      runningTaskCount: state.tasks.filter((t) => t.status === "running").length,
      assetCount: state.assets.length,
    };
  }
  const navigateFromHome = useMemo(() => (page: AppPageId) => model.navigatePage(page, "home"), [model]);
  const updateTask = useMemo(() => broadcastingTaskUpdate(model.store), [model]);
  const getRecords = model.getSupportDiagnosticsRecords;
  const selectedKey = providerKeyState(state.keyPresence, state.keyProblems, selectedProviderOf(state)?.id ?? "");
  const keyCause = selectedKey.kind === "unreadable" ? selectedKey.cause : "";
  // One object while the state and cause stay: the home page is memoised.
  const keyState = useMemo(() => selectedKey, [selectedKey.kind, keyCause]);

  switch (state.page) {
    case "home":
      return (
        <Suspense fallback={<LoadingPanel label="正在加载首页..." />}>
          <MemoHome
            runningTaskCount={homeStats.current.runningTaskCount}
            assetCount={homeStats.current.assetCount}
            keyState={keyState}
            desktopAppVersion={desktopAppVersion}
            enabledToolCount={enabledToolCount()}
            navigate={navigateFromHome}
            addLogs={model.addLogs}
          />
          <PageRenderedProbe page="home" model={model} />
        </Suspense>
      );
    case "tools":
      return (
        <>
          <MemoTools toolWindows={state.toolWindows} openTool={model.openTool} preferences={state.preferences} preload={preloadToolModule} />
          <PageRenderedProbe page="tools" model={model} />
        </>
      );
    case "tasks":
      return (
        <>
          <MemoTasks
            tasks={state.tasks}
            hasMore={state.hasMore.tasks}
            loading={state.loadingMore.tasks}
            loadMore={model.loadMoreRuntimeRecords}
            addLogs={model.addLogs}
            updateTask={updateTask}
            exportJson={exportJson}
          />
          <PageRenderedProbe page="tasks" model={model} />
        </>
      );
    case "gallery":
      return (
        <>
          <MemoGallery
            assets={state.assets}
            providers={state.providers}
            setAssets={model.setAssets}
            addLogs={model.addLogs}
            exportJson={exportJson}
          />
          <PageRenderedProbe page="gallery" model={model} />
        </>
      );
    case "logs":
      return (
        <>
          <MemoLogs
            logs={state.logs}
            preferences={state.preferences}
            hasMore={state.hasMore.logs}
            loading={state.loadingMore.logs}
            loadMore={model.loadMoreRuntimeRecords}
            changePreferences={model.changePreferences}
            clearVisibleLogs={model.clearVisibleLogs}
            pruneLocalLogs={model.pruneLocalLogs}
            clearLocalLogs={model.clearLocalLogs}
            addLogs={model.addLogs}
            exportJson={exportJson}
            sanitizeLogForExport={sanitizeLogForExport}
          />
          <PageRenderedProbe page="logs" model={model} />
        </>
      );
    case "settings":
      return (
        <Suspense fallback={<LoadingPanel label="正在加载系统设置..." />}>
          <MemoSettings
            providers={state.providers}
            keyPresence={state.keyPresence}
            keyProblems={state.keyProblems}
            toolWindows={state.toolWindows}
            preferences={state.preferences}
            storageInfo={state.storageInfo}
            storageUnavailable={state.storageInfo === null && !!state.storageNotice?.problem}
            activeSection={state.settingsSection}
            setActiveSection={model.setSettingsSection}
            selectedProviderId={state.selectedProviderId}
            switchProvider={model.switchProvider}
            saveKey={model.saveKey}
            addLogs={model.addLogs}
            setStorageInfo={model.setStorageInfo}
            rewriteWorkspaceRecordPaths={model.rewriteWorkspaceRecordPaths}
            runLocalStorageCleanup={model.runLocalStorageCleanup}
            changePreferences={model.changePreferences}
            changeProviders={model.changeProviders}
            desktopAppVersion={desktopAppVersion}
            exportJson={exportJson}
            getSupportDiagnosticsRecords={getRecords}
          />
          <PageRenderedProbe page="settings" model={model} />
        </Suspense>
      );
  }
}

export function MainShell({ model }: { model: MainModel }) {
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const page = appPages.find((p) => p.id === state.page)!;
  const selectedId = selectedProviderOf(state)?.id ?? "";
  const keyState = providerKeyState(state.keyPresence, state.keyProblems, selectedId);
  const classes = ["app-shell", state.sidebarCollapsed ? "sidebar-collapsed" : "", shellThemeClass(state)].filter(Boolean);
  // Start-up is timed to the first commit with the stored records applied.
  useEffect(() => {
    if (state.runtimeReady) globalThis.performance?.mark?.("qavo:runtime-ready");
  }, [state.runtimeReady]);
  return (
    <div className={classes.join(" ")}>
      <Sidebar state={state} model={model} />
      <main className="workspace">
        <header className="topbar">
          <div className="topbar-title">
            <h1>
              <span className="topbar-title-text">{page.title}</span>
            </h1>
            <p>{page.subtitle}</p>
          </div>
          <div className="topbar-controls">
            <button type="button" className="topbar-action" title="打开模型与 API 设置" onClick={model.openModelSettingsFromHeader}>
              <KeyStatus state={keyState} />
            </button>
          </div>
        </header>
        {state.storageNotice && (
          <StorageNotice
            notice={state.storageNotice}
            retry={() => void model.retryStartup()}
            keepAside={() => void model.keepDamagedDatabaseAside()}
            dismiss={model.dismissStorageNotice}
          />
        )}
        {state.settingsSaveProblem && <SettingsSaveNotice problem={state.settingsSaveProblem} retry={() => void model.retrySettingsSave()} />}
        <CurrentPage state={state} model={model} />
      </main>
    </div>
  );
}

/** The main window's model, preloading the tool bundles while the tools page is shown. */
function createAppMainModel(): MainModel {
  return createMainWindowModel({ preloadToolsPage: startToolsPagePreload });
}

export default function MainApp({ createModel = createAppMainModel }: { createModel?: () => MainModel }) {
  const [model] = useState(createModel);
  useEffect(() => {
    document.title = mainWindowTitle;
    return model.start();
  }, [model]);
  return <MainShell model={model} />;
}

