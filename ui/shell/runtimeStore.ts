// The one place where a window changes its record lists on behalf of a tool:
// list first (synchronously, so two operations in one turn see each other),
// then the database write (not awaited), then, with sync, the other windows.
import { deleteRuntimeRecord, readRuntimeRecord, upsertRuntimeRecord, appendRuntimeLogs } from "./desktopBridge";
import { createId, makeLog, makeStorageErrorLog, mergeLogRecords, normalizeLogRecord, nowIso, type LogRecord } from "./logs";
import type { AssetRecord, RoiHistoryRecord, RuntimeRecordKind, TaskRecord, ToolRunRecord } from "./records";
import { emitRuntimeRecordSync, upsertRecordList, type ListRef, type RuntimeSyncEvent, type SyncOrigin } from "./runtimeSync";

export interface RuntimeStoreConfig {
  getPlatformId(): string;
  getProviderId(): string;
  tasks: ListRef<TaskRecord>;
  assets: ListRef<AssetRecord>;
  logs: ListRef<LogRecord>;
  toolRuns: ListRef<ToolRunRecord>;
  roiHistory: ListRef<RoiHistoryRecord>;
  normalizeAsset?: (asset: AssetRecord) => AssetRecord;
  sync?: boolean;
  syncOrigin?: SyncOrigin | string;
  markDirty?: () => void;
}

export interface EnqueueTaskInput {
  toolId: string;
  toolName: string;
  prompt: string;
  inputSummary: string;
  platformId?: string;
  providerId?: string;
}

export interface RuntimeStore {
  addLogs(entries: Array<Partial<LogRecord>>): void;
  enqueueTask(input: EnqueueTaskInput): TaskRecord;
  recordAsset(asset: AssetRecord): AssetRecord;
  recordExportedAsset(asset: AssetRecord, task: TaskRecord): void;
  /** Resolves to the record as written, or undefined when neither the list nor the database has it. */
  updateTask(id: string, patch: Partial<TaskRecord>): Promise<TaskRecord | undefined>;
  saveToolRun(run: ToolRunRecord): void;
  updateToolRun(id: string, patch: Partial<ToolRunRecord>): Promise<ToolRunRecord | undefined>;
  saveRoiHistory(record: RoiHistoryRecord): void;
  updateRoiHistory(id: string, patch: Partial<RoiHistoryRecord>): Promise<RoiHistoryRecord | undefined>;
  deleteRoiHistory(id: string): void;
}

export function createRuntimeStore(config: RuntimeStoreConfig): RuntimeStore {
  const origin = config.syncOrigin ?? "external";
  const normalizeAsset = config.normalizeAsset ?? ((a: AssetRecord) => a);
  const dirty = () => config.markDirty?.();
  const emit = (event: RuntimeSyncEvent, record: unknown) => {
    if (config.sync) void emitRuntimeRecordSync(event, record, origin);
  };

  const addLogs = (entries: Array<Partial<LogRecord>>) => {
    const normalized = entries.map(normalizeLogRecord);
    if (normalized.length === 0) return;
    config.logs.set(mergeLogRecords(normalized, config.logs.get()));
    void appendRuntimeLogs(normalized);
    emit("runtime-logs-created", normalized);
  };

  const logPersistFailure = (error: unknown, kind: RuntimeRecordKind, id: string, source: string, metadata: Record<string, unknown>) =>
    addLogs([
      makeStorageErrorLog({
        error,
        scope: "本地记录",
        event: "runtime.record_persist_failed",
        message: "本地记录写入失败",
        source,
        taskId: kind === "task" ? id : undefined,
        metadata,
      }),
    ]);

  const write = (kind: RuntimeRecordKind, record: { id: string; [k: string]: unknown }, operation: string) => {
    const source = `createRuntimeStore.${operation}`;
    void upsertRuntimeRecord(kind, record)
      .then((ok) => {
        if (!ok) throw new Error(`upsertRuntimeRecord(${kind}) returned false`);
      })
      .catch((error: unknown) => {
        const metadata: Record<string, unknown> = { kind, recordId: record.id };
        if (typeof record.toolId === "string") metadata.toolId = record.toolId;
        logPersistFailure(error, kind, record.id, source, metadata);
      });
  };

  const remove = (kind: RuntimeRecordKind, id: string, operation: string) => {
    void deleteRuntimeRecord(kind, id)
      .then((ok) => {
        if (!ok) throw new Error(`deleteRuntimeRecord(${kind}) returned false`);
      })
      .catch((error: unknown) => {
        addLogs([
          makeStorageErrorLog({
            error,
            scope: "本地记录",
            event: "runtime.record_delete_failed",
            message: "本地记录删除失败",
            source: `createRuntimeStore.${operation}`,
            metadata: { kind, recordId: id },
          }),
        ]);
      });
  };

  function saveInList<T extends { id: string }>(
    ref: ListRef<T>,
    record: T,
    cap: number | undefined,
    kind: RuntimeRecordKind,
    event: RuntimeSyncEvent,
    operation: string,
  ): void {
    ref.set(upsertRecordList(ref.get(), record, cap));
    write(kind, record, operation);
    emit(event, record);
    dirty();
  }

  // Updates of records the window has not loaded, chained per record so that
  // each one reads the stored record after the previous one's write.
  const unloadedUpdates = new Map<string, Promise<unknown>>();

  function patchInList<T extends { id: string }>(
    ref: ListRef<T>,
    id: string,
    patch: Partial<T>,
    kind: RuntimeRecordKind,
    event: RuntimeSyncEvent,
    operation: string,
  ): Promise<T | undefined> {
    const patchLoaded = (): T | undefined => {
      const list = ref.get();
      const index = list.findIndex((r) => r.id === id);
      if (index < 0) return undefined;
      const updated = { ...list[index], ...patch, updatedAt: nowIso() } as T;
      const next = [...list];
      next[index] = updated;
      ref.set(next);
      write(kind, updated, operation);
      emit(event, updated);
      dirty();
      return updated;
    };
    const loaded = patchLoaded();
    if (loaded) return Promise.resolve(loaded);

    // Not in the list (a page beyond the loaded records): the stored record takes the patch.
    const key = `${kind}:${id}`;
    const previous = unloadedUpdates.get(key) ?? Promise.resolve();
    const step = previous.then(async (): Promise<T | undefined> => {
      let stored: T | undefined;
      try {
        stored = await readRuntimeRecord<T>(kind, id);
      } catch (error) {
        logPersistFailure(error, kind, id, `createRuntimeStore.${operation}`, { kind, recordId: id });
        return undefined;
      }
      // Loaded meanwhile: the list's copy is the newer one.
      const nowLoaded = patchLoaded();
      if (nowLoaded || !stored) return nowLoaded;
      const updated = { ...stored, ...patch, updatedAt: nowIso() } as T;
      write(kind, updated as T & { [k: string]: unknown }, operation);
      emit(event, updated);
      dirty();
      return updated;
    });
    unloadedUpdates.set(key, step);
    void step.finally(() => {
      if (unloadedUpdates.get(key) === step) unloadedUpdates.delete(key);
    });
    return step;
  }

  return {
    addLogs,
    enqueueTask(input) {
      const now = nowIso();
      const task: TaskRecord = {
        id: createId("task"),
        toolId: input.toolId,
        toolName: input.toolName,
        platformId: input.platformId || config.getPlatformId(),
        providerId: input.providerId || config.getProviderId(),
        prompt: input.prompt,
        status: "queued",
        progress: 0,
        createdAt: now,
        updatedAt: now,
        inputSummary: input.inputSummary,
        outputAssetIds: [],
      };
      config.tasks.set([task, ...config.tasks.get()]);
      write("task", task, "enqueueTask");
      emit("runtime-task-updated", task);
      dirty();
      addLogs([
        makeLog({
          level: "info",
          category: "task",
          scope: input.toolName,
          event: "tool.task.queued",
          message: "工具任务已加入本地队列",
          taskId: task.id,
          providerId: task.providerId,
          platformId: task.platformId,
          metadata: { toolId: input.toolId },
        }),
      ]);
      return task;
    },
    recordAsset(asset) {
      const a = normalizeAsset(asset);
      saveInList(config.assets, a, undefined, "asset", "runtime-asset-created", "recordAsset");
      return a;
    },
    recordExportedAsset(asset, task) {
      const a = normalizeAsset(asset);
      config.assets.set(upsertRecordList(config.assets.get(), a));
      config.tasks.set(upsertRecordList(config.tasks.get(), task));
      write("asset", a, "recordExportedAsset");
      write("task", task, "recordExportedAsset");
      emit("runtime-asset-created", a);
      emit("runtime-task-updated", task);
      dirty();
    },
    updateTask(id, patch) {
      return patchInList(config.tasks, id, patch, "task", "runtime-task-updated", "updateTask");
    },
    saveToolRun(run) {
      saveInList(config.toolRuns, run, 500, "toolRun", "runtime-tool-run-updated", "saveToolRun");
    },
    updateToolRun(id, patch) {
      return patchInList(config.toolRuns, id, patch, "toolRun", "runtime-tool-run-updated", "updateToolRun");
    },
    saveRoiHistory(record) {
      saveInList(config.roiHistory, record, 300, "roiHistory", "runtime-roi-history-updated", "saveRoiHistory");
    },
    updateRoiHistory(id, patch) {
      return patchInList(config.roiHistory, id, patch, "roiHistory", "runtime-roi-history-updated", "updateRoiHistory");
    },
    deleteRoiHistory(id) {
      config.roiHistory.set(config.roiHistory.get().filter((r) => r.id !== id));
      remove("roiHistory", id, "deleteRoiHistory");
      emit("runtime-roi-history-deleted", { id });
      dirty();
    },
  };
}
