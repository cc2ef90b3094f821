import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RuntimeQueryOptions } from "../../shell/hostTypes";
import { makeErrorLog, type LogRecord } from "../../shell/logs";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { pageItems, pageWindow } from "./paging";
import { createRecordPage, recountDelayMs, type RecordPageSpec } from "./recordPage";

interface Filters {
  status: string;
}
type Task = { id: string; status: string; createdAt: string };

let fake: FakeHost;
let logs: LogRecord[];
let clock: number;
const addLogs = (entries: Array<Partial<LogRecord>>) => logs.push(...(entries as LogRecord[]));

const iso = (i: number) => new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString();
const tasks = (n: number, status = "succeeded"): Task[] =>
  Array.from({ length: n }, (_, i) => ({ id: `task_${status}_${i}`, status, createdAt: iso(i) }));

function spec(extra: Partial<RecordPageSpec<Task, Filters>> = {}): RecordPageSpec<Task, Filters> {
  return {
    kind: "task",
    scope: "任务记录",
    source: "TasksPage",
    countSlowMessage: "任务记录计数查询耗时偏高",
    pageSlowMessage: "任务记录分页查询耗时偏高",
    countOptions: (search, f) => ({ query: search.trim().toLowerCase(), status: f.status }),
    pageOptions: (search, f, sort) => ({ query: search.trim().toLowerCase(), status: f.status, sort }),
    pageFailureLog: (error, ctx) =>
      makeErrorLog({ error, category: "storage", scope: "任务记录", event: "task.page_query_failed", message: "x", metadata: { page: ctx.page } }),
    ...extra,
  };
}

function make(extra: Partial<RecordPageSpec<Task, Filters>> = {}) {
  return createRecordPage<Task, Filters>(spec(extra), { addLogs, now: () => clock }, { filters: { status: "all" }, sort: "newest" });
}

const counts = () => fake.callsOf("count_runtime_records").length;
const pages = () => fake.callsOf("query_runtime_records");

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeHost();
  logs = [];
  clock = 0;
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

describe("queries of a record page", () => {
  it("three fast keystrokes: page 1 at the first, one count and one page query 250 ms after the last", async () => {
    fake.seed("task", [...tasks(40), ...tasks(3, "failed")]);
    const page = make();
    page.start();
    await vi.advanceTimersByTimeAsync(0);
    page.setLoadedMatches(43);
    await page.goToPage(2);
    expect(page.getState().page).toBe(2);
    const [c0, p0] = [counts(), pages().length];

    page.typeSearch("f");
    expect(page.getState().page).toBe(1);
    await vi.advanceTimersByTimeAsync(100);
    page.typeSearch("fa");
    await vi.advanceTimersByTimeAsync(100);
    page.typeSearch("fai");
    await vi.advanceTimersByTimeAsync(249);
    expect([counts() - c0, pages().length - p0]).toEqual([0, 0]);
    await vi.advanceTimersByTimeAsync(1);
    expect([counts() - c0, pages().length - p0]).toEqual([1, 1]);
    expect(pages().at(-1)!.args).toEqual({ options: { kind: "task", query: "fai", status: "all", sort: "newest", offset: 0, limit: 30 } });
    await vi.advanceTimersByTimeAsync(0);
    expect(page.getState()).toMatchObject({ search: "fai", count: 3, page: 1 });
    expect(page.getState().databasePage!.map((t) => t.status)).toEqual(["failed", "failed", "failed"]);
  });

  it("drops an answer that arrives after the inputs changed again", async () => {
    fake.seed("task", [...tasks(5), ...tasks(2, "failed")]);
    const release: Array<() => void> = [];
    const gated = async (kind: string, options: RuntimeQueryOptions) => {
      await new Promise<void>((r) => release.push(r));
      return fake.invoke("query_runtime_records", { options: { kind, ...options } }) as Promise<unknown[]>;
    };
    const page = createRecordPage<Task, Filters>(spec(), { addLogs, query: gated }, { filters: { status: "all" }, sort: "newest" });
    page.start();
    page.setFilters({ status: "failed" });
    expect(release).toHaveLength(2);
    release[1]();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.getState().databasePage).toHaveLength(2);
    release[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.getState().databasePage).toHaveLength(2);
    expect(page.getState().loading).toBe(false);
  });

  it("a keystroke on page 3 supersedes the query for page 3: its rows never show under page 1", async () => {
    fake.seed("task", tasks(100));
    const release: Array<() => void> = [];
    const gated = async (kind: string, options: RuntimeQueryOptions) => {
      await new Promise<void>((r) => release.push(r));
      return fake.invoke("query_runtime_records", { options: { kind, ...options } }) as Promise<unknown[]>;
    };
    const page = createRecordPage<Task, Filters>(spec(), { addLogs, query: gated }, { filters: { status: "all" }, sort: "newest" });
    page.start();
    release.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    await page.goToPage(2);
    release.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    await page.goToPage(3);
    page.typeSearch(" ");
    // Neither the rows of page 2 nor the late answer for page 3 stand as page 1's database page.
    expect(page.getState()).toMatchObject({ page: 1, databasePage: null, loading: false });
    release.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.getState()).toMatchObject({ page: 1, databasePage: null, loading: false });
    await vi.advanceTimersByTimeAsync(250);
    expect(page.getState().loading).toBe(true);
    release.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(pages().at(-1)!.args).toMatchObject({ options: { offset: 0 } });
    expect(page.getState().databasePage).toHaveLength(30);
  });

  it("a failed count or page query leaves the loaded records on show and logs both failures", async () => {
    fake.failNext("count_runtime_records", "sqlite_locked: database is locked");
    fake.failNext("query_runtime_records", "sqlite_io_error: disk I/O error");
    const page = make();
    page.start();
    await vi.advanceTimersByTimeAsync(0);
    const state = page.getState();
    expect(state.count).toBeNull();
    expect(state.databasePage).toBeNull();
    const loaded = tasks(3);
    expect(pageItems(pageWindow(state.page, state.count, 3), state.databasePage, loaded, (db) => db)).toEqual(loaded);
    const countLog = logs.find((l) => l.event === "runtime.records_count_failed")!;
    expect(countLog).toMatchObject({
      level: "error",
      category: "storage",
      scope: "任务记录",
      source: "TasksPage.countRuntimeRecords",
      message: "本地记录计数查询失败",
      metadata: { kind: "task", filters: { query: "", status: "all" } },
    });
    expect(countLog.detail).toContain("database is locked");
    expect(logs.find((l) => l.event === "task.page_query_failed")!.metadata).toEqual({ page: 1 });
  });

  it.each([
    [299, null],
    [300, "info"],
    [1999, "info"],
    [2000, "warning"],
  ])("an answer after %s ms logs slowness as %s", async (ms, level) => {
    // Both queries start at 0 and answer at `ms`.
    const slow = async <T,>(value: T) => {
      await Promise.resolve();
      clock = ms;
      return value;
    };
    const page = createRecordPage<Task, Filters>(
      spec(),
      { addLogs, now: () => clock, count: () => slow(7), query: () => slow([]) },
      { filters: { status: "all" }, sort: "newest" },
    );
    page.start();
    await vi.advanceTimersByTimeAsync(0);
    const countSlow = logs.find((l) => l.event === "runtime.records_count_slow");
    const pageSlow = logs.find((l) => l.event === "runtime.records_page_query_slow");
    expect(countSlow?.level ?? null).toBe(level);
    expect(pageSlow?.level ?? null).toBe(level);
    if (level) {
      expect(countSlow).toMatchObject({ category: "storage", source: "TasksPage.countRuntimeRecords", message: "任务记录计数查询耗时偏高" });
      expect(countSlow!.metadata).toEqual({ kind: "task", filters: { query: "", status: "all" }, count: 7 });
      expect(pageSlow!.metadata).toEqual({ kind: "task", filters: { query: "", status: "all", sort: "newest" }, sort: "newest", page: 1, offset: 0, returned: 0 });
    }
  });

  it("paging forward asks the window to load at that offset before the page query", async () => {
    fake.seed("task", tasks(45));
    const loadAt = vi.fn(async (_options: RuntimeQueryOptions) => {
      expect(pages().at(-1)!.args).toMatchObject({ options: { offset: 0 } });
    });
    const page = make({ loadAt });
    page.start();
    await vi.advanceTimersByTimeAsync(0);
    page.setLoadedMatches(30);
    await page.goToPage(2);
    expect(loadAt).toHaveBeenCalledWith({ query: "", status: "all", sort: "newest", offset: 30, limit: 30 });
    expect(pages().at(-1)!.args).toMatchObject({ options: { offset: 30, limit: 30 } });
    // Back to a page whose records are loaded: no load.
    await page.goToPage(1);
    expect(loadAt).toHaveBeenCalledTimes(1);
  });

  it("a keystroke while paging forward waits for the window's load keeps page 1", async () => {
    fake.seed("task", tasks(45));
    let loaded!: () => void;
    const page = make({ loadAt: () => new Promise<void>((r) => (loaded = r)) });
    page.start();
    await vi.advanceTimersByTimeAsync(0);
    page.setLoadedMatches(30);
    const paging = page.goToPage(2);
    page.typeSearch(" ");
    loaded();
    await paging;
    expect(page.getState().page).toBe(1);
    expect(pages().filter((c) => (c.args as { options: { offset: number } }).options.offset === 30)).toEqual([]);
  });

  it("refresh returns to page 1, forgets the count and the page, and asks both again", async () => {
    fake.seed("task", tasks(70));
    const page = make();
    page.start();
    await vi.advanceTimersByTimeAsync(0);
    page.setLoadedMatches(70);
    await page.goToPage(3);
    await vi.advanceTimersByTimeAsync(0);
    const [c0, p0] = [counts(), pages().length];
    page.refresh();
    expect(page.getState()).toMatchObject({ page: 1, count: null, databasePage: null, loading: true });
    await vi.advanceTimersByTimeAsync(0);
    expect([counts() - c0, pages().length - p0]).toEqual([1, 1]);
    expect(pages().at(-1)!.args).toMatchObject({ options: { offset: 0 } });
    expect(page.getState().count).toBe(70);
  });

  it("never asks the database for more than 30 records", async () => {
    fake.seed("task", tasks(200));
    const page = make({ loadAt: async () => undefined });
    page.start();
    page.setLoadedMatches(0);
    await vi.advanceTimersByTimeAsync(0);
    for (const n of [2, 7, 3]) await page.goToPage(n);
    page.setFilters({ status: "succeeded" });
    page.setSort("oldest");
    await vi.advanceTimersByTimeAsync(0);
    expect(pages().length).toBeGreaterThan(4);
    expect(Math.max(...pages().map((c) => (c.args!.options as RuntimeQueryOptions).limit ?? Infinity))).toBe(30);
  });
});

describe("the count follows the records", () => {
  const ids = (...list: string[]) => list.map((id) => ({ id }));

  it("a record added or removed counts again once for a burst; a filter change or a re-render with the same records does not", async () => {
    fake.seed("task", tasks(13));
    const page = make();
    page.followLoadedMatches(tasks(13));
    page.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.getState().count).toBe(13);
    const before = counts();

    // A task and its update arrive together: one count, after they settle.
    const loaded = [{ id: "task_new" }, ...tasks(13)];
    fake.seed("task", [{ id: "task_new", status: "queued", createdAt: iso(99) }]);
    page.followLoadedMatches(loaded);
    page.followLoadedMatches([...loaded]);
    expect(counts()).toBe(before);
    await vi.advanceTimersByTimeAsync(recountDelayMs);
    expect(counts()).toBe(before + 1);
    expect(page.getState().count).toBe(14);

    // Same ids in another order (a sort, a progress update): nothing to count.
    page.followLoadedMatches([...loaded].reverse());
    await vi.advanceTimersByTimeAsync(recountDelayMs);
    expect(counts()).toBe(before + 1);

    // A filter counts on its own; the narrower list it shows is not a removal.
    page.setFilters({ status: "failed" });
    page.followLoadedMatches([]);
    await vi.advanceTimersByTimeAsync(recountDelayMs);
    expect(counts()).toBe(before + 2);
    expect(page.getState().count).toBe(0);

    page.setFilters({ status: "all" });
    page.followLoadedMatches(loaded);
    await vi.advanceTimersByTimeAsync(recountDelayMs);
    fake.records.task.delete("task_new");
    page.followLoadedMatches(loaded.slice(1));
    await vi.advanceTimersByTimeAsync(recountDelayMs);
    expect(counts()).toBe(before + 4);
    expect(page.getState().count).toBe(13);
  });

  it("a count answered late for the records before a change is dropped; the one asked after it stands", async () => {
    fake.seed("task", tasks(13));
    const release: Array<() => void> = [];
    const gated = async (kind: string, options: RuntimeQueryOptions) => {
      // Read at once (the database as it is now), answered when released.
      const value = (await fake.invoke("count_runtime_records", { options: { kind, ...options } })) as number;
      await new Promise<void>((r) => release.push(r));
      return value;
    };
    const page = createRecordPage<Task, Filters>(spec(), { addLogs, count: gated }, { filters: { status: "all" }, sort: "newest" });
    page.followLoadedMatches(ids(...tasks(13).map((t) => t.id)));
    page.start();
    await vi.advanceTimersByTimeAsync(0);
    fake.seed("task", [{ id: "task_new", status: "queued", createdAt: iso(99) }]);
    page.followLoadedMatches(ids("task_new", ...tasks(13).map((t) => t.id)));
    await vi.advanceTimersByTimeAsync(recountDelayMs);
    expect(release).toHaveLength(2);
    release[1]();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.getState().count).toBe(14);
    release[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.getState().count).toBe(14);
  });

  it("settledCount waits for a count that is due or running, and a disposed page counts no more", async () => {
    fake.seed("task", tasks(3));
    const page = make();
    page.followLoadedMatches(tasks(3));
    page.start();
    await vi.advanceTimersByTimeAsync(0);
    page.recount();
    fake.records.task.delete(tasks(3)[0].id);
    expect(await page.settledCount()).toBe(2);
    const before = counts();
    page.recount();
    page.dispose();
    await vi.advanceTimersByTimeAsync(recountDelayMs * 2);
    expect(counts()).toBe(before);
  });
});
