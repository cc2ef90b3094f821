// The main window when its local data cannot be loaded: a held database is
// waited for, then a notice names the place and the cause; nothing is saved
// over the stored state until a load succeeds; keeping a damaged file aside
// happens only on the seller's choice.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { providerPresets } from "../domain/providers";
import * as bridge from "./desktopBridge";
import { createMainWindowModel, keepAsideConfirmText, type MainModel } from "./mainModel";
import { startupLockRetryMs, startupLockWaitMs } from "./mainStartup";
import { resetRuntimeSyncTransport } from "./runtimeSync";
import { FakeBroadcastChannel } from "./testing/fakeChannel";
import { installFakeHost, type FakeHost } from "./testing/fakeHost";

let fake: FakeHost;
let model: MainModel;
let stop: (() => void) | null = null;
let confirmAnswer = true;
const confirmTexts: string[] = [];

const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);
const lockedText = "sqlite_locked: 记录运行时数据库迁移失败：database is locked";
const corruptText = "sqlite_corrupt: 检查运行时数据库失败：database disk image is malformed（/data/app/qavo-davoduz.sqlite）";

const mine = { ...providerPresets[0], baseURL: "https://mine.example.test/v1", models: ["mine-model"] };
const stored = {
  providers: [mine],
  keyPresence: { [mine.id]: true },
  preferences: { workspaceDir: "/srv/shop", galleryRetentionDays: 30, maxLocalConcurrency: 3, theme: "dark", logRetentionDays: 5 },
};

function startModel() {
  model = createMainWindowModel({
    confirm: (text) => {
      confirmTexts.push(text);
      return confirmAnswer;
    },
  });
  stop = model.start();
}

/** The host answers the database commands with `text` while `held()` says so. */
function holdDatabase(held: () => boolean, text: string) {
  for (const [command, answer] of defaults) {
    fake.handle(command, (args) => {
      if (held()) throw text;
      return answer(args);
    });
  }
}

// What the database commands answer once the database is free.
const defaults = new Map<string, (args: Record<string, unknown>) => unknown>();

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-01T00:00:00.000Z"));
  localStorage.clear();
  FakeBroadcastChannel.reset();
  vi.stubGlobal("BroadcastChannel", FakeBroadcastChannel);
  resetRuntimeSyncTransport();
  bridge.setActiveWorkspaceDir("");
  fake = installFakeHost();
  fake.shellState = structuredClone(stored);
  confirmAnswer = true;
  confirmTexts.length = 0;
  defaults.clear();
  defaults.set("init_app_storage", () => true);
  defaults.set("load_tool_window_bootstrap_state", () => ({ ...fake.shellState, storageInfo: fake.storageInfo }));
  defaults.set("save_state", (args) => {
    fake.shellState = { ...(args.state as Record<string, unknown>) };
    return true;
  });
  defaults.set("append_runtime_logs", (args) => {
    for (const e of (args.entries as Array<{ id: string }>) ?? []) fake.records.log.set(e.id, e);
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

describe("a database another program holds", () => {
  it("is waited for: released within the wait, start-up loads without any notice", async () => {
    let tries = 0;
    holdDatabase(() => ++tries <= 2, lockedText);
    startModel();
    await settle(startupLockRetryMs * 3);
    await model.whenStarted();
    const s = model.getState();
    expect(s.storageNotice).toBeNull();
    expect(fake.callsOf("init_app_storage")).toHaveLength(3);
    expect(s.providers.find((p) => p.id === mine.id)?.baseURL).toBe(mine.baseURL);
    expect(s.logs.map((l) => l.event)).not.toContain("runtime.init_failed");
  });

  it("held past the wait: the notice names folder and file, nothing is saved, and 重试 after the release loads the stored settings", async () => {
    let held = true;
    holdDatabase(() => held, lockedText);
    startModel();
    await settle(startupLockWaitMs + startupLockRetryMs * 2);
    await model.whenStarted();

    const notice = model.getState().storageNotice!;
    expect(notice.problem?.kind).toBe("locked");
    expect(notice.problem?.places).toEqual([
      { label: "数据文件夹", path: "/data/app" },
      { label: "数据库文件", path: "/data/app/qavo-davoduz.sqlite" },
    ]);
    expect(notice.problem?.canKeepAside).toBe(false);
    expect(model.getState().runtimeReady).toBe(true);

    // The change that once put the defaults over the stored state, and a tool window's snapshot.
    model.changePreferences({ ...model.getState().preferences, logRetentionDays: 2 });
    await model.openTool("roi-calculator");
    await settle(2000);
    expect(fake.callsOf("save_state")).toHaveLength(0);
    expect(fake.shellState).toEqual(stored);

    held = false;
    await model.retryStartup();
    await settle(1000);
    const s = model.getState();
    expect(s.storageNotice).toBeNull();
    expect(s.preferences).toMatchObject(stored.preferences);
    expect(s.providers.find((p) => p.id === mine.id)?.baseURL).toBe(mine.baseURL);
    expect(s.providers.find((p) => p.id === mine.id)?.models).toContain("mine-model");
    // The failure's own record reaches the database now, and stays on screen.
    expect([...fake.records.log.values()].map((l) => (l as { event: string }).event)).toContain("runtime.init_failed");
    expect(s.logs.map((l) => l.event)).toContain("runtime.init_failed");
    // Saves resume with the stored values.
    const saved = fake.shellState as typeof stored;
    expect(saved.preferences).toMatchObject(stored.preferences);
    expect(saved.providers.find((p) => p.id === mine.id)?.baseURL).toBe(mine.baseURL);
  });

  it("a retry that fails again says so and keeps the notice", async () => {
    holdDatabase(() => true, lockedText);
    startModel();
    await settle(startupLockWaitMs + startupLockRetryMs * 2);
    await model.whenStarted();
    const retried = model.retryStartup();
    expect(model.getState().storageNotice?.busy).toBe("retry");
    await settle(startupLockWaitMs + startupLockRetryMs * 2);
    await retried;
    const notice = model.getState().storageNotice!;
    expect(notice.problem?.kind).toBe("locked");
    expect(notice.busy).toBeNull();
    expect(notice.message).toBe("重试后仍然无法读取，原因见上方。");
    expect(fake.callsOf("save_state")).toHaveLength(0);
  });
});

describe("a damaged database", () => {
  async function startDamaged() {
    fake.failNext("init_app_storage", corruptText);
    startModel();
    await model.whenStarted();
    await settle(0);
  }

  it("is kept aside only on the seller's choice; start-up then runs again and reports what came back", async () => {
    await startDamaged();
    const notice = model.getState().storageNotice!;
    expect(notice.problem?.kind).toBe("damaged");
    expect(notice.problem?.canKeepAside).toBe(true);
    // Nothing happens on its own, nor when the seller says no.
    expect(fake.callsOf("set_aside_runtime_database")).toHaveLength(0);
    confirmAnswer = false;
    await model.keepDamagedDatabaseAside();
    expect(confirmTexts).toEqual([keepAsideConfirmText]);
    expect(fake.callsOf("set_aside_runtime_database")).toHaveLength(0);

    confirmAnswer = true;
    await model.keepDamagedDatabaseAside();
    await settle(0);
    expect(fake.callsOf("set_aside_runtime_database")).toHaveLength(1);
    expect(fake.callsOf("init_app_storage")).toHaveLength(2);
    const done = model.getState().storageNotice!;
    expect(done.problem).toBeNull();
    expect(done.message).toContain("/data/app/qavo-davoduz-damaged-20260301-000000.sqlite");
    expect(done.message).toMatch(/已复制：任务 \d+ 条、画廊图片 \d+ 张、日志 \d+ 条、其他记录 \d+ 条、设置 1 项。$/);
    expect(model.getState().preferences).toMatchObject(stored.preferences);
    expect(model.getState().logs.map((l) => l.event)).toContain("runtime.database_set_aside");
    model.dismissStorageNotice();
    expect(model.getState().storageNotice).toBeNull();
  });

  it("the notice names, kind by kind, what was copied and what could not be read", async () => {
    await startDamaged();
    fake.handle("set_aside_runtime_database", () => ({
      keptPath: "/data/app/qavo-davoduz-damaged-20260301-000000.sqlite",
      databasePath: "/data/app/qavo-davoduz.sqlite",
      restored: { app_state: 1, task_records: 120, generated_assets: 300, app_logs: 5000, tool_runs: 10, roi_history_records: 2 },
      complete: false,
      copied: { tasks: 120, assets: 300, logs: 5000, otherRecords: 12, settings: 1 },
      unreadable: { tasks: 0, assets: 1, logs: 0, otherRecords: 2, settings: 0 },
    }));
    await model.keepDamagedDatabaseAside();
    await settle(0);
    expect(model.getState().storageNotice?.message).toBe(
      "原数据库文件已改名保留为 /data/app/qavo-davoduz-damaged-20260301-000000.sqlite。已新建数据库。" +
        "已复制：任务 120 条、画廊图片 300 张、日志 5000 条、其他记录 12 条、设置 1 项；无法读取：画廊图片 1 张、其他记录 2 条。",
    );
    const log = model.getState().logs.find((l) => l.event === "runtime.database_set_aside");
    expect(log?.metadata).toMatchObject({ unreadable: { assets: 1, otherRecords: 2 } });
  });

  it("a keep-aside that could not finish keeps the notice and names where the seller's file is", async () => {
    await startDamaged();
    fake.handle("set_aside_runtime_database", () => {
      throw "原数据库文件仍在 /data/app/qavo-davoduz.sqlite，没有改动。请腾出磁盘空间或排除原因后再试。原因：sqlite_full: 恢复运行时记录失败：database or disk is full";
    });
    await model.keepDamagedDatabaseAside();
    const notice = model.getState().storageNotice!;
    expect(notice.problem?.canKeepAside).toBe(true);
    expect(notice.message).toContain("没有完成：原数据库文件仍在 /data/app/qavo-davoduz.sqlite，没有改动。");
  });

  it("a keep-aside the host refuses leaves the notice in place and says why", async () => {
    await startDamaged();
    fake.handle("set_aside_runtime_database", () => {
      throw "file_permission_denied: 另存损坏的运行时数据库失败：Permission denied (os error 13)";
    });
    await model.keepDamagedDatabaseAside();
    const notice = model.getState().storageNotice!;
    expect(notice.problem?.kind).toBe("damaged");
    expect(notice.busy).toBeNull();
    expect(notice.message).toBe(
      "没有完成：另存损坏的运行时数据库失败：当前用户没有权限读写这个位置。请检查文件和文件夹的权限，或换一个可以写入的位置后重试。Permission denied (os error 13)",
    );
    expect(model.getState().logs.map((l) => l.event)).toContain("runtime.database_set_aside_failed");
  });
});
