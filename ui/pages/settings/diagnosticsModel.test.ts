import type { RuntimeDiagnostics } from "../../shell/hostTypes";
import { diagnosticsTiles, isWarningNotice, logIndexDetail, rebuildDoneNotice } from "./diagnosticsModel";

const healthy: RuntimeDiagnostics = {
  os: "linux",
  arch: "x86_64",
  appVersion: "1.0.6",
  webView2Runtime: { installed: false, version: null, source: null, error: null },
  windowScaleFactor: 1,
  mainWindowInnerSize: "1280x820",
  appDataDir: "/home/u/.local/share/qavo",
  workspaceDir: "/home/u/.local/share/qavo",
  databasePath: "/home/u/.local/share/qavo/qavo.sqlite",
  directoriesWritable: { assets: true, logs: true },
  sqliteReady: true,
  logFts: { available: true, ready: true, tokenizer: "trigram", indexedRows: 12, logRows: 12, fallbackReason: null },
  keyringReady: true,
  keyringInitialized: true,
  keyringWritable: true,
  keyringReadable: true,
  keyringDeletable: true,
  pathContainsUnicode: false,
  pathContainsSpaces: false,
  errors: [],
};

const tileOf = (d: RuntimeDiagnostics | null, label: string) => diagnosticsTiles(d).find((t) => t.label === label);

it("without diagnostics every tile waits, in yellow", () => {
  const tiles = diagnosticsTiles(null);
  expect(tiles.map((t) => t.label)).toEqual(["系统", "应用版本", "WebView2", "窗口尺寸", "缩放倍率", "SQLite", "日志全文索引", "系统凭据", "目录可写", "路径特征"]);
  expect(new Set(tiles.map((t) => `${t.value}/${t.tone}`))).toEqual(new Set(["等待诊断/yellow"]));
  expect(logIndexDetail(null)).toEqual([]);
});

it("a healthy Linux run is green everywhere and WebView2 does not apply", () => {
  const tiles = diagnosticsTiles(healthy);
  expect(tiles.filter((t) => t.tone !== "green")).toEqual([]);
  expect(tileOf(healthy, "WebView2")?.value).toBe("不适用");
  expect(tileOf(healthy, "系统")?.value).toBe("linux · x86_64");
  expect(tileOf(healthy, "日志全文索引")?.value).toBe("trigram · 12/12");
});

it.each([
  ["scale 1.5", { windowScaleFactor: 1.5 }, "缩放倍率", "1.5x", "yellow"],
  ["scale 1.25", { windowScaleFactor: 1.25 }, "缩放倍率", "1.25x", "green"],
  ["no window", { windowScaleFactor: null, mainWindowInnerSize: null }, "窗口尺寸", "未知", "yellow"],
  ["keyring write and read failing", { keyringReady: false, keyringWritable: false, keyringReadable: false }, "系统凭据", "写入/读取异常", "yellow"],
  ["keyring failing without a failed step", { keyringReady: false }, "系统凭据", "异常", "yellow"],
  ["two unwritable folders", { directoriesWritable: { assets: false, logs: false, temp: true } }, "目录可写", "2 个目录异常", "yellow"],
  ["unicode and spaces", { pathContainsUnicode: true, pathContainsSpaces: true }, "路径特征", "中文/非 ASCII / 含空格", "yellow"],
  ["spaces only", { pathContainsSpaces: true }, "路径特征", "含空格", "yellow"],
  ["sqlite down", { sqliteReady: false }, "SQLite", "异常", "yellow"],
  ["index needs a rebuild", { logFts: { ...healthy.logFts!, ready: false, indexedRows: 3 } }, "日志全文索引", "需重建 · 3/12", "yellow"],
  ["index unavailable with a reason", { logFts: { ...healthy.logFts!, available: false, ready: false, fallbackReason: "no fts5" } }, "日志全文索引", "回退字段搜索", "yellow"],
  ["index unavailable without a reason", { logFts: { ...healthy.logFts!, available: false, ready: false } }, "日志全文索引", "未启用", "yellow"],
  ["no index at all", { logFts: null }, "日志全文索引", "未启用", "yellow"],
  ["Windows with a runtime version", { os: "windows", webView2Runtime: { installed: true, version: "120.0" } }, "WebView2", "120.0", "green"],
  ["Windows installed without a version", { os: "windows", webView2Runtime: { installed: true } }, "WebView2", "已安装", "yellow"],
  ["Windows without the runtime", { os: "windows", webView2Runtime: { installed: false } }, "WebView2", "未检测到", "yellow"],
] as Array<[string, Partial<RuntimeDiagnostics>, string, string, string]>)("%s", (_name, patch, label, value, tone) => {
  expect(tileOf({ ...healthy, ...patch }, label)).toEqual({ label, value, tone });
});

it("the log-index line names state, counts, tokenizer and the fallback reason", () => {
  expect(logIndexDetail({ ...healthy, logFts: { available: false, ready: false, tokenizer: "", indexedRows: 0, logRows: 5, fallbackReason: "no fts5" } })).toEqual([
    "日志全文索引",
    "不可用",
    "未就绪",
    "索引 0 / 日志 5",
    "分词器 未知",
    "no fts5",
  ]);
});

it("rebuild notices say whether the index is complete, and which of them are warnings", () => {
  const ready = rebuildDoneNotice(healthy.logFts!);
  expect(ready).toBe("日志全文索引已重建：可用，已就绪，索引 12/12 条。");
  const partial = rebuildDoneNotice({ ...healthy.logFts!, ready: false, indexedRows: 4 });
  expect(partial).toBe("日志全文索引已重建，但仍未完整：可用，未就绪，索引 4/12 条。");
  expect([ready, partial, "日志全文索引重建失败：x"].map(isWarningNotice)).toEqual([false, true, true]);
});
