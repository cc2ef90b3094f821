// Tool window commands: open a tool's own window, list the open ones, close
// the current one; popups stand in for them in a browser.
import type { ToolWindowInfo } from "./hostTypes";
import { invoke, isDesktopRuntime } from "./bridgeHost";

export async function openNativeToolWindow(toolId: string, title: string): Promise<boolean> {
  if (isDesktopRuntime()) return (await invoke<unknown>("open_tool_window", { toolId, title })) === true;
  const popup = window.open(`/?toolId=${encodeURIComponent(toolId)}`, `tool-${toolId}`, "width=1280,height=820");
  return popup !== null && popup !== undefined;
}

export async function listOpenToolWindows(): Promise<ToolWindowInfo[]> {
  if (!isDesktopRuntime()) return [];
  const reply = await invoke<unknown>("list_open_tool_windows");
  return Array.isArray(reply) ? (reply as ToolWindowInfo[]) : [];
}

export async function closeCurrentWindow(): Promise<unknown> {
  if (isDesktopRuntime()) return invoke<unknown>("close_current_window");
  window.close();
  return true;
}
