import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { createDefaultToolAgentBindings, createPresetAgentProfiles } from "../../domain/agents";
import { defaultAppPreferences } from "../../shell/preferences";
import { createToolModuleCache, toolModules } from "../../app/toolModules";
import type { ToolWindowEntry } from "../../shell/mainModel";
import { ToolsPageView } from "./ToolsPage";

afterEach(cleanup);

const preferences = { ...defaultAppPreferences(), agentProfiles: createPresetAgentProfiles(), toolAgentBindings: createDefaultToolAgentBindings() };
const entry = (toolId: string): ToolWindowEntry => ({
  id: `native-${toolId}`,
  toolId,
  platformId: "amazon",
  providerId: "p",
  minimized: false,
  maximized: false,
  zIndex: 1,
});

it("pointer entry and focus preload a tool's module once; a click asks to open it", async () => {
  const loader = vi.fn(() => Promise.resolve(() => null));
  const cache = createToolModuleCache({ "roi-calculator": loader });
  const openTool = vi.fn(() => Promise.resolve(true));
  const { container } = render(
    <ToolsPageView toolWindows={[]} openTool={openTool} preferences={preferences} preload={cache.preloadToolModule} />,
  );
  const card = container.querySelector<HTMLElement>('[data-tool-id="roi-calculator"]')!;
  fireEvent.pointerEnter(card);
  fireEvent.pointerEnter(card);
  fireEvent.focus(card.querySelector("button")!);
  await act(async () => {});
  expect(loader).toHaveBeenCalledTimes(1);
  expect(cache.loadedToolView("roi-calculator")).toBeTypeOf("function");
  fireEvent.click(card.querySelector("button")!);
  expect(openTool).toHaveBeenCalledWith("roi-calculator");
});

it("a failed preload is swallowed and the next entry tries again", async () => {
  const loader = vi.fn().mockRejectedValueOnce(new Error("offline")).mockResolvedValue(() => null);
  const cache = createToolModuleCache({ "main-image": loader });
  const { container } = render(<ToolsPageView toolWindows={[]} openTool={vi.fn()} preferences={preferences} preload={cache.preloadToolModule} />);
  const card = container.querySelector<HTMLElement>('[data-tool-id="main-image"]')!;
  fireEvent.pointerEnter(card);
  await act(async () => {});
  fireEvent.pointerEnter(card);
  await act(async () => {});
  expect(loader).toHaveBeenCalledTimes(2);
});

it("shows the running strip, the open card as running, and the reserved cards disabled", () => {
  const { container } = render(
    <ToolsPageView
      toolWindows={[entry("text-to-image"), entry("no-such-tool")]}
      openTool={vi.fn()}
      preferences={preferences}
      preload={() => Promise.resolve()}
    />,
  );
  expect(container.querySelector(".tool-running-strip")?.textContent).toBe("当前运行 1 个工具营销生图");
  expect(container.querySelectorAll(".tool-card")).toHaveLength(toolModules.length);
  const running = container.querySelector<HTMLElement>('[data-tool-id="text-to-image"]')!;
  expect(running.className).toBe("panel tool-card active");
  expect(running.querySelector(".tool-running-chip")?.textContent).toBe("运行中");
  expect(running.querySelector("button")?.textContent).toBe("聚焦窗口");
  const video = container.querySelector<HTMLElement>('[data-tool-id="text-to-video"]')!;
  expect(video.querySelector("button")?.disabled).toBe(true);
  expect(video.querySelector("h3")?.textContent).toBe("文生视频");
  expect(container.querySelector(".native-tool-window-note")?.textContent).toBe(
    "工具会在独立桌面窗口中打开主窗口只负责入口、系统设置、日志、任务记录和画廊。重复点击同一工具会聚焦已有窗口。",
  );
});
