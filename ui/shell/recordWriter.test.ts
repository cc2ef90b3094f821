// Record writes the database cannot take now: held in order, the newest
// version of a record in its place, written when the lock goes or the window
// says the storage is usable; a tool window's writer hands them over instead.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { createRecordWriter, lockRetryMs, type RecordWrite } from "./recordWriter";
import { createRuntimeStore } from "./runtimeStore";
import { installFakeHost, type FakeHost } from "./testing/fakeHost";
import { diskFullText } from "./testing/recordAnswers";

let fake: FakeHost;
const lockedText = "sqlite_locked: 保存运行时记录失败：database is locked";
const refusedText = "sqlite_corrupt: 检查运行时数据库失败：database disk image is malformed（/data/app/qavo-davoduz.sqlite）";
const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

/** The database answers record writes with `text` while `answer()` gives one; the others are written. */
function databaseAnswers(answer: () => string | null) {
  const written: string[] = [];
  fake.handle("upsert_runtime_record", (args) => {
    const text = answer();
    if (text) throw text;
    const payload = args.payload as { id: string; v?: number };
    written.push(`${String(args.kind)}:${payload.id}:v${payload.v ?? 0}`);
    return true;
  });
  fake.handle("delete_runtime_record", (args) => {
    const text = answer();
    if (text) throw text;
    written.push(`delete ${String(args.kind)}:${String(args.id)}`);
    return true;
  });
  return written;
}

const upsert = (kind: RecordWrite["kind"], id: string, v: number): RecordWrite => ({ op: "upsert", kind, id, record: { id, v } });

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeHost();
});

afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

it("a lock holds the writes in order, the newest version in its place, and they are written when it goes", async () => {
  let locked = true;
  const written = databaseAnswers(() => (locked ? lockedText : null));
  const troubles: string[] = [];
  const writer = createRecordWriter({ onTrouble: (_e, trouble) => troubles.push(trouble) });

  expect(await writer.write(upsert("task", "t1", 1))).toEqual({ status: "held" });
  expect(await writer.write(upsert("asset", "a1", 1))).toEqual({ status: "held" });
  // Behind the held ones without being tried, the newer task replacing the older one where it stood.
  expect(await writer.write(upsert("task", "t1", 2))).toEqual({ status: "held" });
  expect(await writer.write({ op: "delete", kind: "roiHistory", id: "r1" })).toEqual({ status: "held" });
  expect(writer.waiting().map((w) => `${w.kind}:${w.id}`)).toEqual(["task:t1", "asset:a1", "roiHistory:r1"]);
  expect(troubles).toEqual(["locked"]);

  // Still held at the first retry: nothing is lost, nothing reordered.
  await settle(lockRetryMs);
  expect(written).toEqual([]);
  expect(writer.waiting()).toHaveLength(3);

  locked = false;
  await settle(lockRetryMs);
  expect(written).toEqual(["task:t1:v2", "asset:a1:v1", "delete roiHistory:r1"]);
  expect(writer.waiting()).toEqual([]);
  expect(await writer.write(upsert("task", "t2", 1))).toEqual({ status: "saved" });
});

it("held by the window: nothing is tried until release; a refusal on the way stops there and keeps the rest in order", async () => {
  let answers: Array<string | null> = [];
  const written = databaseAnswers(() => answers.shift() ?? null);
  const refused: string[] = [];
  const writer = createRecordWriter({ onTrouble: (error, trouble) => trouble === "refused" && refused.push(String(error)) });
  const announced: string[] = [];
  writer.onWritten((w) => announced.push(w.id));

  writer.hold();
  for (const id of ["t1", "t2", "t3"]) expect(await writer.write(upsert("task", id, 1))).toEqual({ status: "held" });
  await settle(lockRetryMs * 5);
  expect(fake.callsOf("upsert_runtime_record")).toEqual([]);

  answers = [null, refusedText];
  await writer.release();
  expect(written).toEqual(["task:t1:v1"]);
  expect(writer.waiting().map((w) => w.id)).toEqual(["t2", "t3"]);
  expect(refused).toHaveLength(1);

  // The refusal is not retried on a timer: only the window's next release writes.
  await settle(lockRetryMs * 5);
  expect(written).toEqual(["task:t1:v1"]);
  await writer.release();
  expect(written).toEqual(["task:t1:v1", "task:t2:v1", "task:t3:v1"]);
  expect(announced).toEqual(["t1", "t2", "t3"]);
});

it("a failure of the record's own is answered as failed and not held", async () => {
  databaseAnswers(() => "运行时记录缺少 id。");
  const writer = createRecordWriter();
  const outcome = await writer.write(upsert("task", "t1", 1));
  expect(outcome.status).toBe("failed");
  expect(String((outcome as { error: unknown }).error)).toContain("运行时记录缺少 id");
  expect(writer.waiting()).toEqual([]);
});

it("a tool window's writer hands what the database cannot take to the main window's, which writes the newest version", async () => {
  let locked = true;
  const written = databaseAnswers(() => (locked ? lockedText : null));
  const main = createRecordWriter();
  const tool = createRecordWriter({ handOver: (w, error) => main.accept([w], error) });

  expect(await tool.write(upsert("task", "t1", 1))).toEqual({ status: "held" });
  expect(tool.waiting()).toEqual([]);
  // A later version the main window saw (a sync event) replaces the one it holds.
  main.refresh("task", { id: "t1", v: 3 });
  locked = false;
  await settle(lockRetryMs);
  expect(written).toEqual(["task:t1:v3"]);
  expect(main.waiting()).toEqual([]);
});

it("the store lists a ROI history record only once its write answered saved; a held one when it is written", async () => {
  let answer: ((ok: boolean) => void) | null = null;
  let locked = false;
  fake.handle("upsert_runtime_record", () => {
    if (locked) throw lockedText;
    return new Promise<boolean>((resolve) => (answer = resolve));
  });
  const lists: Record<string, unknown[]> = { tasks: [], assets: [], logs: [], toolRuns: [], roiHistory: [] };
  const ref = (key: string) => ({ get: () => lists[key] as never[], set: (next: unknown[]) => void (lists[key] = next) });
  const store = createRuntimeStore({
    getPlatformId: () => "amazon",
    getProviderId: () => "apimart",
    tasks: ref("tasks"),
    assets: ref("assets"),
    logs: ref("logs"),
    toolRuns: ref("toolRuns"),
    roiHistory: ref("roiHistory"),
  });

  const saving = store.saveRoiHistory({ id: "r1" } as never);
  await settle(0);
  expect(lists.roiHistory).toEqual([]);
  answer!(true);
  expect(await saving).toEqual({ status: "saved" });
  expect(lists.roiHistory).toEqual([{ id: "r1" }]);

  locked = true;
  expect(await store.saveRoiHistory({ id: "r2" } as never)).toEqual({ status: "held" });
  expect(lists.roiHistory).toEqual([{ id: "r1" }]);
  locked = false;
  await settle(lockRetryMs);
  answer!(true);
  await settle(0);
  expect((lists.roiHistory as Array<{ id: string }>).map((r) => r.id)).toEqual(["r2", "r1"]);
});

it("the store answers for a record by its latest write: held until written, a failure said, one never written saved", async () => {
  // The database's answer to each record's write, by id; the others are written.
  const answers = new Map<string, string>([["a1", lockedText]]);
  const written: string[] = [];
  fake.handle("upsert_runtime_record", (args) => {
    const id = (args.payload as { id: string }).id;
    const text = answers.get(id);
    if (text) throw text;
    written.push(id);
    return true;
  });
  const lists: Record<string, unknown[]> = { tasks: [], assets: [], logs: [], toolRuns: [], roiHistory: [] };
  const ref = (key: string) => ({ get: () => lists[key] as never[], set: (next: unknown[]) => void (lists[key] = next) });
  const store = createRuntimeStore({
    getPlatformId: () => "amazon",
    getProviderId: () => "apimart",
    tasks: ref("tasks"),
    assets: ref("assets"),
    logs: ref("logs"),
    toolRuns: ref("toolRuns"),
    roiHistory: ref("roiHistory"),
  });
  const asset = (id: string) => ({ id, kind: "image", filePath: `/w/${id}.png` }) as never;
  const outcome = (...ids: string[]) => store.recordsWritten(ids.map((id) => ({ kind: "asset", id })));
  const failedFull = { status: "failed", error: expect.objectContaining({ message: diskFullText }) };

  store.recordAsset(asset("a1"));
  expect(await outcome("a1", "never")).toEqual({ status: "held" });
  answers.clear();
  await settle(lockRetryMs);
  expect(written).toEqual(["a1"]);
  expect(await outcome("a1")).toEqual({ status: "saved" });

  // The record's own failure (not the database's state): nothing holds it, and it is said first.
  answers.set("a2", diskFullText);
  store.recordAsset(asset("a2"));
  expect(await outcome("a2")).toEqual(failedFull);
  answers.set("a3", lockedText);
  store.recordAsset(asset("a3"));
  expect(await outcome("a3")).toEqual({ status: "held" });
  expect(await outcome("a3", "a2", "a1")).toEqual(failedFull);

  // A held write that fails when it is tried again answers failed from then on; a new write of it answers for itself.
  answers.set("a3", diskFullText);
  await settle(lockRetryMs);
  expect(await outcome("a3")).toEqual(failedFull);
  answers.delete("a3");
  store.recordAsset(asset("a3"));
  expect(await outcome("a3")).toEqual({ status: "saved" });
  expect(written).toEqual(["a1", "a3"]);
});

it("an update of a record the window has not loaded answers once the stored record took it", async () => {
  fake.seed("task", [{ id: "t_old", status: "running", progress: 50 }]);
  databaseAnswers(() => lockedText);
  const lists: Record<string, unknown[]> = { tasks: [], assets: [], logs: [], toolRuns: [], roiHistory: [] };
  const ref = (key: string) => ({ get: () => lists[key] as never[], set: (next: unknown[]) => void (lists[key] = next) });
  const store = createRuntimeStore({
    getPlatformId: () => "amazon",
    getProviderId: () => "apimart",
    tasks: ref("tasks"),
    assets: ref("assets"),
    logs: ref("logs"),
    toolRuns: ref("toolRuns"),
    roiHistory: ref("roiHistory"),
  });
  void store.updateTask("t_old", { status: "succeeded", progress: 100 });
  // Asked before the stored record was read: the answer is the update's, not "nothing written".
  expect(await store.recordsWritten([{ kind: "task", id: "t_old" }])).toEqual({ status: "held" });
});
