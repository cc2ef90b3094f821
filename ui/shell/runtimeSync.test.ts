import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { normalizeLogRecord } from "./logs";
import {
  applyRuntimeRecordEvent,
  emitRuntimeSync,
  isHostTransportGivenUp,
  resetRuntimeSyncTransport,
  subscribeRuntimeSync,
  type ListRef,
  type RuntimeRecordLists,
} from "./runtimeSync";
import { FakeBroadcastChannel } from "./testing/fakeChannel";
import { installFakeHost, type FakeHost } from "./testing/fakeHost";

let fake: FakeHost;

function lists(): RuntimeRecordLists & { data: Record<string, unknown[]> } {
  const data: Record<string, unknown[]> = { tasks: [], assets: [], logs: [], toolRuns: [], roiHistory: [] };
  const ref = (k: string) => ({ get: () => data[k], set: (v: unknown[]) => (data[k] = v) }) as unknown as ListRef<never>;
  return { data, tasks: ref("tasks"), assets: ref("assets"), logs: ref("logs"), toolRuns: ref("toolRuns"), roiHistory: ref("roiHistory") };
}

beforeEach(() => {
  FakeBroadcastChannel.reset();
  vi.stubGlobal("BroadcastChannel", FakeBroadcastChannel);
  resetRuntimeSyncTransport();
  fake = installFakeHost();
});

afterEach(() => {
  fake.uninstall();
  vi.unstubAllGlobals();
});

describe("transports", () => {
  it("delivers host events and channel messages to the handler; stopping removes late listeners too", async () => {
    const seen: Array<[string, unknown]> = [];
    const stop = subscribeRuntimeSync((event, payload) => seen.push([event, payload]));
    await Promise.resolve();
    await Promise.resolve();
    await fake.emit("runtime-task-updated", { record: { id: "t" }, origin: "tool" });
    await new Promise((r) => setTimeout(r, 0));
    new FakeBroadcastChannel("qavo-runtime-sync").postMessage({ event: "runtime-asset-created", payload: { id: "a" } });
    new FakeBroadcastChannel("qavo-runtime-sync").postMessage({ noEvent: true });
    expect(seen).toEqual([
      ["runtime-task-updated", { record: { id: "t" }, origin: "tool" }],
      ["runtime-asset-created", { id: "a" }],
    ]);
    stop();
    await fake.emit("runtime-task-updated", { id: "x" });
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toHaveLength(2);

    const early: unknown[] = [];
    const stopEarly = subscribeRuntimeSync((e) => early.push(e));
    stopEarly(); // before any listener finished registering
    await new Promise((r) => setTimeout(r, 0));
    await fake.emit("runtime-task-updated", { id: "y" });
    await new Promise((r) => setTimeout(r, 0));
    expect(early).toEqual([]);
  });

  it("outside the desktop only the channel carries events", async () => {
    fake.uninstall();
    await emitRuntimeSync("runtime-preferences-updated", { theme: "light" });
    expect(FakeBroadcastChannel.posted).toEqual([
      { name: "qavo-runtime-sync", data: { event: "runtime-preferences-updated", payload: { theme: "light" } } },
    ]);
  });

  it("a refusal for another reason keeps the host transport", async () => {
    fake.refuseEmits("some transient failure");
    await emitRuntimeSync("runtime-task-updated", { id: "t" });
    expect(isHostTransportGivenUp()).toBe(false);
    const events = FakeBroadcastChannel.posted.map((p) => (p.data as { event: string }).event);
    expect(events).toEqual(["runtime-task-updated", "runtime-logs-created"]);
    await emitRuntimeSync("runtime-logs-created", []);
    // A failing logs event is not echoed as another logs event.
    expect(FakeBroadcastChannel.posted.map((p) => (p.data as { event: string }).event)).toEqual([
      "runtime-task-updated",
      "runtime-logs-created",
      "runtime-logs-created",
    ]);
  });
});

describe("applying record events", () => {
  it("accepts bare records, merges logs by id and ignores other events", () => {
    const l = lists();
    expect(applyRuntimeRecordEvent("runtime-tool-run-updated", { id: "r1" }, l)).toBe(true);
    expect(l.data.toolRuns).toEqual([{ id: "r1" }]);
    const log = normalizeLogRecord({ id: "log_a", message: "a", createdAt: "2026-01-01T00:00:00.000Z" });
    applyRuntimeRecordEvent("runtime-logs-created", { record: [log], origin: "main" }, l);
    const before = l.data.logs;
    applyRuntimeRecordEvent("runtime-logs-created", [{ ...log, message: "changed" }], l);
    expect(l.data.logs).toBe(before);
    expect(applyRuntimeRecordEvent("tool-window-opened", {}, l)).toBe(false);
    const withUri = applyRuntimeRecordEvent("runtime-asset-created", { id: "a", filePath: "/x" }, l, (a) => ({ ...a, uri: "u" }));
    expect(withUri).toBe(true);
    expect(l.data.assets).toEqual([{ id: "a", filePath: "/x", uri: "u" }]);
  });
});
