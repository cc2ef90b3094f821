// The main window while the database cannot be written: the records made
// meanwhile (its own and the tool windows') are held and written in order
// once a load succeeds; a refusal met later, in any answer or told by the
// host, shows the notice; settings a lock kept from saving are saved again.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as bridge from "./desktopBridge";
import { createMainWindowModel, type MainModel } from "./mainModel";
import { shellSaveRetryDelaysMs } from "./mainShellPersistence";
import { resetRuntimeSyncTransport } from "./runtimeSync";
import { storageNotSavedNote } from "./storageProblem";
import { FakeBroadcastChannel } from "./testing/fakeChannel";
import { installFakeHost, type FakeHost } from "./testing/fakeHost";

let fake: FakeHost;
let model: MainModel;
let stop: (() => void) | null = null;

const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);
const lockedText = "sqlite_locked: 保存运行时外壳状态失败：database is locked";
const refusedText = "sqlite_corrupt: 检查运行时数据库失败：database disk image is malformed（/data/app/qavo-davoduz.sqlite）";

/** Every upsert that reached the database, as kind:id:status. */
let written: string[] = [];
/** What the database commands answer instead of their result while set. */
let refusal: string | null = null;

async function startModel() {
  model = createMainWindowModel({ confirm: () => true });
  stop = model.start();
  await model.whenStarted();
  await settle(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-01T00:00:00.000Z"));
  localStorage.clear();
  FakeBroadcastChannel.reset();
  vi.stubGlobal("BroadcastChannel", FakeBroadcastChannel);
  resetRuntimeSyncTransport();
  bridge.setActiveWorkspaceDir("");
  fake = installFakeHost();
  written = [];
  refusal = null;
  fake.handle("init_app_storage", () => {
    if (refusal) throw refusal;
    return true;
  });
  fake.handle("upsert_runtime_record", (args) => {
    if (refusal) throw refusal;
    const payload = args.payload as { id: string; status?: string };
    fake.records[String(args.kind)].set(payload.id, payload);
    written.push(`${String(args.kind)}:${payload.id}:${payload.status ?? ""}`);
    return true;
  });
});

afterEach(() => {
  stop?.();
  stop = null;
  fake.uninstall();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("records made while the notice is up", () => {
  it("are held, in order and in their newest version, and written after a successful 重试 before the first page is read", async () => {
    refusal = refusedText;
    await startModel();
    expect(model.getState().storageNotice?.problem?.kind).toBe("damaged");
    // The notice promises what happens to records and to settings.
    expect(storageNotSavedNote).toContain("设置修改不会保存");
    expect(storageNotSavedNote).toContain("新建的任务、画廊图片和 ROI 历史记录会先保留");

    // A tool window hands over what it could not write, then changes the task again.
    await fake.emit("runtime-records-held", {
      writes: [{ op: "upsert", kind: "task", id: "t1", record: { id: "t1", status: "running", createdAt: "2026-03-01T00:00:01.000Z" } }],
      reason: refusedText,
    });
    await fake.emit("runtime-records-held", {
      writes: [{ op: "upsert", kind: "asset", id: "a1", record: { id: "a1", createdAt: "2026-03-01T00:00:02.000Z" } }],
      reason: refusedText,
    });
    await fake.emit("runtime-task-updated", { record: { id: "t1", status: "succeeded", createdAt: "2026-03-01T00:00:01.000Z" }, origin: "tool" });
    // A hand-over of something that is not a record is dropped.
    await fake.emit("runtime-records-held", { writes: [{ op: "upsert", kind: "task", id: "x" }, { op: "upsert", kind: "secrets", id: "y", record: { id: "y" } }], reason: "" });
    await settle(0);
    // The main window's own change (the tasks page).
    await model.store.updateTask("t1", { progress: 100 });
    // Nothing is tried while the notice is up, however long.
    await settle(10_000);
    expect(written).toEqual([]);

    refusal = null;
    fake.emitted.length = 0;
    fake.calls.length = 0;
    await model.retryStartup();
    await settle(0);
    expect(written).toEqual(["task:t1:succeeded", "asset:a1:"]);
    const order = fake.calls.map((c) => c.command);
    expect(order.lastIndexOf("upsert_runtime_record")).toBeLessThan(order.indexOf("query_runtime_records"));
    expect((fake.records.task.get("t1") as { progress?: number }).progress).toBe(100);
    const s = model.getState();
    expect(s.storageNotice).toBeNull();
    // Written before the first page was read: the loaded lists hold them.
    expect(s.tasks.map((t) => t.id)).toEqual(["t1"]);
    expect(s.assets.map((a) => a.id)).toEqual(["a1"]);
    // The tool windows are told at once.
    expect(fake.emitted.filter((e) => e.event === "runtime-storage-changed").map((e) => e.payload)).toEqual([{ refused: false, reason: null }]);
  });
});

describe("a refusal met after a good start", () => {
  it.each([
    ["in the answer of any database command", async () => void (await model.loadMoreRuntimeRecords("tasks"))],
    ["told by the host", async () => void (await fake.emit("runtime-storage-changed", { refused: true, reason: refusedText }))],
  ])("%s shows the notice, holds the records, and a usable storage loads again and writes them", async (_name, meet) => {
    await startModel();
    expect(model.getState().storageNotice).toBeNull();
    refusal = refusedText;
    fake.handle("query_runtime_records", () => {
      if (refusal) throw refusal;
      return [];
    });
    await meet();
    await settle(0);
    const notice = model.getState().storageNotice;
    expect(notice?.problem?.kind).toBe("damaged");
    expect(notice?.problem?.cause).not.toMatch(/sqlite_/);

    await fake.emit("runtime-records-held", {
      writes: [{ op: "upsert", kind: "roiHistory", id: "r1", record: { id: "r1", createdAt: "2026-03-01T00:00:03.000Z" } }],
      reason: refusedText,
    });
    await settle(0);
    expect(written).toEqual([]);

    // The host says the file is usable again (a set-up in another window, or a keep-aside).
    refusal = null;
    await fake.emit("runtime-storage-changed", { refused: false, reason: null });
    await settle(0);
    await settle(0);
    expect(model.getState().storageNotice).toBeNull();
    expect(written).toEqual(["roiHistory:r1:"]);
  });
});

describe("the shell state's save", () => {
  const lockSaves = (held: () => boolean) => {
    fake.handle("save_state", (args) => {
      if (held()) throw lockedText;
      fake.shellState = { ...(args.state as Record<string, unknown>) };
      return true;
    });
  };

  it("a lock that goes within the retries: the change is saved without a notice", async () => {
    await startModel();
    let held = true;
    lockSaves(() => held);
    model.changePreferences({ ...model.getState().preferences, logRetentionDays: 9 });
    await settle(200 + shellSaveRetryDelaysMs[0]);
    expect(fake.callsOf("save_state").length).toBeGreaterThanOrEqual(2);
    held = false;
    await settle(shellSaveRetryDelaysMs[1]);
    expect((fake.shellState?.preferences as { logRetentionDays: number }).logRetentionDays).toBe(9);
    expect(model.getState().settingsSaveProblem).toBeNull();
  });

  it("a lock that stays: the notice with the Chinese cause, and 重新保存 once it went saves the change", async () => {
    await startModel();
    let held = true;
    lockSaves(() => held);
    model.changePreferences({ ...model.getState().preferences, logRetentionDays: 9 });
    const allRetries = shellSaveRetryDelaysMs.reduce((a, b) => a + b, 0);
    await settle(200 + allRetries);
    expect(fake.callsOf("save_state")).toHaveLength(shellSaveRetryDelaysMs.length + 1);
    const problem = model.getState().settingsSaveProblem;
    expect(problem?.cause).toBe("保存运行时外壳状态失败：database is locked");
    expect(problem?.advice).toMatch(/^本地数据库正被其他程序/);
    // No more tries on its own once the seller was told.
    await settle(60_000);
    expect(fake.callsOf("save_state")).toHaveLength(shellSaveRetryDelaysMs.length + 1);

    held = false;
    await model.retrySettingsSave();
    expect((fake.shellState?.preferences as { logRetentionDays: number }).logRetentionDays).toBe(9);
    expect(model.getState().settingsSaveProblem).toBeNull();
  });
});
