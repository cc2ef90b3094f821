import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProviderConfig } from "../domain/providers";
import * as bridge from "./desktopBridge";
import { browserStateKey, readBrowserState, ProviderTransportError } from "./desktopBridge";
import { installFakeHost, makeStorageInfo, type FakeHost } from "./testing/fakeHost";

const provider = {
  id: "apimart",
  name: "APIMart",
  providerType: "openai-compatible",
  baseURL: "https://api.example.test/v1/",
  apiKeyRef: "provider:apimart",
  models: [],
  capabilities: ["chat"],
} as ProviderConfig;

const uploadProvider = {
  ...provider,
  id: "evolink",
  apiKeyRef: "provider:evolink",
  fileUploadBaseURL: "https://files.example.test/",
  fileUploadPath: "/api/v1/files/upload/stream",
} as ProviderConfig;

const pngBlob = () => new Blob([new Uint8Array([1, 2, 255])], { type: "image/png" });
const log = { id: "log_1", level: "info", category: "app", event: "a.b", scope: "s", message: "m", createdAt: "2026-01-01T00:00:00.000Z" };

type Check = (result: unknown) => void;
interface Row {
  name: string;
  call: () => Promise<unknown>;
  command: string;
  args: unknown;
  reply: unknown;
  result: Check;
  errors: "passes" | "swallowed" | "transport";
  outside: Check | { throws: string };
}

const eq = (value: unknown): Check => (r) => expect(r).toEqual(value);

const rows: Row[] = [
  { name: "initializeLocalRuntime", call: () => bridge.initializeLocalRuntime(), command: "init_app_storage", args: undefined, reply: true, result: eq(undefined), errors: "passes", outside: eq(undefined) },
  {
    name: "loadRuntimeState",
    call: () => bridge.loadRuntimeState(),
    command: "load_state",
    args: undefined,
    reply: { tasks: [{ id: "t" }], assets: [], logs: [], providers: [], preferences: { logRetentionDays: 30 }, roiHistory: [{ id: "r", skuRows: [1, 2] }, { id: "s" }] },
    result: (r) => {
      const s = r as Awaited<ReturnType<typeof bridge.loadRuntimeState>>;
      expect(s.tasks).toEqual([{ id: "t" }]);
      expect(s.preferences.logRetentionDays).toBe(7);
      expect(s.roiHistory.map((x) => [x.mode, x.skuRows?.length])).toEqual([["multi", 2], ["single", 0]]);
      expect(s.toolRuns).toEqual([]);
      expect(s.keyPresence).toEqual({});
    },
    errors: "passes",
    outside: (r) => expect((r as { tasks: unknown[] }).tasks).toEqual([]),
  },
  {
    name: "loadToolWindowBootstrapState",
    call: () => bridge.loadToolWindowBootstrapState(),
    command: "load_tool_window_bootstrap_state",
    args: undefined,
    reply: { storageInfo: makeStorageInfo() },
    result: (r) => expect(r).toMatchObject({ providers: [], keyPresence: {}, storageInfo: makeStorageInfo() }),
    errors: "passes",
    outside: (r) => {
      expect(r).toMatchObject({ providers: [], keyPresence: {} });
      expect(r).not.toHaveProperty("storageInfo");
    },
  },
  {
    name: "persistRuntimeState",
    call: () => bridge.persistRuntimeState({ ...bridge.readBrowserState(), providers: [provider] }),
    command: "save_state",
    args: expect.objectContaining({ state: expect.objectContaining({ providers: [provider] }) }),
    reply: true,
    result: eq(undefined),
    errors: "passes",
    outside: eq(undefined),
  },
  {
    name: "queryRuntimeRecords",
    call: () => bridge.queryRuntimeRecords("task", { limit: 5, status: "queued", query: undefined }),
    command: "query_runtime_records",
    args: { options: { kind: "task", limit: 5, status: "queued" } },
    reply: [{ id: "t" }],
    result: eq([{ id: "t" }]),
    errors: "passes",
    outside: eq([]),
  },
  {
    name: "countRuntimeRecords",
    call: () => bridge.countRuntimeRecords("log", { level: "error" }),
    command: "count_runtime_records",
    args: { options: { kind: "log", level: "error" } },
    reply: 4,
    result: eq(4),
    errors: "passes",
    outside: eq(0),
  },
  {
    name: "upsertRuntimeRecord (non-boolean reply is false)",
    call: () => bridge.upsertRuntimeRecord("task", { id: "t" }),
    command: "upsert_runtime_record",
    args: { kind: "task", payload: { id: "t" } },
    reply: "yes",
    result: eq(false),
    errors: "swallowed",
    outside: eq(true),
  },
  { name: "deleteRuntimeRecord", call: () => bridge.deleteRuntimeRecord("asset", "a"), command: "delete_runtime_record", args: { kind: "asset", id: "a" }, reply: true, result: eq(true), errors: "swallowed", outside: eq(true) },
  { name: "clearRuntimeRecords", call: () => bridge.clearRuntimeRecords("log"), command: "clear_runtime_records", args: { kind: "log" }, reply: "as-is", result: eq("as-is"), errors: "passes", outside: eq(true) },
  { name: "appendRuntimeLogs", call: () => bridge.appendRuntimeLogs([log]), command: "append_runtime_logs", args: { entries: [log] }, reply: true, result: eq(true), errors: "swallowed", outside: eq(true) },
  {
    name: "pruneRuntimeLogs",
    call: () =>
      bridge.pruneRuntimeLogs({ errorRetentionDays: 5, warningRetentionDays: 5, infoRetentionDays: 0.5, debugRetentionDays: 3, shortRetentionDays: 3, keepErrors: 1000, keepWarnings: 1000, keepInfo: 1000, keepDebug: 20 }),
    command: "prune_runtime_logs",
    args: { options: { errorRetentionDays: 5, warningRetentionDays: 5, infoRetentionDays: 1, debugRetentionDays: 3, shortRetentionDays: 3, keepErrors: 1000, keepWarnings: 1000, keepInfo: 1000, keepDebug: 100 } },
    reply: { deletedLogs: 2, remainingLogs: 9 },
    result: eq({ deletedLogs: 2, remainingLogs: 9 }),
    errors: "passes",
    outside: eq(undefined),
  },
  { name: "rebuildLogFts", call: () => bridge.rebuildLogFts(), command: "rebuild_log_fts", args: undefined, reply: { ready: true }, result: eq({ ready: true }), errors: "passes", outside: eq(undefined) },
  { name: "getRuntimeDiagnostics (sentinel sends nothing)", call: () => bridge.getRuntimeDiagnostics("系统默认应用数据目录"), command: "get_runtime_diagnostics", args: undefined, reply: { os: "linux" }, result: eq({ os: "linux" }), errors: "passes", outside: eq(undefined) },
  { name: "getRuntimeDiagnostics (without the index check)", call: () => bridge.getRuntimeDiagnostics(" /work/ws ", { checkLogIndex: false }), command: "get_runtime_diagnostics", args: { workspaceDir: "/work/ws", checkLogIndex: false }, reply: { os: "linux" }, result: eq({ os: "linux" }), errors: "passes", outside: eq(undefined) },
  { name: "getAppStorageInfo (custom folder)", call: () => bridge.getAppStorageInfo(" /work/ws "), command: "get_app_storage_info", args: { workspaceDir: "/work/ws" }, reply: { workspaceDir: "/work/ws" }, result: eq({ workspaceDir: "/work/ws" }), errors: "passes", outside: eq(undefined) },
  { name: "getStorageUsage (default)", call: () => bridge.getStorageUsage(), command: "get_storage_usage", args: undefined, reply: { totalBytes: 1 }, result: eq({ totalBytes: 1 }), errors: "passes", outside: eq(undefined) },
  { name: "selectWorkspaceDir (cancel)", call: () => bridge.selectWorkspaceDir(), command: "select_workspace_dir", args: undefined, reply: null, result: eq(undefined), errors: "passes", outside: eq(undefined) },
  {
    name: "migrateWorkspaceFiles",
    call: () => bridge.migrateWorkspaceFiles("/a", "/b"),
    command: "migrate_workspace_files",
    args: { sourceWorkspaceDir: "/a", targetWorkspaceDir: "/b" },
    reply: { copiedFiles: 1 },
    result: eq({ copiedFiles: 1 }),
    errors: "passes",
    outside: eq(undefined),
  },
  {
    name: "runStorageCleanup",
    call: () => bridge.runStorageCleanup({ workspaceDir: "系统默认应用数据目录", logRetentionDays: 30, tempRetentionDays: 7.8, exportRetentionDays: -3 }),
    command: "run_storage_cleanup",
    args: { options: { workspaceDir: "", logRetentionDays: 7, tempRetentionDays: 7, exportRetentionDays: 0, videoRetentionDays: 0 } },
    reply: { deletedBytes: 0 },
    result: eq({ deletedBytes: 0 }),
    errors: "passes",
    outside: eq(undefined),
  },
  { name: "hasProviderKey (non-boolean is false)", call: () => bridge.hasProviderKey(provider), command: "has_provider_key", args: { keyRef: "provider:apimart" }, reply: 1, result: eq(false), errors: "passes", outside: eq(false) },
  { name: "deleteLocalFile", call: () => bridge.deleteLocalFile("/data/x.png"), command: "delete_local_file", args: { path: "/data/x.png" }, reply: true, result: eq(true), errors: "passes", outside: eq(false) },
  { name: "localFileExists", call: () => bridge.localFileExists("/data/x.png"), command: "file_exists", args: { path: "/data/x.png" }, reply: null, result: eq(false), errors: "passes", outside: eq(false) },
  { name: "selectLocalFile", call: () => bridge.selectLocalFile(), command: "select_local_file", args: undefined, reply: "/a.png", result: eq("/a.png"), errors: "passes", outside: eq(undefined) },
  { name: "selectLocalDir", call: () => bridge.selectLocalDir(), command: "select_local_dir", args: undefined, reply: null, result: eq(undefined), errors: "passes", outside: eq(undefined) },
  {
    name: "findLocalFilesByNames",
    call: () => bridge.findLocalFilesByNames("/root", ["a.png"]),
    command: "find_files_by_names",
    args: { rootDir: "/root", fileNames: ["a.png"], maxDepth: 8 },
    reply: null,
    result: eq({}),
    errors: "passes",
    outside: eq({}),
  },
  {
    name: "saveFileToAppData",
    call: () => bridge.saveFileToAppData(pngBlob(), "a.png", "uploads"),
    command: "save_binary_asset",
    args: { defaultFilename: "a.png", subdir: "uploads", contentType: "image/png", bytes: new Uint8Array([1, 2, 255]) },
    reply: { filePath: "/data/app/assets/uploads/a.png", bytes: 3, contentType: "image/png" },
    result: eq({ filePath: "/data/app/assets/uploads/a.png", bytes: 3, contentType: "image/png", uri: "asset://localhost/%2Fdata%2Fapp%2Fassets%2Fuploads%2Fa.png" }),
    errors: "passes",
    outside: eq({ filePath: "browser-session:a.png", bytes: 3, contentType: "image/png", uri: "blob:fake" }),
  },
  {
    name: "downloadRemoteAssetToAppData",
    call: () => bridge.downloadRemoteAssetToAppData("https://cdn.test/a.png", "a.png", "generated"),
    command: "download_remote_asset",
    args: { url: "https://cdn.test/a.png", defaultFilename: "a.png", subdir: "generated" },
    reply: { filePath: "/d/a.png", bytes: 3, contentType: "image/png" },
    result: (r) => expect(r).toMatchObject({ filePath: "/d/a.png", uri: "asset://localhost/%2Fd%2Fa.png" }),
    errors: "passes",
    outside: (r) => expect(r).toMatchObject({ filePath: "browser-session:a.png", uri: "blob:fake" }),
  },
  {
    name: "saveDataUrlWithDialog",
    call: () => bridge.saveDataUrlWithDialog("f", "data:text/plain;base64,QQ==", "txt", "文本"),
    command: "save_data_url_dialog",
    args: { defaultFilename: "f", dataUrl: "data:text/plain;base64,QQ==", extension: "txt", description: "文本" },
    reply: "/home/u/f.txt",
    result: eq("/home/u/f.txt"),
    errors: "passes",
    outside: eq(undefined),
  },
  { name: "revealPath", call: () => bridge.revealPath("/x"), command: "reveal_path", args: { path: "/x" }, reply: true, result: eq(true), errors: "passes", outside: eq(false) },
  { name: "openExternalUrl", call: () => bridge.openExternalUrl("https://x.test"), command: "open_external_url", args: { url: "https://x.test" }, reply: true, result: eq(true), errors: "passes", outside: eq(true) },
  { name: "openNativeToolWindow", call: () => bridge.openNativeToolWindow("roi-calculator", "ROI"), command: "open_tool_window", args: { toolId: "roi-calculator", title: "ROI" }, reply: true, result: eq(true), errors: "passes", outside: eq(true) },
  { name: "listOpenToolWindows", call: () => bridge.listOpenToolWindows(), command: "list_open_tool_windows", args: undefined, reply: null, result: eq([]), errors: "passes", outside: eq([]) },
  { name: "closeCurrentWindow", call: () => bridge.closeCurrentWindow(), command: "close_current_window", args: undefined, reply: true, result: eq(true), errors: "passes", outside: eq(true) },
  {
    name: "requestProvider",
    call: () => bridge.requestProvider(provider, "/models"),
    command: "provider_request",
    args: { keyRef: "provider:apimart", url: "https://api.example.test/v1/models", method: "GET" },
    reply: { status: 500, body: '{"error":1}', headers: { "x-request-id": "r1", "content-type": "text/plain" } },
    result: (r) => {
      const res = r as Response;
      expect(res.status).toBe(500);
      expect(res.headers.get("x-request-id")).toBe("r1");
      expect(res.headers.get("content-type")).toBe("text/plain");
    },
    errors: "transport",
    outside: { throws: "请先保存 APIMart 的 API Key。" },
  },
  {
    name: "uploadProviderImage",
    call: () => bridge.uploadProviderImage(uploadProvider, new File([new Uint8Array([7])], "p.png", { type: "image/png" })),
    command: "provider_upload_image",
    args: { keyRef: "provider:evolink", url: "https://files.example.test/api/v1/files/upload/stream", fileName: "p.png", contentType: "image/png", bytes: new Uint8Array([7]) },
    reply: { status: 200, body: "{}", headers: {} },
    result: (r) => expect((r as Response).headers.get("content-type")).toBe("application/json"),
    errors: "transport",
    outside: { throws: "请先保存 APIMart 的 API Key。" },
  },
  {
    name: "uploadProviderImageFromPath",
    call: () => bridge.uploadProviderImageFromPath(provider, "/data/a.png", "a.png", ""),
    command: "provider_upload_image_from_path",
    args: { keyRef: "provider:apimart", url: "https://api.example.test/v1/uploads/images", filePath: "/data/a.png", fileName: "a.png", contentType: "application/octet-stream" },
    reply: { status: 204, body: "ignored", headers: {} },
    result: (r) => expect((r as Response).status).toBe(204),
    errors: "transport",
    outside: eq(undefined),
  },
];

let fake: FakeHost;

beforeEach(() => {
  localStorage.clear();
  bridge.setActiveWorkspaceDir("");
  URL.createObjectURL = vi.fn(() => "blob:fake");
  URL.revokeObjectURL = vi.fn();
  vi.spyOn(window, "open").mockImplementation(() => ({}) as Window);
  vi.spyOn(window, "close").mockImplementation(() => undefined);
  vi.stubGlobal("fetch", vi.fn(async () => new Response(new Uint8Array([1, 2, 3]), { status: 200 })));
  fake = installFakeHost();
});

afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("desktop bridge contract inside the desktop", () => {
  it.each(rows)("$name sends its command and maps the reply", async (row) => {
    fake.handle(row.command, () => row.reply);
    const result = await row.call();
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0].command).toBe(row.command);
    expect(fake.calls[0].args).toEqual(row.args);
    row.result(result);
  });

  it.each(rows)("$name: host errors $errors", async (row) => {
    fake.failNext(row.command, "sqlite_locked: 测试失败 timed out");
    const pending = row.call();
    if (row.errors === "swallowed") await expect(pending).resolves.toBe(false);
    else if (row.errors === "passes") await expect(pending).rejects.toThrow("sqlite_locked: 测试失败 timed out");
    else {
      const error = await pending.catch((e: unknown) => e);
      expect(error).toBeInstanceOf(ProviderTransportError);
      expect(error).toMatchObject({
        message: "sqlite_locked: 测试失败 timed out",
        providerTransportCommand: row.command,
        providerErrorCode: "provider_timeout",
        retryable: true,
      });
    }
  });
});

describe("desktop bridge outside the desktop", () => {
  it.each(rows)("$name uses its fallback", async (row) => {
    fake.uninstall();
    expect(bridge.isDesktopRuntime()).toBe(false);
    if ("throws" in row.outside) await expect(row.call()).rejects.toThrow(row.outside.throws);
    else row.outside(await row.call());
    expect(fake.calls).toHaveLength(0);
  });

  it.each(["javascript:alert(1)", "file:///etc/passwd", " ", "data:text/html,x"])("openExternalUrl refuses %s", async (url) => {
    fake.uninstall();
    expect(await bridge.openExternalUrl(url)).toBe(false);
    expect(window.open).not.toHaveBeenCalled();
  });

  it("downloading outside the desktop reports a failed status", async () => {
    fake.uninstall();
    vi.stubGlobal("fetch", vi.fn(async () => new Response("no", { status: 404 })));
    await expect(bridge.downloadRemoteAssetToAppData("https://cdn.test/x.png", "x.png", "g")).rejects.toThrow("远程图片下载失败：HTTP 404");
  });

  it("is re-evaluated on every call", () => {
    expect(bridge.isDesktopRuntime()).toBe(true);
    fake.uninstall();
    expect(bridge.isDesktopRuntime()).toBe(false);
    window.__QAVO_HOST__ = fake;
    expect(bridge.isDesktopRuntime()).toBe(true);
  });
});

describe("calls that are never sent", () => {
  it.each([
    ["deleteLocalFile blank", () => bridge.deleteLocalFile(" "), false],
    ["deleteLocalFile session", () => bridge.deleteLocalFile("browser-session:a.png"), false],
    ["localFileExists session", () => bridge.localFileExists("browser-session:a.png"), false],
    ["revealPath blank", () => bridge.revealPath(""), false],
    ["findLocalFilesByNames blank root", () => bridge.findLocalFilesByNames("  ", ["a"]), {}],
    ["findLocalFilesByNames no names", () => bridge.findLocalFilesByNames("/r", []), {}],
    ["appendRuntimeLogs empty", () => bridge.appendRuntimeLogs([]), true],
    ["saveProviderKey spaces", () => bridge.saveProviderKey(provider, "   "), false],
    ["uploadProviderImageFromPath session", () => bridge.uploadProviderImageFromPath(provider, "browser-session:a.png", "a", "image/png"), undefined],
  ] as Array<[string, () => Promise<unknown>, unknown]>)("%s", async (_name, call, expected) => {
    expect(await call()).toEqual(expected);
    expect(fake.calls).toHaveLength(0);
  });
});

describe("workspace binding", () => {
  it("adds the active custom workspace to file wrappers and sends an empty one to the clean-up", async () => {
    bridge.setActiveWorkspaceDir(" /ws/custom ");
    await bridge.saveFileToAppData(pngBlob(), "a.png", "x");
    await bridge.deleteLocalFile("/ws/custom/a.png");
    await bridge.getAppStorageInfo();
    await bridge.getAppStorageInfo("系统默认应用数据目录");
    expect(fake.calls.map((c) => c.args?.workspaceDir)).toEqual(["/ws/custom", "/ws/custom", "/ws/custom", undefined]);
    bridge.setActiveWorkspaceDir("系统默认应用数据目录");
    expect(bridge.isDefaultWorkspaceDir("系统默认应用数据目录")).toBe(true);
    await bridge.saveFileToAppData(pngBlob(), "b.png", "x");
    expect(fake.calls[4].args).not.toHaveProperty("workspaceDir");
  });

  it("the save dialog is told the window's workspace and a suggested folder only when there is one", async () => {
    fake.handle("save_data_url_dialog", () => null);
    bridge.setActiveWorkspaceDir("/ws/custom");
    await bridge.saveDataUrlWithDialog("f", ",", "txt", "文本");
    await bridge.saveDataUrlWithDialog("f", ",", "txt", "文本", "/home/u/reports");
    bridge.setActiveWorkspaceDir("");
    await bridge.saveDataUrlWithDialog("f", ",", "txt", "文本", "");
    expect(fake.calls.map((c) => [c.args?.workspaceDir, c.args?.defaultDir])).toEqual([
      ["/ws/custom", undefined],
      ["/ws/custom", "/home/u/reports"],
      [undefined, undefined],
    ]);
  });

  it("selectWorkspaceDir activates the chosen folder unless told not to", async () => {
    fake.handle("select_workspace_dir", () => makeStorageInfo("/ws/picked"));
    await bridge.selectWorkspaceDir(false);
    expect(bridge.getActiveWorkspaceDir()).toBe("");
    await bridge.selectWorkspaceDir();
    expect(bridge.getActiveWorkspaceDir()).toBe("/ws/picked");
  });

  it("openWorkspaceDir reveals the storage information's folder", async () => {
    expect(await bridge.openWorkspaceDir()).toBe(true);
    expect(fake.calls.map((c) => [c.command, c.args])).toEqual([
      ["get_app_storage_info", undefined],
      ["reveal_path", { path: "/data/app" }],
    ]);
  });
});

describe("provider keys", () => {
  it("saves, then reads back; the key text is never kept by the page", async () => {
    expect(await bridge.saveProviderKey(provider, "sk-live-secret-000000")).toBe(true);
    expect(fake.calls.map((c) => c.command)).toEqual(["save_provider_key", "has_provider_key"]);
    expect(fake.calls[0].args).toEqual({ keyRef: "provider:apimart", apiKey: "sk-live-secret-000000" });
    expect(JSON.stringify(localStorage)).not.toContain("sk-live-secret");
  });

  // A key copied with a trailing line break must not be stored with it: the
  // host refuses such a key as a header value at every request.
  it.each([
    ["a trailing line break", "sk-live-1\n", "sk-live-1"],
    ["spaces and a tab around", "  sk-live-1\t", "sk-live-1"],
    ["a CRLF and a no-break space", "\u00a0sk-live-1\r\n", "sk-live-1"],
    ["inner characters", " sk live\u00a01 ", "sk live\u00a01"],
  ])("stores the key trimmed of surrounding white space: %s", async (_name, pasted, sent) => {
    expect(await bridge.saveProviderKey(provider, pasted)).toBe(true);
    expect(fake.calls[0].args).toEqual({ keyRef: "provider:apimart", apiKey: sent });
  });

  it.each([
    ["save_provider_key", "Provider API Key 写入失败：APIMart 未返回保存成功状态。"],
    ["has_provider_key", "Provider API Key 写入后读取验证失败：APIMart。请检查系统钥匙串或 Windows 凭据管理器权限。"],
  ])("a %s reply other than true fails", async (command, text) => {
    fake.handle(command, () => false);
    await expect(bridge.saveProviderKey(provider, "k")).rejects.toThrow(text);
  });

  it("fails at once outside the desktop", async () => {
    fake.uninstall();
    await expect(bridge.saveProviderKey(provider, "k")).rejects.toThrow("save_provider_key");
  });

  it("clears old browser-kept keys only inside the desktop", () => {
    localStorage.setItem("secret:provider:apimart", "x");
    localStorage.setItem("secret:provider:openai", "y");
    localStorage.setItem("other", "z");
    fake.uninstall();
    expect(bridge.clearFallbackProviderSecretsForPublishedRuntime()).toBe(0);
    window.__QAVO_HOST__ = fake;
    expect(bridge.clearFallbackProviderSecretsForPublishedRuntime()).toBe(2);
    expect(Object.keys(localStorage)).toEqual(["other"]);
  });
});

describe("fetch-style responses", () => {
  it.each([
    [204, null],
    [205, null],
    [304, null],
    [200, "body"],
    [599, "body"],
  ])("status %i", async (status, body) => {
    const res = bridge.toFetchResponse({ status, body: "body", headers: {} });
    expect(res.status).toBe(status);
    expect(res.body === null ? null : await res.text()).toBe(body);
  });

  it.each([0, 101, 600, 999])("status %i outside the constructor's range does not throw", async (status) => {
    const res = bridge.toFetchResponse({ status, body: "x", headers: { "": "drop", "x-a": "" } });
    expect(res.status).toBe(status);
    expect(res.ok).toBe(false);
  });

  it("joins base and path with exactly one slash", async () => {
    await bridge.requestProvider(provider, "/chat/completions", "POST", { a: 1 });
    expect(fake.calls[0].args).toEqual({
      keyRef: "provider:apimart",
      url: "https://api.example.test/v1/chat/completions",
      method: "POST",
      body: { a: 1 },
    });
  });

  it("a missing key gives provider_key_missing, not retryable", async () => {
    fake.failNext("provider_request", "provider_key_missing: 请先保存 Provider API Key。No matching entry");
    await expect(bridge.requestProvider(provider, "models")).rejects.toMatchObject({
      providerErrorCode: "provider_key_missing",
      retryable: false,
    });
  });
});

describe("asset addresses", () => {
  it.each([
    ["  ", ""],
    ["browser-session:a.png", "browser-session:a.png"],
    ["DATA:image/png;base64,AA", "DATA:image/png;base64,AA"],
    ["HTTPS://x.test/a.png", "HTTPS://x.test/a.png"],
    [" /data/a b.png ", "asset://localhost/%2Fdata%2Fa%20b.png"],
  ])("%s → %s", (path, uri) => {
    expect(bridge.filePathToAssetUri(path)).toBe(uri);
  });

  it("withAssetUri recomputes uri from filePath and keeps session assets", () => {
    expect(bridge.withAssetUri({ id: "a", filePath: "/x.png", uri: "old" }).uri).toBe("asset://localhost/%2Fx.png");
    const session = { id: "b", filePath: "browser-session:x.png", uri: "blob:keep" };
    expect(bridge.withAssetUri(session)).toBe(session);
    fake.convertFileSrc = () => {
      throw new Error("no");
    };
    const failing = { id: "c", filePath: "/y.png", uri: "kept" };
    expect(bridge.withAssetUri(failing)).toBe(failing);
  });
});

describe("exportJson", () => {
  it("encodes Chinese text as UTF-8 base64", async () => {
    await bridge.exportJson("报告", { 名称: "利润" }, "JSON 文件");
    const args = fake.calls[0].args as Record<string, string>;
    expect(args.extension).toBe("json");
    expect(args.description).toBe("JSON 文件");
    const b64 = args.dataUrl.replace("data:application/json;base64,", "");
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    expect(new TextDecoder().decode(bytes)).toBe('{\n  "名称": "利润"\n}');
  });

  it("offers a browser download outside the desktop and refuses a bad address", async () => {
    fake.uninstall();
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => undefined);
    await bridge.exportJson("报告", { a: "中文" }, "JSON");
    expect(click).toHaveBeenCalledTimes(1);
    await expect(bridge.saveDataUrlWithDialog("x", "data:nocomma", "txt", "t")).rejects.toThrow("无效导出数据。");
  });
});

describe("browser fallback state", () => {
  beforeEach(() => fake.uninstall());

  const seed = (state: Record<string, unknown>) => localStorage.setItem(browserStateKey, JSON.stringify(state));

  it("reads defaults from missing, unparsable and ill-typed storage", () => {
    expect(readBrowserState().tasks).toEqual([]);
    localStorage.setItem(browserStateKey, "{not json");
    expect(readBrowserState().preferences.defaultProviderId).toBe("apimart");
    seed({ tasks: "x", keyPresence: { a: true, b: "yes" }, preferences: [1], assets: [{ id: "a" }, 5] });
    const state = readBrowserState();
    expect(state.tasks).toEqual([]);
    expect(state.keyPresence).toEqual({ a: true });
    expect(state.preferences.theme).toBe("system");
    expect(state.assets).toEqual([{ id: "a" }]);
  });

  it("saving the shell state keeps the stored records", async () => {
    seed({ tasks: [{ id: "t1" }], logs: [{ id: "l1" }], roiHistory: [{ id: "r1" }] });
    const shell = { ...readBrowserState(), tasks: [], assets: [], logs: [], roiHistory: [], toolRuns: [], keyPresence: { apimart: true } };
    await bridge.persistRuntimeState(shell);
    const after = readBrowserState();
    expect(after.tasks).toEqual([{ id: "t1" }]);
    expect(after.logs).toEqual([{ id: "l1" }]);
    expect(after.roiHistory).toEqual([{ id: "r1" }]);
    expect(after.keyPresence).toEqual({ apimart: true });
  });

  it("upsert puts new records first and drops older copies; logs are cut to 500", async () => {
    seed({ tasks: [{ id: "a" }, { id: "b" }, { id: "c" }], logs: Array.from({ length: 500 }, (_, i) => ({ id: `l${i}` })) });
    await bridge.upsertRuntimeRecord("task", { id: "b", v: 2 } as { id: string });
    expect(readBrowserState().tasks).toEqual([{ id: "b", v: 2 }, { id: "a" }, { id: "c" }]);
    await bridge.appendRuntimeLogs([{ ...log, id: "new" }]);
    const logs = readBrowserState().logs;
    expect(logs).toHaveLength(500);
    expect(logs[0].id).toBe("new");
    expect(logs[499].id).toBe("l498");
    await bridge.deleteRuntimeRecord("task", "a");
    expect(readBrowserState().tasks.map((t) => t.id)).toEqual(["b", "c"]);
    await bridge.clearRuntimeRecords("log");
    expect(readBrowserState().logs).toEqual([]);
  });

  it("a full storage quota makes the quiet wrappers answer false", async () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(await bridge.upsertRuntimeRecord("task", { id: "x" })).toBe(false);
    expect(await bridge.appendRuntimeLogs([log])).toBe(false);
    expect(await bridge.deleteRuntimeRecord("task", "x")).toBe(false);
  });

  const tasks = [
    { id: "t1", status: "queued", progress: 10, toolName: "电商套图生成", createdAt: "2026-01-03T00:00:00.000Z" },
    { id: "t2", status: "running", progress: 80, toolName: "ROI", inputSummary: "Mug 杯子", createdAt: "2026-01-01T00:00:00.000Z" },
    { id: "t3", status: "queued", progress: 50, toolName: "ROI", updatedAt: "2026-01-02T00:00:00.000Z" },
  ];
  const assets = [
    { id: "a1", title: "橙子", type: "image", toolId: "main-image", createdAt: "2026-01-01T00:00:00.000Z" },
    { id: "a2", title: "苹果", type: "image", metadata: { toolId: "text-to-image" }, createdAt: "2026-01-02T00:00:00.000Z" },
    { id: "a3", title: "报告", type: "file", source: "export", createdAt: "2026-01-03T00:00:00.000Z" },
  ];
  const logs = [
    { id: "l1", level: "error", category: "storage", message: "写入失败", createdAt: "2026-01-01T00:00:00.000Z" },
    { id: "l2", level: "info", category: "app", message: "ok", createdAt: "2026-01-02T00:00:00.000Z" },
  ];

  it.each([
    ["task", {}, ["t1", "t3", "t2"]],
    ["task", { sort: "oldest" }, ["t2", "t3", "t1"]],
    ["task", { sort: "progress" }, ["t2", "t3", "t1"]],
    ["task", { status: "queued" }, ["t1", "t3"]],
    ["task", { status: "all" }, ["t1", "t3", "t2"]],
    ["task", { query: "  MUG " }, ["t2"]],
    ["task", { createdAfter: "2026-01-02T00:00:00.000Z" }, ["t1", "t3"]],
    ["task", { limit: 1, offset: 1 }, ["t3"]],
    ["task", { limit: 0, offset: -4 }, ["t1"]],
    ["asset", { sort: "title" }, ["报告", "橙子", "苹果"]],
    ["asset", { toolId: "text-to-image" }, ["a2"]],
    ["asset", { assetCategory: "export" }, ["a3"]],
    ["asset", { assetCategory: "image" }, ["a2", "a1"]],
    ["log", { level: "error" }, ["l1"]],
    ["log", { category: "app", query: "OK" }, ["l2"]],
    ["somethingElse", {}, ["l2", "l1"]],
  ] as Array<[string, Record<string, unknown>, string[]]>)("query %s %j", async (kind, options, expected) => {
    seed({ tasks, assets, logs });
    const result = (await bridge.queryRuntimeRecords(kind as "task", options)) as Array<{ id: string; title?: string }>;
    const ids = kind === "asset" && options.sort === "title" ? result.map((r) => r.title) : result.map((r) => r.id);
    expect(ids).toEqual(expected);
    const count = await bridge.countRuntimeRecords(kind as "task", { ...options, limit: 1 });
    if (!("limit" in options) && !("offset" in options)) expect(count).toBe(expected.length);
  });
});
