// The tasks page's file operations: open a task's file location, relocate a
// moved file through the record store, and scan for missing files.
import * as bridge from "../../shell/desktopBridge";
import { makeLog, makeStorageErrorLog, nowIso, type LogRecord } from "../../shell/logs";
import type { TaskRecord } from "../../shell/records";
import type { AddLogs } from "../pageInputs";
import { revealExistingFile, revealFailureNotice, type OpenOutcome } from "../records/revealFile";
import { hasTaskPath, isRealTaskFile, tasksScope } from "./taskModel";

const taskMeta = (t: TaskRecord) => ({ toolId: t.toolId, toolName: t.toolName, filePath: t.filePath ?? "" });

function note(task: TaskRecord, level: "info" | "warning", event: string, message: string, recoverable = false, metadata: Record<string, unknown> = taskMeta(task)): LogRecord {
  return makeLog({
    level,
    category: "storage",
    scope: tasksScope,
    event,
    message,
    taskId: task.id,
    recoverable: recoverable || undefined,
    metadata,
  });
}

function failure(task: TaskRecord, error: unknown, event: string, message: string, source = "TasksPage.openTaskFile", metadata: Record<string, unknown> = taskMeta(task)) {
  return makeStorageErrorLog({ error, scope: tasksScope, event, message, source, taskId: task.id, metadata });
}

/** Opens the file's location. Only a file that is not on disk is marked missing; a failed open is told to the seller. */
export async function openTaskFile(task: TaskRecord, addLogs: AddLogs): Promise<OpenOutcome> {
  if (!isRealTaskFile(task)) {
    addLogs([note(task, "warning", "task.file_path_missing", "任务记录没有可打开的本地文件路径")]);
    return { missing: hasTaskPath(task), notice: null };
  }
  const outcome = await revealExistingFile(task.filePath as string);
  if (outcome.kind === "revealed") addLogs([note(task, "info", "task.file_revealed", "已打开任务文件位置")]);
  else if (outcome.kind === "missing") addLogs([note(task, "warning", "task.file_missing", "任务文件不存在，需要重新定位", true)]);
  else if (outcome.kind === "check-failed") addLogs([failure(task, outcome.error, "task.file_check_failed", "检测任务文件是否存在失败")]);
  else if (outcome.kind === "reveal-failed") addLogs([failure(task, outcome.error, "task.file_reveal_failed", "打开任务文件位置失败")]);
  else addLogs([note(task, "warning", "task.file_reveal_failed", "无法打开任务文件位置", true)]);
  return { missing: outcome.kind === "missing", notice: revealFailureNotice(outcome) };
}

/**
 * Lets the user pick the moved file and patches the task through the record
 * store (which writes it and tells the other windows). Resolves to the patch,
 * or null when nothing changed.
 */
export async function relocateTaskFile(
  task: TaskRecord,
  updateTask: (id: string, patch: Partial<TaskRecord>) => Promise<TaskRecord | undefined>,
  addLogs: AddLogs,
): Promise<Partial<TaskRecord> | null> {
  let chosen: string | undefined;
  try {
    chosen = await bridge.selectLocalFile();
  } catch (error) {
    addLogs([
      failure(task, error, "task.file_relocate_failed", "任务记录重新定位文件失败", "TasksPage.relocateTaskFile", {
        taskId: task.id,
        toolId: task.toolId,
        toolName: task.toolName,
      }),
    ]);
    return null;
  }
  if (!chosen) return null;
  const previousFilePath = task.filePath ?? "";
  const patch: Partial<TaskRecord> = {
    filePath: chosen,
    metadata: { ...(task.metadata ?? {}), previousFilePath, relocatedAt: nowIso() },
  };
  const relocateFailed = (error: unknown) =>
    addLogs([
      failure(task, error, "task.file_relocate_failed", "任务记录重新定位文件失败", "TasksPage.relocateTaskFile", {
        taskId: task.id,
        toolId: task.toolId,
        toolName: task.toolName,
        filePath: chosen,
      }),
    ]);
  try {
    if (!(await updateTask(task.id, patch))) {
      relocateFailed(new Error("本地记录中已没有这条任务"));
      return null;
    }
  } catch (error) {
    relocateFailed(error);
    return null;
  }
  addLogs([
    note(task, "info", "task.file_relocated", "任务记录已重新定位本地文件", false, {
      toolId: task.toolId,
      toolName: task.toolName,
      previousFilePath,
      filePath: chosen,
    }),
  ]);
  return patch;
}

/** Checks every loaded task with a real file; resolves to the ids now missing, or null on failure. */
export async function scanTaskFiles(tasks: TaskRecord[], addLogs: AddLogs): Promise<Set<string> | null> {
  const withFiles = tasks.filter(isRealTaskFile);
  const missing = new Set<string>();
  try {
    for (const task of withFiles) if (!(await bridge.localFileExists(task.filePath as string))) missing.add(task.id);
  } catch (error) {
    addLogs([
      makeStorageErrorLog({
        error,
        scope: tasksScope,
        event: "task.file_integrity_scan_failed",
        message: "任务文件完整性检测失败",
        source: "TasksPage.scanTaskMissingFiles",
        metadata: { checkedTasks: withFiles.length },
      }),
    ]);
    return null;
  }
  const metadata = { checkedTasks: withFiles.length, missingTasks: missing.size };
  addLogs([
    makeLog({
      level: missing.size > 0 ? "warning" : "info",
      category: "storage",
      scope: tasksScope,
      event: "task.file_integrity_scanned",
      message: missing.size > 0 ? "任务文件完整性检测发现缺失文件" : "任务文件完整性检测通过",
      recoverable: missing.size > 0 || undefined,
      metadata,
    }),
  ]);
  return missing;
}
