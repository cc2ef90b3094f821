// The browser fallback state: records kept in local storage when there is no
// host, with the filtering, sorting and paging the host's queries would apply.
import { compareZh } from "../domain/locale";
import type { KeyPresence, PersistedState, RuntimeQueryOptions } from "./hostTypes";
import { isPlainObject } from "./bridgeHost";
import { defaultAppPreferences } from "./preferences";
import type { RuntimeRecordKind } from "./records";

export const browserStateKey = "qavo-toolbox-state";
export const fallbackLogCap = 500;

function emptyState(): PersistedState {
  return {
    tasks: [],
    assets: [],
    logs: [],
    providers: [],
    keyPresence: {},
    roiHistory: [],
    toolRuns: [],
    preferences: defaultAppPreferences(),
  };
}

export function recordList<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter((v) => isPlainObject(v)) as T[]) : [];
}

export function keyPresenceOf(value: unknown): KeyPresence {
  if (!isPlainObject(value)) return {};
  const out: KeyPresence = {};
  for (const [k, v] of Object.entries(value)) if (typeof v === "boolean") out[k] = v;
  return out;
}

export function readBrowserState(): PersistedState {
  const state = emptyState();
  let parsed: unknown = {};
  try {
    const text = globalThis.localStorage?.getItem(browserStateKey);
    parsed = text ? JSON.parse(text) : {};
  } catch {
    return state;
  }
  if (!isPlainObject(parsed)) return state;
  state.tasks = recordList(parsed.tasks);
  state.assets = recordList(parsed.assets);
  state.logs = recordList(parsed.logs);
  state.providers = recordList(parsed.providers);
  state.keyPresence = keyPresenceOf(parsed.keyPresence);
  state.roiHistory = recordList(parsed.roiHistory);
  state.toolRuns = recordList(parsed.toolRuns);
  if (isPlainObject(parsed.preferences)) state.preferences = parsed.preferences as PersistedState["preferences"];
  return state;
}

export function writeBrowserState(state: PersistedState): void {
  globalThis.localStorage?.setItem(browserStateKey, JSON.stringify(state));
}

const kindField: Record<RuntimeRecordKind, keyof PersistedState> = {
  task: "tasks",
  asset: "assets",
  log: "logs",
  toolRun: "toolRuns",
  roiHistory: "roiHistory",
};

export function fieldOfKind(kind: string): "tasks" | "assets" | "logs" | "toolRuns" | "roiHistory" {
  return (kindField[kind as RuntimeRecordKind] ?? "logs") as "tasks" | "assets" | "logs" | "toolRuns" | "roiHistory";
}

export function idOf(record: unknown): unknown {
  return isPlainObject(record) ? record.id : undefined;
}

/** New records first; stored records with one of their ids dropped; the rest keep their order. */
export function upsertFallbackRecords<T>(stored: T[], incoming: T[]): T[] {
  const ids = new Set(incoming.map(idOf));
  return [...incoming, ...stored.filter((r) => !ids.has(idOf(r)))];
}

function timeOf(record: Record<string, unknown>): number {
  const raw = typeof record.createdAt === "string" ? record.createdAt : record.updatedAt;
  if (typeof raw !== "string") return 0;
  const t = Date.parse(raw);
  return Number.isNaN(t) ? 0 : t;
}

const searchFields: Record<string, string[]> = {
  tasks: [
    "toolName",
    "inputSummary",
    "productName",
    "modelName",
    "providerId",
    "platformId",
    "status",
    "errorSummary",
    "filePath",
    "providerRequestId",
    "providerTaskId",
    "requestId",
    "outputAssetIds",
  ],
  assets: [
    "title",
    "productName",
    "toolName",
    "toolId",
    "modelName",
    "providerId",
    "platformId",
    "type",
    "source",
    "assetRole",
    "prompt",
    "filePath",
    "remoteUrl",
    "providerRequestId",
    "providerTaskId",
    "requestId",
    "taskId",
  ],
  logs: ["level", "category", "event", "scope", "message", "detail", "source", "taskId", "providerId", "platformId", "requestId"],
  toolRuns: ["toolName", "toolId", "mode", "status", "inputSummary", "productName", "providerId", "platformId", "errorSummary"],
  roiHistory: ["productName", "platformId", "providerId", "mode", "summary", "createdAt", "updatedAt"],
};

function searchText(field: string, record: Record<string, unknown>): string {
  return (searchFields[field] ?? [])
    .map((key) => record[key])
    .filter((v) => v !== undefined && v !== null)
    .map((v) => String(v).toLowerCase())
    .join(" ");
}

function active(value: unknown): value is string {
  return typeof value === "string" && value !== "" && value !== "all";
}

export function filterFallback(kind: string, options: RuntimeQueryOptions): Record<string, unknown>[] {
  const field = fieldOfKind(kind);
  const all = readBrowserState()[field] as unknown as Record<string, unknown>[];
  const after = typeof options.createdAfter === "string" && options.createdAfter !== "" ? Date.parse(options.createdAfter) : NaN;
  const query = typeof options.query === "string" ? options.query.trim().toLowerCase() : "";
  return all.filter((record) => {
    if (typeof options.id === "string" && record.id !== options.id) return false;
    if (!Number.isNaN(after)) {
      const raw = typeof record.createdAt === "string" ? record.createdAt : record.updatedAt;
      const t = typeof raw === "string" ? Date.parse(raw) : NaN;
      if (Number.isNaN(t) || t < after) return false;
    }
    if (field === "tasks" && active(options.status) && record.status !== options.status) return false;
    if (field === "logs") {
      if (active(options.level) && record.level !== options.level) return false;
      if (active(options.category) && record.category !== options.category) return false;
    }
    if (field === "assets") {
      if (active(options.toolId)) {
        const meta = isPlainObject(record.metadata) ? record.metadata : {};
        const toolId = record.toolId ?? meta.toolId;
        if (toolId !== options.toolId) return false;
      }
      if (active(options.assetCategory)) {
        const isExport = record.source === "export" || record.assetRole === "export";
        if (options.assetCategory === "export" ? !isExport : isExport || record.type !== options.assetCategory) return false;
      }
    }
    if (query && !searchText(field, record).includes(query)) return false;
    return true;
  });
}

function sortFallback(kind: string, records: Record<string, unknown>[], sort?: string): Record<string, unknown>[] {
  const field = fieldOfKind(kind);
  const list = [...records];
  if (field === "tasks" && sort === "progress") {
    const p = (r: Record<string, unknown>) => (typeof r.progress === "number" ? r.progress : 0);
    return list.sort((a, b) => p(b) - p(a));
  }
  if (field === "assets" && sort === "title") {
    return list.sort((a, b) => compareZh(String(a.title ?? ""), String(b.title ?? "")));
  }
  list.sort((a, b) => timeOf(b) - timeOf(a));
  return sort === "oldest" ? list.reverse() : list;
}

export function queryBrowserRecords(kind: string, options: RuntimeQueryOptions = {}): unknown[] {
  const filtered = sortFallback(kind, filterFallback(kind, options), options.sort);
  const whole = (value: unknown, fallback: number) => {
    const n = Number(value ?? fallback);
    return Number.isFinite(n) ? Math.floor(n) : fallback;
  };
  const offset = Math.max(0, whole(options.offset, 0));
  const limit = Math.max(1, whole(options.limit, 100));
  return filtered.slice(offset, offset + limit);
}

export function updateBrowserState(change: (state: PersistedState) => void): boolean {
  try {
    const state = readBrowserState();
    change(state);
    writeBrowserState(state);
    return true;
  } catch {
    // A full storage quota must not break the "never fails" wrappers.
    return false;
  }
}
