// The one place where a window changes its record lists on behalf of a tool:
// list first (synchronously, so two operations in one turn see each other),
// then the database write (not awaited; held while the database cannot take
// it), then, with sync, the other windows. A ROI history record alone joins
// its list only once its write answered: the tool announces it as saved.
import { readRuntimeRecord, appendRuntimeLogs } from "./desktopBridge";
import { createId, makeLog, makeStorageErrorLog, mergeLogRecords, normalizeLogRecord, nowIso, type LogRecord } from "./logs";
import type { AssetRecord, RoiHistoryRecord, RuntimeRecordKind, TaskRecord, ToolRunRecord } from "./records";
import { combineWriteOutcomes, createRecordWriter, type RecordWrite, type RecordWriter, type WriteOutcome } from "./recordWriter";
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
  /** Where the writes go; one that holds them while the database cannot take them when not given. */
  writer?: RecordWriter;
  /** Stores logs (the window holds them while the database cannot be written); appended at once when not given. */
  writeLogs?: (entries: LogRecord[]) => void;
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
  /** The record joins the history once its write answered: saved, held for later, or failed. */
  saveRoiHistory(record: RoiHistoryRecord): Promise<WriteOutcome>;
  updateRoiHistory(id: string, patch: Partial<RoiHistoryRecord>): Promise<RoiHistoryRecord | undefined>;
  deleteRoiHistory(id: string): void;
  /**
   * How this window's latest write of each record answered, taken together:
   * failed before held before saved. A record it has not written counts as saved.
   */
  recordsWritten(records: readonly RecordRef[]): Promise<WriteOutcome>;
}

export interface RecordRef {
  kind: RuntimeRecordKind;
  id: string;
}

const savedOutcome: WriteOutcome = { status: "saved" };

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
    if (config.writeLogs) config.writeLogs(normalized);
    else void appendRuntimeLogs(normalized);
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

  const writer = config.writer ?? createRecordWriter();

  // The latest write of each record while it is pending, held or failed; a
  // saved one leaves, so that only what is not written stays here.
  const latest = new Map<string, { outcome: Promise<WriteOutcome>; answer?: WriteOutcome }>();
  const track = (key: string, outcome: Promise<WriteOutcome>): Promise<WriteOutcome> => {
    const entry: { outcome: Promise<WriteOutcome>; answer?: WriteOutcome } = { outcome };
    latest.set(key, entry);
    void outcome.then((answer) => {
      entry.answer = answer;
      if (answer.status === "saved" && latest.get(key) === entry) latest.delete(key);
    });
    return outcome;
  };
  /** A held write reached its end: it was written (undefined) or failed. */
  const heldEnded = (w: RecordWrite, failure?: WriteOutcome) => {
    const key = `${w.kind}:${w.id}`;
    // One still pending belongs to a newer write, which answers for itself.
    if (latest.get(key)?.answer?.status !== "held") return;
    if (failure) latest.set(key, { outcome: Promise.resolve(failure), answer: failure });
    else latest.delete(key);
  };

  const write = (kind: RuntimeRecordKind, record: { id: string; [k: string]: unknown }, operation: string): Promise<WriteOutcome> =>
    track(
      `${kind}:${record.id}`,
      writer.write({ op: "upsert", kind, id: record.id, record }).then((outcome) => {
        if (outcome.status === "failed") persistFailed({ op: "upsert", kind, id: record.id, record }, outcome.error, operation);
        return outcome;
      }),
    );

  const remove = (kind: RuntimeRecordKind, id: string, operation: string) =>
    void writer.write({ op: "delete", kind, id }).then((outcome) => {
      if (outcome.status === "failed") persistFailed({ op: "delete", kind, id }, outcome.error, operation);
    });

  function persistFailed(w: RecordWrite, error: unknown, operation: string): void {
    const source = `createRuntimeStore.${operation}`;
    if (w.op === "delete") {
      addLogs([
        makeStorageErrorLog({
          error,
          scope: "本地记录",
          event: "runtime.record_delete_failed",
          message: "本地记录删除失败",
          source,
          metadata: { kind: w.kind, recordId: w.id },
        }),
      ]);
      return;
    }
    const metadata: Record<string, unknown> = { kind: w.kind, recordId: w.id };
    if (typeof w.record?.toolId === "string") metadata.toolId = w.record.toolId;
    logPersistFailure(error, w.kind, w.id, source, metadata);
  }

  // A held record reached the database: the lists and the other windows take
  // it again (a window that reloaded meanwhile did not have it yet).
  const listOf: Record<RuntimeRecordKind, { ref: ListRef<{ id: string }>; cap?: number; event: RuntimeSyncEvent } | undefined> = {
    task: { ref: config.tasks as ListRef<{ id: string }>, event: "runtime-task-updated" },
    asset: { ref: config.assets as ListRef<{ id: string }>, event: "runtime-asset-created" },
    toolRun: { ref: config.toolRuns as ListRef<{ id: string }>, cap: 500, event: "runtime-tool-run-updated" },
    roiHistory: { ref: config.roiHistory as ListRef<{ id: string }>, cap: 300, event: "runtime-roi-history-updated" },
    log: undefined,
  };
  writer.onWritten((w) => {
    heldEnded(w);
    const target = listOf[w.kind];
    if (w.op !== "upsert" || !w.record || !target) return;
    const record = w.kind === "asset" ? normalizeAsset(w.record as unknown as AssetRecord) : w.record;
    target.ref.set(upsertRecordList(target.ref.get(), record, target.cap));
    void emitRuntimeRecordSync(target.event, record, origin);
  });
  writer.onFailed((w, error) => {
    heldEnded(w, { status: "failed", error });
    persistFailed(w, error, "heldWrite");
  });

  function saveInList<T extends { id: string }>(
    ref: ListRef<T>,
    record: T,
    cap: number | undefined,
    kind: RuntimeRecordKind,
    event: RuntimeSyncEvent,
    operation: string,
  ): void {
    ref.set(upsertRecordList(ref.get(), record, cap));
    void write(kind, record, operation);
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
      void write(kind, updated, operation);
      emit(event, updated);
      dirty();
      return updated;
    };
    const loaded = patchLoaded();
    if (loaded) return Promise.resolve(loaded);

    // Not in the list (a page beyond the loaded records): the stored record takes the patch.
    const key = `${kind}:${id}`;
    const previous = unloadedUpdates.get(key) ?? Promise.resolve();
    // Until the stored record is read, this patch's answer is the one a caller waits for.
    const before = latest.get(key)?.outcome ?? Promise.resolve(savedOutcome);
    let made = before;
    const step = previous.then(async (): Promise<T | undefined> => {
      let stored: T | undefined;
      try {
        stored = await readRuntimeRecord<T>(kind, id);
      } catch (error) {
        logPersistFailure(error, kind, id, `createRuntimeStore.${operation}`, { kind, recordId: id });
        made = Promise.resolve({ status: "failed", error });
        return undefined;
      }
      // Loaded meanwhile: the list's copy is the newer one.
      const nowLoaded = patchLoaded();
      if (nowLoaded || !stored) {
        if (nowLoaded) made = latest.get(key)?.outcome ?? Promise.resolve(savedOutcome);
        return nowLoaded;
      }
      const updated = { ...stored, ...patch, updatedAt: nowIso() } as T;
      made = write(kind, updated as T & { [k: string]: unknown }, operation);
      emit(event, updated);
      dirty();
      return updated;
    });
    track(
      key,
      step.then(
        () => made,
        (error: unknown): WriteOutcome => ({ status: "failed", error }),
      ),
    );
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
      void write("task", task, "enqueueTask");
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
      void write("asset", a, "recordExportedAsset");
      void write("task", task, "recordExportedAsset");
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
    async saveRoiHistory(record) {
      const outcome = await write("roiHistory", record as unknown as { id: string; [k: string]: unknown }, "saveRoiHistory");
      if (outcome.status === "saved") {
        config.roiHistory.set(upsertRecordList(config.roiHistory.get(), record, 300));
        emit("runtime-roi-history-updated", record);
        dirty();
      }
      return outcome;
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
    async recordsWritten(records) {
      return combineWriteOutcomes(await Promise.all(records.map((r) => latest.get(`${r.kind}:${r.id}`)?.outcome ?? savedOutcome)));
    },
  };
}
