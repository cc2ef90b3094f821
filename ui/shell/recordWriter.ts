// Record writes (tasks, gallery pictures, tool runs, ROI history) that the
// database cannot take now are held in order and written when it can: after
// another program's lock goes (tried again on a timer), or once the window
// learns that the storage is usable again. A tool window hands them to the
// main window instead, which outlives it.
import * as bridge from "./desktopBridge";
import type { RuntimeRecordKind } from "./records";
import { storageTroubleOf } from "./storageProblem";

export type WriteOutcome = { status: "saved" } | { status: "held" } | { status: "failed"; error: unknown };

/** The outcomes of several writes as one: a failure, else a held write, else saved. */
export function combineWriteOutcomes(outcomes: readonly WriteOutcome[]): WriteOutcome {
  return outcomes.find((o) => o.status === "failed") ?? outcomes.find((o) => o.status === "held") ?? { status: "saved" };
}

export interface RecordWrite {
  op: "upsert" | "delete";
  kind: RuntimeRecordKind;
  id: string;
  /** The record as written (upserts only). */
  record?: { id: string; [key: string]: unknown };
}

export type StorageTrouble = "locked" | "refused";

export interface RecordWriterOptions {
  /** Told of every lock or refusal a write's answer carried. */
  onTrouble?: (error: unknown, trouble: StorageTrouble) => void;
  /** When given, a write the database cannot take goes there instead of waiting here. */
  handOver?: (write: RecordWrite, error: unknown) => void;
  /** With `handOver`: the host's text while the window knows the database cannot be written; writes then go without a try. */
  knownTrouble?: () => string | null;
  lockRetryMs?: number;
}

export const lockRetryMs = 1_000;

export type RecordWriter = ReturnType<typeof createRecordWriter>;

const keyOf = (w: Pick<RecordWrite, "kind" | "id">) => `${w.kind}:${w.id}`;

export function createRecordWriter(options: RecordWriterOptions = {}) {
  const retryMs = options.lockRetryMs ?? lockRetryMs;
  const queue: RecordWrite[] = [];
  const writtenListeners = new Set<(write: RecordWrite) => void>();
  const failedListeners = new Set<(write: RecordWrite, error: unknown) => void>();
  // The window knows the storage cannot be used (its notice is up): nothing is tried until it says so.
  let heldByWindow = false;
  let lockTimer: ReturnType<typeof setTimeout> | null = null;
  let draining: Promise<void> | null = null;
  let inFlight: { write: RecordWrite; newer: RecordWrite["record"] | null } | null = null;

  const attempt = (w: RecordWrite): Promise<void> =>
    w.op === "upsert" ? bridge.writeRuntimeRecord(w.kind, w.record as { id: string }) : bridge.removeRuntimeRecord(w.kind, w.id);

  function enqueue(w: RecordWrite): void {
    // The newest content of a record still waiting replaces the older one in
    // its place: one write carries it, and no older version lands after it.
    let last = -1;
    for (let i = queue.length - 1; i >= 0; i -= 1) {
      if (keyOf(queue[i]) === keyOf(w)) {
        last = i;
        break;
      }
    }
    if (last >= 0 && queue[last].op === "upsert" && w.op === "upsert") queue[last] = w;
    else queue.push(w);
  }

  function scheduleLockRetry(): void {
    if (lockTimer !== null || heldByWindow) return;
    lockTimer = setTimeout(() => {
      lockTimer = null;
      void drain();
    }, retryMs);
  }

  function troubled(error: unknown, trouble: StorageTrouble): void {
    options.onTrouble?.(error, trouble);
    if (trouble === "locked") scheduleLockRetry();
  }

  function drain(): Promise<void> {
    if (draining) return draining;
    draining = (async () => {
      while (queue.length > 0 && !heldByWindow) {
        const w = queue.shift() as RecordWrite;
        inFlight = { write: w, newer: null };
        try {
          await attempt(w);
          const newer = inFlight.newer;
          inFlight = null;
          for (const l of [...writtenListeners]) l(w);
          // A newer version seen while this one was on its way still goes.
          if (newer && !queue.some((q) => keyOf(q) === keyOf(w))) queue.unshift({ ...w, record: newer });
        } catch (error) {
          const newer = inFlight?.newer ?? null;
          inFlight = null;
          const trouble = storageTroubleOf(error);
          if (!trouble) {
            for (const l of [...failedListeners]) l(w, error);
            continue;
          }
          // Back in front (in its newest version), unless a newer one waits already.
          if (!queue.some((q) => keyOf(q) === keyOf(w))) queue.unshift(newer ? { ...w, record: newer } : w);
          troubled(error, trouble);
          break;
        }
      }
    })().finally(() => {
      draining = null;
      inFlight = null;
    });
    return draining;
  }

  async function write(w: RecordWrite): Promise<WriteOutcome> {
    // Behind writes that wait, so that the order stays the order made.
    if (!options.handOver && (heldByWindow || queue.length > 0 || draining)) {
      enqueue(w);
      return { status: "held" };
    }
    const known = options.handOver ? options.knownTrouble?.() : null;
    if (options.handOver && known) {
      options.handOver(w, new Error(known));
      return { status: "held" };
    }
    try {
      await attempt(w);
      return { status: "saved" };
    } catch (error) {
      const trouble = storageTroubleOf(error);
      if (!trouble) return { status: "failed", error };
      if (options.handOver) {
        options.onTrouble?.(error, trouble);
        options.handOver(w, error);
      } else {
        enqueue(w);
        troubled(error, trouble);
      }
      return { status: "held" };
    }
  }

  return {
    write,
    /** The storage cannot be used: writes wait from now on. */
    hold() {
      heldByWindow = true;
      if (lockTimer !== null) clearTimeout(lockTimer);
      lockTimer = null;
    },
    /** The storage is usable again: what waits is written, in order. */
    release(): Promise<void> {
      heldByWindow = false;
      return drain();
    },
    /** Takes writes another window could not make; they are written with this window's own. */
    accept(writes: RecordWrite[], error: unknown) {
      for (const w of writes) enqueue(w);
      troubled(error, storageTroubleOf(error) ?? "locked");
    },
    /** A newer version of a record was seen: a write of it still waiting carries that one. */
    refresh(kind: RuntimeRecordKind, record: { id: string; [key: string]: unknown }) {
      const key = keyOf({ kind, id: record.id });
      const index = queue.findIndex((q) => q.op === "upsert" && keyOf(q) === key);
      if (index >= 0) queue[index] = { ...queue[index], record };
      else if (inFlight && inFlight.write.op === "upsert" && keyOf(inFlight.write) === key) {
        if (JSON.stringify(inFlight.write.record) !== JSON.stringify(record)) inFlight.newer = record;
      }
    },
    waiting: (): readonly RecordWrite[] => queue,
    onWritten(listener: (write: RecordWrite) => void) {
      writtenListeners.add(listener);
      return () => void writtenListeners.delete(listener);
    },
    onFailed(listener: (write: RecordWrite, error: unknown) => void) {
      failedListeners.add(listener);
      return () => void failedListeners.delete(listener);
    },
    stop() {
      if (lockTimer !== null) clearTimeout(lockTimer);
      lockTimer = null;
    },
  };
}
