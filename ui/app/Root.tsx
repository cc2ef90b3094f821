// Chooses the application of this window once per page load: the main
// application, or the tool-window application when "?toolId=" names a tool.
import { LoaderCircle } from "lucide-react";
import { lazy, StrictMode, Suspense } from "react";
import { closeCurrentWindow } from "../shell/desktopBridge";
import MainApp from "./MainApp";

const StandaloneToolWindowRoute = lazy(() => import("./ToolWindowApp"));

export function toolIdFromSearch(search: string): string {
  return new URLSearchParams(search).get("toolId") ?? "";
}

export function ToolWindowLoading() {
  return (
    <div className="standalone-tool-shell theme-tools">
      <section className="panel tool-window-loading">
        <LoaderCircle className="spin" size={18} aria-hidden="true" />
        <span>正在加载工具窗口...</span>
        <button type="button" className="secondary-action compact-button" onClick={() => void closeCurrentWindow().catch(() => undefined)}>
          关闭窗口
        </button>
      </section>
    </div>
  );
}

export function Root({ search }: { search: string }) {
  const toolId = toolIdFromSearch(search);
  return (
    <StrictMode>
      {toolId ? (
        <Suspense fallback={<ToolWindowLoading />}>
          <StandaloneToolWindowRoute toolId={toolId} />
        </Suspense>
      ) : (
        <MainApp />
      )}
    </StrictMode>
  );
}
