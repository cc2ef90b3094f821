// Runtime state and record commands: load and save the shell state, query,
// count, upsert and delete records, append and prune logs.
import type {
  AppStorageInfo,
  LogFtsStatus,
  LogPruneOptions,
  LogPruneResult,
  PersistedState,
  RuntimeQueryOptions,
  ToolWindowBootstrapState,
} from "./hostTypes";
import { invoke, isDesktopRuntime, isPlainObject } from "./bridgeHost";
import {
  fallbackLogCap,
  fieldOfKind,
  filterFallback,
  idOf,
  keyPresenceOf,
  queryBrowserRecords,
  readBrowserState,
  recordList,
  updateBrowserState,
  upsertFallbackRecords,
  writeBrowserState,
} from "./bridgeFallbackStore";
import type { LogRecord } from "./logs";
import { normalizeAppPreferences } from "./preferences";
import { withRoiDefaults, type RoiHistoryRecord, type RuntimeRecordKind } from "./records";

function normalizeLoadedState(raw: unknown): PersistedState {
  const src = isPlainObject(raw) ? raw : {};
  return {
    tasks: recordList(src.tasks),
    assets: recordList(src.assets),
    logs: recordList(src.logs),
    providers: recordList(src.providers),
    keyPresence: keyPresenceOf(src.keyPresence),
    roiHistory: recordList<RoiHistoryRecord>(src.roiHistory).map(withRoiDefaults),
    toolRuns: recordList(src.toolRuns),
    preferences: normalizeAppPreferences(src.preferences),
  };
}

export async function initializeLocalRuntime(): Promise<void> {
  if (!isDesktopRuntime()) return;
  await invoke("init_app_storage");
}

export async function loadRuntimeState(): Promise<PersistedState> {
  if (isDesktopRuntime()) {
    const reply = await invoke<unknown>("load_state");
    return normalizeLoadedState(isPlainObject(reply) ? reply : readBrowserState());
  }
  return normalizeLoadedState(readBrowserState());
}

export async function loadToolWindowBootstrapState(): Promise<ToolWindowBootstrapState> {
  if (isDesktopRuntime()) {
    const reply = await invoke<unknown>("load_tool_window_bootstrap_state");
    const src = isPlainObject(reply) ? reply : {};
    const out: ToolWindowBootstrapState = {
      providers: recordList(src.providers),
      keyPresence: keyPresenceOf(src.keyPresence),
      preferences: normalizeAppPreferences(src.preferences),
    };
    if (src.storageInfo !== undefined && src.storageInfo !== null) out.storageInfo = src.storageInfo as AppStorageInfo;
    return out;
  }
  const state = readBrowserState();
  return {
    providers: state.providers,
    keyPresence: state.keyPresence,
    preferences: normalizeAppPreferences(state.preferences),
  };
}

export async function persistRuntimeState(state: PersistedState): Promise<void> {
  if (isDesktopRuntime()) {
    const reply = await invoke<unknown>("save_state", { state });
    if (reply !== true) throw new Error("save_state 返回 false，外壳状态未保存。");
    return;
  }
  // The shell state arrives with empty record arrays; the stored records stay.
  const stored = readBrowserState();
  stored.providers = Array.isArray(state.providers) ? state.providers : stored.providers;
  stored.keyPresence = keyPresenceOf(state.keyPresence);
  stored.preferences = state.preferences;
  for (const field of ["tasks", "assets", "logs", "toolRuns", "roiHistory"] as const) {
    const incoming = recordList<Record<string, unknown>>(state[field]);
    if (incoming.length > 0) {
      (stored as unknown as Record<string, unknown[]>)[field] = upsertFallbackRecords(
        stored[field] as unknown as Record<string, unknown>[],
        incoming,
      );
    }
  }
  stored.logs = stored.logs.slice(0, fallbackLogCap);
  writeBrowserState(stored);
}

function queryArgs(kind: string, options: RuntimeQueryOptions): Record<string, unknown> {
  const out: Record<string, unknown> = { kind };
  for (const [key, value] of Object.entries(options ?? {})) if (value !== undefined && value !== null) out[key] = value;
  return { options: out };
}

export async function queryRuntimeRecords<T = Record<string, unknown>>(
  kind: RuntimeRecordKind,
  options: RuntimeQueryOptions = {},
): Promise<T[]> {
  if (isDesktopRuntime()) {
    const reply = await invoke<unknown>("query_runtime_records", queryArgs(kind, options));
    return (Array.isArray(reply) ? reply : []) as T[];
  }
  return queryBrowserRecords(kind, options) as T[];
}

/** The stored record with this id, or undefined when the database has none. */
export async function readRuntimeRecord<T extends { id: string }>(kind: RuntimeRecordKind, id: string): Promise<T | undefined> {
  const rows = await queryRuntimeRecords<T>(kind, { id, limit: 1 });
  // Checked again: a reply that ignored the id filter must not be taken for the record.
  return rows.find((r) => isPlainObject(r) && r.id === id);
}

export async function countRuntimeRecords(kind: RuntimeRecordKind, options: RuntimeQueryOptions = {}): Promise<number> {
  if (isDesktopRuntime()) {
    const reply = await invoke<unknown>("count_runtime_records", queryArgs(kind, options));
    return typeof reply === "number" ? reply : Number(reply) || 0;
  }
  return filterFallback(kind, options).length;
}

/** Writes one record; a failure rejects with the host's text (a lock, a refusal) instead of answering false. */
export async function writeRuntimeRecord(kind: RuntimeRecordKind, payload: { id: string }): Promise<void> {
  if (isDesktopRuntime()) {
    if ((await invoke<unknown>("upsert_runtime_record", { kind, payload })) !== true) throw new Error(`upsertRuntimeRecord(${kind}) returned false`);
    return;
  }
  if (!(await upsertRuntimeRecord(kind, payload))) throw new Error(`upsertRuntimeRecord(${kind}) returned false`);
}

/** Deletes one record; a failure rejects with the host's text. */
export async function removeRuntimeRecord(kind: RuntimeRecordKind, id: string): Promise<void> {
  if (isDesktopRuntime()) {
    if ((await invoke<unknown>("delete_runtime_record", { kind, id })) !== true) throw new Error(`deleteRuntimeRecord(${kind}) returned false`);
    return;
  }
  if (!(await deleteRuntimeRecord(kind, id))) throw new Error(`deleteRuntimeRecord(${kind}) returned false`);
}

export async function upsertRuntimeRecord(kind: RuntimeRecordKind, payload: { id: string }): Promise<boolean> {
  if (isDesktopRuntime()) {
    try {
      return (await invoke<unknown>("upsert_runtime_record", { kind, payload })) === true;
    } catch {
      return false;
    }
  }
  const field = fieldOfKind(kind);
  return updateBrowserState((state) => {
    let list = upsertFallbackRecords(state[field] as unknown[], [payload]);
    if (field === "logs") list = list.slice(0, fallbackLogCap);
    (state as unknown as Record<string, unknown[]>)[field] = list;
  });
}

export async function deleteRuntimeRecord(kind: RuntimeRecordKind, id: string): Promise<boolean> {
  if (isDesktopRuntime()) {
    try {
      return (await invoke<unknown>("delete_runtime_record", { kind, id })) === true;
    } catch {
      return false;
    }
  }
  const field = fieldOfKind(kind);
  return updateBrowserState((state) => {
    (state as unknown as Record<string, unknown[]>)[field] = (state[field] as unknown[]).filter((r) => idOf(r) !== id);
  });
}

export async function clearRuntimeRecords(kind: RuntimeRecordKind): Promise<unknown> {
  if (isDesktopRuntime()) return invoke<unknown>("clear_runtime_records", { kind });
  updateBrowserState((state) => {
    state.logs = [];
  });
  return true;
}

export async function appendRuntimeLogs(entries: LogRecord[]): Promise<boolean> {
  if (!Array.isArray(entries) || entries.length === 0) return true;
  if (isDesktopRuntime()) {
    try {
      return (await invoke<unknown>("append_runtime_logs", { entries })) === true;
    } catch {
      return false;
    }
  }
  return updateBrowserState((state) => {
    state.logs = upsertFallbackRecords(state.logs, entries).slice(0, fallbackLogCap);
  });
}

export function atLeast(value: unknown, min: number): number {
  const n = typeof value === "number" && Number.isFinite(value) ? Math.floor(value) : min;
  return Math.max(min, n);
}

export async function pruneRuntimeLogs(options: LogPruneOptions): Promise<LogPruneResult | undefined> {
  if (!isDesktopRuntime()) return undefined;
  const sent: LogPruneOptions = {
    errorRetentionDays: atLeast(options.errorRetentionDays, 1),
    warningRetentionDays: atLeast(options.warningRetentionDays, 1),
    infoRetentionDays: atLeast(options.infoRetentionDays, 1),
    debugRetentionDays: atLeast(options.debugRetentionDays, 1),
    shortRetentionDays: atLeast(options.shortRetentionDays, 1),
    keepErrors: atLeast(options.keepErrors, 100),
    keepWarnings: atLeast(options.keepWarnings, 100),
    keepInfo: atLeast(options.keepInfo, 100),
    keepDebug: atLeast(options.keepDebug, 100),
  };
  return invoke<LogPruneResult>("prune_runtime_logs", { options: sent });
}

export async function rebuildLogFts(): Promise<LogFtsStatus | undefined> {
  if (!isDesktopRuntime()) return undefined;
  return invoke<LogFtsStatus>("rebuild_log_fts");
}
