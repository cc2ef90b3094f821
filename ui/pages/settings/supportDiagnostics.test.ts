import { providerPresets } from "../../domain/providers";
import type { AppStorageInfo, RuntimeDiagnostics } from "../../shell/hostTypes";
import type { LogRecord } from "../../shell/logs";
import { defaultAppPreferences } from "../../shell/preferences";
import type { AssetRecord, TaskRecord, ToolRunRecord } from "../../shell/records";
import { buildSupportDiagnostics, supportDiagnosticsFileName, type SupportDiagnosticsInputs } from "./supportDiagnostics";

const at = (i: number) => new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString();

const task = (i: number): TaskRecord => ({
  id: `task_${i}`,
  toolId: "main-image",
  toolName: "电商套图生成",
  platformId: "amazon",
  providerId: "apimart",
  prompt: "secret prompt",
  status: "failed",
  progress: 40,
  createdAt: at(i),
  updatedAt: at(i),
  inputSummary: "保温杯",
  outputAssetIds: ["a", "b"],
  errorSummary: "apiKey=sk-abcdefghijklmnop failed",
  filePath: "C:\\Users\\ana\\AppData\\Roaming\\qavo\\assets\\generated\\x.png",
  metadata: { apiKey: "k", note: "n" },
});

const asset = (i: number): AssetRecord => ({
  id: `asset_${i}`,
  taskId: "task_1",
  type: "image",
  title: "主图",
  uri: "asset://x",
  filePath: "/home/ana/.local/share/qavo/assets/generated/x.png",
  prompt: "一只杯子",
  createdAt: at(i),
  metadata: { dataUrl: "data:image/png;base64,AAAA", width: 10 },
});

const run = (i: number): ToolRunRecord => ({
  id: `run_${i}`,
  toolId: "main-image",
  toolName: "电商套图生成",
  mode: "instant",
  platformId: "amazon",
  providerId: "apimart",
  inputSummary: "s",
  inputPayload: { big: "x" },
  assetIds: ["a"],
  status: "succeeded",
  createdAt: at(i),
  updatedAt: at(i),
});

const log = (i: number, stack?: string): LogRecord =>
  ({ id: `log_${i}`, level: "error", category: "app", scope: "x", event: "e", message: "m", createdAt: at(i), stack }) as LogRecord;

const storage: AppStorageInfo = {
  appDataDir: "/home/ana/.local/share/qavo",
  workspaceDir: "/home/ana/工作区",
  usingCustomWorkspace: true,
  databasePath: "/home/ana/.local/share/qavo/qavo.sqlite",
  assetsDir: "/home/ana/工作区/assets",
  uploadsDir: "/home/ana/工作区/assets/uploads",
  generatedDir: "/home/ana/工作区/assets/generated",
  videosDir: "",
  exportsDir: "/home/ana/工作区/assets/exports",
  avatarsDir: "/home/ana/工作区/assets/avatars",
  tempDir: "/home/ana/工作区/temp",
  logsDir: "/home/ana/工作区/logs",
};

function inputs(patch: Partial<SupportDiagnosticsInputs> = {}): SupportDiagnosticsInputs {
  const providers = providerPresets.map((p) => ({ ...p }));
  providers[0] = { ...providers[0], baseURL: "https://api.example.com/v1?api_key=abcdef123456" };
  return {
    diagnostics: null,
    storageInfo: null,
    preferences: { ...defaultAppPreferences(), workspaceDir: "/home/ana/工作区" },
    providers,
    keyPresence: { [providers[0].id]: true },
    records: { tasks: [task(1)], assets: [asset(1)], logs: [log(1)], toolRuns: [run(1)] },
    shellToolWindows: [{ id: "native-roi-calculator", toolId: "roi-calculator", platformId: "amazon", providerId: "apimart", minimized: true, maximized: false, zIndex: 3 }],
    nativeToolWindows: [{ toolId: "roi-calculator", label: "tool-roi-calculator", title: "ROI" }],
    now: new Date("2026-03-04T05:06:07.890Z"),
    ...patch,
  };
}

it("writes the fields in order, with no runtime and no storage outside the desktop", () => {
  const file = buildSupportDiagnostics(inputs());
  expect(Object.keys(file)).toEqual([
    "schemaVersion",
    "exportedAt",
    "purpose",
    "appState",
    "providers",
    "toolWindows",
    "recentTasks",
    "recentAssets",
    "recentToolRuns",
    "recentLogs",
  ]);
  expect(file).toMatchObject({ schemaVersion: 1, exportedAt: "2026-03-04T05:06:07.890Z", purpose: "QAVO desktop support diagnostics" });
  expect(file.appState).toMatchObject({ taskCount: 1, shellToolWindowCount: 1, nativeToolWindowCount: 1, selectedWorkspace: ".../工作区" });
  expect(file.toolWindows.shell).toEqual([{ id: "native-roi-calculator", toolId: "roi-calculator", minimized: true, maximized: false }]);
  expect(supportDiagnosticsFileName(new Date("2026-03-04T05:06:07.890Z"))).toBe("qavo-support-diagnostics-2026-03-04T05-06-07-890Z.json");
});

it("holds no key nor key reference, masks a key in a base address and redacts secrets in records", () => {
  const file = buildSupportDiagnostics(inputs());
  const text = JSON.stringify(file);
  expect(text).not.toContain("apiKeyRef");
  expect(text).not.toContain("provider:");
  expect(text).not.toContain("abcdef123456");
  expect(text).not.toContain("sk-abcdefghijklmnop");
  expect(text).not.toContain("secret prompt");
  expect(file.providers[0].baseURL).toBe("https://api.example.com/v1?api_key=[redacted]");
  expect(file.providers[0].keyReady).toBe(true);
  expect(file.providers[1].keyReady).toBe(false);
  const [t] = file.recentTasks;
  expect(t.filePath).toBe(".../generated/x.png");
  expect(t.outputAssetCount).toBe(2);
  expect(t.metadata).toEqual({ apiKey: "[redacted]", note: "n" });
  const [a] = file.recentAssets;
  expect(a.metadata).toEqual({ dataUrl: "[redacted]", width: 10 });
  expect(a.promptLength).toBe(4);
  expect(a.filePath).toBe(".../generated/x.png");
  expect(a).toMatchObject({ productName: "", remoteUrl: "" });
  expect("prompt" in a).toBe(false);
  expect(file.recentToolRuns[0]).not.toHaveProperty("inputPayload");
});

it("shortens the paths of runtime and storage, masks runtime errors and leaves an empty video folder out", () => {
  const diagnostics = {
    os: "linux",
    appDataDir: "/home/ana/.local/share/qavo",
    workspaceDir: "/home/ana/工作区",
    databasePath: "/home/ana/.local/share/qavo/qavo.sqlite",
    errors: ["cannot write /home/ana/工作区/logs/a.log: token=abcdef"],
  } as unknown as RuntimeDiagnostics;
  const file = buildSupportDiagnostics(inputs({ diagnostics, storageInfo: storage }));
  expect(Object.keys(file).slice(3, 5)).toEqual(["runtime", "storage"]);
  expect(file.runtime).toMatchObject({ os: "linux", appDataDir: ".../share/qavo", workspaceDir: ".../工作区", databasePath: ".../qavo/qavo.sqlite" });
  const [error] = file.runtime!.errors as string[];
  expect(error).not.toContain("/home/ana");
  expect(error).not.toContain("abcdef");
  expect(file.storage).not.toHaveProperty("videosDir");
  expect(Object.keys(file.storage!)).toEqual(["appDataDir", "workspaceDir", "usingCustomWorkspace", "databasePath", "assetsDir", "uploadsDir", "generatedDir", "exportsDir", "avatarsDir", "tempDir", "logsDir"]);
  expect(file.storage!.logsDir).toBe(".../工作区/logs");
});

it("keeps the newest 80 tasks, assets and tool runs and 250 logs, newest first on copies", () => {
  const tasks = Array.from({ length: 100 }, (_, i) => task(i));
  const assets = Array.from({ length: 100 }, (_, i) => asset(i));
  const toolRuns = Array.from({ length: 100 }, (_, i) => run(i));
  const logs = Array.from({ length: 1000 }, (_, i) => log(i, i === 999 ? "s".repeat(5000) : undefined));
  const loaded = { tasks, assets, logs, toolRuns };
  const file = buildSupportDiagnostics(inputs({ records: loaded }));
  expect(file.recentTasks).toHaveLength(80);
  expect(file.recentTasks[0].id).toBe("task_99");
  expect(file.recentTasks[79].id).toBe("task_20");
  expect(file.recentAssets.map((a) => a.id).slice(0, 2)).toEqual(["asset_99", "asset_98"]);
  expect(file.recentAssets).toHaveLength(80);
  expect(file.recentToolRuns).toHaveLength(80);
  expect(file.recentLogs).toHaveLength(250);
  expect(file.recentLogs[0].id).toBe("log_999");
  expect(file.appState).toMatchObject({ taskCount: 100, logCount: 1000 });
  expect(tasks[0].id).toBe("task_0");
  expect(logs[0].id).toBe("log_0");
});

it("sorts tasks by update time, falling back to creation time; equal times keep the loaded order", () => {
  const older = { ...task(1), id: "older", updatedAt: "" , createdAt: at(5) };
  const newer = { ...task(1), id: "newer", updatedAt: at(9) };
  const tieA = { ...task(1), id: "tieA", updatedAt: at(7) };
  const tieB = { ...task(1), id: "tieB", updatedAt: at(7) };
  const file = buildSupportDiagnostics(inputs({ records: { tasks: [older, tieA, newer, tieB], assets: [], logs: [], toolRuns: [] } }));
  expect(file.recentTasks.map((t) => t.id)).toEqual(["newer", "tieA", "tieB", "older"]);
});

it("passes the logs through the log pipeline: capped stacks, redacted addresses, filled defaults", () => {
  const raw = [
    { ...log(1, "s".repeat(5000)), message: "见 https://cdn.example.com/a.png?sig=abc" },
    { id: "log_old", message: "旧日志", scope: "生成任务", createdAt: at(0) },
  ] as LogRecord[];
  const file = buildSupportDiagnostics(inputs({ records: { tasks: [], assets: [], logs: raw, toolRuns: [] } }));
  const [newest, old] = file.recentLogs;
  expect(newest.stack).toBe("s".repeat(600) + "...[truncated]");
  expect(newest.message).toBe("见 [redacted-url]");
  expect(old).toMatchObject({ id: "log_old", level: "info", category: "task", event: "legacy.event" });
});

describe("masking", () => {
  it.each([
    ["a key parameter", "https://gl.example.com/v1beta?key=AIzaSyA-1234", "https://gl.example.com/v1beta?key=[redacted]"],
    ["an api-key parameter", "https://az.example.com/openai?api-version=2024&api-key=abc123", "https://az.example.com/openai?api-version=2024&api-key=[redacted]"],
    ["a sig parameter", "https://cdn.example.com/v1?sig=abc&x=1", "https://cdn.example.com/v1?sig=[redacted]&x=1"],
    ["a signature parameter", "https://cdn.example.com/v1?signature=abc", "https://cdn.example.com/v1?signature=[redacted]"],
    [
      "signed S3 parameters",
      "https://s3.example.com/b?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAXX%2F2026&X-Amz-Signature=deadbeef",
      "https://s3.example.com/b?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=[redacted]&X-Amz-Signature=[redacted]",
    ],
    ["user and password", "https://bob:hunter2@proxy.example.com/v1", "https://[redacted]@proxy.example.com/v1"],
    ["a plain address", "https://api.example.com/v1", "https://api.example.com/v1"],
  ])("masks %s in a provider's base address", (_name, baseURL, expected) => {
    const base = inputs();
    const file = buildSupportDiagnostics({ ...base, providers: [{ ...base.providers[0], baseURL }] });
    expect(file.providers[0].baseURL).toBe(expected);
  });

  it.each([
    ["Basic credentials", "HTTP 401 Authorization: Basic dXNlcjpwYXNz rejected", "HTTP 401 Authorization: Basic [redacted] rejected"],
    ["a path after a full-width colon", "保存失败：/home/ana/工作区/x/card.png", "保存失败：.../x/card.png"],
    ["a file in the home folder", "写入 /home/ana/card.png 失败", "写入 .../card.png 失败"],
    ["a file in a Windows home folder", "写入 C:\\Users\\ana\\card.png", "写入 .../card.png"],
  ])("masks %s in a task's error summary", (_name, errorSummary, expected) => {
    const file = buildSupportDiagnostics(inputs({ records: { tasks: [{ ...task(1), errorSummary }], assets: [], logs: [], toolRuns: [] } }));
    expect(file.recentTasks[0].errorSummary).toBe(expected);
  });

  it.each([
    ["/home/ana/card.png", ".../card.png"],
    ["/home/ana", "[redacted-path]"],
    ["/root/card.png", ".../card.png"],
    ["C:\\Users\\ana\\card.png", ".../card.png"],
    ["/home/ana/Pictures/card.png", ".../Pictures/card.png"],
    ["/srv/shop/out/card.png", ".../out/card.png"],
  ])("shortens %s without a folder of the home path", (filePath, expected) => {
    const file = buildSupportDiagnostics(inputs({ records: { tasks: [{ ...task(1), filePath }], assets: [], logs: [], toolRuns: [] } }));
    expect(file.recentTasks[0].filePath).toBe(expected);
  });

  it("masks the log index's fallback reason", () => {
    const diagnostics = {
      os: "linux",
      appDataDir: "/home/ana/.local/share/qavo",
      workspaceDir: "/home/ana/工作区",
      databasePath: "/home/ana/.local/share/qavo/qavo.sqlite",
      errors: [],
      logFts: { available: false, ready: false, tokenizer: "trigram", indexedRows: 0, logRows: 3, fallbackReason: "no such module: fts5 (/home/ana/.local/share/qavo/qavo.sqlite)" },
    } as unknown as RuntimeDiagnostics;
    const file = buildSupportDiagnostics(inputs({ diagnostics }));
    expect(file.runtime!.logFts).toEqual({ ...diagnostics.logFts, fallbackReason: "no such module: fts5 (.../qavo/qavo.sqlite)" });
  });
});
