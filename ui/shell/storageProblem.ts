// What the seller is told when the local data cannot be loaded: which folder
// or file, why, and what they can do about it. The host's texts decide the
// kind; the storage information (when it could be read) gives the paths.
import { classifyStorageError, errorMessageOf, withoutClassTokens } from "./errors";
import type { AppStorageInfo, RuntimeDatabaseSetAside, SetAsideKindCounts } from "./hostTypes";

export type StorageProblemKind = "locked" | "damaged" | "foreign" | "permission" | "folder" | "other";

export interface StorageProblem {
  kind: StorageProblemKind;
  /** One Chinese sentence: what is wrong. */
  title: string;
  /** Where: label and path of the folder and the database file, as far as known. */
  places: Array<{ label: string; path: string }>;
  /** The host's own words (class tokens left out). */
  cause: string;
  advice: string;
  /** Whether keeping the file aside and starting a new database is offered. */
  canKeepAside: boolean;
}

export const storageNotSavedNote =
  "问题解决之前，设置修改不会保存；这次打开后新建的任务、画廊图片和 ROI 历史记录会先保留，点击“重试”成功后写入数据库。";

/** The same promise in a tool window, whose records the main window's "重试" writes. */
export const toolWindowHeldNote =
  "这个窗口新建的任务、画廊图片和 ROI 历史记录会先保留，主窗口点击“重试”成功后写入数据库；设置修改不会保存。";

/** The host commands that open the runtime database: their answers carry its refusal. */
export const databaseCommands: ReadonlySet<string> = new Set([
  "init_app_storage",
  "load_state",
  "save_state",
  "load_tool_window_bootstrap_state",
  "upsert_runtime_record",
  "delete_runtime_record",
  "clear_runtime_records",
  "append_runtime_logs",
  "query_runtime_records",
  "count_runtime_records",
  "prune_runtime_logs",
  "rebuild_log_fts",
]);

const folderLead = "无法使用文件夹 ";
const foreignMarks = ["运行时数据库不属于本应用", "运行时数据库迁移名称不匹配"];

const texts: Record<StorageProblemKind, { title: string; advice: string }> = {
  locked: {
    title: "本地数据库正被其他程序占用，暂时无法读取。",
    advice: "可能有其他程序（例如数据库查看工具、备份或同步软件）正在写入这个文件。请关闭它，然后点击“重试”。",
  },
  damaged: {
    title: "本地数据库文件已损坏，无法读取。",
    advice:
      "可以点击“保留原文件并新建数据库”：损坏的文件会加上时间改名，留在同一个文件夹里（不会删除），应用会新建数据库，并把其中还能读出的设置和记录复制回来。操作前也可以先备份整个数据文件夹。",
  },
  foreign: {
    title: "数据库文件里不是本应用的数据，应用没有改动它。",
    advice:
      "这个文件可能被其他程序替换或写入过。可以点击“保留原文件并新建数据库”：原文件会加上时间改名，留在同一个文件夹里（不会删除），应用会新建数据库。",
  },
  permission: {
    title: "没有权限读写本地数据库。",
    advice: "请让当前用户可以读取和写入这个文件及其所在的文件夹，然后点击“重试”。",
  },
  folder: {
    title: "应用数据文件夹无法使用。",
    advice:
      "请确认这个位置是当前用户可以写入的文件夹（而不是文件），它的上级文件夹也都存在；如果设置了 XDG_DATA_HOME 或 HOME 环境变量，请确认它们指向可写的文件夹。处理后点击“重试”。",
  },
  other: {
    title: "本地数据读取失败。",
    advice: "请检查磁盘和数据文件夹后点击“重试”；问题一直存在时，可以在“系统设置”导出诊断包联系支持。",
  },
};

function kindOf(text: string): StorageProblemKind {
  if (text.includes(folderLead)) return "folder";
  if (foreignMarks.some((mark) => text.includes(mark))) return "foreign";
  switch (classifyStorageError(text)) {
    case "sqlite_locked":
      return "locked";
    case "sqlite_corrupt":
      return "damaged";
    case "sqlite_permission":
    case "file_permission_denied":
      return "permission";
    default:
      return "other";
  }
}

/** The folder a host folder error names ("无法使用文件夹 {folder}：…"). */
function folderNamedIn(text: string): string | undefined {
  const at = text.indexOf(folderLead);
  if (at < 0) return undefined;
  const rest = text.slice(at + folderLead.length);
  const end = rest.indexOf("：");
  return end > 0 ? rest.slice(0, end) : undefined;
}

export function isLockedStorageError(error: unknown): boolean {
  return kindOf(errorMessageOf(error)) === "locked";
}

/**
 * Why a database command's answer means the file cannot be written now:
 * "locked" passes when the other program lets go, "refused" lasts until a
 * set-up succeeds ("重试" or keeping the file aside). Any other failure is
 * the record's own.
 */
export function storageTroubleOf(error: unknown): "locked" | "refused" | null {
  const kind = kindOf(errorMessageOf(error));
  if (kind === "locked") return "locked";
  return kind === "other" ? null : "refused";
}

export function describeStorageProblem(error: unknown, info?: AppStorageInfo | null): StorageProblem {
  const text = errorMessageOf(error);
  const kind = kindOf(text);
  const places: StorageProblem["places"] = [];
  const folder = folderNamedIn(text);
  if (folder) places.push({ label: "文件夹", path: folder });
  if (info?.appDataDir && info.appDataDir !== folder) places.push({ label: "数据文件夹", path: info.appDataDir });
  if (info?.databasePath && kind !== "folder") places.push({ label: "数据库文件", path: info.databasePath });
  // The notice explains the kind itself; the cause is what the host said.
  const cause = withoutClassTokens(text).trim() || "没有收到具体原因。";
  return { kind, ...texts[kind], places, cause, canKeepAside: kind === "damaged" || kind === "foreign" };
}

const setAsideKinds: Array<{ key: keyof SetAsideKindCounts; label: string; unit: string }> = [
  { key: "tasks", label: "任务", unit: "条" },
  { key: "assets", label: "画廊图片", unit: "张" },
  { key: "logs", label: "日志", unit: "条" },
  { key: "otherRecords", label: "其他记录", unit: "条" },
  { key: "settings", label: "设置", unit: "项" },
];

/** What a keep-aside brought back and what it could not, kind by kind:
 *  "已复制：任务 120 条、…；无法读取：画廊图片 1 张". */
export function setAsideCountsText(result: Pick<RuntimeDatabaseSetAside, "copied" | "unreadable" | "complete">): string {
  const part = (counts: SetAsideKindCounts, all: boolean) =>
    setAsideKinds
      .filter(({ key }) => all || (counts[key] ?? 0) > 0)
      .map(({ key, label, unit }) => `${label} ${counts[key] ?? 0} ${unit}`)
      .join("、");
  const copied = `已复制：${part(result.copied, true)}`;
  const lost = part(result.unreadable, false);
  if (lost) return `${copied}；无法读取：${lost}`;
  // Rows on a page no read could reach leave no count behind.
  return result.complete ? copied : `${copied}；原文件中另有一部分内容已经无法读取`;
}
