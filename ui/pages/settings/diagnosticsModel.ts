// What the runtime diagnostics card shows: the tiles, the log-index line and
// the texts of a log-index rebuild.
import type { LogFtsStatus, RuntimeDiagnostics } from "../../shell/hostTypes";
import type { Tone } from "./settingsModel";

export interface DiagnosticsTile {
  label: string;
  value: string;
  tone: Tone;
}

const tileLabels = ["系统", "应用版本", "WebView2", "窗口尺寸", "缩放倍率", "SQLite", "日志全文索引", "系统凭据", "目录可写", "路径特征"];

const tile = (label: string, value: string, green: boolean): DiagnosticsTile => ({ label, value, tone: green ? "green" : "yellow" });

function webViewTile(d: RuntimeDiagnostics): DiagnosticsTile {
  if (d.os !== "windows") return tile("WebView2", "不适用", true);
  const runtime = d.webView2Runtime ?? { installed: false };
  const version = typeof runtime.version === "string" && runtime.version !== "" ? runtime.version : "";
  const value = version || (runtime.installed ? "已安装" : "未检测到");
  return tile("WebView2", value, runtime.installed === true && version !== "");
}

function logIndexValue(fts: LogFtsStatus | null | undefined): string {
  if (!fts) return "未启用";
  if (fts.available && fts.ready) return `${fts.tokenizer} · ${fts.indexedRows}/${fts.logRows}`;
  if (fts.available) return `需重建 · ${fts.indexedRows}/${fts.logRows}`;
  return fts.fallbackReason ? "回退字段搜索" : "未启用";
}

function keyringValue(d: RuntimeDiagnostics): string {
  if (d.keyringReady) return "写入/读取可用";
  const failed = [
    ["初始化", d.keyringInitialized],
    ["写入", d.keyringWritable],
    ["读取", d.keyringReadable],
    ["删除", d.keyringDeletable],
  ]
    .filter(([, ok]) => ok === false)
    .map(([name]) => name);
  return failed.length > 0 ? `${failed.join("/")}异常` : "异常";
}

export function diagnosticsTiles(d: RuntimeDiagnostics | null | undefined): DiagnosticsTile[] {
  if (!d) return tileLabels.map((label) => tile(label, "等待诊断", false));
  const scale = typeof d.windowScaleFactor === "number" && Number.isFinite(d.windowScaleFactor) ? d.windowScaleFactor : null;
  const size = typeof d.mainWindowInnerSize === "string" && d.mainWindowInnerSize !== "" ? d.mainWindowInnerSize : "";
  const unwritable = Object.values(d.directoriesWritable ?? {}).filter((ok) => ok === false).length;
  const pathParts = [d.pathContainsUnicode ? "中文/非 ASCII" : "", d.pathContainsSpaces ? "含空格" : ""].filter(Boolean);
  return [
    tile("系统", `${d.os} · ${d.arch}`, true),
    tile("应用版本", d.appVersion, true),
    webViewTile(d),
    tile("窗口尺寸", size || "未知", size !== ""),
    tile("缩放倍率", scale === null ? "未知" : `${scale}x`, scale !== null && scale <= 1.25),
    tile("SQLite", d.sqliteReady ? "可用" : "异常", d.sqliteReady === true),
    tile("日志全文索引", logIndexValue(d.logFts), d.logFts?.ready === true),
    tile("系统凭据", keyringValue(d), d.keyringReady === true),
    tile("目录可写", unwritable > 0 ? `${unwritable} 个目录异常` : "全部可写", unwritable === 0),
    tile("路径特征", pathParts.length > 0 ? pathParts.join(" / ") : "普通路径", pathParts.length === 0),
  ];
}

/** The line under the tiles, when the diagnostics carry a log index. */
export function logIndexDetail(d: RuntimeDiagnostics | null | undefined): string[] {
  const fts = d?.logFts;
  if (!fts) return [];
  const parts = [
    "日志全文索引",
    fts.available ? "可用" : "不可用",
    fts.ready ? "已就绪" : "未就绪",
    `索引 ${fts.indexedRows} / 日志 ${fts.logRows}`,
    `分词器 ${fts.tokenizer || "未知"}`,
  ];
  if (fts.fallbackReason) parts.push(fts.fallbackReason);
  return parts;
}

export const rebuildStartedNotice = "正在重建日志全文索引，请稍候。";

export function rebuildDoneNotice(fts: LogFtsStatus): string {
  const state = `${fts.available ? "可用" : "不可用"}，${fts.ready ? "已就绪" : "未就绪"}，索引 ${fts.indexedRows}/${fts.logRows} 条。`;
  return fts.ready ? `日志全文索引已重建：${state}` : `日志全文索引已重建，但仍未完整：${state}`;
}

export function rebuildFailedNotice(errorText: string): string {
  return `日志全文索引重建失败：${errorText}`;
}

export function isWarningNotice(notice: string): boolean {
  return notice.includes("失败") || notice.includes("未完整");
}
