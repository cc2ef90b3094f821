// Moving between the main window's pages, and the slow-switch log written once
// the page that was asked for has rendered.
import { makeSlowOperationLog } from "./logs";
import type { AppPageId, MainModelContext, MainState } from "./mainState";

export function createNavigation({ getState, setState, addLogs }: MainModelContext) {
  let pendingTransition: { from: AppPageId; to: AppPageId; source: string; start: number } | null = null;

  function navigatePage(page: AppPageId, source = "navigation") {
    if (page === getState().page) return;
    pendingTransition = { from: getState().page, to: page, source, start: Date.now() };
    setState({ page });
  }

  function navigateFromSidebar(page: AppPageId) {
    const patch: Partial<MainState> = { sidebarCollapsed: true };
    if (page === "settings") patch.settingsSection = "model";
    navigatePage(page, "sidebar");
    setState(patch);
  }

  function openModelSettingsFromHeader() {
    navigatePage("settings", "header-model-settings");
    setState({ settingsSection: "model", sidebarCollapsed: true });
  }

  /** Called once the current page has rendered. */
  function pageRendered(page: AppPageId) {
    const t = pendingTransition;
    if (!t || t.to !== page) return;
    pendingTransition = null;
    addLogs([
      makeSlowOperationLog({
        category: "ui",
        scope: "主界面",
        event: "app.page_switch_slow",
        message: "页面切换耗时偏高",
        durationMs: Date.now() - t.start,
        source: "MainApp.navigatePage",
        metadata: { from: t.from, to: t.to, source: t.source },
      }),
    ]);
  }

  return { navigatePage, navigateFromSidebar, openModelSettingsFromHeader, pageRendered };
}
