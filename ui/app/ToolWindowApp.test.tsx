import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { browserStateKey, getActiveWorkspaceDir, readBrowserState, saveFileToAppData, setActiveWorkspaceDir } from "../shell/desktopBridge";
import { defaultAppPreferences, defaultWorkspaceSentinel } from "../shell/preferences";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { createToolWindowModel, StandaloneToolWindowBoundary, StandaloneToolWindowRoute, ToolWindowApp } from "./ToolWindowApp";

let fake: FakeHost | null = null;

afterEach(() => {
  cleanup();
  fake?.uninstall();
  fake = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
  setActiveWorkspaceDir("");
});

function desktop(): FakeHost {
  fake = installFakeHost();
  return fake;
}

const logEvents = (host: FakeHost) =>
  host.emitted
    .filter((e) => e.event === "runtime-logs-created")
    .flatMap((e) => ((e.payload as { record: Array<{ event: string }> }).record ?? []).map((r) => r.event));

describe("tool-window start-up", () => {
  it("reads storage, the bootstrap snapshot and ROI history in order and applies the main window's state", async () => {
    const host = desktop();
    host.shellState = {
      providers: [{ id: "deepseek", name: "DeepSeek 自定义", baseURL: "https://api.deepseek.com/v1", apiKeyRef: "provider:deepseek", models: [], capabilities: ["chat"] }],
      keyPresence: { deepseek: true },
      preferences: { ...defaultAppPreferences(), defaultProviderId: "deepseek" },
    };
    host.seed("roiHistory", [{ id: "roi_1", createdAt: "2026-01-01T00:00:00.000Z", skuRows: [{}] }]);
    const model = createToolWindowModel("main-image");
    const stop = model.start();
    await model.whenStarted();

    expect(host.calls.slice(0, 3).map((c) => c.command)).toEqual([
      "init_app_storage",
      "load_tool_window_bootstrap_state",
      "query_runtime_records",
    ]);
    expect(host.calls[2].args).toEqual({ options: { kind: "roiHistory", limit: 300 } });
    const s = model.getState();
    expect(s.ready).toBe(true);
    expect(s.selectedProviderId).toBe("deepseek");
    expect(s.providers.find((p) => p.id === "deepseek")?.name).toBe("DeepSeek 自定义");
    expect(s.providers.some((p) => p.id === "apimart")).toBe(true);
    expect(s.keyPresence).toEqual({ deepseek: true });
    expect(s.roiHistory).toEqual([expect.objectContaining({ id: "roi_1", mode: "multi" })]);
    expect(s.storageInfo?.workspaceDir).toBe("/data/app");
    expect(document.title).toBe("QAVO · 电商套图生成 v1.0.6");
    expect(model.getState().logs.map((l) => l.event)).toEqual(
      expect.arrayContaining(["tool_window.bootstrap_started", "tool_window.bootstrap_state_loaded"]),
    );
    const context = model.buildContext(s)!;
    expect(context.sandbox).toEqual({ instanceId: "native-main-image", toolId: "main-image", toolName: "电商套图生成" });
    expect(context.provider.id).toBe("deepseek");
    expect(context.providerKeyReady).toBe(true);
    stop();
  });

  it("a slow database logs bootstrap_timeout after 8 s and the window still becomes ready", async () => {
    vi.useFakeTimers();
    const host = desktop();
    host.handle(
      "load_tool_window_bootstrap_state",
      () => new Promise((resolve) => setTimeout(() => resolve({ providers: [], keyPresence: {}, preferences: {} }), 10_000)),
    );
    const model = createToolWindowModel("roi-calculator");
    const stop = model.start();
    await vi.advanceTimersByTimeAsync(7999);
    expect(model.getState().logs.some((l) => l.event === "tool_window.bootstrap_timeout")).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const timeout = model.getState().logs.find((l) => l.event === "tool_window.bootstrap_timeout");
    expect(timeout).toMatchObject({ level: "warning", durationMs: 8000, recoverable: true, metadata: { toolId: "roi-calculator", toolName: "ROI / 利润计算器" } });
    expect(model.getState().ready).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(model.getState().ready).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(model.getState().logs.filter((l) => l.event === "tool_window.bootstrap_timeout")).toHaveLength(1);
    expect(model.getState().logs.some((l) => l.event === "tool_window.render_ready")).toBe(true);
    stop();
  });

  it.each([
    ["ROI history", "query_runtime_records", "roi.history_load_failed", true],
    ["the bootstrap state", "load_tool_window_bootstrap_state", "runtime.init_failed", false],
  ])("a failure reading %s is logged and the window starts with what it has", async (_name, command, event, bootstrapApplied) => {
    const host = desktop();
    host.shellState = { providers: [], keyPresence: {}, preferences: { ...defaultAppPreferences(), defaultProviderId: "openai" } };
    host.failNext(command, "sqlite_busy: 读取失败：database is locked");
    const model = createToolWindowModel("text-to-image");
    const stop = model.start();
    await model.whenStarted();
    const s = model.getState();
    expect(s.ready).toBe(true);
    expect(s.logs.map((l) => l.event)).toContain(event);
    expect(s.selectedProviderId).toBe(bootstrapApplied ? "openai" : "apimart");
    expect(s.providers.length).toBeGreaterThan(0);
    stop();
  });

  it("checks the selected provider's key once ready, without announcing it to other windows", async () => {
    vi.useFakeTimers();
    const host = desktop();
    host.keys.set("provider:apimart", "stored");
    const model = createToolWindowModel("main-image");
    const stop = model.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(model.getState().ready).toBe(true);
    expect(host.callsOf("has_provider_key")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(120);
    expect(host.callsOf("has_provider_key").map((c) => c.args)).toEqual([{ keyRef: "provider:apimart" }]);
    expect(model.getState().keyPresence).toEqual({ apimart: true });
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.callsOf("has_provider_key")).toHaveLength(1);
    expect(host.emitted.some((e) => e.event === "runtime-key-presence-updated")).toBe(false);
    expect(model.getState().logs.find((l) => l.event === "tool_window.active_provider_key_checked")?.metadata).toMatchObject({
      providerId: "apimart",
      readyProviderCount: 1,
      source: "keychain",
    });
    stop();
  });
});

describe("batched logs", () => {
  it("ten logs within 80 ms give one append and one event", async () => {
    vi.useFakeTimers();
    const host = desktop();
    const model = createToolWindowModel("main-image");
    for (let i = 0; i < 10; i += 1) {
      model.log([{ level: "info", category: "ui", scope: "测试", event: `test.entry_${i}`, message: `第 ${i} 条` }]);
      await vi.advanceTimersByTimeAsync(7);
    }
    expect(host.callsOf("append_runtime_logs")).toHaveLength(0);
    expect(model.getState().logs).toHaveLength(10);
    await vi.advanceTimersByTimeAsync(10);
    expect(host.callsOf("append_runtime_logs")).toHaveLength(1);
    expect((host.callsOf("append_runtime_logs")[0].args!.entries as unknown[]).length).toBe(10);
    const events = host.emitted.filter((e) => e.event === "runtime-logs-created");
    expect(events).toHaveLength(1);
    expect((events[0].payload as { origin: string }).origin).toBe("tool");
  });

  it("a pending batch is written at once when the page is hidden", async () => {
    vi.useFakeTimers();
    const host = desktop();
    const model = createToolWindowModel("main-image");
    const stop = model.start();
    await vi.advanceTimersByTimeAsync(200);
    const before = host.callsOf("append_runtime_logs").length;
    model.log([{ level: "warning", category: "ui", scope: "测试", event: "test.last_words", message: "关闭前最后一条" }]);
    window.dispatchEvent(new Event("pagehide"));
    await vi.advanceTimersByTimeAsync(0);
    expect(host.callsOf("append_runtime_logs")).toHaveLength(before + 1);
    expect(logEvents(host)).toContain("test.last_words");
    stop();
  });
});

describe("preferences and saving", () => {
  it("an agent binding is announced to the main window and never saved by the tool window inside the desktop", async () => {
    vi.useFakeTimers();
    const host = desktop();
    const model = createToolWindowModel("roi-calculator");
    const stop = model.start();
    await vi.advanceTimersByTimeAsync(0);
    const agentId = model.getState().preferences.agentProfiles.find((a) => a.kind === "analysis")!.id;
    model.setToolAgentBinding("roi-calculator", agentId);
    await vi.advanceTimersByTimeAsync(1000);
    const sent = host.emitted.filter((e) => e.event === "runtime-preferences-updated");
    expect(sent).toHaveLength(1);
    const bindings = (sent[0].payload as { toolAgentBindings: Array<{ toolId: string; agentId: string; isDefault: boolean }> }).toolAgentBindings;
    expect(bindings).toContainEqual(expect.objectContaining({ toolId: "roi-calculator", agentId, isDefault: true }));
    expect(model.getState().dirty).toBe(true);
    expect(host.callsOf("save_state")).toHaveLength(0);
    stop();
  });

  it("follows a workspace named by another window's preferences; the default sentinel clears it", async () => {
    vi.useFakeTimers();
    const host = desktop();
    const model = createToolWindowModel("roi-calculator");
    const stop = model.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(getActiveWorkspaceDir()).toBe("");
    const preferences = model.getState().preferences;

    await host.emit("runtime-preferences-updated", { ...preferences, workspaceDir: "/srv/new work" });
    await vi.advanceTimersByTimeAsync(0);
    expect(getActiveWorkspaceDir()).toBe("/srv/new work");
    expect(model.getState().storageInfo?.workspaceDir).toBe("/srv/new work");
    await saveFileToAppData(new Blob(["x"]), "card.png", "exports-roi");
    expect(host.callsOf("save_binary_asset").at(-1)!.args).toMatchObject({ workspaceDir: "/srv/new work" });

    await host.emit("runtime-preferences-updated", { ...preferences, workspaceDir: defaultWorkspaceSentinel });
    await vi.advanceTimersByTimeAsync(0);
    expect(getActiveWorkspaceDir()).toBe("");
    expect(model.getState().storageInfo?.workspaceDir).toBe("/data/app");
    expect(host.callsOf("get_app_storage_info").at(-1)!.args).toBeUndefined();
    stop();
  });

  it("outside the desktop a change is saved 300 ms after the last one, records kept", async () => {
    vi.useFakeTimers();
    localStorage.setItem(browserStateKey, JSON.stringify({ tasks: [{ id: "task_kept", createdAt: "2026-01-01T00:00:00.000Z" }] }));
    const model = createToolWindowModel("roi-calculator");
    const stop = model.start();
    await vi.advanceTimersByTimeAsync(0);
    model.store.saveRoiHistory({ id: "roi_new", createdAt: "2026-01-02T00:00:00.000Z" });
    await vi.advanceTimersByTimeAsync(299);
    expect(readBrowserState().roiHistory.map((r) => r.id)).toEqual(["roi_new"]);
    expect(model.getState().dirty).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(model.getState().dirty).toBe(false);
    expect(readBrowserState().tasks.map((t) => t.id)).toEqual(["task_kept"]);
    stop();
  });

  it("applies preferences received from another window", async () => {
    const host = desktop();
    const model = createToolWindowModel("main-image");
    const stop = model.start();
    await model.whenStarted();
    await host.emit("runtime-preferences-updated", { ...defaultAppPreferences(), defaultProviderId: "moonshot" });
    await new Promise((r) => setTimeout(r, 0));
    expect(model.getState().selectedProviderId).toBe("moonshot");
    stop();
  });
});

describe("tool context", () => {
  it("hands the tool its context with the members in their declared order", () => {
    desktop();
    const model = createToolWindowModel("roi-calculator");
    const context = model.buildContext(model.getState())!;
    expect(Object.keys(context)).toEqual([
      "platform",
      "setPlatformId",
      "provider",
      "providers",
      "providerKeyPresence",
      "selectedProviderId",
      "storageInfo",
      "preferences",
      "assets",
      "loadGalleryAssets",
      "setToolAgentBinding",
      "log",
      "enqueueTask",
      "loadTaskRecords",
      "updateTask",
      "recordAsset",
      "recordExportedAsset",
      "saveToolRun",
      "updateToolRun",
      "roiHistory",
      "saveRoiHistory",
      "updateRoiHistory",
      "deleteRoiHistory",
      "recordsWritten",
      "providerKeyReady",
      "resolveProviderKeyReady",
      "resolveProviderKeyProblem",
      "sandbox",
    ]);
    expect(context.sandbox).toEqual({ instanceId: "native-roi-calculator", toolId: "roi-calculator", toolName: "ROI / 利润计算器" });
  });
});

describe("views", () => {
  it("an unregistered id shows its panel and keeps the main window's title", async () => {
    desktop();
    render(<ToolWindowApp toolId="ghost-tool" />);
    expect(screen.getByText("工具不存在或未注册。")).toBeTruthy();
    expect(screen.getByText("ghost-tool")).toBeTruthy();
    expect(document.querySelector(".standalone-tool-shell.theme-tools")).toBeTruthy();
    expect(document.title).toBe("QAVO verar v1.0.6");
  });

  it("a disabled video tool loads, then shows the reserved placeholder page in its theme (strict mode)", async () => {
    desktop();
    render(
      <StrictMode>
        <StandaloneToolWindowRoute toolId="text-to-video" />
      </StrictMode>,
    );
    expect(screen.getByText("正在加载工具运行环境")).toBeTruthy();
    // The loading panel's spinner carries the one animated class of the stylesheet.
    expect(document.querySelector(".standalone-tool-body .tool-window-loading svg.spin")).toBeTruthy();
    expect(await screen.findByText("功能预留")).toBeTruthy();
    expect(document.querySelector(".standalone-tool-shell.theme-video .tool-usage-page")).toBeTruthy();
    expect(screen.getByText("已预留长任务能力，后续接入视频模型。")).toBeTruthy();
    expect(screen.queryByTitle("关闭工具窗口")).toBeNull();
  });

  it("outside the desktop the header has a close button that closes the window", async () => {
    const close = vi.spyOn(window, "close").mockImplementation(() => undefined);
    render(<ToolWindowApp toolId="image-to-video" />);
    await screen.findByText("功能预留");
    // The stylesheet sizes the header's close button by this class.
    expect(screen.getByTitle("关闭工具窗口").classList.contains("standalone-tool-close-button")).toBe(true);
    fireEvent.click(screen.getByTitle("关闭工具窗口"));
    expect(close).toHaveBeenCalledTimes(1);
  });

  it("an enabled tool renders its module inside the sandbox section", async () => {
    desktop();
    render(<ToolWindowApp toolId="competitor-template" />);
    expect(await screen.findByText("竞品图套版")).toBeTruthy();
    expect(await screen.findByLabelText("生成检查项")).toBeTruthy();
    expect(document.querySelector(".tool-usage-page .competitor-template-board .competitor-task-row")).toBeTruthy();
  });

  it("the window boundary writes one render_failed record at once and offers reload and close", async () => {
    const host = desktop();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    function Broken(): never {
      throw new Error("窗口崩溃");
    }
    render(
      <StandaloneToolWindowBoundary toolId="main-image">
        <Broken />
      </StandaloneToolWindowBoundary>,
    );
    expect(screen.getByText("工具窗口启动失败。")).toBeTruthy();
    expect(screen.getByText("窗口崩溃")).toBeTruthy();
    expect(screen.getByText("重新加载窗口")).toBeTruthy();
    await act(async () => {
      await Promise.resolve();
    });
    const appended = host.callsOf("append_runtime_logs").flatMap((c) => c.args!.entries as Array<Record<string, unknown>>);
    expect(appended).toHaveLength(1);
    expect(appended[0]).toMatchObject({
      event: "tool_window.render_failed",
      source: "StandaloneToolWindowBoundary.componentDidCatch",
      detail: "窗口崩溃",
      metadata: { toolId: "main-image" },
    });
    expect(String((appended[0].metadata as { componentStack: string }).componentStack)).toContain("Broken");
    expect(logEvents(host)).toEqual(["tool_window.render_failed"]);
    fireEvent.click(screen.getByText("关闭窗口"));
    await act(async () => {
      await Promise.resolve();
    });
    expect(host.callsOf("close_current_window")).toHaveLength(1);
  });
});
