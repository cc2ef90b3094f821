// @vitest-environment node
// Generation runs of the marketing tool against the loopback fake provider,
// with records written through a real record store to the fake host.
import { describe, expect, it } from "vitest";
import type { ReferenceImage } from "../../../ai/imageGenerationKit";
import { requestJson, useFakeProviderSuite } from "../../../ai/testing/fakeProviderSuite";
import { isManagedByTool, runQueueTick } from "../../../shell/queueSimulator";
import type { AssetRecord, TaskRecord, ToolRunRecord } from "../../../shell/records";
import { answerRecordWrites, damagedDatabaseText, diskFullText } from "../../../shell/testing/recordAnswers";
import { createToolHarness, type ToolHarnessOptions } from "../testing/toolHarness";
import { createMarketingController } from "./controller";

const suite = useFakeProviderSuite();

function setup(options: ToolHarnessOptions = {}) {
  for (const id of options.keyed ?? ["apimart"]) suite.fake.keys.set(`provider:${id}`, suite.server.key);
  const harness = createToolHarness(options);
  const progress: Array<{ progress?: number; metadata?: Record<string, unknown>; snapshot?: TaskRecord }> = [];
  const update = harness.context.updateTask;
  harness.context.updateTask = (id, patch) => {
    update(id, patch);
    progress.push({ progress: patch.progress, metadata: patch.metadata, snapshot: harness.tasks.items.find((t) => t.id === id) });
  };
  const controller = createMarketingController({ getContext: () => harness.context, pollOptions: { intervalMs: 5, maxDurationMs: 60_000 } });
  controller.setBrief("夏季通勤防晒霜，清爽不油腻");
  return { harness, controller, progress };
}

const requests = async (path: string) => (await suite.server.requests()).filter((r) => r.path === path);
const task = (h: ReturnType<typeof createToolHarness>) => h.tasks.items[0];
const run = (h: ReturnType<typeof createToolHarness>) => h.toolRuns.items[0];
const stored = <T,>(kind: string) => [...suite.fake.records[kind].values()] as T[];

function file(name: string): File {
  return new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], name, { type: "image/png" });
}

describe("a run", () => {
  it("reuses a valid upload on the same provider and uploads the other two", async () => {
    const { harness, controller } = setup();
    const inTenMinutes = new Date(Date.now() + 10 * 60_000).toISOString();
    const refs: ReferenceImage[] = [
      { id: "r1", name: "a.png", mime: "image/png", size: 4, localPath: "/w/references/a.png", previewUrl: "", remoteUrl: "https://cdn.example/a.png", remoteProvider: "apimart", remoteExpiresAt: inTenMinutes },
      { id: "r2", name: "b.png", mime: "image/png", size: 4, localPath: "browser-session:b", previewUrl: "", file: file("b.png") },
      { id: "r3", name: "c.png", mime: "image/png", size: 4, localPath: "browser-session:c", previewUrl: "", file: file("c.png") },
    ];
    Object.assign(controller.getState(), { references: refs, mode: "image" });
    await controller.generate();

    expect(await requests("/v1/uploads/images")).toHaveLength(2);
    const finished = harness.logOf("marketing_image.reference_upload_finished")?.metadata;
    expect(finished).toMatchObject({ reusedRemoteCount: 1, newlyUploadedReferenceCount: 2, uploadedReferenceCount: 3, imageUrlCount: 3 });
    const [created] = (await requests("/v1/images/generations")).map(requestJson);
    expect(created.image_urls).toHaveLength(3);
    expect((created.image_urls as string[])[0]).toBe("https://cdn.example/a.png");
    // The new addresses are kept on the references, so the draft can reuse them.
    expect(controller.getState().references.map((r) => r.remoteProvider)).toEqual(["apimart", "apimart", "apimart"]);
    expect(task(harness)).toMatchObject({ status: "succeeded", progress: 100, providerId: "apimart" });
  });

  it("moves to the second supported provider after a retryable failure; progress never goes back", async () => {
    await suite.server.script([{ method: "POST", path: "/v1/images/generations", status: 503, json: { error: { message: "upstream busy" } } }]);
    const { harness, controller, progress } = setup({ keyed: ["apimart", "apimart-mirror"] });
    await controller.generate();
    expect(task(harness)).toMatchObject({ status: "succeeded", providerId: "apimart-mirror", progress: 100 });
    expect(run(harness).outputPayload).toMatchObject({ usedFallback: true, providerId: "apimart-mirror" });
    expect(harness.logOf("marketing_image.provider_failover_retry")?.level).toBe("warning");
    const values = progress.map((p) => p.snapshot?.progress ?? 0);
    expect(values).toEqual([...values].sort((a, b) => a - b));
    expect(progress.some((p) => p.metadata?.failoverAttempt === 2)).toBe(true);
    expect(controller.getState().slots.every((s) => s.state === "ready")).toBe(true);
  });

  it("25 pictures go as image tasks of 10, 10 and 5", async () => {
    const { harness, controller } = setup();
    controller.setCount(25);
    await controller.generate();
    expect((await requests("/v1/images/generations")).map((r) => requestJson(r).n)).toEqual([10, 10, 5]);
    expect(task(harness)).toMatchObject({ status: "succeeded", outputAssetIds: expect.any(Array) });
    expect(task(harness).outputAssetIds).toHaveLength(25);
    expect(task(harness).providerTaskIds).toHaveLength(3);
  });

  it("count 3 with one picture not saved: succeeded with the failure count and a warning finish", async () => {
    await suite.server.script([{ method: "GET", path: "/files/*", status: 404, body: "gone" }]);
    const { harness, controller } = setup();
    controller.setCount(3);
    await controller.generate();
    expect(task(harness)).toMatchObject({ status: "succeeded", errorSummary: "有 1 张图片生成失败。", progress: 100 });
    expect(task(harness).outputAssetIds).toHaveLength(2);
    expect(run(harness)).toMatchObject({ status: "succeeded", errorSummary: "有 1 张图片生成失败。" });
    expect(harness.logOf("marketing_image.generate_finished")).toMatchObject({ level: "warning", detail: "有 1 张图片生成失败。", message: "营销生图完成 2/3 张。" });
    expect(harness.logOf("marketing_image.provider_slot_failed")).toMatchObject({ category: "storage", message: "营销生图单张结果本地保存失败" });
    expect(controller.getState().slots.map((s) => s.state)).toEqual(["failed", "ready", "ready"]);
    expect(controller.getState().notice).toBe("营销生图完成 2/3 张，结果已写入画廊。");
  });

  it("records assets without prompt or provider addresses, titled by scenario, product and position, in the database", async () => {
    const { harness, controller } = setup();
    controller.setCount(2);
    await controller.generate();
    const assets = stored<AssetRecord>("asset");
    expect(assets).toHaveLength(2);
    for (const asset of assets) {
      expect(asset).not.toHaveProperty("prompt");
      expect(asset).not.toHaveProperty("remoteUrl");
      expect(asset.metadata).not.toHaveProperty("sourceRemoteUrl");
      expect(asset).toMatchObject({ toolId: "text-to-image", platformId: "小红书", source: "generated", assetRole: "final", taskId: task(harness).id });
      expect(asset.metadata).toMatchObject({ runId: run(harness).id, scenarioId: "xiaohongshu-marketing", hasHeadline: false, agentId: "marketing-image-agent" });
    }
    expect(assets.map((a) => a.title).sort()).toEqual(["小红书营销图片-夏季通勤防晒霜，清爽不油腻-01", "小红书营销图片-夏季通勤防晒霜，清爽不油腻-02"]);
    expect(stored<TaskRecord>("task")[0]).toMatchObject({ status: "succeeded", toolName: "营销生图", inputSummary: "夏季通勤防晒霜，清爽不油腻 · 小红书营销图片 · 2 张" });
    expect(stored<ToolRunRecord>("toolRun")[0]).toMatchObject({ status: "succeeded", taskId: task(harness).id, mode: "queued" });
    const slots = controller.getState().slots;
    expect(slots.map((s) => s.title)).toEqual(["小红书营销图片 01", "小红书营销图片 02"]);
    expect(slots[0]).toMatchObject({ state: "ready", assetId: expect.any(String), providerTaskId: expect.any(String) });
  });

  it("the task at progress 18 carries managedByTool and the local queue leaves it alone", async () => {
    const { controller, progress } = setup();
    await controller.generate();
    const at18 = progress.find((p) => p.progress === 18)?.snapshot as TaskRecord;
    expect(at18.metadata).toMatchObject({ managedByTool: true, stage: "reference_upload" });
    expect(isManagedByTool(at18)).toBe(true);
    const tick = runQueueTick([at18], { autoStartQueue: true, maxLocalConcurrency: 4 });
    expect(tick.changed).toBe(false);
    for (const p of progress) expect(p.metadata).toMatchObject({ managedByTool: true });
  });

  it("a second press while running is refused and logged", async () => {
    const { harness, controller } = setup();
    const first = controller.generate();
    await controller.generate();
    expect(controller.getState().notice).toBe("当前任务正在生成中，请等待结束后再提交。");
    const blocked = harness.logOf("marketing_image.generate_blocked");
    expect(blocked).toMatchObject({ level: "warning", message: "营销生图生成被阻止：当前任务正在生成中，请等待结束后再提交。" });
    expect(blocked?.metadata).toMatchObject({ blockingDiagnosticId: "running", blockingDiagnosticCode: "runtime.busy", blockingDiagnosticSeverity: "blocked", blockingDiagnosticRecoverable: true });
    await first;
    expect(harness.tasks.items).toHaveLength(1);
  });

  it("a run where every slot fails ends the task failed at 100 with every slot failed", async () => {
    await suite.server.script([{ method: "POST", path: "/v1/images/generations", status: 400, json: { error: { message: "prompt rejected", code: "content_policy" } } }]);
    const { harness, controller } = setup();
    controller.setCount(2);
    await controller.generate();
    expect(task(harness)).toMatchObject({ status: "failed", progress: 100 });
    expect(task(harness).errorSummary).toMatch(/HTTP 400/);
    expect(run(harness)).toMatchObject({ status: "failed" });
    expect(controller.getState().slots.map((s) => s.state)).toEqual(["failed", "failed"]);
    expect(controller.getState().running).toBe(false);
    expect(harness.logOf("marketing_image.generate_failed")).toMatchObject({ level: "error", category: "provider" });
  });

  it("a failing failure-record write is logged on its own", async () => {
    await suite.server.script([{ method: "POST", path: "/v1/images/generations", status: 400, json: { error: { message: "prompt rejected" } } }]);
    const { harness, controller } = setup();
    const update = harness.context.updateToolRun;
    harness.context.updateToolRun = (id, patch) => {
      if (patch.status === "failed") throw new Error("sqlite_io_error: disk I/O error");
      update(id, patch);
    };
    await controller.generate();
    const record = harness.logOf("marketing_image.failure_record_failed");
    expect(record).toMatchObject({ level: "error", category: "storage", source: "MarketingImageTool.submitGeneration.failureRecord", message: "营销生图失败记录写入失败。" });
    expect(record?.metadata).toMatchObject({ recordErrorCode: "sqlite_io_error", failedStage: "provider_generation" });
    expect(controller.getState().running).toBe(false);
  });

  it("not ready: refused with the blocking item's text and nothing recorded", async () => {
    const { harness, controller } = setup();
    controller.setBrief("");
    await controller.generate();
    expect(controller.getState().notice).toBe("请填写卖点与画面要求。");
    expect(harness.logOf("marketing_image.generate_blocked")?.metadata).toMatchObject({ blockingDiagnosticId: "brief", blockingDiagnosticCode: "brief.missing" });
    expect(harness.tasks.items).toEqual([]);
  });
});

describe("the notice once the pictures' writes answered", () => {
  it.each([
    ["held while the database is refused", damagedDatabaseText, "营销生图完成 1/1 张，结果已保留，数据库恢复并点击“重试”后写入画廊。"],
    ["not written for a failure of their own", diskFullText, "营销生图完成 1/1 张，没有写入画廊：保存运行时记录失败：磁盘空间不足。请清理磁盘后重试。database or disk is full"],
  ])("%s", async (_name, text, notice) => {
    answerRecordWrites(suite.fake, ["asset"], text);
    const { harness, controller } = setup();
    await controller.generate();
    expect(controller.getState().notice).toBe(notice);
    expect(task(harness)).toMatchObject({ status: "succeeded" });
    expect(stored("asset")).toEqual([]);
  });
});
