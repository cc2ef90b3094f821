// Cross-window sync: the host's event facility, with the broadcast channel
// "qavo-runtime-sync" as fallback. Merges are idempotent, so a window's own
// echo and messages arriving through both transports change nothing.
import type { ProviderConfig } from "../domain/providers";
import { appendRuntimeLogs, getDesktopHost } from "./desktopBridge";
import type { KeyPresence, KeyProblems } from "./hostTypes";
import { errorMessageOf } from "./errors";
import { makeLog, mergeLogRecords, type LogRecord } from "./logs";
import type { AppPreferences } from "./preferences";
import type { AssetRecord } from "./records";

export const runtimeSyncChannelName = "qavo-runtime-sync";

export const runtimeSyncEvents = [
  "runtime-preferences-updated",
  "runtime-providers-updated",
  "runtime-key-presence-updated",
  "runtime-key-problems-updated",
  "runtime-task-updated",
  "runtime-asset-created",
  "runtime-logs-created",
  "runtime-tool-run-updated",
  "runtime-roi-history-updated",
  "runtime-roi-history-deleted",
  // The database became refused or usable again ({ refused, reason }), from the host or the main window.
  "runtime-storage-changed",
  // Record writes a tool window could not make, for the main window to hold ({ writes, reason }).
  "runtime-records-held",
] as const;

export type RuntimeSyncEvent = (typeof runtimeSyncEvents)[number];
export type SyncOrigin = "main" | "tool" | "external";

export interface RuntimeRecordSyncPayload<T = unknown> {
  record: T;
  origin: SyncOrigin | string;
}

export interface RuntimeSyncMessage {
  event: RuntimeSyncEvent;
  payload: unknown;
}

// Given up once per page, on the first emit the host refuses for lack of permission.
let hostTransportGivenUp = false;

export function resetRuntimeSyncTransport(): void {
  hostTransportGivenUp = false;
  pendingEchoes.length = 0;
}

export function isHostTransportGivenUp(): boolean {
  return hostTransportGivenUp;
}

function postOnChannel(message: RuntimeSyncMessage): void {
  if (typeof BroadcastChannel === "undefined") return;
  try {
    const channel = new BroadcastChannel(runtimeSyncChannelName);
    channel.postMessage(message);
    channel.close();
  } catch {
    // An unclonable payload or a closed channel must not reach the caller.
  }
}

// Every window receives its own broadcasts back, the sender included, and
// late on a busy machine. For the shell settings, which replace the whole
// value, an echo arriving after the user went on (typed on after a paused
// broadcast) would put the older value back, so a window skips the echoes of
// what it sent. The host writes objects with their keys sorted, hence the
// canonical form.
const echoedEvents: ReadonlySet<RuntimeSyncEvent> = new Set([
  "runtime-preferences-updated",
  "runtime-providers-updated",
  "runtime-key-presence-updated",
  "runtime-key-problems-updated",
]);
const echoLifetimeMs = 60_000;
const maxPendingEchoes = 64;
const pendingEchoes: Array<{ key: string; at: number }> = [];

function canonicalJson(value: unknown): string {
  return JSON.stringify(value ?? null, (_key, v: unknown) =>
    v && typeof v === "object" && !Array.isArray(v)
      ? Object.fromEntries(Object.entries(v as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))
      : v,
  );
}

function echoKey(event: RuntimeSyncEvent, payload: unknown): string | null {
  if (!echoedEvents.has(event)) return null;
  try {
    return `${event}\n${canonicalJson(payload)}`;
  } catch {
    return null;
  }
}

function expectOwnEcho(event: RuntimeSyncEvent, payload: unknown): void {
  const key = echoKey(event, payload);
  if (key === null) return;
  pendingEchoes.push({ key, at: Date.now() });
  if (pendingEchoes.length > maxPendingEchoes) pendingEchoes.shift();
}

/** True (and forgotten) when this event is the echo of one this window sent. */
function isOwnEcho(event: RuntimeSyncEvent, payload: unknown): boolean {
  const now = Date.now();
  while (pendingEchoes.length > 0 && now - pendingEchoes[0].at > echoLifetimeMs) pendingEchoes.shift();
  if (pendingEchoes.length === 0) return false;
  const key = echoKey(event, payload);
  const index = key === null ? -1 : pendingEchoes.findIndex((e) => e.key === key);
  if (index < 0) return false;
  pendingEchoes.splice(index, 1);
  return true;
}

export async function emitRuntimeSync(event: RuntimeSyncEvent, payload: unknown): Promise<void> {
  expectOwnEcho(event, payload);
  const host = getDesktopHost();
  if (!host || hostTransportGivenUp) {
    postOnChannel({ event, payload });
    return;
  }
  try {
    await host.emit(event, payload);
  } catch (error) {
    const text = errorMessageOf(error);
    if (/event\.emit not allowed|allow-emit/i.test(text)) hostTransportGivenUp = true;
    postOnChannel({ event, payload });
    const warning = makeLog({
      level: "warning",
      category: "ui",
      scope: "跨窗口同步",
      event: "runtime.sync_emit_failed",
      message: "跨窗口同步事件发送失败",
      detail: text,
      source: "emitRuntimeSync",
      recoverable: true,
      metadata: { syncEvent: event },
    });
    void appendRuntimeLogs([warning]).catch(() => false);
    // Straight onto the channel: a failing host transport must not loop.
    if (event !== "runtime-logs-created") {
      postOnChannel({ event: "runtime-logs-created", payload: [warning] });
    }
  }
}

export function emitRuntimeRecordSync(event: RuntimeSyncEvent, record: unknown, origin: SyncOrigin | string): Promise<void> {
  return emitRuntimeSync(event, { record, origin });
}

/** Tells every window that the database can be written again. */
export function emitStorageUsable(): Promise<void> {
  return emitRuntimeSync("runtime-storage-changed", { refused: false, reason: null });
}

/** What a "runtime-storage-changed" payload says; null for one that is not of that shape. */
export function readStorageChange(payload: unknown): { refused: boolean; reason: string } | null {
  if (!isObject(payload) || typeof payload.refused !== "boolean") return null;
  return { refused: payload.refused, reason: typeof payload.reason === "string" ? payload.reason : "" };
}

export type RuntimeSyncHandler = (event: RuntimeSyncEvent, payload: unknown) => void;

function isSyncEvent(value: unknown): value is RuntimeSyncEvent {
  return typeof value === "string" && (runtimeSyncEvents as readonly string[]).includes(value);
}

export function subscribeRuntimeSync(handler: RuntimeSyncHandler): () => void {
  let stopped = false;
  let channel: BroadcastChannel | null = null;
  if (typeof BroadcastChannel !== "undefined") {
    try {
      channel = new BroadcastChannel(runtimeSyncChannelName);
      channel.onmessage = (message: MessageEvent) => {
        const data = message.data as Partial<RuntimeSyncMessage> | null;
        if (data && isSyncEvent(data.event) && !isOwnEcho(data.event, data.payload)) handler(data.event, data.payload);
      };
    } catch {
      channel = null;
    }
  }
  const unlisteners: Array<() => void> = [];
  const host = getDesktopHost();
  if (host) {
    for (const event of runtimeSyncEvents) {
      host
        .listen(event, (e) => {
          if (!stopped && !isOwnEcho(event, e?.payload)) handler(event, e?.payload);
        })
        .then(
          (unlisten) => {
            // A listener that finished registering after the stop goes at once.
            if (stopped) unlisten();
            else unlisteners.push(unlisten);
          },
          () => undefined,
        );
    }
  }
  return () => {
    stopped = true;
    channel?.close();
    channel = null;
    for (const unlisten of unlisteners.splice(0)) {
      try {
        unlisten();
      } catch {
        // The window may already be gone.
      }
    }
  };
}

// ---------------------------------------------------------------------------
// Applying events

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function unwrapRecord(payload: unknown): unknown {
  return isObject(payload) && "record" in payload ? payload.record : payload;
}

function hasStringId(value: unknown): value is { id: string } {
  return isObject(value) && typeof value.id === "string";
}

/** Same id and equal content leaves the list itself; else the record goes first. */
export function upsertRecordList<T extends { id: string }>(list: T[], record: T, cap?: number): T[] {
  const existing = list.find((r) => r.id === record.id);
  if (existing && (existing === record || JSON.stringify(existing) === JSON.stringify(record))) {
    return cap !== undefined && list.length > cap ? list.slice(0, cap) : list;
  }
  const next = [record, ...list.filter((r) => r.id !== record.id)];
  return cap !== undefined ? next.slice(0, cap) : next;
}

export interface ListRef<T> {
  get(): T[];
  set(next: T[]): void;
}

export interface RuntimeRecordLists {
  tasks: ListRef<{ id: string }>;
  assets: ListRef<{ id: string }>;
  logs: ListRef<LogRecord>;
  toolRuns: ListRef<{ id: string }>;
  roiHistory: ListRef<{ id: string }>;
}

function setIfChanged<T>(ref: ListRef<T>, next: T[]): void {
  if (next !== ref.get()) ref.set(next);
}

export function applyRuntimeRecordEvent(
  event: string,
  payload: unknown,
  lists: RuntimeRecordLists,
  normalizeAsset: (asset: AssetRecord) => AssetRecord = (a) => a,
): boolean {
  const record = unwrapRecord(payload);
  switch (event) {
    case "runtime-task-updated":
      if (hasStringId(record)) setIfChanged(lists.tasks, upsertRecordList(lists.tasks.get(), record));
      return true;
    case "runtime-asset-created":
      if (hasStringId(record)) setIfChanged(lists.assets, upsertRecordList(lists.assets.get(), normalizeAsset(record as AssetRecord)));
      return true;
    case "runtime-tool-run-updated":
      if (hasStringId(record)) setIfChanged(lists.toolRuns, upsertRecordList(lists.toolRuns.get(), record, 500));
      return true;
    case "runtime-roi-history-updated":
      if (hasStringId(record)) setIfChanged(lists.roiHistory, upsertRecordList(lists.roiHistory.get(), record, 300));
      return true;
    case "runtime-roi-history-deleted": {
      if (!hasStringId(record)) return true;
      const current = lists.roiHistory.get();
      if (current.some((r) => r.id === record.id)) lists.roiHistory.set(current.filter((r) => r.id !== record.id));
      return true;
    }
    case "runtime-logs-created": {
      const entries = Array.isArray(record) ? record.filter(hasStringId) : hasStringId(record) ? [record] : [];
      setIfChanged(lists.logs, mergeLogRecords(entries, lists.logs.get(), 500));
      return true;
    }
    default:
      return false;
  }
}

export interface RuntimeShellSetters {
  setPreferences(preferences: AppPreferences): void;
  setSelectedProviderId(id: string): void;
  setProviders(providers: ProviderConfig[]): void;
  setKeyPresence(map: KeyPresence): void;
  /** The main window's causes of keys that cannot be read (replaces the whole map). */
  setKeyProblems?(map: KeyProblems): void;
}

export function applyRuntimeShellEvent(
  event: string,
  payload: unknown,
  setters: RuntimeShellSetters,
  sanitizePreferences?: (p: AppPreferences) => AppPreferences,
  normalizeProviders?: (list: ProviderConfig[]) => ProviderConfig[],
): boolean {
  switch (event) {
    case "runtime-preferences-updated": {
      if (!isObject(payload)) return true;
      const prefs = sanitizePreferences ? sanitizePreferences(payload as AppPreferences) : (payload as AppPreferences);
      setters.setPreferences(prefs);
      if (typeof prefs.defaultProviderId === "string" && prefs.defaultProviderId !== "") {
        setters.setSelectedProviderId(prefs.defaultProviderId);
      }
      return true;
    }
    case "runtime-providers-updated": {
      if (!Array.isArray(payload)) return true;
      setters.setProviders(normalizeProviders ? normalizeProviders(payload as ProviderConfig[]) : (payload as ProviderConfig[]));
      return true;
    }
    case "runtime-key-presence-updated": {
      if (!isObject(payload)) return true;
      const map: KeyPresence = {};
      for (const [k, v] of Object.entries(payload)) if (typeof v === "boolean") map[k] = v;
      setters.setKeyPresence(map);
      return true;
    }
    case "runtime-key-problems-updated": {
      if (!isObject(payload)) return true;
      const map: KeyProblems = {};
      for (const [k, v] of Object.entries(payload)) if (typeof v === "string" && v !== "") map[k] = v;
      setters.setKeyProblems?.(map);
      return true;
    }
    default:
      return false;
  }
}
