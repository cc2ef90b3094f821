import { providerPresets } from "../../domain/providers";
import { getActiveWorkspaceDir, setActiveWorkspaceDir } from "../../shell/desktopBridge";
import type { AppStorageInfo, StorageCleanupResult } from "../../shell/hostTypes";
import type { LogRecord } from "../../shell/logs";
import { defaultAppPreferences, defaultWorkspaceSentinel, type AppPreferences } from "../../shell/preferences";
import { installFakeHost, makeStorageInfo, type FakeHost } from "../../shell/testing/fakeHost";
import { createDesktopSettingsStore, migrationConfirmText, type DesktopSettingsInputs } from "./desktopSettingsStore";

let fake: FakeHost | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
  setActiveWorkspaceDir("");
});

function setup(patch: Partial<DesktopSettingsInputs> = {}, confirmAnswer = true) {
  const logs: LogRecord[] = [];
  const seen: {
    preferences: AppPreferences[];
    storageInfo: Array<AppStorageInfo | null>;
    rewrites: string[][];
    confirms: string[];
    keptAtSource: number;
  } = {
    preferences: [],
    storageInfo: [],
    rewrites: [],
    confirms: [],
    keptAtSource: 0,
  };
  const inputs: DesktopSettingsInputs = {
    providers: providerPresets.map((p) => ({ ...p })),
    keyPresence: {},
    toolWindows: [],
    preferences: defaultAppPreferences(),
    storageInfo: makeStorageInfo() as unknown as AppStorageInfo,
    addLogs: (entries) => logs.push(...(entries as LogRecord[])),
    setStorageInfo: (info) => seen.storageInfo.push(info),
    rewriteWorkspaceRecordPaths: async (s, t) => {
      seen.rewrites.push([s, t]);
      return { rewritten: 1, keptAtSource: seen.keptAtSource };
    },
    runLocalStorageCleanup: async () => undefined,
    changePreferences: (p) => seen.preferences.push(p),
    exportJson: async () => undefined,
    getSupportDiagnosticsRecords: () => ({ tasks: [], assets: [], logs: [], toolRuns: [] }),
    ...patch,
  };
  const store = createDesktopSettingsStore(inputs, {
    confirm: (text) => {
      seen.confirms.push(text);
      return confirmAnswer;
    },
    now: () => new Date("2026-05-06T07:08:09.000Z"),
  });
  const events = () => logs.map((l) => l.event);
  return { store, logs, seen, events };
}

describe("outside the desktop", () => {
  it("refreshing the paths logs the browser fallback and changes nothing", async () => {
    const { store, logs, seen } = setup({ storageInfo: null });
    await store.refreshStorageInfo();
    expect(logs).toEqual([expect.objectContaining({ event: "storage.info_unavailable", level: "warning", recoverable: true, metadata: { runtime: "browser-fallback" } })]);
    expect(seen.storageInfo).toEqual([]);
    expect(seen.preferences).toEqual([]);
    await store.refreshDiagnostics();
    expect(logs[1]).toMatchObject({ event: "system.runtime_diagnostics_unavailable", metadata: { runtime: "browser-fallback" } });
  });
});

describe("log-index rebuild", () => {
  it("stores every step's log at once and ends with the notice of the refreshed diagnostics", async () => {
    fake = installFakeHost();
    fake.handle("rebuild_log_fts", () => ({ available: true, ready: false, tokenizer: "trigram", indexedRows: 3, logRows: 9, fallbackReason: null }));
    const { store, events } = setup();
    const pending = store.rebuildLogIndex();
    expect(store.getState()).toMatchObject({ rebuilding: true, rebuildNotice: "正在重建日志全文索引，请稍候。" });
    await pending;
    expect(store.getState()).toMatchObject({ rebuilding: false, rebuildNotice: "日志全文索引已重建：可用，已就绪，索引 0/0 条。" });
    expect(events()).toEqual(["logs.fts_rebuild_started", "logs.fts_rebuilt", "system.runtime_diagnostics_loaded"]);
    const appended = fake.callsOf("append_runtime_logs").flatMap((c) => (c.args!.entries as LogRecord[]).map((e) => e.event));
    expect(appended).toEqual(events());
    // The start is stored before the rebuild runs.
    const order = fake.calls.map((c) => c.command);
    expect(order.indexOf("append_runtime_logs")).toBeLessThan(order.indexOf("rebuild_log_fts"));
    const rebuilt = fake.callsOf("append_runtime_logs")[1].args!.entries as LogRecord[];
    expect(rebuilt[0]).toMatchObject({ level: "warning", message: "日志全文索引重建完成，但仍未完整", recoverable: true });
  });

  it.each([
    ["the rebuild fails", (f: FakeHost) => f.failNext("rebuild_log_fts", "database is locked"), "日志全文索引重建失败：本地数据库正被其他程序占用。请关闭正在使用它的程序（如数据库查看、备份或同步软件）后重试。database is locked", "logs.fts_rebuild_failed"],
    [
      "the diagnostics refresh fails",
      (f: FakeHost) => f.failNext("get_runtime_diagnostics", "boom"),
      // The fake's own answer, which counts the start log stored before it.
      "日志全文索引已重建：可用，已就绪，索引 1/1 条。",
      "logs.fts_rebuild_diagnostics_refresh_failed",
    ],
  ])("when %s the notice and the stored log say so", async (_name, arrange, notice, event) => {
    fake = installFakeHost();
    arrange(fake);
    const { store, logs } = setup();
    await store.rebuildLogIndex();
    expect(store.getState().rebuildNotice).toBe(notice);
    expect(logs.at(-1)).toMatchObject({ event, level: "error" });
    const stored = fake.callsOf("append_runtime_logs").flatMap((c) => (c.args!.entries as LogRecord[]).map((e) => e.event));
    expect(stored).toContain(event);
  });

  it("outside the desktop the rebuild reports the missing answer", async () => {
    const { store, logs } = setup();
    await store.rebuildLogIndex();
    expect(store.getState().rebuildNotice).toBe("日志全文索引重建失败：桌面运行时没有返回日志全文索引重建结果");
    expect(logs.at(-1)).toMatchObject({ event: "logs.fts_rebuild_failed", category: "storage", scope: "系统日志", source: "SettingsPage.rebuildRuntimeLogFts" });
  });
});

describe("workspace actions", () => {
  it("choosing a folder activates it, patches the preference and refreshes usage there", async () => {
    fake = installFakeHost();
    fake.handle("select_workspace_dir", () => makeStorageInfo("/srv/new"));
    const { store, seen, events } = setup();
    await store.chooseWorkspace();
    expect(getActiveWorkspaceDir()).toBe("/srv/new");
    expect(seen.storageInfo.map((i) => i?.workspaceDir)).toEqual(["/srv/new"]);
    expect(seen.preferences.map((p) => p.workspaceDir)).toEqual(["/srv/new"]);
    expect(fake.callsOf("get_storage_usage").at(-1)!.args).toEqual({ workspaceDir: "/srv/new" });
    expect(events()).toEqual(["settings.preference_updated", "storage.workspace_changed"]);
  });

  it("a migration copies, activates the target, rewrites paths and reports skipped files", async () => {
    fake = installFakeHost();
    fake.handle("select_workspace_dir", () => makeStorageInfo("/srv/target"));
    fake.handle("migrate_workspace_files", (a) => ({ ...a, copiedFiles: 4, skippedFiles: 2, failedFiles: 0, copiedBytes: 40, errors: [] }));
    const { store, seen, logs } = setup();
    await store.migrateWorkspace();
    expect(seen.confirms).toEqual([migrationConfirmText]);
    expect(fake.callsOf("migrate_workspace_files")[0].args).toEqual({ sourceWorkspaceDir: "/data/app", targetWorkspaceDir: "/srv/target" });
    expect(getActiveWorkspaceDir()).toBe("/srv/target");
    expect(seen.rewrites).toEqual([["/data/app", "/srv/target"]]);
    expect(seen.preferences.at(-1)!.workspaceDir).toBe("/srv/target");
    expect(logs.at(-1)).toMatchObject({
      event: "storage.migration_completed",
      level: "info",
      metadata: { copiedFiles: 4, skippedFiles: 2, failedFiles: 0, copiedBytes: 40 },
    });
    expect(store.getState().migrationNotice).toBe("已迁移到新工作区：复制 4 个文件，跳过 2 个。");
  });

  it.each([
    ["the user declines", false, undefined, []],
    ["no target is chosen", true, () => null, []],
    ["the host gives no answer", true, () => makeStorageInfo("/srv/target"), ["storage.migration_failed"]],
  ])("nothing moves when %s", async (_name, accept, select, expected) => {
    fake = installFakeHost();
    if (select) fake.handle("select_workspace_dir", select);
    fake.handle("migrate_workspace_files", () => null);
    setActiveWorkspaceDir("/data/app");
    const { store, seen, events } = setup({}, accept);
    await store.migrateWorkspace();
    expect(events()).toEqual(expected);
    expect(getActiveWorkspaceDir()).toBe("/data/app");
    expect(seen.rewrites).toEqual([]);
    expect(seen.preferences).toEqual([]);
    expect(seen.storageInfo).toEqual([]);
  });

  it("a migration with failed files ends in a warning with the first five errors", async () => {
    fake = installFakeHost();
    fake.handle("select_workspace_dir", () => makeStorageInfo("/srv/target"));
    const errors = ["e1", "e2", "e3", "e4", "e5", "e6"];
    fake.handle("migrate_workspace_files", (a) => ({ ...a, copiedFiles: 1, skippedFiles: 0, failedFiles: 6, copiedBytes: 1, errors }));
    const { store, logs, seen } = setup();
    seen.keptAtSource = 6;
    await store.migrateWorkspace();
    expect(logs.at(-1)).toMatchObject({ event: "storage.migration_completed_with_errors", level: "warning", recoverable: true });
    expect(logs.at(-1)!.metadata).toMatchObject({ failedFiles: 6, recordsKeptAtSource: 6, errors: errors.slice(0, 5) });
    expect(store.getState().migrationNotice).toBe(
      "迁移完成，但 6 个文件复制失败（已复制 1 个，详情见系统日志）。6 条画廊/任务记录的文件不在新工作区，仍使用原工作区目录 /data/app，请勿删除该目录。",
    );
  });

  it("records left on the old folder turn a clean copy into a warning too", async () => {
    fake = installFakeHost();
    fake.handle("select_workspace_dir", () => makeStorageInfo("/srv/target"));
    fake.handle("migrate_workspace_files", (a) => ({ ...a, copiedFiles: 3, skippedFiles: 1, failedFiles: 0, copiedBytes: 3, errors: [] }));
    const { store, logs, seen } = setup();
    seen.keptAtSource = 2;
    await store.migrateWorkspace();
    expect(logs.at(-1)).toMatchObject({ event: "storage.migration_completed_with_errors", level: "warning", metadata: { recordsKeptAtSource: 2 } });
    expect(store.getState().migrationNotice).toBe(
      "已迁移到新工作区：复制 3 个文件，跳过 1 个。2 条画廊/任务记录的文件不在新工作区，仍使用原工作区目录 /data/app，请勿删除该目录。",
    );
  });

  it("a migration without storage information asks to refresh first", async () => {
    fake = installFakeHost();
    const { store, seen, events } = setup({ storageInfo: null });
    await store.migrateWorkspace();
    expect(events()).toEqual(["storage.migration_missing_source"]);
    expect(seen.confirms).toEqual([]);
  });

  it("resetting clears the active workspace and returns to the default", async () => {
    fake = installFakeHost();
    setActiveWorkspaceDir("/srv/custom");
    const { store, seen, events } = setup({ preferences: { ...defaultAppPreferences(), workspaceDir: "/srv/custom" } });
    expect(store.usesDefaultWorkspace()).toBe(false);
    await store.resetWorkspace();
    expect(getActiveWorkspaceDir()).toBe("");
    expect(fake.callsOf("get_app_storage_info")[0].args).toBeUndefined();
    expect(seen.preferences.at(-1)!.workspaceDir).toBe(defaultWorkspaceSentinel);
    expect(events()).toEqual(["settings.preference_updated", "storage.workspace_reset"]);
  });
});

describe("resetting when the default folder cannot be read", () => {
  it("keeps the custom folder active, the preference and the information as they were", async () => {
    fake = installFakeHost();
    fake.handle("get_app_storage_info", () => {
      throw new Error("Permission denied (os error 13)");
    });
    setActiveWorkspaceDir("/srv/custom");
    const { store, seen, events } = setup({ preferences: { ...defaultAppPreferences(), workspaceDir: "/srv/custom" } });
    await store.resetWorkspace();
    expect(getActiveWorkspaceDir()).toBe("/srv/custom");
    expect(seen.preferences).toEqual([]);
    expect(seen.storageInfo).toEqual([]);
    expect(events()).toEqual(["storage.workspace_reset_failed"]);
  });
});

describe("clean-up", () => {
  it("closes the confirmation, shows the notice and refreshes usage", async () => {
    fake = installFakeHost();
    const result: StorageCleanupResult = {
      deletedLogs: 0, deletedTasks: 0, deletedAssets: 0, deletedToolRuns: 0, deletedTempFiles: 0, deletedExportFiles: 0,
      deletedLogFiles: 0, deletedVideoFiles: 2, deletedBytes: 2048, errors: ["x"],
    };
    const { store } = setup({ runLocalStorageCleanup: async () => result });
    store.openCleanup();
    const pending = store.runCleanup();
    expect(store.getState()).toMatchObject({ cleanupConfirmOpen: false, cleanupRunning: true, cleanupNotice: "" });
    await pending;
    expect(store.getState()).toMatchObject({ cleanupRunning: false, cleanupNotice: "已清理 0 条记录、2 个文件，释放 2.0 KB。有 1 个文件未能处理。" });
    expect(fake.callsOf("get_storage_usage")).toHaveLength(1);
  });
});

describe("support export", () => {
  it.each([
    ["saved", "/home/u/support.json", "system.support_diagnostics_exported", "info"],
    ["cancelled", undefined, "system.support_diagnostics_cancelled", "warning"],
  ])("%s", async (_name, saved, event, level) => {
    fake = installFakeHost();
    const exports: Array<{ name: string; data: unknown; description: string }> = [];
    const { store, logs } = setup({
      exportJson: async (name, data, description) => {
        exports.push({ name, data, description });
        return saved;
      },
    });
    await store.exportSupportDiagnostics();
    expect(exports[0].name).toBe("qavo-support-diagnostics-2026-05-06T07-08-09-000Z.json");
    expect(exports[0].description).toBe("QAVO 支持诊断包 JSON");
    expect(exports[0].data).toHaveProperty("runtime.os", "linux");
    expect(logs.at(-1)).toMatchObject({ event, level });
  });

  it("a failed diagnostics refresh and window list still export with what is there", async () => {
    fake = installFakeHost();
    fake.failNext("get_runtime_diagnostics", "x");
    fake.failNext("list_open_tool_windows", "y");
    let data: Record<string, unknown> = {};
    const { store, events } = setup({
      exportJson: async (_n, d) => {
        data = d as Record<string, unknown>;
        return "/tmp/a.json";
      },
    });
    await store.exportSupportDiagnostics();
    expect(events()).toEqual([
      "system.support_diagnostics_runtime_failed",
      "system.support_diagnostics_windows_failed",
      "system.support_diagnostics_exported",
    ]);
    expect(data).not.toHaveProperty("runtime");
    expect(data).toHaveProperty("toolWindows.native", []);
  });
});
