// Tool modules: the registry rows plus a render function. Enabled tools load
// their own bundle on demand; the reserved video tools render a placeholder
// that creates no task and calls no provider.
import { useEffect, useState, type ComponentType, type ReactNode } from "react";
import { Image as ImageIcon, Video } from "lucide-react";
import { makeErrorLog, type LogRecord } from "../shell/logs";
import type { ToolRuntimeContext, ToolViewProps } from "../shell/toolContext";
import { toolDefinitions, type ToolDefinition } from "../shell/toolRegistry";

export type ToolView = ComponentType<ToolViewProps>;

export interface ToolModule extends ToolDefinition {
  render(context: ToolRuntimeContext): ReactNode;
}

export type ToolModuleLoaders = Record<string, () => Promise<ToolView>>;

/** Bundles of the five enabled tools, each fetched the first time it is needed. */
export const toolModuleLoaders: ToolModuleLoaders = {
  "roi-calculator": () => import("../tools/roi/RoiTool").then((m) => m.RoiTool),
  "main-image": () => import("../tools/image-suite").then((m) => m.MainImageTool),
  "custom-product-image": () => import("../tools/image-tools/custom-product").then((m) => m.CustomProductImageTool),
  "competitor-template": () => import("../tools/image-tools/competitor-template").then((m) => m.CompetitorTemplateTool),
  "text-to-image": () => import("../tools/image-tools/marketing").then((m) => m.MarketingImageTool),
};

// ---------------------------------------------------------------------------
// Loading and preloading

export interface ScheduleToolPreloadOptions {
  delay?: number;
  gap?: number;
  idleTimeout?: number;
  onError?: (error: unknown, toolId: string) => void;
}

export interface ToolModuleCache {
  /** Starts (or shares) the load of one tool's bundle; ids without a bundle resolve at once. */
  preloadToolModule(toolId: string): Promise<ToolView | undefined>;
  /** The bundle when it has finished loading. */
  loadedToolView(toolId: string): ToolView | undefined;
  scheduleToolPreload(toolIds: readonly string[], options?: ScheduleToolPreloadOptions): () => void;
}

type IdleWindow = Window & {
  requestIdleCallback?: (cb: () => void, opts?: { timeout: number }) => number;
  cancelIdleCallback?: (id: number) => void;
};

/** Runs at idle time with the timeout; where idle callbacks are missing (WebKitGTK), at once. */
function whenIdle(work: () => void, idleTimeout: number): (() => void) | null {
  const w = (typeof window !== "undefined" ? window : undefined) as IdleWindow | undefined;
  if (w && typeof w.requestIdleCallback === "function") {
    const id = w.requestIdleCallback(work, { timeout: idleTimeout });
    return () => w.cancelIdleCallback?.(id);
  }
  work();
  return null;
}

export function createToolModuleCache(loaders: ToolModuleLoaders): ToolModuleCache {
  const pending = new Map<string, Promise<ToolView>>();
  const loaded = new Map<string, ToolView>();

  function preloadToolModule(toolId: string): Promise<ToolView | undefined> {
    const loader = loaders[toolId];
    if (!loader) return Promise.resolve(undefined);
    const known = pending.get(toolId);
    if (known) return known;
    let load: Promise<ToolView>;
    try {
      load = loader();
    } catch (error) {
      load = Promise.reject(error);
    }
    const remembered = load.then(
      (view) => {
        loaded.set(toolId, view);
        return view;
      },
      (error: unknown) => {
        // Forget the failure so that the next call tries again.
        if (pending.get(toolId) === remembered) pending.delete(toolId);
        throw error;
      },
    );
    pending.set(toolId, remembered);
    return remembered;
  }

  function scheduleToolPreload(toolIds: readonly string[], options: ScheduleToolPreloadOptions = {}): () => void {
    const delay = options.delay ?? 600;
    const gap = options.gap ?? 350;
    const idleTimeout = options.idleTimeout ?? 2500;
    let cancelled = false;
    let cancelStep: (() => void) | null = null;

    const step = (index: number) => {
      if (cancelled || index >= toolIds.length) return;
      cancelStep = whenIdle(() => {
        cancelStep = null;
        const toolId = toolIds[index];
        preloadToolModule(toolId)
          .catch((error: unknown) => {
            if (!cancelled) options.onError?.(error, toolId);
          })
          .finally(() => {
            if (cancelled || index + 1 >= toolIds.length) return;
            const timer = setTimeout(() => step(index + 1), gap);
            cancelStep = () => clearTimeout(timer);
          });
      }, idleTimeout);
    };

    const first = setTimeout(() => step(0), delay);
    cancelStep = () => clearTimeout(first);
    return () => {
      cancelled = true;
      cancelStep?.();
      cancelStep = null;
    };
  }

  return {
    preloadToolModule,
    loadedToolView: (toolId) => loaded.get(toolId),
    scheduleToolPreload,
  };
}

const defaultCache = createToolModuleCache(toolModuleLoaders);

export const preloadToolModule = defaultCache.preloadToolModule;
export const scheduleToolPreload = defaultCache.scheduleToolPreload;

/** Tools preloaded while the main window shows the tools page. */
export const toolsPagePreloadIds = ["roi-calculator", "main-image", "text-to-image"] as const;

/**
 * Preloading of the tools page: started when the page is shown, the returned
 * function cancels it when the page is left.
 */
export function startToolsPagePreload(
  log: (entries: LogRecord[]) => void,
  cache: Pick<ToolModuleCache, "scheduleToolPreload"> = defaultCache,
): () => void {
  return cache.scheduleToolPreload(toolsPagePreloadIds, {
    delay: 900,
    gap: 500,
    idleTimeout: 3000,
    onError: (error, toolId) =>
      log([
        makeErrorLog({
          error,
          category: "ui",
          scope: "工具箱",
          event: "tool.preload_failed",
          message: "工具模块预加载失败，打开工具时可能变慢",
          source: "MainApp.preloadToolModule",
          metadata: { toolId },
        }),
      ]),
  });
}

// ---------------------------------------------------------------------------
// Rendering

/**
 * Shows the loading state until the bundle is there. A failed load is thrown
 * during render so the sandbox boundary isolates it; its reload button mounts
 * this again, which retries because the cache forgot the failure.
 */
export function LazyToolView({ toolId, context, cache = defaultCache }: ToolViewProps & { toolId: string; cache?: ToolModuleCache }) {
  const [state, setState] = useState<{ view?: ToolView; error?: unknown }>(() => ({ view: cache.loadedToolView(toolId) }));

  useEffect(() => {
    if (state.view || state.error !== undefined) return;
    let alive = true;
    cache.preloadToolModule(toolId).then(
      (view) => {
        if (alive) setState(view ? { view } : { error: new Error(`工具模块 ${toolId} 不存在。`) });
      },
      (error: unknown) => {
        if (alive) setState({ error: error ?? new Error("工具模块加载失败。") });
      },
    );
    return () => {
      alive = false;
    };
  }, [cache, toolId, state.view, state.error]);

  if (state.error !== undefined) throw state.error;
  if (!state.view) return <div className="tool-loading-state">正在加载工具...</div>;
  const View = state.view;
  return <View context={context} />;
}

function ReadonlyBox({ label, value, note, tooltip }: { label: string; value: string; note: string; tooltip: string }) {
  return (
    <div className="placeholder-readonly-context" title={tooltip}>
      <span className="placeholder-readonly-label">{label}</span>
      <strong className="placeholder-readonly-value">{value}</strong>
      <small className="placeholder-readonly-note">{note}</small>
    </div>
  );
}

export function DisabledToolPlaceholder({ tool, context }: { tool: ToolDefinition; context: ToolRuntimeContext }) {
  const isVideo = tool.category === "video";
  const { platform, provider } = context;
  const modelNote = isVideo ? provider.videoModel || "未配置视频模型" : provider.imageModel || "未配置图片模型";
  const Icon = isVideo ? Video : ImageIcon;
  return (
    <div className="usage-grid">
      <section className="panel usage-form">
        <h2>功能预留</h2>
        <p>当前工具尚未接入真实业务组件，不会创建任务、调用 Provider 或写入画廊。</p>
        <ReadonlyBox
          label="当前平台"
          value={platform.name}
          note={platform.imageRatios.join(" / ")}
          tooltip="平台上下文由外壳统一提供，正式工具接入后仍通过 ToolRuntimeContext 读取"
        />
        <ReadonlyBox
          label="调用配置"
          value={provider.name}
          note={modelNote}
          tooltip="Provider 和模型请在系统设置 > 模型与 API 设置中统一修改"
        />
        <ReadonlyBox label="任务状态" value="未接入" note="不创建本地任务" tooltip="正式工具接入前不进入本地队列" />
        <button type="button" className="primary-action" disabled title="该工具仍是预留状态，接入真实工具模块后开放">
          等待接入
        </button>
      </section>
      <section className="panel usage-preview">
        <h2>接入要求</h2>
        <p>正式实现时必须新增独立工具目录，并通过 toolRegistry 注册。</p>
        <div className="preview-board">
          <Icon size={48} aria-hidden="true" />
          <strong>功能预留中</strong>
          <p>接入后统一使用 ToolRuntimeContext 的 Provider、任务、日志、画廊和本地存储能力。</p>
        </div>
      </section>
    </div>
  );
}

export const toolModules: ToolModule[] = toolDefinitions.map((definition) => ({
  ...definition,
  render: toolModuleLoaders[definition.id]
    ? (context: ToolRuntimeContext) => <LazyToolView toolId={definition.id} context={context} />
    : (context: ToolRuntimeContext) => <DisabledToolPlaceholder tool={definition} context={context} />,
}));

export function getToolModule(toolId: string | null | undefined): ToolModule | undefined {
  return toolModules.find((m) => m.id === toolId);
}
