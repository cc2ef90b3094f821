import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { providerPresets } from "../../domain/providers";
import type { AppStorageInfo } from "../../shell/hostTypes";
import type { LogRecord } from "../../shell/logs";
import { defaultAppPreferences, type AppPreferences } from "../../shell/preferences";
import { installFakeHost, makeStorageInfo, type FakeHost } from "../../shell/testing/fakeHost";
import type { SettingsPageInputs } from "../pageInputs";
import SettingsPage from "./SettingsPage";


let fake: FakeHost | null = null;
afterEach(() => {
  cleanup();
  fake?.uninstall();
  fake = null;
});

function renderPage(patch: Partial<SettingsPageInputs> = {}) {
  const logs: LogRecord[] = [];
  const changed: AppPreferences[] = [];
  let section = patch.activeSection ?? "model";
  const props = (): SettingsPageInputs => ({
    providers: providerPresets.map((p) => ({ ...p })),
    keyPresence: {},
    toolWindows: [],
    preferences: defaultAppPreferences(),
    storageInfo: makeStorageInfo() as unknown as AppStorageInfo,
    activeSection: section,
    setActiveSection: (s) => {
      section = s;
      view.rerender(<SettingsPage {...props()} />);
    },
    selectedProviderId: "apimart",
    switchProvider: () => undefined,
    saveKey: async () => true,
    addLogs: (entries) => logs.push(...(entries as LogRecord[])),
    setStorageInfo: () => undefined,
    rewriteWorkspaceRecordPaths: async () => ({ rewritten: 0, keptAtSource: 0 }),
    runLocalStorageCleanup: async () => undefined,
    changePreferences: (p) => changed.push(p),
    changeProviders: () => undefined,
    desktopAppVersion: "1.0.6",
    exportJson: async () => undefined,
    getSupportDiagnosticsRecords: () => ({ tasks: [], assets: [], logs: [], toolRuns: [] }),
    ...patch,
  });
  const view = render(<SettingsPage {...props()} />);
  return { view, logs, changed, section: () => section };
}

it("switches tabs with a log, showing each section's loading text until its code is there", async () => {
  fake = installFakeHost();
  const { logs, section } = renderPage();
  expect(screen.getByText("正在加载模型与 API...")).toBeTruthy();
  expect(await screen.findByRole("heading", { name: "模型与 API 设置" })).toBeTruthy();
  expect(screen.getByText("默认 Provider")).toBeTruthy();
  fireEvent.click(screen.getByRole("tab", { name: "本地存储" }));
  expect(section()).toBe("storage");
  expect(screen.getByText("正在加载本地存储...")).toBeTruthy();
  expect(await screen.findByRole("heading", { name: "本地存储" })).toBeTruthy();
  expect(logs.find((l) => l.event === "settings.section_changed")?.metadata).toEqual({ previousSection: "model", nextSection: "storage" });
  fireEvent.click(screen.getByRole("tab", { name: "本地存储" }));
  expect(logs.filter((l) => l.event === "settings.section_changed")).toHaveLength(1);
});

it("the desktop tab reads diagnostics on entry and shows the Linux tiles", async () => {
  fake = installFakeHost();
  renderPage({ activeSection: "desktop" });
  expect(await screen.findByText("运行环境诊断")).toBeTruthy();
  await act(async () => undefined);
  expect(fake.callsOf("get_runtime_diagnostics")).toHaveLength(1);
  expect(document.querySelector('[data-tile="WebView2"] strong')?.textContent).toBe("不适用");
  expect(document.querySelector('[data-tile="系统"] strong')?.textContent).toBe("linux · x86_64");
});

it.each([
  ["desktop", "本机队列运行数（稳定性）", "20", "maxLocalConcurrency", 20],
  ["storage", "日志保留天数", "9", "logRetentionDays", 7],
  ["storage", "画廊默认展示天数", "400", "galleryRetentionDays", 365],
])("on %s, typing into %s stores %s as %s = %s", async (tab, label, text, key, stored) => {
  fake = installFakeHost();
  const { changed } = renderPage({ activeSection: tab });
  const input = (await screen.findByLabelText(label)) as HTMLInputElement;
  fireEvent.change(input, { target: { value: text } });
  expect(changed.at(-1)?.[key]).toBe(stored);
});

it("a field emptied while typing stores nothing", async () => {
  fake = installFakeHost();
  const { changed } = renderPage({ activeSection: "desktop" });
  fireEvent.change(await screen.findByLabelText("本机队列运行数（稳定性）"), { target: { value: "" } });
  expect(changed).toEqual([]);
});

it.each([
  ["the default workspace", true, defaultAppPreferences().workspaceDir],
  ["a custom workspace", false, "/srv/work"],
])("with %s, 恢复默认 is disabled: %s", async (_name, disabled, workspaceDir) => {
  fake = installFakeHost();
  renderPage({ activeSection: "storage", preferences: { ...defaultAppPreferences(), workspaceDir } });
  const button = (await screen.findByRole("button", { name: /恢复默认/ })) as HTMLButtonElement;
  expect(button.disabled).toBe(disabled);
});

it("the clean-up asks first and shows its notice beside the button", async () => {
  fake = installFakeHost();
  renderPage({
    activeSection: "storage",
    runLocalStorageCleanup: async () => ({
      deletedLogs: 3, deletedTasks: 0, deletedAssets: 0, deletedToolRuns: 0, deletedTempFiles: 1, deletedExportFiles: 0,
      deletedLogFiles: 0, deletedBytes: 1536, errors: [],
    }),
  });
  fireEvent.click(await screen.findByRole("button", { name: /立即清理/ }));
  const dialog = screen.getByRole("dialog", { name: "确认清理本地存储" });
  expect(dialog.textContent).toContain("3 天前的日志记录和日志文件");
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "确认清理" }));
  });
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(await screen.findByText("已清理 3 条记录、1 个文件，释放 1.5 KB。")).toBeTruthy();
});

it("a migration that could not copy every file says so, and which folder the records still use", async () => {
  fake = installFakeHost();
  fake.handle("select_workspace_dir", () => makeStorageInfo("/srv/target"));
  fake.handle("migrate_workspace_files", (a) => ({ ...a, copiedFiles: 6, skippedFiles: 0, failedFiles: 4, copiedBytes: 60, errors: ["e1"] }));
  const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
  renderPage({ activeSection: "storage", rewriteWorkspaceRecordPaths: async () => ({ rewritten: 6, keptAtSource: 4 }) });
  const migrate = await screen.findByRole("button", { name: /迁移到新工作区/ });
  await act(async () => {
    fireEvent.click(migrate);
  });
  confirm.mockRestore();
  const notice = await screen.findByText(/个文件复制失败/);
  expect(notice.getAttribute("role")).toBe("status");
  expect(notice.textContent).toBe(
    "迁移完成，但 4 个文件复制失败（已复制 6 个，详情见系统日志）。4 条画廊/任务记录的文件不在新工作区，仍使用原工作区目录 /data/app，请勿删除该目录。",
  );
});
