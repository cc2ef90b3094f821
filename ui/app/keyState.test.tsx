// One provider's key reads the same in every place a seller looks: the main
// window's top bar and home tile, and a tool window's header and its tool.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { runWithProviderFallback } from "../ai/providerRouter";
import * as bridge from "../shell/desktopBridge";
import { createMainWindowModel, type MainModel } from "../shell/mainModel";
import { defaultAppPreferences } from "../shell/preferences";
import { resetRuntimeSyncTransport } from "../shell/runtimeSync";
import { FakeBroadcastChannel } from "../shell/testing/fakeChannel";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import MainApp from "./MainApp";
import { ToolWindowApp } from "./ToolWindowApp";
import { createToolWindowModel } from "./toolWindowModel";

const cause = "已保存的 API Key 无法读取：这个 Key 保存在系统钥匙串里，而系统钥匙串现在连接不上。重新保存这个 Provider 的 Key 即可替换。";
let fake: FakeHost;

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

/** The label and cause of the key chip, and of the home page's key tile. */
function mainKeyView(container: HTMLElement) {
  const chip = container.querySelector<HTMLElement>(".topbar .status")!;
  const tile = container.querySelector<HTMLElement>(".home-status-row .readiness-item")!;
  return {
    chip: [chip.textContent, chip.getAttribute("title")],
    tile: [tile.querySelector("small")!.textContent, tile.title, tile.querySelector(".system-dot")!.className],
  };
}

async function mainWindow(): Promise<{ model: MainModel; container: HTMLElement }> {
  const model = createMainWindowModel({ confirm: () => true });
  const { container } = render(<MainApp createModel={() => model} />);
  await act(async () => {
    await model.whenStarted();
  });
  await screen.findByText("Provider Key");
  return { model, container };
}

describe("a stored key that cannot be read", () => {
  it("shows the same state and cause in the top bar and on the home tile, and both follow a new save", async () => {
    // Last run's map says ready; the key now cannot be read.
    fake.shellState = { providers: [], keyPresence: { apimart: true }, preferences: { ...defaultAppPreferences(), defaultProviderId: "apimart" } };
    fake.unreadableKeys.set("provider:apimart", cause);
    const { model, container } = await mainWindow();
    await waitFor(() => expect(mainKeyView(container).chip).toEqual(["Key 无法读取", cause]), { timeout: 10_000 });
    expect(mainKeyView(container).tile).toEqual(["无法读取", cause, "system-dot red"]);

    await act(async () => {
      await model.saveKey(model.getState().providers.find((p) => p.id === "apimart")!, "sk-test-value-000000000");
    });
    expect(mainKeyView(container)).toEqual({ chip: ["Key 已保存", null], tile: ["已就绪", "Provider Key：已就绪", "system-dot green"] });
    // The tool windows are told the cause is gone.
    const problems = fake.emitted.filter((e) => e.event === "runtime-key-problems-updated").map((e) => e.payload);
    expect(problems).toEqual([{ apimart: cause }, {}]);
  });

  it("a tool window shows the main window's state and cause, and its tool names the cause instead of a missing key", async () => {
    fake.shellState = { providers: [], keyPresence: { apimart: true }, preferences: { ...defaultAppPreferences(), defaultProviderId: "apimart" } };
    fake.unreadableKeys.set("provider:apimart", cause);
    const main = await mainWindow();
    await waitFor(() => expect(mainKeyView(main.container).chip).toEqual(["Key 无法读取", cause]), { timeout: 10_000 });
    const mainChip = mainKeyView(main.container).chip;
    // What the main window told the other windows, and the map it stored.
    const told = fake.emitted.filter((e) => e.event.startsWith("runtime-key-"));
    expect(told.map((e) => e.event)).toEqual(expect.arrayContaining(["runtime-key-presence-updated", "runtime-key-problems-updated"]));
    await waitFor(() => expect((fake.shellState as { keyPresence: Record<string, boolean> }).keyPresence.apimart).toBe(false), { timeout: 10_000 });
    cleanup();

    // A tool window opened now boots from the stored map, which keeps no cause:
    // it asks the host once.
    const asked = fake.callsOf("has_provider_key").length;
    const { container } = render(<ToolWindowApp toolId="roi-calculator" />);
    const chip = () => container.querySelector<HTMLElement>(".standalone-tool-header .status");
    await waitFor(() => expect([chip()?.textContent, chip()?.getAttribute("title")]).toEqual(mainChip), { timeout: 10_000 });
    // The main window's announcements change nothing of that.
    for (const e of told) await act(async () => fake.emit(e.event, e.payload));
    expect([chip()?.textContent, chip()?.getAttribute("title")]).toEqual(mainChip);
    // The tool's own text gives the cause instead of asking for a key.
    await waitFor(() => expect(container.querySelector(".ai-config-warning")?.textContent).toBe(`当前 Provider（APIMart）的 Key 无法读取：${cause}`), {
      timeout: 10_000,
    });
    expect(container.textContent).not.toContain("没有可用 API Key");
    expect(fake.callsOf("has_provider_key").slice(asked).map((c) => c.args)).toEqual([{ keyRef: "provider:apimart" }]);

    // A save in the main window reaches the tool window: ready, no cause.
    await act(async () => {
      await fake.emit("runtime-key-presence-updated", { apimart: true });
      await fake.emit("runtime-key-problems-updated", {});
    });
    expect([chip()?.textContent, chip()?.getAttribute("title")]).toEqual(["Key 已保存", null]);
  });

  it("the tool context and the provider routes carry the cause only while the key is not ready", async () => {
    const model = createToolWindowModel("roi-calculator");
    const state = model.getState();
    const base = { ...state, keyPresence: { apimart: false }, keyProblems: { apimart: cause } };
    const context = model.buildContext(base)!;
    expect(context.providerKeyReady).toBe(false);
    expect(context.resolveProviderKeyProblem?.("apimart")).toBe(cause);
    await expect(runWithProviderFallback(context, "llm", () => "answer", {} as never)).rejects.toThrow(`Key 无法读取（${cause}）`);
    // A readable key wins over a cause left from before.
    const ready = model.buildContext({ ...base, keyPresence: { apimart: true } })!;
    expect(ready.resolveProviderKeyProblem?.("apimart")).toBeUndefined();
  });
});
