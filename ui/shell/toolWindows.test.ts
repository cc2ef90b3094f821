import * as bridge from "./desktopBridge";
import type { LogRecord } from "./logs";
import { defaultAppPreferences } from "./preferences";
import { installFakeHost, type FakeHost } from "./testing/fakeHost";
import { createNativeToolWindows, toolWindowIdFor, type ToolWindowEntry, type ToolWindowsState } from "./toolWindows";

let fake: FakeHost;

beforeEach(() => {
  fake = installFakeHost();
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

function entry(toolId: string, zIndex = 11): ToolWindowEntry {
  return {
    id: toolWindowIdFor(toolId),
    toolId,
    platformId: "amazon",
    providerId: "apimart",
    minimized: false,
    maximized: true,
    zIndex,
  };
}

function harness(initial: Partial<ToolWindowsState> = {}) {
  let state: ToolWindowsState = { toolWindows: [], activeToolWindowId: null, activeToolTheme: null, ...initial };
  const logs: LogRecord[] = [];
  const updates: Array<Partial<ToolWindowsState>> = [];
  const pages: string[] = [];
  let collapsed = 0;
  const shell = { signature: "providers-v1", remembered: "" };
  const ctl = createNativeToolWindows({
    getState: () => state,
    setState: (patch) => {
      updates.push(patch);
      state = { ...state, ...patch };
    },
    selectedPlatformId: () => "amazon",
    selectedProviderId: () => "apimart",
    addLogs: (entries) => logs.push(...entries),
    snapshot: {
      signature: () => shell.signature,
      rememberedSnapshotSignature: () => shell.remembered,
      async save(signature) {
        await bridge.persistRuntimeState({
          tasks: [],
          assets: [],
          logs: [],
          providers: [],
          keyPresence: {},
          roiHistory: [],
          toolRuns: [],
          preferences: defaultAppPreferences(),
        });
        shell.remembered = signature;
      },
      counts: () => ({ providerCount: 0, keyPresenceCount: 0 }),
    },
    showToolsPage: (source) => pages.push(source),
    collapseSidebar: () => {
      collapsed += 1;
    },
  });
  return {
    ctl,
    logs,
    updates,
    pages,
    shell,
    get state() {
      return state;
    },
    get collapsed() {
      return collapsed;
    },
    events: () => logs.map((l) => l.event),
  };
}

const openList = (...toolIds: string[]) => () => toolIds.map((toolId) => ({ toolId, label: `tool-${toolId}`, title: toolId }));

describe("reconcile", () => {
  it.each([
    {
      name: "all tracked windows open: nothing changes, nothing logged",
      entries: ["main-image", "roi-calculator"],
      active: "native-roi-calculator",
      theme: "roi",
      open: ["roi-calculator", "main-image"],
      kept: ["main-image", "roi-calculator"],
      keptActive: "native-roi-calculator",
      keptTheme: "roi",
      stale: null,
      untracked: null,
    },
    {
      name: "a lost close event drops the entry, the active id and the theme",
      entries: ["main-image", "roi-calculator"],
      active: "native-roi-calculator",
      theme: "roi",
      open: ["main-image"],
      kept: ["main-image"],
      keptActive: null,
      keptTheme: null,
      stale: ["roi-calculator"],
      untracked: [],
    },
    {
      name: "an untracked window is reported, not added",
      entries: ["main-image"],
      active: "native-main-image",
      theme: "image",
      open: ["main-image", "competitor-template"],
      kept: ["main-image"],
      keptActive: "native-main-image",
      keptTheme: "image",
      stale: [],
      untracked: ["competitor-template"],
    },
    {
      name: "the theme stays while another open tool has it",
      entries: ["main-image", "text-to-image"],
      active: "native-main-image",
      theme: "image",
      open: ["text-to-image"],
      kept: ["text-to-image"],
      keptActive: null,
      keptTheme: "image",
      stale: ["main-image"],
      untracked: [],
    },
  ])("$name", async (row) => {
    fake.handle("list_open_tool_windows", openList(...row.open));
    const h = harness({
      toolWindows: row.entries.map((id) => entry(id)),
      activeToolWindowId: row.active,
      activeToolTheme: row.theme as ToolWindowsState["activeToolTheme"],
    });
    const before = h.state.toolWindows;
    await h.ctl.reconcile();
    expect(h.state.toolWindows.map((e) => e.toolId)).toEqual(row.kept);
    expect(h.state.activeToolWindowId).toBe(row.keptActive);
    expect(h.state.activeToolTheme).toBe(row.keptTheme);
    if (row.stale === null) {
      expect(h.updates).toEqual([]);
      expect(h.state.toolWindows).toBe(before);
      expect(h.logs).toEqual([]);
    } else {
      expect(h.logs).toHaveLength(1);
      expect(h.logs[0]).toMatchObject({
        level: "warning",
        event: "tool_window.reconciled",
        message: "已同步工具窗口状态",
        metadata: { staleToolIds: row.stale, untrackedToolIds: row.untracked, openToolIds: row.open },
      });
    }
  });

  it("logs a failed host list and changes nothing", async () => {
    fake.failNext("list_open_tool_windows", "window manager gone");
    const h = harness({ toolWindows: [entry("main-image")] });
    await h.ctl.reconcile();
    expect(h.state.toolWindows).toHaveLength(1);
    expect(h.logs[0]).toMatchObject({ event: "tool_window.reconcile_failed", source: "MainApp.reconcileNativeToolWindows" });
  });
});

describe("host events and the reconcile interval", () => {
  it("reconciles at subscription and every 2500 ms only while entries exist; a closed event removes the entry", async () => {
    vi.useFakeTimers();
    let open = ["main-image"];
    fake.handle("list_open_tool_windows", () => openList(...open)());
    const h = harness();
    const stop = h.ctl.subscribe();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf("list_open_tool_windows")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(fake.callsOf("list_open_tool_windows")).toHaveLength(1);

    await fake.emit("tool-window-opened", { toolId: "main-image", label: "tool-main-image", title: "x" });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.state.toolWindows.map((e) => e.id)).toEqual(["native-main-image"]);
    expect(h.state.activeToolTheme).toBe("image");
    await vi.advanceTimersByTimeAsync(2500 * 2);
    expect(fake.callsOf("list_open_tool_windows")).toHaveLength(3);

    open = [];
    await fake.emit("tool-window-closed", { toolId: "main-image", label: "tool-main-image", title: "x" });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.state.toolWindows).toEqual([]);
    expect(h.state.activeToolWindowId).toBeNull();
    expect(h.events()).toContain("tool_window.closed");
    const afterClose = fake.callsOf("list_open_tool_windows").length;
    await vi.advanceTimersByTimeAsync(2500 * 4);
    expect(fake.callsOf("list_open_tool_windows")).toHaveLength(afterClose);
    stop();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("page-load watchdog: a start without a finish within 12 s logs one timeout; a finish or a restart clears it", async () => {
    vi.useFakeTimers();
    const h = harness();
    const stop = h.ctl.subscribe();
    const load = (toolId: string, event: string) =>
      fake.emit("tool-window-page-load", { toolId, label: `tool-${toolId}`, url: "qavo://localhost/index.html?toolId=" + toolId, event });

    await load("main-image", "started");
    await load("roi-calculator", "started");
    await vi.advanceTimersByTimeAsync(5000);
    await load("roi-calculator", "finished");
    await load("main-image", "started"); // replaces the first timer
    await vi.advanceTimersByTimeAsync(11_999);
    expect(h.events().filter((e) => e === "tool_window.webview_load_timeout")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    const timeouts = h.logs.filter((l) => l.event === "tool_window.webview_load_timeout");
    expect(timeouts).toHaveLength(1);
    expect(timeouts[0]).toMatchObject({
      level: "warning",
      scope: "工具窗口加载",
      message: "工具窗口 WebView 页面加载超过 12 秒未完成",
      durationMs: 12_000,
      recoverable: true,
      metadata: { toolId: "main-image", label: "tool-main-image" },
    });
    expect(h.events().filter((e) => e === "tool_window.webview_load_started")).toHaveLength(3);
    expect(h.events().filter((e) => e === "tool_window.webview_load_finished")).toHaveLength(1);

    await load("text-to-image", "started");
    stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.events().filter((e) => e === "tool_window.webview_load_timeout")).toHaveLength(1);
  });
});

describe("openTool", () => {
  it("saves the snapshot once for two opens without changes, then again after a change; one entry per tool", async () => {
    const h = harness();
    expect(await h.ctl.openTool("main-image")).toBe(true);
    expect(await h.ctl.openTool("main-image")).toBe(true);
    expect(fake.callsOf("save_state")).toHaveLength(1);
    expect(fake.callsOf("open_tool_window")).toHaveLength(2);
    expect(fake.callsOf("open_tool_window")[0].args).toEqual({ toolId: "main-image", title: "QAVO · 电商套图生成" });
    expect(h.state.toolWindows.map((e) => e.id)).toEqual(["native-main-image"]);
    expect(h.events().filter((e) => e === "tool_window.opened_or_focused")).toHaveLength(2);
    expect(h.pages).toEqual(["tool-open", "tool-open"]);

    h.shell.signature = "providers-v2";
    await h.ctl.openTool("roi-calculator");
    expect(fake.callsOf("save_state")).toHaveLength(2);
    expect(h.state.activeToolWindowId).toBe("native-roi-calculator");
    expect(h.state.activeToolTheme).toBe("roi");
  });

  it("saves before asking the host for the window", async () => {
    const h = harness();
    await h.ctl.openTool("text-to-image");
    const order = fake.calls.map((c) => c.command).filter((c) => c === "save_state" || c === "open_tool_window");
    expect(order).toEqual(["save_state", "open_tool_window"]);
  });

  it.each([
    ["a host error", () => fake.failNext("open_tool_window", "display failed: /home/alice/work/display/socket.txt"), true],
    ["a false reply", () => fake.handle("open_tool_window", () => false), false],
  ])("%s logs open_failed and leaves the list unchanged", async (_name, arrange, withDetail) => {
    arrange();
    const h = harness({ toolWindows: [entry("roi-calculator")] });
    expect(await h.ctl.openTool("main-image")).toBe(false);
    expect(h.state.toolWindows.map((e) => e.toolId)).toEqual(["roi-calculator"]);
    const failed = h.logs.find((l) => l.event === "tool_window.open_failed")!;
    expect(failed).toMatchObject({ level: "error", source: "openNativeToolWindow", recoverable: true, metadata: { toolId: "main-image" } });
    if (withDetail) {
      expect(failed.detail).toContain("failed");
      expect(failed.detail).not.toContain("alice");
    } else {
      expect(failed.detail).toBeUndefined();
    }
    expect(h.pages).toEqual([]);
  });

  it("opens nothing for a disabled or unknown tool", async () => {
    const h = harness();
    expect(await h.ctl.openTool("text-to-video")).toBe(false);
    expect(await h.ctl.openTool("nope")).toBe(false);
    expect(fake.calls).toEqual([]);
    expect(h.logs).toEqual([]);
  });

  it("a failed snapshot save is logged and opening continues", async () => {
    fake.failNext("save_state", "sqlite_locked: 保存外壳状态失败：database is locked");
    const h = harness();
    expect(await h.ctl.openTool("main-image")).toBe(true);
    expect(h.events()).toContain("tool_window.bootstrap_snapshot_persist_failed");
    expect(h.state.toolWindows).toHaveLength(1);
  });
});

describe("dock and entries", () => {
  it("markOpen appends with the selected platform and provider above z 10 and refocuses an existing entry", () => {
    const h = harness();
    h.ctl.markOpen("main-image");
    h.ctl.markOpen("roi-calculator");
    h.ctl.markOpen("main-image");
    h.ctl.markOpen("not-registered");
    expect(h.state.toolWindows.map((e) => [e.toolId, e.zIndex, e.platformId, e.providerId, e.maximized])).toEqual([
      ["main-image", 13, "amazon", "apimart", true],
      ["roi-calculator", 12, "amazon", "apimart", true],
    ]);
    expect(h.state.activeToolWindowId).toBe("native-main-image");
  });

  it("a dock click on a window the host no longer has removes the entry and opens nothing", async () => {
    fake.handle("list_open_tool_windows", openList());
    const h = harness({ toolWindows: [entry("main-image")], activeToolWindowId: "native-main-image", activeToolTheme: "image" });
    await h.ctl.focusDockToolWindow("native-main-image");
    expect(h.state.toolWindows).toEqual([]);
    expect(h.events()).toEqual(["tool_window.dock_stale_entry_removed", "tool_window.closed"]);
    expect(fake.callsOf("open_tool_window")).toEqual([]);
  });

  it("a dock click on an open window focuses it, reopens through the host, shows the tools page and collapses the sidebar", async () => {
    fake.handle("list_open_tool_windows", openList("main-image", "roi-calculator"));
    const h = harness({ toolWindows: [entry("main-image", 11), entry("roi-calculator", 12)] });
    await h.ctl.focusDockToolWindow("native-main-image");
    expect(fake.callsOf("open_tool_window")).toHaveLength(1);
    expect(h.state.activeToolWindowId).toBe("native-main-image");
    expect(h.state.toolWindows.find((e) => e.toolId === "main-image")!.zIndex).toBeGreaterThan(12);
    expect(h.pages).toEqual(["tool-open", "tool-dock"]);
    expect(h.collapsed).toBe(1);
  });

  it("a failed check on dock click is logged and the click goes on", async () => {
    fake.failNext("list_open_tool_windows", "busy");
    const h = harness({ toolWindows: [entry("main-image")] });
    await h.ctl.focusDockToolWindow("native-main-image");
    expect(h.events()).toContain("tool_window.dock_focus_check_failed");
    expect(fake.callsOf("open_tool_window")).toHaveLength(1);
  });

  it("a provider switch moves the entries that followed the previous selection (or had none)", () => {
    const h = harness({
      toolWindows: [entry("main-image"), { ...entry("roi-calculator"), providerId: "" }, { ...entry("text-to-image"), providerId: "openai" }],
    });
    h.ctl.followProviderSwitch("apimart", "deepseek");
    expect(h.state.toolWindows.map((e) => e.providerId)).toEqual(["deepseek", "deepseek", "openai"]);
    const before = h.updates.length;
    h.ctl.followProviderSwitch("apimart", "moonshot");
    expect(h.updates).toHaveLength(before);
  });
});
