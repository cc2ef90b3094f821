// A tool window and the database: opened while it cannot be written, the
// window says why (in Chinese, no internal code), can still make pictures and
// hands its records to the main window; it follows the host's word (or the
// main window's) that the storage is refused or usable again at once.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { defaultAppPreferences } from "../shell/preferences";
import { setActiveWorkspaceDir } from "../shell/desktopBridge";
import { resetRuntimeSyncTransport } from "../shell/runtimeSync";
import { FakeBroadcastChannel } from "../shell/testing/fakeChannel";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { ToolStorageNotice } from "../shell/ToolStorageNotice";
import { createToolWindowModel, type ToolWindowModel } from "./toolWindowModel";
import { storageLockRetryMs } from "./toolWindowStorage";

let fake: FakeHost;
let model: ToolWindowModel;
let stop: () => void = () => undefined;
let refusal: string | null;

const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);
const corruptText = "sqlite_corrupt: 检查运行时数据库失败：database disk image is malformed（/data/app/qavo-davoduz.sqlite）";
const lockedText = "sqlite_locked: 记录运行时数据库迁移失败：database is locked";
const stored = {
  providers: [],
  keyPresence: { apimart: true },
  preferences: { ...defaultAppPreferences(), logRetentionDays: 5 },
};

beforeEach(() => {
  vi.useFakeTimers();
  FakeBroadcastChannel.reset();
  vi.stubGlobal("BroadcastChannel", FakeBroadcastChannel);
  resetRuntimeSyncTransport();
  fake = installFakeHost();
  fake.shellState = structuredClone(stored);
  refusal = null;
  for (const command of ["init_app_storage", "load_tool_window_bootstrap_state", "upsert_runtime_record", "query_runtime_records"]) {
    fake.handle(command, (args) => {
      if (refusal) throw refusal;
      if (command === "upsert_runtime_record") {
        const payload = args.payload as { id: string };
        fake.records[String(args.kind)].set(payload.id, payload);
        return true;
      }
      if (command === "load_tool_window_bootstrap_state") return { ...fake.shellState, storageInfo: fake.storageInfo };
      return command === "query_runtime_records" ? [] : true;
    });
  }
});

afterEach(() => {
  stop();
  cleanup();
  fake.uninstall();
  setActiveWorkspaceDir("");
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function openWindow() {
  model = createToolWindowModel("main-image");
  stop = model.start();
  await model.whenStarted();
  await settle(0);
}

const heldHandOvers = () =>
  fake.emitted
    .filter((e) => e.event === "runtime-records-held")
    .map((e) => (e.payload as { writes: Array<{ kind: string; record: { id: string; status: string } }> }).writes.map((w) => `${w.kind}:${w.record.id}:${w.record.status}`))
    .flat();

it("opened while the database is refused: the cause in Chinese, pictures still possible, records handed over, and a usable storage reloads at once", async () => {
  refusal = corruptText;
  await openWindow();
  const s = model.getState();
  expect(s.ready).toBe(true);
  expect(s.storageProblem?.kind).toBe("damaged");
  // The folders do not need the database: the tools are not blocked for it.
  expect(s.storageInfo?.workspaceDir).toBe("/data/app");

  render(<ToolStorageNotice problem={s.storageProblem!} />);
  const notice = screen.getByRole("alert").textContent ?? "";
  expect(notice).toContain("本地数据库文件已损坏，无法读取。");
  expect(notice).toContain("database disk image is malformed");
  expect(notice).toContain("主窗口点击“重试”成功后写入数据库");
  expect(notice).not.toMatch(/sqlite_|storage\.|[a-z]+_[a-z]+:/);

  // A task made here, then changed before its write answered: the main window gets the newest version.
  const task = model.store.enqueueTask({ toolId: "main-image", toolName: "电商套图生成", prompt: "p", inputSummary: "s" });
  void model.store.updateTask(task.id, { status: "running" });
  await settle(0);
  expect(heldHandOvers()).toContain(`task:${task.id}:running`);
  // Known refused: nothing waits on the database, records and logs alike.
  await settle(1000);
  expect(fake.callsOf("upsert_runtime_record")).toEqual([]);
  expect(fake.callsOf("append_runtime_logs")).toEqual([]);

  // The main window's "重试" succeeded: the host (or the main window) says so.
  refusal = null;
  fake.calls.length = 0;
  await fake.emit("runtime-storage-changed", { refused: false, reason: null });
  await settle(0);
  await settle(0);
  expect(fake.calls.map((c) => c.command)).toContain("load_tool_window_bootstrap_state");
  expect(model.getState().storageProblem).toBeNull();
  expect(model.getState().preferences.logRetentionDays).toBe(5);
  // The window's logs made meanwhile are stored now.
  const stored = fake.callsOf("append_runtime_logs").flatMap((c) => (c.args?.entries as Array<{ event: string }>).map((e) => e.event));
  expect(stored).toContain("tool.task.queued");
});

it("refused while open: the notice with the host's cause; usable again: it goes", async () => {
  await openWindow();
  expect(model.getState().storageProblem).toBeNull();
  await fake.emit("runtime-storage-changed", { refused: true, reason: corruptText });
  await settle(0);
  expect(model.getState().storageProblem?.title).toBe("本地数据库文件已损坏，无法读取。");
  expect(model.getState().storageProblem?.cause).not.toMatch(/sqlite_/);
  await fake.emit("runtime-storage-changed", { refused: false, reason: null });
  await settle(0);
  await settle(0);
  expect(model.getState().storageProblem).toBeNull();
});

it("opened while another program holds the database: read again on a timer, and the notice goes when the lock does", async () => {
  refusal = lockedText;
  await openWindow();
  expect(model.getState().storageProblem?.kind).toBe("locked");
  await settle(storageLockRetryMs);
  expect(model.getState().storageProblem?.kind).toBe("locked");
  refusal = null;
  // The second pause is twice the first.
  await settle(storageLockRetryMs);
  expect(model.getState().storageProblem?.kind).toBe("locked");
  await settle(storageLockRetryMs);
  expect(model.getState().storageProblem).toBeNull();
  expect(model.getState().keyPresence).toEqual({ apimart: true });
});
