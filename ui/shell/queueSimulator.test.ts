import type { LogRecord } from "./logs";
import {
  isQueueActive,
  placeholderPictureUri,
  placeholderSvg,
  queueParallelLimit,
  runQueueTick,
  startLocalQueueSimulator,
} from "./queueSimulator";
import type { AssetRecord, TaskRecord } from "./records";

const created = "2026-01-01T00:00:00.000Z";
const now = Date.parse("2026-01-01T00:00:10.000Z");

function task(id: string, fields: Partial<TaskRecord> = {}): TaskRecord {
  return {
    id,
    toolId: "some-tool",
    toolName: "某工具",
    platformId: "amazon",
    providerId: "apimart",
    prompt: "prompt",
    status: "queued",
    progress: 0,
    createdAt: created,
    updatedAt: created,
    inputSummary: `summary ${id}`,
    outputAssetIds: [],
    ...fields,
  };
}

const prefs = (autoStartQueue: boolean, maxLocalConcurrency: number) => ({ autoStartQueue, maxLocalConcurrency });
const view = (tasks: TaskRecord[]) => tasks.map((t) => `${t.id}:${t.status}:${t.progress}`);

describe("runQueueTick", () => {
  it.each([
    {
      name: "auto-start off: queued stay queued, running ones still advance",
      tasks: [task("q1"), task("r1", { status: "running", progress: 52 })],
      prefs: prefs(false, 3),
      expected: ["q1:queued:0", "r1:running:78"],
    },
    {
      name: "limit 2 with five queued starts the first two in list order",
      tasks: ["a", "b", "c", "d", "e"].map((id) => task(id)),
      prefs: prefs(true, 2),
      expected: ["a:running:26", "b:running:26", "c:queued:0", "d:queued:0", "e:queued:0"],
    },
    {
      name: "a running task uses one of the slots",
      tasks: [task("r", { status: "running", progress: 26 }), task("a"), task("b")],
      prefs: prefs(true, 2),
      expected: ["r:running:52", "a:running:26", "b:queued:0"],
    },
    {
      name: "limit 0 behaves as 1",
      tasks: [task("a"), task("b")],
      prefs: prefs(true, 0),
      expected: ["a:running:26", "b:queued:0"],
    },
    {
      name: "managed tasks are never touched, queued or running",
      tasks: [
        task("m1", { metadata: { managedByTool: true } }),
        task("m2", { status: "running", progress: 26, metadata: { managedByTool: true } }),
        task("u"),
      ],
      prefs: prefs(true, 1),
      expected: ["m1:queued:0", "m2:running:26", "u:running:26"],
    },
  ])("$name", ({ tasks, prefs: p, expected }) => {
    const result = runQueueTick(tasks, p, now);
    expect(view(result.tasks)).toEqual(expected);
  });

  it("takes limits of 50 as 12 and 0 as 1", () => {
    expect(queueParallelLimit(prefs(true, 50))).toBe(12);
    expect(queueParallelLimit(prefs(true, 0))).toBe(1);
    const many = Array.from({ length: 20 }, (_, i) => task(`t${i}`));
    expect(runQueueTick(many, prefs(true, 50), now).tasks.filter((t) => t.status === "running")).toHaveLength(12);
  });

  it("changes nothing (same list) when nothing runs and nothing may start", () => {
    const tasks = [task("q"), task("done", { status: "succeeded", progress: 100 })];
    const result = runQueueTick(tasks, prefs(false, 3), now);
    expect(result.changed).toBe(false);
    expect(result.tasks).toBe(tasks);
    expect(isQueueActive(tasks, prefs(false, 3))).toBe(false);
    expect(isQueueActive(tasks, prefs(true, 3))).toBe(true);
    expect(isQueueActive([task("m", { status: "running", metadata: { managedByTool: true } })], prefs(true, 3))).toBe(false);
  });

  it("runs 26, 52, 78, 100 and succeeds with a placeholder asset and one log", () => {
    let tasks = [task("t1")];
    const seen: number[] = [];
    let last = runQueueTick([], prefs(true, 3), now);
    for (let i = 0; i < 4; i += 1) {
      last = runQueueTick(tasks, prefs(true, 3), now);
      tasks = last.tasks;
      seen.push(tasks[0].progress);
    }
    expect(seen).toEqual([26, 52, 78, 100]);
    const done = tasks[0];
    expect(done.status).toBe("succeeded");
    expect(done.durationMs).toBe(10_000);
    expect(last.assets).toHaveLength(1);
    const asset = last.assets[0];
    expect(done.outputAssetIds).toEqual([asset.id]);
    expect(asset.id).toMatch(new RegExp(`^asset_${now.toString(36)}_[0-9a-z]{6}$`));
    expect(asset).toMatchObject({
      taskId: "t1",
      type: "image",
      title: "summary t1",
      platformId: "amazon",
      providerId: "apimart",
      prompt: "prompt",
      uri: placeholderPictureUri("t1"),
    });
    expect(last.logs).toHaveLength(1);
    expect(last.logs[0]).toMatchObject({
      level: "info",
      category: "task",
      scope: "某工具",
      event: "task.succeeded",
      message: "任务完成，产物已写入本地画廊",
      detail: "t1",
      taskId: "t1",
      durationMs: 10_000,
      recoverable: false,
      metadata: { assetId: asset.id, progress: 100 },
    });
  });

  it.each([
    ["a roi-calculator task", task("roi", { status: "running", progress: 78, toolId: "roi-calculator" })],
    ["a task that already lists an output", task("out", { status: "running", progress: 78, outputAssetIds: ["asset_x"] })],
  ])("gives no placeholder to %s", (_name, t) => {
    const result = runQueueTick([t], prefs(true, 3), now);
    expect(result.tasks[0].status).toBe("succeeded");
    expect(result.assets).toEqual([]);
    expect(result.logs).toEqual([]);
  });

  it("draws the placeholder with a hue taken only from the task id", () => {
    // "ab" = 97 + 98 = 195; the second stop is (195 + 82) mod 360, the circle (195 + 180) mod 360.
    const svg = placeholderSvg("ab");
    expect(svg).toContain('width="640" height="640"');
    expect(svg).toContain("hsl(195, 70%, 56%)");
    expect(svg).toContain("hsl(277, 74%, 48%)");
    expect(svg).toContain("hsl(15, 70%, 70%)");
    expect(svg).toContain("QAVO Preview");
    expect(svg).toContain("local gallery placeholder");
    expect(placeholderPictureUri("ab")).toBe(`data:image/svg+xml;base64,${btoa(svg)}`);
    expect(placeholderSvg("ba")).toBe(svg);
  });
});

describe("startLocalQueueSimulator", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("ticks every 2200 ms while active, writes into memory only, and stops when idle", () => {
    let tasks: TaskRecord[] = [task("t1")];
    let assets: AssetRecord[] = [{ id: "old", taskId: "", type: "image", title: "", uri: "", createdAt: created }];
    const logs: LogRecord[] = [];
    const listeners = new Set<() => void>();
    const stop = startLocalQueueSimulator({
      getTasks: () => tasks,
      getPreferences: () => prefs(true, 3),
      setTasks: (next) => {
        tasks = next;
        for (const l of listeners) l();
      },
      prependAssets: (next) => {
        assets = [...next, ...assets];
      },
      addLogs: (entries) => logs.push(...entries),
      subscribe: (l) => {
        listeners.add(l);
        return () => listeners.delete(l);
      },
    });
    vi.advanceTimersByTime(2199);
    expect(tasks[0].progress).toBe(0);
    vi.advanceTimersByTime(1);
    expect(tasks[0].progress).toBe(26);
    vi.advanceTimersByTime(2200 * 3);
    expect(tasks[0].status).toBe("succeeded");
    expect(assets.map((a) => a.id)).toEqual([tasks[0].outputAssetIds[0], "old"]);
    expect(logs.map((l) => l.event)).toEqual(["task.succeeded"]);
    expect(vi.getTimerCount()).toBe(0);
    stop();
    expect(listeners.size).toBe(0);
  });
});
