import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { providerPresets } from "../domain/providers";
import { platformProfiles } from "../domain/platforms";
import type { LogRecord } from "../shell/logs";
import { defaultAppPreferences } from "../shell/preferences";
import { createToolRuntimeContext, ToolSandboxBoundary, type ToolRuntimeContext } from "../shell/toolContext";
import {
  createToolModuleCache,
  getToolModule,
  LazyToolView,
  startToolsPagePreload,
  toolModules,
  type ToolModuleLoaders,
  type ToolView,
} from "./toolModules";
import { toolDefinitions, toolThemeFor } from "../shell/toolRegistry";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const View: ToolView = () => <p>tool view</p>;

/** Loaders that count calls and can be told to fail the next load. */
function countingLoaders(ids: string[]) {
  const calls: string[] = [];
  const failNext = new Set<string>();
  const loaders: ToolModuleLoaders = {};
  for (const id of ids) {
    loaders[id] = () => {
      calls.push(id);
      if (failNext.delete(id)) return Promise.reject(new Error(`chunk ${id} failed`));
      return Promise.resolve(View);
    };
  }
  return { loaders, calls, failNext };
}

function context(logged: Array<Partial<LogRecord>> = [], providerId = "apimart"): ToolRuntimeContext {
  const provider = providerPresets.find((p) => p.id === providerId) ?? providerPresets[0];
  return createToolRuntimeContext({
    platform: platformProfiles[0],
    setPlatformId: () => undefined,
    provider,
    providers: [...providerPresets],
    providerKeyPresence: {},
    selectedProviderId: provider.id,
    preferences: defaultAppPreferences(),
    assets: [],
    loadGalleryAssets: async () => [],
    setToolAgentBinding: () => undefined,
    log: (entries) => logged.push(...entries),
    enqueueTask: () => {
      throw new Error("the placeholder must not create tasks");
    },
    loadTaskRecords: async () => [],
    updateTask: () => undefined,
    recordAsset: (a) => a,
    recordExportedAsset: () => undefined,
    saveToolRun: () => undefined,
    updateToolRun: () => undefined,
    roiHistory: [],
    saveRoiHistory: async () => ({ status: "saved" }),
    updateRoiHistory: () => undefined,
    deleteRoiHistory: () => undefined,
    recordsWritten: async () => ({ status: "saved" }),
    sandbox: { instanceId: "native-x", toolId: "x", toolName: "X" },
  });
}

describe("registry", () => {
  it("keeps the rows in order with one module each; the video tools are the disabled ones", () => {
    expect(toolModules.map((m) => m.id)).toEqual(toolDefinitions.map((d) => d.id));
    expect(toolDefinitions.filter((d) => !d.enabled).map((d) => d.id)).toEqual(["text-to-video", "image-to-video"]);
    expect(getToolModule("text-to-video")?.enabled).toBe(false);
    expect(getToolModule("no-such-tool")).toBeUndefined();
  });

  it.each([
    ["competitor-template", "image"],
    ["roi-calculator", "roi"],
    ["image-to-video", "video"],
    ["", "tools"],
  ])("theme of %j is %s", (id, theme) => {
    expect(toolThemeFor(id)).toBe(theme);
  });

  it("renders the reserved placeholder for a disabled video tool without creating anything", () => {
    const ctx = context([], "apimart");
    render(<>{getToolModule("text-to-video")!.render(ctx)}</>);
    expect(screen.getByText("功能预留")).toBeTruthy();
    expect(screen.getByText(platformProfiles[0].name)).toBeTruthy();
    expect(screen.getByText(platformProfiles[0].imageRatios.join(" / "))).toBeTruthy();
    expect(screen.getByText(ctx.provider.videoModel || "未配置视频模型")).toBeTruthy();
    expect(screen.getByText("未接入")).toBeTruthy();
    const button = screen.getByText("等待接入") as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(document.querySelectorAll(".placeholder-readonly-context")).toHaveLength(3);
  });
});

describe("preloadToolModule", () => {
  it("loads once for two calls and tries again after a failure", async () => {
    const { loaders, calls, failNext } = countingLoaders(["main-image"]);
    const cache = createToolModuleCache(loaders);
    const [a, b] = [cache.preloadToolModule("main-image"), cache.preloadToolModule("main-image")];
    expect(a).toBe(b);
    await expect(a).resolves.toBe(View);
    await cache.preloadToolModule("main-image");
    expect(calls).toEqual(["main-image"]);

    const second = createToolModuleCache(loaders);
    failNext.add("main-image");
    await expect(second.preloadToolModule("main-image")).rejects.toThrow("chunk main-image failed");
    await expect(second.preloadToolModule("main-image")).resolves.toBe(View);
    expect(calls).toEqual(["main-image", "main-image", "main-image"]);
  });

  it("resolves at once for an id without a module", async () => {
    const cache = createToolModuleCache({});
    await expect(cache.preloadToolModule("text-to-video")).resolves.toBeUndefined();
  });
});

describe("scheduleToolPreload (timer path: no idle callbacks in WebKitGTK)", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    expect("requestIdleCallback" in window).toBe(false);
  });

  it("waits the delay, then loads one after another with the gap, passing failures on", async () => {
    const { loaders, calls, failNext } = countingLoaders(["a", "b", "c"]);
    failNext.add("b");
    const errors: string[] = [];
    createToolModuleCache(loaders).scheduleToolPreload(["a", "b", "c"], {
      delay: 600,
      gap: 350,
      onError: (_e, id) => errors.push(id),
    });
    await vi.advanceTimersByTimeAsync(599);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual(["a"]);
    await vi.advanceTimersByTimeAsync(349);
    expect(calls).toEqual(["a"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual(["a", "b"]);
    await vi.advanceTimersByTimeAsync(350);
    expect(calls).toEqual(["a", "b", "c"]);
    expect(errors).toEqual(["b"]);
  });

  it("cancelling stops the chain", async () => {
    const { loaders, calls } = countingLoaders(["a", "b"]);
    const cancel = createToolModuleCache(loaders).scheduleToolPreload(["a", "b"], { delay: 100, gap: 100 });
    await vi.advanceTimersByTimeAsync(100);
    cancel();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toEqual(["a"]);
  });

  it("leaving the tools page within 900 ms preloads nothing; staying preloads the three tools", async () => {
    const left = countingLoaders(["roi-calculator", "main-image", "text-to-image"]);
    const cancel = startToolsPagePreload(() => undefined, createToolModuleCache(left.loaders));
    await vi.advanceTimersByTimeAsync(899);
    cancel();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(left.calls).toEqual([]);

    const stayed = countingLoaders(["roi-calculator", "main-image", "text-to-image"]);
    stayed.failNext.add("main-image");
    const logs: LogRecord[] = [];
    startToolsPagePreload((entries) => logs.push(...entries), createToolModuleCache(stayed.loaders));
    await vi.advanceTimersByTimeAsync(900 + 500 + 500);
    expect(stayed.calls).toEqual(["roi-calculator", "main-image", "text-to-image"]);
    expect(logs).toHaveLength(1);
    expect(logs[0]).toMatchObject({
      level: "error",
      category: "ui",
      scope: "工具箱",
      event: "tool.preload_failed",
      message: "工具模块预加载失败，打开工具时可能变慢",
      source: "MainApp.preloadToolModule",
      metadata: { toolId: "main-image" },
    });
  });
});

describe("LazyToolView", () => {
  it("shows the loading state, then the tool; a failed load is isolated and the reload retries it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { loaders, calls, failNext } = countingLoaders(["main-image"]);
    failNext.add("main-image");
    const cache = createToolModuleCache(loaders);
    const logged: Array<Partial<LogRecord>> = [];
    const ctx = context(logged);
    render(
      <ToolSandboxBoundary context={ctx}>
        <LazyToolView toolId="main-image" context={ctx} cache={cache} />
      </ToolSandboxBoundary>,
    );
    expect(screen.getByText("正在加载工具...")).toBeTruthy();
    expect(await screen.findByText("chunk main-image failed")).toBeTruthy();
    expect(logged.map((l) => l.event)).toEqual(["tool.sandbox.crashed"]);

    await act(async () => {
      fireEvent.click(screen.getByText("重新加载工具"));
    });
    expect(await screen.findByText("tool view")).toBeTruthy();
    expect(calls).toEqual(["main-image", "main-image"]);
  });
});
