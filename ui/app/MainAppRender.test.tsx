import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { createMainWindowModel } from "../shell/mainModel";
import { resetRuntimeSyncTransport } from "../shell/runtimeSync";
import { FakeBroadcastChannel } from "../shell/testing/fakeChannel";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";

const renders = vi.hoisted(() => ({ tasks: 0 }));
vi.mock("../pages/TasksPage", () => ({
  default: () => {
    renders.tasks += 1;
    return <div>tasks</div>;
  },
}));

import MainApp from "./MainApp";

let fake: FakeHost;
beforeEach(() => {
  FakeBroadcastChannel.reset();
  vi.stubGlobal("BroadcastChannel", FakeBroadcastChannel);
  resetRuntimeSyncTransport();
  fake = installFakeHost();
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.unstubAllGlobals();
});

it("a page re-renders only when one of its own inputs changed", async () => {
  const model = createMainWindowModel({ confirm: () => true });
  render(<MainApp createModel={() => model} />);
  await act(async () => {
    await model.whenStarted();
  });
  act(() => model.navigatePage("tasks"));
  const afterNavigation = renders.tasks;
  expect(afterNavigation).toBeGreaterThan(0);
  act(() => model.addLogs([{ message: "not a tasks input", scope: "测试" }]));
  act(() => model.toggleSidebar());
  expect(renders.tasks).toBe(afterNavigation);
  act(() => {
    model.store.enqueueTask({ toolId: "main-image", toolName: "电商套图生成", prompt: "p", inputSummary: "s" });
  });
  expect(renders.tasks).toBeGreaterThan(afterNavigation);
});
