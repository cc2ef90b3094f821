import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyToolAgentBinding } from "../domain/agents";
import { providerPresets } from "../domain/providers";
import { toolAgentCatalog } from "../domain/toolAgentCatalog";
import * as bridge from "./desktopBridge";
import { createMainWindowModel, rewriteWorkspacePath, shellThemeClass, type MainModel } from "./mainModel";
import type { LogRecord } from "./logs";
import type { AppPreferences } from "./preferences";
import { createRuntimeStore } from "./runtimeStore";
import { resetRuntimeSyncTransport, type ListRef } from "./runtimeSync";
import { FakeBroadcastChannel } from "./testing/fakeChannel";
import { installFakeHost, makeStorageInfo, type FakeHost } from "./testing/fakeHost";

let fake: FakeHost;
let model: MainModel;
let stop: (() => void) | null = null;

const iso = (i: number) => new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString();
const tasksOf = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `task_${i}`, toolId: "main-image", status: "succeeded", progress: 100, createdAt: iso(i) }));

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
}

async function startModel(confirm = () => true) {
  model = createMainWindowModel({ confirm });
  stop = model.start();
  await model.whenStarted();
  await settle(0);
}

const eventsOf = (name: string) => fake.emitted.filter((e) => e.event === name);
const logEvents = () => model.getState().logs.map((l) => l.event);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-01T00:00:00.000Z"));
  localStorage.clear();
  FakeBroadcastChannel.reset();
  vi.stubGlobal("BroadcastChannel", FakeBroadcastChannel);
  resetRuntimeSyncTransport();
  bridge.setActiveWorkspaceDir("");
  fake = installFakeHost();
});

afterEach(() => {
  stop?.();
  stop = null;
  fake.uninstall();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("start-up", () => {
  it("from an empty database: order of calls, presets, defaults and no more pages", async () => {
    await startModel();
    const commands = fake.calls.map((c) => c.command).filter((c) => c !== "list_open_tool_windows");
    expect(commands.slice(0, 8)).toEqual([
      "init_app_storage",
      "load_tool_window_bootstrap_state",
      "query_runtime_records",
      "query_runtime_records",
      "query_runtime_records",
      "query_runtime_records",
      "query_runtime_records",
      "load_state",
    ]);
    expect(fake.callsOf("query_runtime_records").map((c) => c.args)).toEqual([
      { options: { kind: "task", limit: 120, offset: 0 } },
      { options: { kind: "asset", limit: 120, offset: 0 } },
      { options: { kind: "log", limit: 250, offset: 0 } },
      { options: { kind: "roiHistory", limit: 120, offset: 0 } },
      { options: { kind: "toolRun", limit: 120, offset: 0 } },
    ]);
    const s = model.getState();
    expect(s.runtimeReady).toBe(true);
    expect(s.tasks).toEqual([]);
    expect(s.hasMore).toEqual({ tasks: false, assets: false, logs: false });
    expect(s.providers.map((p) => p.id).sort()).toEqual(providerPresets.map((p) => p.id).sort());
    expect(s.preferences.defaultProviderId).toBe("apimart");
    expect(s.storageInfo).toEqual(makeStorageInfo());
    // The start-up report leaves out the log index's full check.
    expect(fake.callsOf("get_runtime_diagnostics").map((c) => c.args)).toEqual([{ checkLogIndex: false }]);
    expect(fake.callsOf("run_storage_cleanup")[0].args).toEqual({
      options: { workspaceDir: "", logRetentionDays: 0, tempRetentionDays: 7, exportRetentionDays: 0, videoRetentionDays: 0 },
    });
  });

  it("from a legacy state of 300 tasks loads 120 with more to come", async () => {
    fake.handle("load_state", () => ({ tasks: tasksOf(300).reverse(), assets: [], logs: [], providers: [], preferences: { defaultProviderId: "deepseek" } }));
    await startModel();
    const s = model.getState();
    expect(s.tasks).toHaveLength(120);
    expect(s.tasks[0].id).toBe("task_299");
    expect(s.hasMore.tasks).toBe(true);
    expect(s.hasMore.assets).toBe(false);
    expect(s.selectedProviderId).toBe("deepseek");
  });

  it("with exactly 120 tasks the page is full; loading more then finds nothing", async () => {
    fake.seed("task", tasksOf(120));
    await startModel();
    expect(fake.callsOf("load_state")).toHaveLength(0);
    expect(model.getState().hasMore.tasks).toBe(true);
    await model.loadMoreRuntimeRecords("tasks");
    expect(fake.callsOf("query_runtime_records").at(-1)?.args).toEqual({ options: { kind: "task", limit: 120, offset: 120 } });
    expect(model.getState().hasMore.tasks).toBe(false);
    expect(model.getState().tasks).toHaveLength(120);
  });

  it("a failing step logs runtime.init_failed and still becomes ready", async () => {
    fake.failNext("init_app_storage", "sqlite_permission: 打开运行时数据库失败：denied");
    await startModel();
    expect(model.getState().runtimeReady).toBe(true);
    expect(logEvents()).toContain("runtime.init_failed");
  });

  it("a start-up that failed before applying anything does not save the defaults over the stored shell state", async () => {
    const stored = { providers: [{ ...providerPresets[0], baseURL: "https://mine.example.test/v1" }], keyPresence: { apimart: true }, preferences: { logRetentionDays: 5 } };
    fake.shellState = { ...stored };
    fake.failNext("query_runtime_records", "sqlite_corrupt: 运行时记录损坏");
    await startModel();
    await settle(1000);
    expect(logEvents()).toContain("runtime.init_failed");
    expect(fake.callsOf("save_state")).toHaveLength(0);
    expect(fake.shellState).toEqual(stored);
    // Nor as the snapshot a new tool window reads.
    await model.openTool("roi-calculator");
    expect(fake.callsOf("save_state")).toHaveLength(0);
    // Nor after a change on top of the defaults: it would carry them along.
    model.changePreferences({ ...model.getState().preferences, logRetentionDays: 2 });
    await settle(1000);
    expect(fake.callsOf("save_state")).toHaveLength(0);
    expect(fake.shellState).toEqual(stored);
    // Once a retry has read the stored state, saves carry the stored values.
    await model.retryStartup();
    await settle(1000);
    expect(model.getState().preferences.logRetentionDays).toBe(5);
    const saved = fake.callsOf("save_state").map((c) => c.args!.state as { providers: Array<{ id: string; baseURL: string }> });
    expect(saved.length).toBeGreaterThan(0);
    expect(saved.at(-1)!.providers.find((p) => p.id === stored.providers[0].id)?.baseURL).toBe("https://mine.example.test/v1");
  });

  it("after such a start-up an agent binding from a tool window is saved with the stored providers and keys", async () => {
    const mine = { ...providerPresets[0], baseURL: "https://mine.example.test/v1" };
    fake.shellState = { providers: [mine], keyPresence: { apimart: true }, preferences: { logRetentionDays: 5 } };
    fake.keys.set(mine.apiKeyRef, "sk-stored");
    fake.failNext("query_runtime_records", "sqlite_corrupt: 运行时记录损坏");
    await startModel();
    await settle(1000);
    expect(fake.callsOf("save_state")).toHaveLength(0);
    // The tool window read the stored preferences and bound an agent.
    const analysis = model.getState().preferences.agentProfiles.find((a) => a.kind === "analysis")!;
    const bound = applyToolAgentBinding({
      preferences: { ...model.getState().preferences, logRetentionDays: 5 },
      tool: toolAgentCatalog.find((t) => t.id === "roi-calculator"),
      toolId: "roi-calculator",
      agentId: analysis.id,
    });
    expect(bound.rejected).toBeFalsy();
    await fake.emit("runtime-preferences-updated", bound.preferences);
    await settle(1000);
    expect(fake.callsOf("save_state")).toHaveLength(1);
    const saved = fake.callsOf("save_state")[0].args!.state as { providers: Array<{ id: string; baseURL: string }>; keyPresence: Record<string, boolean>; preferences: AppPreferences };
    expect(saved.preferences.toolAgentBindings).toContainEqual(expect.objectContaining({ toolId: "roi-calculator", agentId: analysis.id, isDefault: true }));
    expect(saved.preferences.logRetentionDays).toBe(5);
    expect(saved.providers.find((p) => p.id === mine.id)?.baseURL).toBe(mine.baseURL);
    expect(saved.keyPresence.apimart).toBe(true);
    expect(model.getState().providers.find((p) => p.id === mine.id)?.baseURL).toBe(mine.baseURL);
  });

  it.each([
    ["nothing happened", { deletedTempFiles: 0, deletedUploadFiles: 0, deletedBytes: 0, errors: [] }, null],
    ["files deleted", { deletedTempFiles: 2, deletedBytes: 10, errors: [] }, "info"],
    ["errors", { deletedTempFiles: 0, deletedBytes: 0, errors: ["x"] }, "warning"],
  ] as const)("start-up clean-up: %s", async (_name, result, level) => {
    fake.handle("run_storage_cleanup", () => ({ deletedLogs: 0, deletedTasks: 0, deletedAssets: 0, deletedToolRuns: 0, deletedExportFiles: 0, deletedLogFiles: 0, ...result }));
    await startModel();
    const records = model.getState().logs.filter((l) => l.event === "storage.startup_temp_cleanup_completed");
    const written = [...fake.records.log.values()].filter((l) => (l as { event: string }).event === "storage.startup_temp_cleanup_completed");
    if (level === null) {
      expect(records).toHaveLength(0);
      expect(written).toHaveLength(0);
    } else {
      expect(records.map((r) => r.level)).toEqual([level]);
      expect(records[0].metadata).toMatchObject({ deletedUploadFiles: 0, deletedVideoFiles: 0 });
    }
  });

  it("outside the desktop the diagnostics step says so", async () => {
    fake.uninstall();
    await startModel();
    const rec = model.getState().logs.find((l) => l.event === "system.runtime_diagnostics_unavailable");
    expect(rec?.metadata).toEqual({ runtime: "browser-fallback" });
  });

  it("clears old browser-kept keys inside the desktop and logs it", async () => {
    localStorage.setItem("secret:provider:openai", "sk-oldoldoldoldold");
    await startModel();
    expect(localStorage.getItem("secret:provider:openai")).toBeNull();
    const rec = model.getState().logs.find((l) => l.event === "provider_keys.local_storage_secrets_cleared");
    // The metadata rules redact every key naming a secret, this count included.
    expect(rec?.metadata).toEqual({ clearedSecretCount: "[redacted]" });
  });
});

describe("debounced shell-state save", () => {
  // Every preset's key presence known: no scan changes the map during these tests.
  beforeEach(() => {
    fake.shellState = {
      providers: [],
      keyPresence: Object.fromEntries(providerPresets.map((p) => [p.id, false])),
      preferences: {},
    };
  });

  it("saves once after start-up, then once 180 ms after the last change, and not after a revert", async () => {
    await startModel();
    expect(fake.callsOf("save_state")).toHaveLength(0);
    await settle(180);
    expect(fake.callsOf("save_state")).toHaveLength(1);
    await settle(2000);
    const before = fake.callsOf("save_state").length;

    const base = model.getState().preferences;
    model.changePreferences({ ...base, galleryRetentionDays: 30 });
    await settle(100);
    model.changePreferences({ ...base, galleryRetentionDays: 60 });
    await settle(179);
    expect(fake.callsOf("save_state")).toHaveLength(before);
    await settle(1);
    expect(fake.callsOf("save_state")).toHaveLength(before + 1);
    const saved = fake.callsOf("save_state").at(-1)!.args!.state as Record<string, unknown>;
    expect((saved.preferences as { galleryRetentionDays: number }).galleryRetentionDays).toBe(60);
    expect([saved.tasks, saved.assets, saved.logs, saved.toolRuns, saved.roiHistory]).toEqual([[], [], [], [], []]);

    const current = model.getState().preferences;
    model.changePreferences({ ...current, galleryRetentionDays: 90 });
    await settle(50);
    model.changePreferences({ ...current });
    await settle(1000);
    expect(fake.callsOf("save_state")).toHaveLength(before + 1);
  });

  it("a change of a field outside the signature starts no save", async () => {
    await startModel();
    await settle(1000);
    const before = fake.callsOf("save_state").length;
    model.changeProviders(model.getState().providers.map((p) => ({ ...p, notes: "changed" })));
    await settle(1000);
    expect(fake.callsOf("save_state")).toHaveLength(before);
  });

  it("provider edits reach the other windows once the typing pauses, or at once when the page is hidden", async () => {
    await startModel();
    await settle(1000);
    const before = eventsOf("runtime-providers-updated").length;
    const typed = "https://relay.example/v1";
    for (let n = 1; n <= 6; n += 1) {
      const baseURL = typed.slice(0, typed.length - 6 + n);
      model.changeProviders(model.getState().providers.map((p, i) => (i === 0 ? { ...p, baseURL } : p)));
      await settle(120);
    }
    expect(eventsOf("runtime-providers-updated")).toHaveLength(before);
    expect(model.getState().providers[0].baseURL).toBe(typed);
    await settle(300);
    const sent = eventsOf("runtime-providers-updated");
    expect(sent).toHaveLength(before + 1);
    expect((sent.at(-1)!.payload as { baseURL: string }[])[0].baseURL).toBe(typed);

    model.changeProviders(model.getState().providers.map((p, i) => (i === 0 ? { ...p, baseURL: "https://b.example" } : p)));
    window.dispatchEvent(new Event("pagehide"));
    expect(eventsOf("runtime-providers-updated")).toHaveLength(before + 2);
    await settle(1000);
    expect(eventsOf("runtime-providers-updated")).toHaveLength(before + 2);
  });

  it("a late echo of its own paused broadcast does not undo what was typed after it; another window's list still applies", async () => {
    await startModel();
    await settle(1000);
    const edit = (baseURL: string) =>
      model.changeProviders(model.getState().providers.map((p, i) => (i === 0 ? { ...p, baseURL } : p)));
    fake.holdEvents();
    edit("https://relay.example/v");
    await settle(400); // a slow keystroke: the list goes out in between
    edit("https://relay.example/v1");
    fake.releaseEvents(); // the host delivers the echo only now
    await settle(0);
    expect(model.getState().providers[0].baseURL).toBe("https://relay.example/v1");

    const theirs = model.getState().providers.map((p, i) => (i === 0 ? { ...p, baseURL: "https://other.example/v1" } : p));
    await fake.emit("runtime-providers-updated", theirs);
    await settle(0);
    expect(model.getState().providers[0].baseURL).toBe("https://other.example/v1");
  });

  it("a pending save is written at once when the page is hidden", async () => {
    await startModel();
    await settle(1000);
    const before = fake.callsOf("save_state").length;
    model.changePreferences({ ...model.getState().preferences, theme: "dark" });
    window.dispatchEvent(new Event("pagehide"));
    await settle(0);
    expect(fake.callsOf("save_state")).toHaveLength(before + 1);
    await settle(1000);
    expect(fake.callsOf("save_state")).toHaveLength(before + 1);
  });

  it("a failed save is logged and retried with the next change", async () => {
    await startModel();
    fake.failNext("save_state", "sqlite_locked: busy");
    await settle(180);
    expect(logEvents()).toContain("runtime.shell_state_persist_failed");
    model.changePreferences({ ...model.getState().preferences, theme: "light" });
    await settle(180);
    expect(fake.callsOf("save_state")).toHaveLength(2);
  });
});

describe("key-presence scan", () => {
  it("checks the selected provider first, the others later, with at most two events", async () => {
    const three = providerPresets.filter((p) => ["apimart", "apimart-mirror", "evolink"].includes(p.id)).map((p) => ({ ...p }));
    fake.shellState = { providers: three, keyPresence: {}, preferences: { defaultProviderId: "evolink" } };
    fake.keys.set("provider:evolink", "k");
    fake.keys.set("provider:apimart", "k");
    // Only the three stored providers: keep the merge from adding the other presets.
    vi.spyOn(await import("../domain/providers"), "mergeProviderPresets").mockImplementation((list) => [...list]);
    // WebKitGTK has no idle callbacks: the timer fallbacks are what runs.
    expect("requestIdleCallback" in window).toBe(false);
    await startModel();
    const checks = () => fake.callsOf("has_provider_key").map((c) => c.args?.keyRef);
    expect(checks()).toEqual([]);
    await settle(80);
    expect(checks()).toEqual(["provider:evolink"]);
    await settle(720);
    expect(checks()).toEqual(["provider:evolink", "provider:apimart", "provider:apimart-mirror"]);
    const events = eventsOf("runtime-key-presence-updated");
    expect(events.length).toBeLessThanOrEqual(2);
    expect(events.at(-1)?.payload).toEqual({ evolink: true, apimart: true, "apimart-mirror": false });
    expect(model.getState().keyPresence).toEqual({ evolink: true, apimart: true, "apimart-mirror": false });
  });
  it("a check answered after a key was saved leaves the save's answer standing", async () => {
    const one = providerPresets.filter((p) => p.id === "evolink").map((p) => ({ ...p }));
    fake.shellState = { providers: one, keyPresence: {}, preferences: { defaultProviderId: "evolink" } };
    vi.spyOn(await import("../domain/providers"), "mergeProviderPresets").mockImplementation((list) => [...list]);
    // The host answers the check as things stood when it was asked, but late.
    let release = () => {};
    let held = false;
    fake.handle("has_provider_key", (args) => {
      const answer = fake.keys.has(String(args.keyRef));
      if (held) return answer; // the save's own read-back
      held = true;
      return new Promise<boolean>((resolve) => (release = () => resolve(answer)));
    });
    await startModel();
    await settle(80);
    expect(held).toBe(true);
    const saved = model.saveKey(model.getState().providers[0], "sk-test-value-000000000");
    await settle(50);
    expect(await saved).toBe(true);
    expect(model.getState().keyPresence).toEqual({ evolink: true });
    release();
    await settle(0);
    expect(model.getState().keyPresence).toEqual({ evolink: true });
  });
});

describe("key-presence scan of stored keys that cannot be read", () => {
  it("asks again at start-up, keeps an unreadable key apart from an absent one and goes on past it", async () => {
    const three = providerPresets.filter((p) => ["apimart", "apimart-mirror", "evolink"].includes(p.id)).map((p) => ({ ...p }));
    // Last run's map: every answer known, two of them now wrong.
    fake.shellState = { providers: three, keyPresence: { evolink: true, apimart: true, "apimart-mirror": true }, preferences: { defaultProviderId: "evolink" } };
    fake.keys.set("provider:evolink", "k");
    fake.unreadableKeys.set("provider:apimart", "已保存的 API Key 无法读取：本地密钥文件已损坏、被改动，或不是用本机现在的主密钥写入的。");
    vi.spyOn(await import("../domain/providers"), "mergeProviderPresets").mockImplementation((list) => [...list]);
    await startModel();
    await settle(800);
    expect(fake.callsOf("has_provider_key").map((c) => c.args?.keyRef)).toEqual(["provider:evolink", "provider:apimart", "provider:apimart-mirror"]);
    expect(model.getState().keyPresence).toEqual({ evolink: true, apimart: false, "apimart-mirror": false });
    expect(model.getState().keyProblems).toEqual({ apimart: "已保存的 API Key 无法读取：本地密钥文件已损坏、被改动，或不是用本机现在的主密钥写入的。" });
    const failed = model.getState().logs.filter((l) => l.event === "provider.keys_refresh_failed");
    expect(failed.map((l) => l.providerId)).toEqual(["apimart"]);
    expect(failed[0].detail).toContain("本地密钥文件已损坏");
    // This window's finding, not part of the saved shell state or the key-presence map it sends.
    await settle(200);
    const presenceEvents = fake.emitted.filter((e) => e.event === "runtime-key-presence-updated");
    expect(JSON.stringify([fake.shellState, presenceEvents])).not.toContain("本地密钥文件已损坏");
  });
});

describe("record store", () => {
  function refs() {
    const lists: Record<string, unknown[]> = { tasks: [], assets: [], logs: [], toolRuns: [], roiHistory: [] };
    const ref = (k: string): ListRef<never> => ({ get: () => lists[k] as never[], set: (v) => (lists[k] = v) });
    return { lists, refs: { tasks: ref("tasks"), assets: ref("assets"), logs: ref("logs"), toolRuns: ref("toolRuns"), roiHistory: ref("roiHistory") } };
  }

  it("enqueue then update in the same tick finds the task; defaults come from the getters", async () => {
    const { lists, refs: r } = refs();
    const store = createRuntimeStore({ getPlatformId: () => "tiktok", getProviderId: () => "openai", ...r, sync: true, syncOrigin: "tool" });
    const task = store.enqueueTask({ toolId: "main-image", toolName: "电商套图生成", prompt: "p", inputSummary: "s" });
    store.updateTask(task.id, { status: "running", progress: 5 });
    expect(lists.tasks).toHaveLength(1);
    expect(lists.tasks[0]).toMatchObject({ status: "running", progress: 5, platformId: "tiktok", providerId: "openai" });
    await settle(0);
    expect(fake.records.task.get(task.id)).toMatchObject({ status: "running" });
    expect(eventsOf("runtime-task-updated").map((e) => (e.payload as { origin: string }).origin)).toEqual(["tool", "tool"]);
    expect((lists.logs[0] as { event: string }).event).toBe("tool.task.queued");
    store.updateTask("missing", { status: "failed" });
    expect(lists.tasks).toHaveLength(1);
  });

  it("updates of a record the window has not loaded patch the stored one, one after the other", async () => {
    const { lists, refs: r } = refs();
    const store = createRuntimeStore({ getPlatformId: () => "amazon", getProviderId: () => "apimart", ...r, sync: true, syncOrigin: "tool" });
    fake.seed("toolRun", [{ id: "run_old", toolId: "roi", status: "running", assetIds: ["a1"], inputPayload: { sku: 1 } }]);
    const first = store.updateToolRun("run_old", { status: "succeeded" });
    const second = store.updateToolRun("run_old", { assetIds: ["a1", "a2"] });
    expect(await second).toMatchObject({ status: "succeeded", assetIds: ["a1", "a2"] });
    await first;
    await settle(0);
    expect(fake.records.toolRun.get("run_old")).toMatchObject({ status: "succeeded", assetIds: ["a1", "a2"], inputPayload: { sku: 1 } });
    expect(lists.toolRuns).toEqual([]);
    expect(eventsOf("runtime-tool-run-updated")).toHaveLength(2);

    fake.emitted.length = 0;
    expect(await store.updateTask("nowhere", { status: "failed" })).toBeUndefined();
    await settle(0);
    expect(fake.callsOf("upsert_runtime_record").filter((c) => (c.args as { kind: string }).kind === "task")).toEqual([]);
    expect(fake.emitted).toEqual([]);
  });

  it.each([
    ["saveToolRun", 501, 500, "toolRuns"],
    ["saveRoiHistory", 301, 300, "roiHistory"],
  ] as const)("%s caps at %i → %i", async (op, n, cap, key) => {
    const { lists, refs: r } = refs();
    const store = createRuntimeStore({ getPlatformId: () => "amazon", getProviderId: () => "apimart", ...r });
    for (let i = 0; i < n; i += 1) await store[op]({ id: `r${i}` } as never);
    expect(lists[key]).toHaveLength(cap);
    expect((lists[key][0] as { id: string }).id).toBe(`r${n - 1}`);
    expect((lists[key][cap - 1] as { id: string }).id).toBe("r1");
  });

  it("a write answering false logs runtime.record_persist_failed naming the kind", async () => {
    const { lists, refs: r } = refs();
    const store = createRuntimeStore({ getPlatformId: () => "amazon", getProviderId: () => "apimart", ...r });
    fake.handle("upsert_runtime_record", () => false);
    store.saveToolRun({ id: "run1", toolId: "roi-calculator" } as never);
    await settle(0);
    const log = (lists.logs as Array<{ event: string; detail: string; metadata: Record<string, unknown> }>).find(
      (l) => l.event === "runtime.record_persist_failed",
    );
    expect(log?.detail).toBe("upsertRuntimeRecord(toolRun) returned false");
    expect(log?.metadata).toMatchObject({ kind: "toolRun", recordId: "run1", toolId: "roi-calculator" });
    expect(lists.toolRuns).toHaveLength(1);
  });

  it("an echoed event keeps list identity; an update moves the record first", async () => {
    await startModel();
    const task = { id: "t1", status: "running", createdAt: iso(1) };
    await fake.emit("runtime-task-updated", { record: task, origin: "tool" });
    await settle(0);
    const first = model.getState().tasks;
    expect(first).toHaveLength(1);
    await fake.emit("runtime-task-updated", { record: { ...task }, origin: "tool" });
    await settle(0);
    expect(model.getState().tasks).toBe(first);
    await fake.emit("runtime-task-updated", { id: "t2", createdAt: iso(2) });
    await fake.emit("runtime-task-updated", { record: { ...task, status: "succeeded" }, origin: "tool" });
    await settle(0);
    expect(model.getState().tasks.map((t) => [t.id, t.status])).toEqual([["t1", "succeeded"], ["t2", undefined]]);
    await fake.emit("runtime-roi-history-updated", { record: { id: "r1" }, origin: "tool" });
    await fake.emit("runtime-roi-history-deleted", { id: "r1" });
    await settle(0);
    expect(model.getState().roiHistory).toEqual([]);
  });

  it.each([
    ["task without string id", "runtime-task-updated", { record: { id: 5 } }, "tasks"],
    ["asset without id", "runtime-asset-created", { record: {} }, "assets"],
    ["preferences not an object", "runtime-preferences-updated", "oops", "preferences"],
    ["providers not an array", "runtime-providers-updated", { id: "x" }, "providers"],
    ["key presence not an object", "runtime-key-presence-updated", [true], "keyPresence"],
  ] as const)("drops incoming %s", async (_name, event, payload, key) => {
    await startModel();
    const before = model.getState()[key];
    await fake.emit(event, payload);
    await settle(0);
    expect(model.getState()[key]).toBe(before);
  });

  it("applies received preferences and switches the selected provider", async () => {
    await startModel();
    await fake.emit("runtime-preferences-updated", { ...model.getState().preferences, defaultProviderId: "deepseek" });
    await settle(0);
    expect(model.getState().selectedProviderId).toBe("deepseek");
    await fake.emit("runtime-preferences-updated", { ...model.getState().preferences, defaultProviderId: "" });
    await settle(0);
    expect(model.getState().selectedProviderId).toBe("deepseek");
  });

  it("a permission refusal logs once per failing event and then uses the channel only", async () => {
    const { refs: r } = refs();
    const store = createRuntimeStore({ getPlatformId: () => "amazon", getProviderId: () => "apimart", ...r, sync: true, syncOrigin: "tool" });
    fake.refuseEmits();
    store.saveToolRun({ id: "a" } as never);
    await settle(0);
    store.saveToolRun({ id: "b" } as never);
    store.saveRoiHistory({ id: "c" } as never);
    await settle(0);
    const warnings = [...fake.records.log.values()].filter((l) => (l as { event: string }).event === "runtime.sync_emit_failed");
    expect(warnings).toHaveLength(1);
    const channelEvents = FakeBroadcastChannel.posted.map((p) => (p.data as { event: string }).event);
    expect(channelEvents).toEqual([
      "runtime-tool-run-updated",
      "runtime-logs-created",
      "runtime-tool-run-updated",
      "runtime-roi-history-updated",
    ]);
  });
});

describe("shell actions", () => {
  it.each([
    ["apimart", "apimart-mirror", "apimart-mirror", "apimart"],
    ["apimart", "deepseek", "apimart-mirror", "apimart-mirror"],
  ])("switching %s → %s with fallback %s leaves fallback %s", async (from, to, fallback, expected) => {
    await startModel();
    model.changePreferences({ ...model.getState().preferences, defaultProviderId: from, fallbackProviderId: fallback });
    model.toolWindows.markOpen("main-image");
    model.switchProvider(to);
    const s = model.getState();
    expect(s.selectedProviderId).toBe(to);
    expect(s.preferences.defaultProviderId).toBe(to);
    expect(s.preferences.fallbackProviderId).toBe(expected);
    expect(s.toolWindows[0].providerId).toBe(to);
    expect(eventsOf("runtime-preferences-updated").at(-1)?.payload).toMatchObject({ defaultProviderId: to });
  });

  it.each([
    ["home", null, "theme-home"],
    ["logs", null, "theme-logs"],
    ["tools", null, "theme-tools"],
    ["tools", "image", "theme-image"],
    ["tools", "roi", "theme-roi"],
    ["settings", "roi", "theme-settings"],
  ] as const)("page %s with tool theme %s → %s", (page, theme, cls) => {
    expect(shellThemeClass({ page, activeToolTheme: theme })).toBe(cls);
  });

  it("saving a key never keeps the key text in state, logs or storage", async () => {
    await startModel();
    const secret = "sk-proj-THISISASECRETKEY1234567890";
    const provider = model.getState().providers.find((p) => p.id === "openai")!;
    expect(await model.saveKey(provider, secret)).toBe(true);
    await settle(1000);
    expect(model.getState().keyPresence.openai).toBe(true);
    expect(logEvents()).toContain("provider_key.saved");
    const everywhere = JSON.stringify([model.getState(), [...fake.records.log.values()], fake.shellState, fake.emitted, { ...localStorage }]);
    expect(everywhere).not.toContain("THISISASECRETKEY");
    expect(await model.saveKey(provider, "  ")).toBe(false);
    expect(model.getState().keyPresence.openai).toBe(false);
    expect(model.getState().logs[0]).toMatchObject({ event: "provider_key.save_failed", level: "error" });
  });

  it("a key save error marks the key absent and fails with the prefixed text", async () => {
    await startModel();
    fake.failNext("save_provider_key", "当前平台不支持 security 命令兜底。");
    const provider = model.getState().providers[0];
    await expect(model.saveKey(provider, "abc")).rejects.toThrow("API Key 保存失败：当前平台不支持 security 命令兜底。");
    expect(model.getState().keyPresence[provider.id]).toBe(false);
  });

  it("page switches are timed and logged only when slow", async () => {
    await startModel();
    model.navigateFromSidebar("settings");
    expect(model.getState()).toMatchObject({ page: "settings", settingsSection: "model", sidebarCollapsed: true });
    model.pageRendered("settings");
    expect(logEvents()).not.toContain("app.page_switch_slow");
    model.navigatePage("logs");
    await settle(2500);
    model.pageRendered("logs");
    expect(model.getState().logs.find((l) => l.event === "app.page_switch_slow")?.level).toBe("warning");
  });

  it("preloads tool bundles only while the tools page is shown, logging through the model", async () => {
    const cancel = vi.fn();
    const preloadToolsPage = vi.fn((log: (entries: LogRecord[]) => void) => {
      log([{ id: "log_preload", level: "error", event: "tool.preload_failed" } as LogRecord]);
      return cancel;
    });
    model = createMainWindowModel({ confirm: () => true, preloadToolsPage });
    model.navigatePage("tools");
    expect(preloadToolsPage).not.toHaveBeenCalled();
    stop = model.start();
    await model.whenStarted();
    expect(preloadToolsPage).toHaveBeenCalledTimes(1);
    expect(logEvents()).toContain("tool.preload_failed");
    model.navigatePage("home");
    expect(cancel).toHaveBeenCalledTimes(1);
    model.navigatePage("tools");
    expect(preloadToolsPage).toHaveBeenCalledTimes(2);
    stop();
    stop = null;
    expect(cancel).toHaveBeenCalledTimes(2);
  });
});

describe("subscriptions of the main window", () => {
  it("the local queue advances loaded tasks and stops with the window", async () => {
    fake.seed("task", [{ id: "q1", toolId: "main-image", toolName: "电商套图生成", status: "queued", progress: 0, createdAt: iso(1) }]);
    await startModel();
    await settle(2200);
    expect(model.getState().tasks[0].status).toBe("running");
    stop?.();
    stop = null;
    const progress = model.getState().tasks[0].progress;
    await settle(10_000);
    expect(model.getState().tasks[0].progress).toBe(progress);
  });

  it("page-wide errors are logged", async () => {
    await startModel();
    window.dispatchEvent(new ErrorEvent("error", { error: new Error("boom"), message: "boom", filename: "app.js", lineno: 3, colno: 7 }));
    const log = model.getState().logs.find((l) => l.event === "window.error");
    expect(log).toMatchObject({ source: "app.js:3:7", detail: "boom", category: "ui" });
  });
});

describe("record and storage operations", () => {
  it("loading more logs with a level filter never changes hasMore", async () => {
    await startModel();
    model.clearVisibleLogs();
    const before = model.getState().hasMore.logs;
    await model.loadMoreRuntimeRecords("logs", { level: "error" });
    expect(model.getState().hasMore.logs).toBe(before);
    expect(fake.callsOf("query_runtime_records").at(-1)?.args).toEqual({ options: { kind: "log", limit: 250, offset: 0, level: "error" } });
  });

  it("loading more tasks: 37 found sets hasMore false", async () => {
    fake.seed("task", tasksOf(157));
    await startModel();
    await model.loadMoreRuntimeRecords("tasks");
    expect(model.getState().tasks).toHaveLength(157);
    expect(model.getState().hasMore.tasks).toBe(false);
  });

  it("pruning sends the retention rules and logs the host's numbers", async () => {
    await startModel();
    model.changePreferences({ ...model.getState().preferences, logRetentionDays: 5 });
    fake.handle("prune_runtime_logs", () => ({ deletedLogs: 12, remainingLogs: 30 }));
    await model.pruneLocalLogs();
    expect(fake.callsOf("prune_runtime_logs")[0].args).toEqual({
      options: { errorRetentionDays: 5, warningRetentionDays: 5, infoRetentionDays: 5, debugRetentionDays: 3, shortRetentionDays: 3, keepErrors: 1000, keepWarnings: 1000, keepInfo: 1000, keepDebug: 200 },
    });
    expect(model.getState().logs[0]).toMatchObject({ event: "logs.local_records_pruned", message: "已清理 12 条旧日志，当前剩余 30 条" });
  });

  it("clearing leaves the audit record in the database", async () => {
    await startModel();
    await model.clearLocalLogs();
    await settle(0);
    const stored = [...fake.records.log.values()].map((l) => (l as { event: string }).event);
    expect(stored).toEqual(["logs.local_records_cleared"]);
    expect(model.getState().hasMore.logs).toBe(false);
  });

  it("nothing happens when the confirmation is refused", async () => {
    await startModel(() => false);
    await model.clearLocalLogs();
    await model.pruneLocalLogs();
    expect(fake.callsOf("clear_runtime_records")).toHaveLength(0);
    expect(fake.callsOf("prune_runtime_logs")).toHaveLength(0);
  });

  it.each([
    ["d:/work/old/assets/a.png", "D:\\Work\\Old", "E:/New", "E:/New/assets/a.png"],
    ["D:/Work/Older/x.png", "D:\\Work\\Old", "E:/New", "D:/Work/Older/x.png"],
    ["D:\\Work\\Old", "D:/Work/Old/", "E:/New", "E:/New"],
    ["/home/a/ws/x.png", "/home/a/ws", "/mnt/b", "/mnt/b/x.png"],
    ["/home/a/WS/x.png", "/home/a/ws", "/mnt/b", "/home/a/WS/x.png"],
    ["", "/a", "/b", ""],
    ["/a/x", "", "/b", "/a/x"],
  ])("path %s from %s to %s → %s", (path, source, target, expected) => {
    expect(rewriteWorkspacePath(path, source, target)).toBe(expected);
  });

  it("rewrites every stored task and asset, not only the loaded ones, and logs failed writes", async () => {
    const assets = Array.from({ length: 620 }, (_, i) => ({ id: `asset_${i}`, filePath: `/old/assets/${i}.png`, createdAt: iso(i) }));
    fake.seed("asset", assets);
    fake.seed("task", [{ id: "task_x", filePath: "/elsewhere/t.png", createdAt: iso(1) }]);
    await startModel();
    expect(model.getState().assets).toHaveLength(120);
    await model.rewriteWorkspaceRecordPaths("/old", "/new");
    expect([...fake.records.asset.values()].every((a) => (a as { filePath: string }).filePath.startsWith("/new/assets/"))).toBe(true);
    expect((fake.records.task.get("task_x") as { filePath: string }).filePath).toBe("/elsewhere/t.png");
    expect(model.getState().assets[0].uri).toMatch(/^asset:\/\/localhost\/%2Fnew%2Fassets/);

    fake.handle("upsert_runtime_record", () => false);
    await model.rewriteWorkspaceRecordPaths("/new", "/newer");
    const failure = model.getState().logs.find((l) => l.event === "runtime.workspace_path_rewrite_failed");
    expect(failure?.metadata).toMatchObject({ failedCount: 620 });
  });

  it("a record whose file did not reach the target keeps its old path", async () => {
    fake.seed("asset", [
      { id: "copied", filePath: "/old/assets/a.png", createdAt: iso(1) },
      { id: "failed", filePath: "/old/assets/b.png", createdAt: iso(2) },
    ]);
    fake.seed("task", [
      { id: "t_copied", filePath: "/old/assets/a.png", createdAt: iso(1) },
      { id: "t_failed", filePath: "/old/generated/c.png", createdAt: iso(2) },
    ]);
    fake.handle("file_exists", (a) => a.path === "/new/assets/a.png");
    await startModel();
    const outcome = await model.rewriteWorkspaceRecordPaths("/old", "/new");
    expect(outcome).toEqual({ rewritten: 2, keptAtSource: 2 });
    const stored = (kind: "asset" | "task", id: string) => (fake.records[kind].get(id) as { filePath: string }).filePath;
    expect([stored("asset", "copied"), stored("asset", "failed"), stored("task", "t_copied"), stored("task", "t_failed")]).toEqual([
      "/new/assets/a.png",
      "/old/assets/b.png",
      "/new/assets/a.png",
      "/old/generated/c.png",
    ]);
    const shown = Object.fromEntries(model.getState().assets.map((a) => [a.id, a.filePath]));
    expect(shown).toEqual({ copied: "/new/assets/a.png", failed: "/old/assets/b.png" });
  });

  it("a clean-up reloads everything and recomputes hasMore", async () => {
    fake.seed("task", tasksOf(130));
    await startModel();
    expect(model.getState().hasMore.tasks).toBe(true);
    const result = await model.runLocalStorageCleanup();
    expect(result).toBeDefined();
    expect(fake.callsOf("run_storage_cleanup").at(-1)?.args).toEqual({
      options: { workspaceDir: "", logRetentionDays: 3, tempRetentionDays: 7, exportRetentionDays: 90, videoRetentionDays: 180 },
    });
    expect(model.getState().tasks).toHaveLength(130);
    expect(model.getState().hasMore).toEqual({ tasks: false, assets: false, logs: false });
    expect(model.getState().logs[0].event).toBe("storage.cleanup_completed");
  });
});
