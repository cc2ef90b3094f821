import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { providerPresets } from "../domain/providers";
import * as bridge from "../shell/desktopBridge";
import MainApp from "./MainApp";
import { appPages, createMainWindowModel, type AppPageId, type MainModel } from "../shell/mainModel";
import { shellSaveRetryDelaysMs } from "../shell/mainShellPersistence";
import { Root, toolIdFromSearch } from "./Root";
import { emitRuntimeRecordSync, resetRuntimeSyncTransport } from "../shell/runtimeSync";
import { FakeBroadcastChannel } from "../shell/testing/fakeChannel";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";

let fake: FakeHost;
let model: MainModel;

async function renderShell() {
  model = createMainWindowModel({ confirm: () => true });
  const view = render(<MainApp createModel={() => model} />);
  await act(async () => {
    await model.whenStarted();
  });
  return view;
}

const shell = (container: HTMLElement) => container.querySelector(".app-shell") as HTMLElement;

// What a page shows once its content has rendered; the others still show their
// title. The home page's bundle is loaded on demand, which takes a while on a
// busy machine.
const pageContent: Partial<Record<AppPageId, () => Promise<HTMLElement>>> = {
  home: () => screen.findByRole("heading", { level: 2, name: /^\d{4} 年 \d{1,2} 月 电商营销日历$/ }),
  tools: () => screen.findByText("当前没有运行中的工具"),
  tasks: () => screen.findByRole("heading", { level: 2, name: "任务历史" }),
  gallery: () => screen.findByText("画廊为空。完成最终图片/视频任务或导出可复用产物后，会自动出现在这里。"),
  logs: () => screen.findByRole("heading", { level: 2, name: "事件流" }),
  // The settings page opens on its model-and-API panel.
  settings: () => screen.findByRole("heading", { level: 2, name: "模型与 API 设置" }),
};

beforeEach(() => {
  localStorage.clear();
  FakeBroadcastChannel.reset();
  vi.stubGlobal("BroadcastChannel", FakeBroadcastChannel);
  resetRuntimeSyncTransport();
  bridge.setActiveWorkspaceDir("");
  fake = installFakeHost();
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.unstubAllGlobals();
});

describe("main shell", () => {
  it("settings a lock kept from saving: the notice after the retries, and 重新保存 saves them and closes it", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      await renderShell();
      let held = true;
      fake.handle("save_state", (args) => {
        if (held) throw "sqlite_locked: 保存运行时外壳状态失败：database is locked";
        fake.shellState = { ...(args.state as Record<string, unknown>) };
        return true;
      });
      act(() => model.changePreferences({ ...model.getState().preferences, logRetentionDays: 9 }));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(200 + shellSaveRetryDelaysMs.reduce((a, b) => a + b, 0));
      });
      const notice = await screen.findByRole("alert", { name: "设置修改还没有保存。" });
      expect(notice.textContent).toContain("原因：保存运行时外壳状态失败：database is locked");
      expect(notice.textContent).not.toMatch(/sqlite_/);
      held = false;
      fireEvent.click(screen.getByRole("button", { name: "重新保存" }));
      await waitFor(() => expect(screen.queryByRole("alert", { name: "设置修改还没有保存。" })).toBeNull());
      expect((fake.shellState?.preferences as { logRetentionDays: number }).logRetentionDays).toBe(9);
    } finally {
      vi.useRealTimers();
    }
  });

  it("sets the window title and navigates all six pages with their titles and themes", async () => {
    const { container } = await renderShell();
    expect(document.title).toBe("QAVO verar v1.0.6");
    expect(screen.getByAltText("QAVO")).toBeTruthy();
    for (const page of appPages) {
      const button = container.querySelector(`.nav-item[title="${page.label}"]`) as HTMLButtonElement;
      fireEvent.click(button);
      const heading = await screen.findByRole("heading", { level: 1, name: page.title });
      expect(heading).toBeTruthy();
      expect(container.querySelector(".topbar p")?.textContent).toBe(page.subtitle);
      expect(await (pageContent[page.id] ?? (() => screen.findByRole("heading", { level: 2, name: page.title })))()).toBeTruthy();
      expect(shell(container).className).toContain(`theme-${page.id}`);
      expect(button.className).toBe("nav-item active");
      expect(shell(container).classList.contains("sidebar-collapsed")).toBe(true);
      fireEvent.click(screen.getByTitle("展开导航"));
      expect(shell(container).classList.contains("sidebar-collapsed")).toBe(false);
      expect(screen.getByTitle("折叠导航")).toBeTruthy();
    }
  }, 20_000);

  it("the top bar shows the key state of the selected provider and opens the model settings", async () => {
    fake.shellState = { providers: [], keyPresence: Object.fromEntries(providerPresets.map((p) => [p.id, false])), preferences: {} };
    const { container } = await renderShell();
    expect(container.querySelector(".topbar .status")?.className).toBe("status");
    expect(screen.getByText("未配置 Key")).toBeTruthy();
    // Start-up asks the host again for every provider (the stored map may be
    // stale); a blank save below changes only this window's map, so the scan
    // is let finish first.
    await waitFor(() => expect(fake.callsOf("has_provider_key")).toHaveLength(model.getState().providers.length), { timeout: 10_000 });
    await act(async () => {
      await model.saveKey(model.getState().providers.find((p) => p.id === "apimart")!, "sk-test-value-000000000");
    });
    expect(container.querySelector(".topbar .status")?.className).toBe("status ready");
    expect(screen.getByText("Key 已保存")).toBeTruthy();
    await act(async () => {
      await model.saveKey(model.getState().providers.find((p) => p.id === "apimart")!, "   ");
    });
    expect(screen.getByText("未配置 Key")).toBeTruthy();
    fireEvent.click(screen.getByTitle("打开模型与 API 设置"));
    expect(await screen.findByRole("heading", { level: 1, name: "系统设置" })).toBeTruthy();
    expect(model.getState()).toMatchObject({ settingsSection: "model", sidebarCollapsed: true });
  });

  it("the dock lists open tool windows of registered tools and the tools page takes the tool's theme", async () => {
    const { container } = await renderShell();
    act(() => {
      model.navigatePage("tools");
    });
    expect(shell(container).className).toContain("theme-tools");
    act(() => {
      model.toolWindows.markOpen("competitor-template");
      model.toolWindows.markOpen("no-such-tool");
    });
    expect(shell(container).className).toContain("theme-image");
    const dock = screen.getByLabelText("已打开工具");
    expect(dock.querySelectorAll(".sidebar-tool-item")).toHaveLength(1);
    expect(dock.textContent).toContain("竞品图套版");
    act(() => {
      model.toolWindows.markClosed("competitor-template");
    });
    expect(screen.queryByLabelText("已打开工具")).toBeNull();
    expect(shell(container).className).toContain("theme-tools");
  });
});

describe("record counts", () => {
  // As little of a task as the page lists.
  const stored = (i: number) => ({ id: `task_${i}`, toolId: "main-image", status: "succeeded", progress: 100, createdAt: new Date(Date.now() - (i + 1) * 60_000).toISOString() });

  it("the tasks page counts again when a task is added here or arrives from a tool window", async () => {
    fake.seed("task", Array.from({ length: 13 }, (_, i) => stored(i)));
    const { container } = await renderShell();
    act(() => {
      model.navigatePage("tasks");
    });
    const status = () => container.querySelector(".task-history-head .status")?.textContent;
    await waitFor(() => expect(status()).toBe("13 已加载 / 13 匹配"));

    // This window's store writes the task; the page counts the database again.
    act(() => {
      model.store.enqueueTask({ toolId: "main-image", toolName: "电商套图生成", prompt: "p", inputSummary: "新任务" });
    });
    await waitFor(() => expect(status()).toBe("14 已加载 / 14 匹配"));

    // Another window writes its task and tells this one.
    const fromTool = { ...stored(20), id: "task_from_tool", createdAt: new Date().toISOString() };
    await fake.invoke("upsert_runtime_record", { kind: "task", payload: fromTool });
    await act(async () => {
      await emitRuntimeRecordSync("runtime-task-updated", fromTool, "tool");
    });
    await waitFor(() => expect(status()).toBe("15 已加载 / 15 匹配"));
  });
});

describe("root", () => {
  it.each([
    ["", ""],
    ["?toolId=", ""],
    ["?toolId=roi-calculator", "roi-calculator"],
  ])("search %s selects %s", (search, toolId) => {
    expect(toolIdFromSearch(search)).toBe(toolId);
  });

  it("an empty tool id starts the main application", async () => {
    render(<Root search="?toolId=" />);
    expect(await screen.findByRole("heading", { level: 1, name: "首页" })).toBeTruthy();
  });

  it("a tool id shows the loading panel whose button closes the window", async () => {
    const { container } = render(<Root search="?toolId=roi-calculator" />);
    const button = await screen.findByRole("button", { name: "关闭窗口" });
    expect(container.querySelector(".standalone-tool-shell.theme-tools .panel.tool-window-loading")).toBeTruthy();
    fireEvent.click(button);
    await act(async () => undefined);
    expect(fake.callsOf("close_current_window")).toHaveLength(1);
  });
});
