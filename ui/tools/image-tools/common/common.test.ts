// The shared image-tool flow: intake, draft references, slots, the record
// steps of a generation, preview stepping and route support.
import { providerPresets } from "../../../domain/providers";
import { installFakeHost } from "../../../shell/testing/fakeHost";
import { isManagedByTool, runQueueTick } from "../../../shell/queueSimulator";
import type { LogRecord } from "../../../shell/logs";
import type { TaskRecord, ToolRunRecord } from "../../../shell/records";
import {
  logSafely,
  failGenerationOnPageHide,
  imageFilesOf,
  openPreview,
  parseDraftReference,
  releaseUnusedPreviews,
  resizeSlots,
  resolveImageToolRoutes,
  startToolGeneration,
  stepPreview,
  toDraftReference,
  windowClosedText,
  type GenerationRecordContext,
} from "./index";

afterEach(() => vi.restoreAllMocks());

/** Records as a store would hold them: patches laid over the stored record. */
export function recordingContext() {
  const tasks = new Map<string, TaskRecord>();
  const runs = new Map<string, ToolRunRecord>();
  const taskUpdates: Array<Partial<TaskRecord>> = [];
  const context: GenerationRecordContext = {
    enqueueTask: (input) => {
      const task: TaskRecord = {
        id: `task_${tasks.size + 1}`,
        ...input,
        platformId: input.platformId ?? "",
        providerId: input.providerId ?? "",
        status: "queued",
        progress: 0,
        createdAt: "2026-01-01T00:00:00.000Z",
        updatedAt: "2026-01-01T00:00:00.000Z",
        outputAssetIds: [],
      };
      tasks.set(task.id, task);
      return task;
    },
    updateTask: (id, patch) => {
      taskUpdates.push(patch);
      tasks.set(id, { ...(tasks.get(id) as TaskRecord), ...patch });
    },
    saveToolRun: (run) => void runs.set(run.id, run),
    updateToolRun: (id, patch) => void runs.set(id, { ...(runs.get(id) as ToolRunRecord), ...patch }),
    recordAsset: (a) => a,
    recordsWritten: async () => ({ status: "saved" }),
  };
  return { context, tasks, runs, taskUpdates };
}

function start(rec = recordingContext()) {
  const generation = startToolGeneration(rec.context, {
    toolId: "text-to-image",
    toolName: "营销生图",
    platformId: "小红书",
    providerId: "apimart",
    prompt: "p",
    inputSummary: "营销图 · 小红书营销图片 · 3 张",
    metadata: { stage: "preflight", count: 3 },
    inputPayload: { count: 3 },
    runCarriesTaskId: true,
  });
  return { rec, generation };
}

describe("picture intake", () => {
  it("takes only image files; a selection without any leaves nothing to prepare", () => {
    const files = [new File(["a"], "a.txt", { type: "text/plain" }), new File(["b"], "b.pdf", { type: "application/pdf" })];
    expect(imageFilesOf(files)).toEqual([]);
    const png = new File(["c"], "c.png", { type: "image/png" });
    expect(imageFilesOf([...files, png])).toEqual([png]);
  });

  it("releases only the blob addresses no remaining reference uses", () => {
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const kept = { previewUrl: "blob:kept" };
    const released = releaseUnusedPreviews([kept, { previewUrl: "blob:gone" }, { previewUrl: "asset://localhost/x.png" }], [kept]);
    expect(released).toEqual(["blob:gone"]);
    expect(revoke).toHaveBeenCalledTimes(1);
    expect(revoke).toHaveBeenCalledWith("blob:gone");
  });
});

describe("references in drafts", () => {
  const makeId = (p: string) => `${p}_new`;
  it.each([
    ["a local file", { id: "r1", localPath: "/w/references/a.png" }, { id: "r1", localPath: "/w/references/a.png" }],
    ["a remote address only", { id: "r2", remoteUrl: "https://x/r.png", remoteProvider: "apimart" }, { id: "r2", localPath: "browser-session:remote-reference:r2" }],
    ["neither: dropped", { id: "r3", name: "x" }, null],
    ["a data address as path: dropped", { id: "r4", localPath: "data:image/png;base64,AAAA" }, null],
  ])("%s", (_name, stored, expected) => {
    const parsed = parseDraftReference(stored, { idPrefix: "marketing_ref", makeId });
    if (expected === null) expect(parsed).toBeNull();
    else expect(parsed).toMatchObject({ ...expected, name: "恢复参考图", mime: "image/*", size: 0 });
  });

  it("never stores the blob preview or the file, and keeps upload fields", () => {
    const file = new File(["x"], "a.png", { type: "image/png" });
    const draft = toDraftReference({
      id: "r", name: "a.png", mime: "image/png", size: 1, localPath: "/w/a.png", previewUrl: "blob:1", file,
      remoteUrl: "https://x/u.png", remoteProvider: "apimart", remoteExpiresAt: "2030-01-01T00:00:00Z",
    });
    expect(draft).toEqual({ id: "r", name: "a.png", mime: "image/png", size: 1, localPath: "/w/a.png", remoteUrl: "https://x/u.png", remoteProvider: "apimart", remoteExpiresAt: "2030-01-01T00:00:00Z" });
    expect(toDraftReference({ id: "s", name: "s", mime: "image/png", size: 1, localPath: "", previewUrl: "blob:2", file })).toBeNull();
  });

  it("a restored local reference previews through the asset scheme", () => {
    const fake = installFakeHost();
    try {
      expect(parseDraftReference({ id: "r", localPath: "/w/a b.png" }, { idPrefix: "p", makeId })?.previewUrl).toBe("asset://localhost/%2Fw%2Fa%20b.png");
    } finally {
      fake.uninstall();
    }
  });
});

describe("slots", () => {
  it("resizes to the count and renumbers the result titles only", () => {
    let n = 0;
    const slots = resizeSlots([{ id: "a", title: "结果 7", state: "ready", outputType: "main", size: "" }, { id: "b", title: "小红书营销图片 02", state: "failed", outputType: "main", size: "" }], 3, () => `new_${++n}`);
    expect(slots.map((s) => [s.id, s.title, s.state])).toEqual([["a", "结果 1", "ready"], ["b", "小红书营销图片 02", "failed"], ["new_1", "结果 3", "empty"]]);
    expect(resizeSlots(slots, 1, () => "x").map((s) => s.id)).toEqual(["a"]);
  });
});

describe("generation records", () => {
  it("keeps runId and managedByTool on every task update, so the local queue leaves the task alone", () => {
    const { rec, generation } = start();
    generation.updateTask({ progress: 18 }, { stage: "reference_upload", uploadedReferenceCount: 2 });
    const at18 = rec.tasks.get(generation.task.id) as TaskRecord;
    expect(at18).toMatchObject({ status: "running", progress: 18, format: "png" });
    expect(at18.metadata).toMatchObject({ runId: generation.runId, managedByTool: true, count: 3, stage: "reference_upload" });
    expect(isManagedByTool(at18)).toBe(true);
    const tick = runQueueTick([at18], { autoStartQueue: true, maxLocalConcurrency: 2 });
    expect(tick.changed).toBe(false);
    expect(tick.tasks[0].progress).toBe(18);

    generation.updateTask({ progress: 42 }, { providerTaskIds: ["t1"] });
    generation.finish({ requestedCount: 3, assetIds: ["a1", "a2", "a3"], providerTaskIds: ["t1"] });
    for (const patch of rec.taskUpdates) expect(patch.metadata).toMatchObject({ runId: generation.runId, managedByTool: true });
    expect(rec.runs.get(generation.runId)).toMatchObject({ taskId: generation.task.id, status: "succeeded", assetIds: ["a1", "a2", "a3"], mode: "queued" });
    expect(rec.tasks.get(generation.task.id)?.errorSummary).toBeUndefined();
  });

  it("never lets progress go backwards", () => {
    const { rec, generation } = start();
    generation.updateTask({ progress: 42 });
    generation.updateTask({ progress: 18 });
    expect(rec.tasks.get(generation.task.id)?.progress).toBe(42);
  });

  it.each([
    [3, 2, "succeeded", "有 1 张图片生成失败。"],
    [3, 0, "failed", "有 3 张图片生成失败。"],
  ])("requested %i, recorded %i → %s", (requested, recorded, status, summary) => {
    const { rec, generation } = start();
    const ids = Array.from({ length: recorded }, (_, i) => `a${i}`);
    generation.finish({ requestedCount: requested, assetIds: ids, providerTaskIds: [] });
    expect(rec.tasks.get(generation.task.id)).toMatchObject({ status, progress: 100, errorSummary: summary, outputAssetIds: ids });
    expect(rec.runs.get(generation.runId)).toMatchObject({ status, errorSummary: summary });
  });

  it("closing the window mid-run writes task and run failed; a finished run is left alone", () => {
    const target = new EventTarget();
    const { rec, generation } = start();
    const remove = failGenerationOnPageHide(() => generation, target as unknown as Window);
    target.dispatchEvent(new Event("pagehide"));
    expect(rec.tasks.get(generation.task.id)).toMatchObject({ status: "failed", progress: 100, errorSummary: windowClosedText });
    expect(rec.runs.get(generation.runId)).toMatchObject({ status: "failed", errorSummary: windowClosedText });
    remove();

    const other = start();
    other.generation.finish({ requestedCount: 1, assetIds: ["a"], providerTaskIds: [] });
    failGenerationOnPageHide(() => other.generation, target as unknown as Window);
    target.dispatchEvent(new Event("pagehide"));
    expect(other.rec.tasks.get(other.generation.task.id)?.status).toBe("succeeded");
  });
});

describe("preview list", () => {
  const items = [1, 2, 3].map((i) => ({ id: `s${i}`, title: `图 ${i}`, uri: `asset://localhost/${i}.png` }));
  it("opens on the clicked item and wraps both ways", () => {
    const list = openPreview(items, items[2]);
    expect(list?.index).toBe(2);
    expect(stepPreview(list!, 1).index).toBe(0);
    expect(stepPreview({ items, index: 0 }, -1).index).toBe(2);
  });
  it.each([
    ["lenient, not in the list", "lenient", items, { id: "x", title: "x", uri: "u" }, { index: 0, count: 3 }],
    ["lenient, empty list: the clicked one alone", "lenient", [], { id: "x", title: "x", uri: "u" }, { index: 0, count: 1 }],
    ["strict, not in the list", "strict", items, { id: "x", title: "x", uri: "u" }, null],
  ] as const)("%s", (_n, mode, list, clicked, expected) => {
    const opened = openPreview(list, clicked, mode);
    if (expected === null) expect(opened).toBeNull();
    else expect({ index: opened?.index, count: opened?.items.length }).toEqual(expected);
  });
});

describe("routes", () => {
  const keyed = (ids: string[]) => Object.fromEntries(ids.map((id) => [id, true]));
  it("a first image route to a provider these tools cannot drive counts as not configured", () => {
    const openai = providerPresets.find((p) => p.id === "openai")!;
    const routes = resolveImageToolRoutes({ providers: [...providerPresets], provider: openai, preferences: { defaultProviderId: "openai" }, providerKeyPresence: keyed(["openai", "apimart"]) });
    expect(routes.imageRoute).toBeUndefined();
    expect(routes.provider.id).toBe("openai");
    expect(routes.model).toBe("gpt-image-2");
    expect(routes.textRoute?.provider.id).toBe("openai");
  });
  it("a supported first route is used with its model", () => {
    const apimart = providerPresets.find((p) => p.id === "apimart")!;
    const routes = resolveImageToolRoutes({ providers: [...providerPresets], provider: apimart, preferences: { defaultProviderId: "apimart" }, providerKeyPresence: keyed(["apimart"]) });
    expect(routes.imageRoute?.provider.id).toBe("apimart");
    expect(routes.model).toBe("gpt-image-2");
    expect(routes.textModel).toBe("gpt-5.4-mini");
  });
});

describe("logSafely", () => {
  it("hands on the records that were made and never throws when the log fails", () => {
    const written: unknown[] = [];
    const record = { id: "log_1" } as LogRecord;
    logSafely(() => ({ log: (entries) => void written.push(...entries) }), [null, record, null]);
    expect(written).toEqual([record]);
    const failing = () => {
      throw new Error("disk full");
    };
    expect(() => logSafely(() => ({ log: failing }), [record])).not.toThrow();
    expect(() => logSafely(failing, [record])).not.toThrow();
  });
});
