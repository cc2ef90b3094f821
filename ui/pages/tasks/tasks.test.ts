import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LogRecord } from "../../shell/logs";
import { createMainWindowModel } from "../../shell/mainModel";
import type { TaskRecord } from "../../shell/records";
import { resetRuntimeSyncTransport } from "../../shell/runtimeSync";
import { FakeBroadcastChannel } from "../../shell/testing/fakeChannel";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { classifyErrorSummary, errorExplanations, explainTaskError } from "./errorExplanations";
import { openTaskFile, relocateTaskFile, scanTaskFiles } from "./taskActions";
import { durationText, filterTasks, taskSummaryCards } from "./taskModel";
import { broadcastingTaskUpdate } from "./taskSync";

const task = (over: Partial<TaskRecord> = {}): TaskRecord => ({
  id: "task_1",
  toolId: "main-image",
  toolName: "电商套图生成",
  platformId: "amazon",
  providerId: "apimart",
  prompt: "p",
  status: "succeeded",
  progress: 100,
  createdAt: "2026-02-01T00:00:00.000Z",
  updatedAt: "2026-02-01T00:00:00.000Z",
  inputSummary: "主图 4 张",
  outputAssetIds: [],
  ...over,
});

describe("error explanations", () => {
  it.each([
    ["Invalid API Key provided", "provider_auth_failed"],
    ["keyring is locked", "unknown_error"],
    ["HTTP 401 Unauthorized", "provider_auth_failed"],
    ["Rate limit exceeded", "provider_rate_limited"],
    ["failed to generate image", "unknown_error"],
    ["账户余额不足", "provider_rate_limited"],
    ["request timed out after 60s", "provider_timeout"],
    ["getaddrinfo: No such host is known", "provider_dns_failed"],
    ["SSL handshake failed", "provider_tls_failed"],
    ["connection reset by peer", "provider_network_failed"],
    ["preset missing", "unknown_error"],
    ["read ECONNRESET", "provider_network_failed"],
    ["ECONNREFUSED 127.0.0.1:443", "provider_network_failed"],
    ["read ETIMEDOUT", "provider_network_failed"],
    ["EHOSTUNREACH 10.0.0.1:443", "provider_network_failed"],
    ["ENETUNREACH 10.0.0.1:443", "provider_network_failed"],
    ["model gpt-x not found", "provider_unavailable"],
    ["写入文件失败", "storage_failed"],
    ["download aborted", "storage_failed"],
    ["something odd", "unknown_error"],
    // A class token with a row of its own wins over the keywords.
    ["sqlite_locked: database is locked (connection busy)", "sqlite_locked"],
    ["file_not_found: model.png 不存在", "file_not_found"],
    ["provider_key_missing: no key saved", "provider_key_missing"],
    ["provider_teapot: timeout", "provider_timeout"],
  ])("%j → %s", (summary, code) => {
    expect(classifyErrorSummary(summary)).toBe(code);
  });

  it("takes the code of the metadata first, then the summary's, else nothing for a healthy task", () => {
    const byMeta = explainTaskError(task({ status: "failed", errorSummary: "Invalid Key", metadata: { errorCode: "provider_key_missing" } }));
    expect(byMeta).toEqual({ code: "provider_key_missing", summary: "Invalid Key", ...errorExplanations.provider_key_missing });
    expect(byMeta!.title).toBe("API Key 未就绪");
    expect(explainTaskError(task({ status: "failed", errorSummary: "Invalid Key" }))!.code).toBe("provider_auth_failed");
    expect(explainTaskError(task({ status: "failed", metadata: { code: "  ", errorCode: "" } }))).toEqual({
      code: "unknown_error",
      summary: "未知错误",
      ...errorExplanations.unknown_error,
    });
    expect(explainTaskError(task({ errorSummary: "upload failed" }))!.code).toBe("storage_failed");
    expect(explainTaskError(task({ status: "failed", metadata: { code: "mystery_code" } }))).toMatchObject({ code: "mystery_code", title: "未知错误" });
    expect(explainTaskError(task())).toBeUndefined();
  });
});

describe("task list", () => {
  it.each([
    [950, "950ms"],
    [59_400, "59s"],
    [59_600, "1m"],
    [125_000, "2m 5s"],
    [120_000, "2m"],
  ])("%s ms reads %s", (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });

  it("filters by status and search text, sorts by progress", () => {
    const list = [
      task({ id: "a", status: "failed", progress: 40, errorSummary: "Timeout", createdAt: "2026-02-03T00:00:00Z" }),
      task({ id: "b", status: "running", progress: 70, productName: "保温杯", createdAt: "2026-02-02T00:00:00Z" }),
      task({ id: "c", status: "succeeded", progress: 100, providerTaskIds: ["job-77"], createdAt: "2026-02-01T00:00:00Z" }),
    ];
    expect(filterTasks(list, { status: "all" }, "", "progress").map((t) => t.id)).toEqual(["c", "b", "a"]);
    expect(filterTasks(list, { status: "all" }, "", "oldest").map((t) => t.id)).toEqual(["c", "b", "a"]);
    expect(filterTasks(list, { status: "all" }, " JOB-77 ", "newest").map((t) => t.id)).toEqual(["c"]);
    expect(filterTasks(list, { status: "failed" }, "timeout", "newest").map((t) => t.id)).toEqual(["a"]);
    expect(filterTasks(list, { status: "running" }, "timeout", "newest")).toEqual([]);
    expect(taskSummaryCards(list).map((c) => [c.label, c.value, c.detail, c.tone])).toEqual([
      ["运行中", 1, "排队 0", "blue"],
      ["已完成", 1, "产物 0", "green"],
      ["失败任务", 1, "需要查看日志", "red"],
      ["全部任务", 3, "本机历史记录", "blue"],
    ]);
  });
});

describe("task files", () => {
  let fake: FakeHost;
  let logs: LogRecord[];
  const addLogs = (entries: Array<Partial<LogRecord>>) => logs.push(...(entries as LogRecord[]));

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-03-01T00:00:00.000Z"));
    FakeBroadcastChannel.reset();
    vi.stubGlobal("BroadcastChannel", FakeBroadcastChannel);
    resetRuntimeSyncTransport();
    fake = installFakeHost();
    logs = [];
  });
  afterEach(() => {
    fake.uninstall();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("a browser-session path is never checked on disk and is marked missing", async () => {
    const t = task({ filePath: "browser-session:a.png" });
    expect(await openTaskFile(t, addLogs)).toEqual({ missing: true, notice: null });
    expect(await openTaskFile(task(), addLogs)).toEqual({ missing: false, notice: null });
    const found = await scanTaskFiles([t, task({ id: "real", filePath: "/w/a.png" })], addLogs);
    expect(fake.callsOf("file_exists").map((c) => c.args!.path)).toEqual(["/w/a.png"]);
    expect([...found!]).toEqual([]);
    expect(logs.map((l) => l.event)).toEqual(["task.file_path_missing", "task.file_path_missing", "task.file_integrity_scanned"]);
    expect(logs[0]).toMatchObject({ taskId: "task_1", category: "storage", scope: "任务记录", metadata: { toolId: "main-image", filePath: "browser-session:a.png" } });
    expect(logs[2].metadata).toEqual({ checkedTasks: 1, missingTasks: 0 });
  });

  it("a missing file is marked and logged; a revealed one is not; one the desktop cannot show is not marked and says why", async () => {
    fake.handle("file_exists", (args) => args.path === "/w/here.png");
    expect(await openTaskFile(task({ filePath: "/w/gone.png" }), addLogs)).toEqual({ missing: true, notice: null });
    expect(await openTaskFile(task({ filePath: "/w/here.png" }), addLogs)).toEqual({ missing: false, notice: null });
    fake.failNext("reveal_path", "file_io_error: 打开系统文件管理器失败：no file manager");
    expect(await openTaskFile(task({ filePath: "/w/here.png" }), addLogs)).toEqual({
      missing: false,
      notice: "无法打开文件位置：打开系统文件管理器失败：no file manager",
    });
    expect(logs.map((l) => [l.level, l.event, l.recoverable])).toEqual([
      ["warning", "task.file_missing", true],
      ["info", "task.file_revealed", undefined],
      ["error", "task.file_reveal_failed", true],
    ]);
  });

  it("relocation patches the task through the store: written, and sent to the other windows", async () => {
    const original = task({ filePath: "browser-session:a.png", metadata: { errorCode: "file_not_found" } });
    fake.seed("task", [original]);
    const model = createMainWindowModel({ confirm: () => true });
    const stop = model.start();
    await model.whenStarted();
    expect(model.getState().tasks).toEqual([original]);
    fake.emitted.length = 0;
    const update = broadcastingTaskUpdate(model.store);
    fake.handle("select_local_file", () => "/home/u/found/a.png");
    const patch = await relocateTaskFile(original, update, addLogs);
    await vi.advanceTimersByTimeAsync(0);
    expect(patch).toEqual({
      filePath: "/home/u/found/a.png",
      metadata: { errorCode: "file_not_found", previousFilePath: "browser-session:a.png", relocatedAt: "2026-03-01T00:00:00.000Z" },
    });
    const stored = fake.records.task.get("task_1") as TaskRecord;
    expect(stored).toMatchObject({ ...patch, updatedAt: "2026-03-01T00:00:00.000Z" });
    const sent = fake.emitted.filter((e) => e.event === "runtime-task-updated");
    expect(sent).toHaveLength(1);
    expect((sent[0].payload as { record: TaskRecord }).record).toEqual(stored);
    expect(logs.map((l) => [l.event, l.message])).toEqual([["task.file_relocated", "任务记录已重新定位本地文件"]]);
    expect(logs[0].metadata).toMatchObject({ previousFilePath: "browser-session:a.png", toolName: "电商套图生成" });
    expect(model.getState().tasks[0]).toEqual(stored);
    stop();
  });

  it("relocating a task beyond the loaded list writes the stored task, which a reload then shows", async () => {
    const loaded = task({ id: "task_new", createdAt: "2026-02-02T00:00:00.000Z" });
    fake.seed("task", [loaded]);
    const model = createMainWindowModel({ confirm: () => true });
    const stop = model.start();
    await model.whenStarted();
    // Stored after the window loaded its list, as a task on a later database page is.
    const older = task({ filePath: "/old/a.png", metadata: { errorCode: "file_not_found" } });
    fake.seed("task", [older]);
    expect(model.getState().tasks.map((t) => t.id)).toEqual(["task_new"]);
    fake.emitted.length = 0;
    fake.handle("select_local_file", () => "/new/a.png");
    const patch = await relocateTaskFile(older, broadcastingTaskUpdate(model.store), addLogs);
    await vi.advanceTimersByTimeAsync(0);
    expect(patch).toMatchObject({ filePath: "/new/a.png" });
    expect(fake.records.task.get("task_1")).toMatchObject({ filePath: "/new/a.png", inputSummary: "主图 4 张", metadata: { errorCode: "file_not_found", previousFilePath: "/old/a.png" } });
    const sent = fake.emitted.filter((e) => e.event === "runtime-task-updated");
    expect((sent.map((e) => (e.payload as { record: TaskRecord }).record.filePath))).toEqual(["/new/a.png"]);
    expect(logs.map((l) => l.event)).toEqual(["task.file_relocated"]);
    stop();

    const reloaded = createMainWindowModel({ confirm: () => true });
    const stopReloaded = reloaded.start();
    await reloaded.whenStarted();
    expect(reloaded.getState().tasks.find((t) => t.id === "task_1")?.filePath).toBe("/new/a.png");
    stopReloaded();
  });

  it("relocating a task that is no longer stored says so instead of reporting success", async () => {
    const model = createMainWindowModel({ confirm: () => true });
    const stop = model.start();
    await model.whenStarted();
    fake.handle("select_local_file", () => "/new/a.png");
    expect(await relocateTaskFile(task(), broadcastingTaskUpdate(model.store), addLogs)).toBeNull();
    expect(fake.records.task.size).toBe(0);
    expect(logs.map((l) => [l.event, l.level])).toEqual([["task.file_relocate_failed", "error"]]);
    stop();
  });

  it("a cancelled or failed choice changes nothing", async () => {
    const update = vi.fn();
    expect(await relocateTaskFile(task(), update, addLogs)).toBeNull();
    fake.failNext("select_local_file", "dialog broke");
    expect(await relocateTaskFile(task(), update, addLogs)).toBeNull();
    expect(update).not.toHaveBeenCalled();
    expect(logs.map((l) => [l.event, l.source])).toEqual([["task.file_relocate_failed", "TasksPage.relocateTaskFile"]]);
  });
});
