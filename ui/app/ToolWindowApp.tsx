// The application of a standalone tool window: a light bootstrap state
// instead of the full records, exactly one tool inside a sandbox, logs in
// batches, and no shell-state saving inside the desktop. The views; the
// state and operations live in toolWindowModel.ts.
import { Component, useEffect, useMemo, useState, useSyncExternalStore, type ErrorInfo, type ReactNode } from "react";
import { AlertTriangle, Calculator, Image as ImageIcon, LoaderCircle, Video, X } from "lucide-react";
import { KeyStatus } from "../shell/components";
import * as bridge from "../shell/desktopBridge";
import { providerKeyState } from "../shell/keyState";
import { makeLog, redactPaths, redactSecrets } from "../shell/logs";
import { ToolSandboxBoundary } from "../shell/toolContext";
import { ToolStorageNotice } from "../shell/ToolStorageNotice";
import type { ToolModule } from "./toolModules";
import { toolThemeFor } from "../shell/toolRegistry";
import { closeThisWindow, createToolWindowModel, toolIdFromLocation, writeLogsNow, type ToolWindowModel } from "./toolWindowModel";

export {
  bootstrapTimeoutMs,
  browserSaveDelayMs,
  createToolWindowModel,
  initialToolWindowState,
  logBatchMs,
  toolIdFromLocation,
  toolWindowTitle,
  type ToolWindowAppState,
  type ToolWindowModel,
} from "./toolWindowModel";

// ---------------------------------------------------------------------------
// Views

function ToolIcon({ tool, size = 20 }: { tool: ToolModule; size?: number }) {
  if (tool.id === "roi-calculator") return <Calculator size={size} aria-hidden="true" />;
  if (tool.category === "video") return <Video size={size} aria-hidden="true" />;
  return <ImageIcon size={size} aria-hidden="true" />;
}

function CloseButton() {
  // Inside the desktop the native frame closes the window.
  if (bridge.isDesktopRuntime()) return null;
  return (
    <button type="button" className="icon-button standalone-tool-close-button" title="关闭工具窗口" aria-label="关闭工具窗口" onClick={() => void closeThisWindow()}>
      <X size={18} aria-hidden="true" />
    </button>
  );
}

function UnregisteredToolView({ toolId }: { toolId: string }) {
  return (
    <div className="standalone-tool-shell theme-tools">
      <header className="standalone-tool-header">
        <div>
          <AlertTriangle size={20} aria-hidden="true" />
          <strong>工具窗口</strong>
          <span>工具未注册</span>
        </div>
        <CloseButton />
      </header>
      <div className="standalone-tool-body">
        <section className="panel tool-sandbox-error" role="alert">
          <AlertTriangle size={20} aria-hidden="true" />
          <div>
            <p>工具不存在或未注册。</p>
            <code>{toolId}</code>
          </div>
        </section>
      </div>
    </div>
  );
}

function RegisteredToolView({ model, tool }: { model: ToolWindowModel; tool: ToolModule }) {
  const state = useSyncExternalStore(model.subscribe, model.getState, model.getState);
  const context = useMemo(
    () => model.buildContext(state),
    // Only the values the context reads: a log or a save flag does not re-render the tool.
    [
      model,
      state.selectedPlatformId,
      state.selectedProviderId,
      state.providers,
      state.keyPresence,
      state.keyProblems,
      state.storageInfo,
      state.preferences,
      state.assets,
      state.roiHistory,
    ],
  );
  const view = useMemo(() => (context ? tool.render(context) : null), [tool, context]);
  return (
    <div className={`standalone-tool-shell theme-${toolThemeFor(tool.id)}`}>
      <header className="standalone-tool-header">
        <div>
          <ToolIcon tool={tool} />
          <strong>{tool.name}</strong>
          <span>{state.ready ? tool.description : "正在加载工具运行环境"}</span>
        </div>
        <div className="standalone-tool-header-actions">
          {state.ready && context && <KeyStatus state={providerKeyState(state.keyPresence, state.keyProblems, context.provider.id)} />}
          <CloseButton />
        </div>
      </header>
      <div className="standalone-tool-body">
        {!state.ready || !context ? (
          <section className="panel tool-window-loading">
            <LoaderCircle className="spin" size={22} aria-hidden="true" />
            <span>正在读取 Provider 配置和本地存储目录...</span>
          </section>
        ) : (
          <section className="tool-usage-page">
            {state.storageProblem && <ToolStorageNotice problem={state.storageProblem} />}
            <ToolSandboxBoundary context={context}>{view}</ToolSandboxBoundary>
          </section>
        )}
      </div>
    </div>
  );
}

export function ToolWindowApp({ toolId }: { toolId: string }) {
  const [model] = useState(() => createToolWindowModel(toolId));
  useEffect(() => model.start(), [model]);
  if (!model.tool) return <UnregisteredToolView toolId={toolId} />;
  return <RegisteredToolView model={model} tool={model.tool} />;
}

// ---------------------------------------------------------------------------
// The boundary around the whole tool-window application

interface WindowBoundaryProps {
  toolId: string;
  children: ReactNode;
}

export class StandaloneToolWindowBoundary extends Component<WindowBoundaryProps, { error: Error | null }> {
  override state: { error: Error | null } = { error: null };

  static getDerivedStateFromError(error: unknown): { error: Error } {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    const err = error instanceof Error ? error : new Error(String(error));
    const componentStack = redactPaths(redactSecrets(info.componentStack ?? "")).slice(0, 1200);
    try {
      writeLogsNow([
        makeLog({
          level: "error",
          category: "ui",
          scope: "工具窗口",
          event: "tool_window.render_failed",
          message: "工具窗口渲染失败",
          detail: err.message,
          source: "StandaloneToolWindowBoundary.componentDidCatch",
          recoverable: true,
          metadata: { toolId: this.props.toolId, componentStack },
        }),
      ]);
    } catch {
      // The panel must show even when logging fails.
    }
  }

  override render(): ReactNode {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="standalone-tool-shell theme-tools">
        <div className="standalone-tool-body">
          <section className="panel tool-sandbox-error" role="alert">
            <AlertTriangle size={20} aria-hidden="true" />
            <div>
              <p>工具窗口启动失败。</p>
              <p className="tool-sandbox-error-detail">{error.message}</p>
            </div>
            <div className="tool-sandbox-error-actions">
              <button type="button" className="secondary-action" onClick={() => window.location.reload()}>
                重新加载窗口
              </button>
              <button type="button" className="secondary-action" onClick={() => void closeThisWindow()}>
                关闭窗口
              </button>
            </div>
          </section>
        </div>
      </div>
    );
  }
}

/** What the root renders when the page address carries a tool id. */
export function StandaloneToolWindowRoute({ toolId = toolIdFromLocation() }: { toolId?: string }) {
  return (
    <StandaloneToolWindowBoundary toolId={toolId}>
      <ToolWindowApp toolId={toolId} />
    </StandaloneToolWindowBoundary>
  );
}

export default StandaloneToolWindowRoute;
