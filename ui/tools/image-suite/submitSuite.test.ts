// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { requestJson, useFakeProviderSuite } from "../../ai/testing/fakeProviderSuite";
import type { FakeProviderRequest } from "../../shell/testing/fakeProviderProcess.mjs";
import { answerRecordWrites, damagedDatabaseText, diskFullText } from "../../shell/testing/recordAnswers";
import { submitSuite } from "./submitSuite";
import { drive, fillInputs, openRunWindow, until, type RunWindow } from "./suiteRun.testing";
import type { SuiteSlot } from "./suiteInputs";
import type { SuiteOutputType } from "./types";

const suite = useFakeProviderSuite();

// Whole runs against the loopback provider take their time on a busy machine.

afterEach(() => {
  vi.useRealTimers();
});

function apimart(model = "gpt-image-2") {
  return suite.provider("apimart", { name: "APIMart", imageModel: model, models: [model], capabilities: ["image", "taskStatus"] });
}

function evolink(model = "gpt-image-2") {
  return suite.provider("evolink", { name: "EvoLink", imageModel: model, models: [model], capabilities: ["image", "taskStatus"] });
}

function setCounts(win: RunWindow, counts: Partial<Record<SuiteOutputType, number>>) {
  for (const [type, count] of Object.entries(counts)) win.tool.setRowCount(type as SuiteOutputType, count);
}

function window1(counts?: Partial<Record<SuiteOutputType, number>>, providers = [apimart()]) {
  const win = openRunWindow(providers);
  fillInputs(win.tool);
  if (counts) setCounts(win, counts);
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  return win;
}

async function onPath(prefix: string): Promise<FakeProviderRequest[]> {
  return (await suite.server.requests()).filter((request) => request.path.startsWith(prefix));
}

const generations = () => onPath("/v1/images/generations");
const uploads = () => onPath("/v1/uploads/images");
const slots = (win: RunWindow) => win.tool.getState().slots;
const statusOf = (list: SuiteSlot[]) => list.map((slot) => `${slot.outputType}-${slot.index}:${slot.status}`);

describe("a whole set", () => {
  it("moves the task 8 → 100 and writes exact task, tool-run and asset records", async () => {
    const win = window1();
    await drive(submitSuite(win.tool, undefined, { pageEvents: null }));

    expect(win.taskPatches.map((patch) => patch.progress)).toEqual([8, 20, 36, 47, 59, 71, 82, 94, 100]);
    const startKeys = ["runId", "slotCount", "promptJson", "managedByTool"];
    const countKeys = ["providerSlotConcurrency", "providerGroupCount", "promptUnitCount", "promptBlueprints"];
    const metaKeys = win.taskPatches.map((patch) => Object.keys(patch.metadata ?? {}).sort());
    expect(metaKeys[0]).toEqual([...startKeys, "providerId", "providerName", "model"].sort());
    for (const keys of metaKeys.slice(1, 8)) expect(keys).toEqual([...startKeys, ...countKeys, "finishedSlots"].sort());
    expect(win.taskPatches.slice(1, 8).map((patch) => patch.metadata?.finishedSlots)).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(metaKeys[8]).toEqual(
      [
        ...startKeys,
        ...countKeys,
        "finishedSlots",
        "assetIds",
        "providerTaskIds",
        "slotResults",
        "remoteSlots",
        "failedSlots",
        "pendingLocalSlots",
        "providerGeneratedCount",
        "localAssetCount",
        "providerFailedCount",
        "pendingLocalCount",
        "failedCount",
        "completedAt",
      ].sort(),
    );

    const [task] = win.tasks();
    const assets = win.assets();
    expect(task).toMatchObject({
      toolId: "main-image",
      toolName: "电商套图生成",
      status: "succeeded",
      progress: 100,
      inputSummary: "防晒衣 · 淘宝/天猫 · 6 张",
      productName: "防晒衣",
      modelName: "gpt-image-2",
      format: "png",
      providerId: "apimart",
      aspectRatio: "1:1",
      resolution: "1k",
      generationParams: { slotCount: 6, providerSlotConcurrency: 6, providerGroupCount: 6, promptUnitCount: 6 },
      metadata: { managedByTool: true, slotCount: 6, providerGeneratedCount: 6, localAssetCount: 6, providerFailedCount: 0, pendingLocalCount: 0, failedCount: 0 },
    });
    expect(task.errorSummary).toBeUndefined();
    expect(JSON.parse(task.prompt)).toMatchObject({ product: { name: "防晒衣" }, platform: { id: "淘宝-天猫" } });
    expect([...task.outputAssetIds].sort()).toEqual(assets.map((asset) => asset.id).sort());
    expect(task.providerTaskIds).toHaveLength(6);

    const [run] = win.toolRuns();
    expect(run).toMatchObject({ id: task.metadata?.runId, toolId: "main-image", toolName: "电商套图生成", mode: "queued", status: "succeeded", platformId: "淘宝-天猫", providerId: "apimart" });
    expect(Object.keys(run.inputPayload)).toEqual([
      "productName", "brandName", "productBrief", "template", "agentTrace", "language", "model", "providerId", "providerName", "targetType", "slotCount", "productImageCount", "recipeCount", "selectedModuleIds",
    ]);
    expect(run.assetIds).toEqual(task.outputAssetIds);
    expect(run.outputPayload).toMatchObject({ localAssetCount: 6, providerGeneratedCount: 6 });
    expect(run.outputPayload?.promptUnits).toHaveLength(6);
    expect(String(run.id)).toMatch(/^suite_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z_run/);

    const first = assets.find((asset) => asset.generationParams?.outputType === "main" && asset.title.endsWith("-01"))!;
    expect(Object.keys(first)).toEqual([
      "id", "taskId", "type", "title", "uri", "platformId", "toolId", "toolName", "providerId", "prompt", "createdAt", "filePath", "format", "productName", "modelName",
      "providerTaskId", "providerTaskIds", "remoteUrl", "aspectRatio", "resolution", "generationParams", "source", "assetRole", "reusable", "galleryVisible", "metadata",
    ]);
    const day = new Date().toISOString().slice(0, 10);
    expect(first).toMatchObject({
      taskId: task.id,
      type: "image",
      title: "防晒衣-商品主图-01",
      filePath: `/data/app/assets/generated-${day}/防晒衣-商品主图-01.png`,
      format: "image/png",
      aspectRatio: "1:1",
      source: "generated",
      assetRole: "final",
      reusable: true,
      galleryVisible: true,
      providerTaskIds: [first.providerTaskId],
    });
    expect(first.remoteUrl).toMatch(new RegExp(`^${suite.server.origin}/files/`));
    expect(first.metadata).toMatchObject({ runId: run.id, toolId: "main-image", outputType: "main", sourceRemoteUrl: first.remoteUrl, referenceLocalPaths: ["/data/app/assets/references/front.png"] });
    expect(first.metadata?.referenceRemoteUrls).toEqual([win.tool.getState().productImages[0].remoteUrl]);

    // The slots hold their pictures; the provider saw one upload and six tasks.
    expect(slots(win).every((slot) => slot.status === "succeeded" && slot.progress === 100 && slot.asset)).toBe(true);
    expect(await uploads()).toHaveLength(1);
    expect(await generations()).toHaveLength(6);
    expect(win.tool.getState()).toMatchObject({ running: false, notice: "本次完成 6/6 张，成功图片已写入画廊。" });
    expect(win.events("image_suite.finished")[0]).toMatchObject({ level: "info", category: "task", message: "电商套图生成完成：第三方生成 6/6 张，本地入库 6 张" });
    expect(win.events("image_suite.slot_succeeded")).toHaveLength(6);
    expect(win.events("image_suite.provider_task_submitted")).toHaveLength(6);
  });

  it("sends twelve identical white-background pictures as n 10 and n 2", async () => {
    const win = window1({ main: 0, detail: 0, whiteBackground: 12 });
    await drive(submitSuite(win.tool, undefined, { pageEvents: null }));
    const bodies = (await generations()).map(requestJson);
    expect(bodies.map((body) => body.n)).toEqual([10, 2]);
    const results = win.tasks()[0].metadata?.slotResults as Array<{ groupId: string }>;
    const ids = [...new Set(results.map((result) => result.groupId))];
    expect(ids).toHaveLength(2);
    expect(ids[1]).toBe(`${ids[0]}::batch-2`);
    expect(results.filter((result) => result.groupId === ids[1])).toHaveLength(2);
    expect(win.assets()).toHaveLength(12);
  });

  it("sends one task per slot when the model takes no batches", async () => {
    const win = window1({ main: 0, detail: 0, whiteBackground: 3 }, [evolink("gemini-3.1-flash-image-preview")]);
    await drive(submitSuite(win.tool, undefined, { pageEvents: null }));
    const bodies = (await generations()).map(requestJson);
    expect(bodies).toHaveLength(3);
    expect(new Set(bodies.map((body) => body.prompt)).size).toBe(1);
    expect(win.tasks()[0].metadata?.providerGroupCount).toBe(3);
    expect(win.assets()).toHaveLength(3);
  });
});

describe("failures", () => {
  it("fails only the fourth slot when a task of four returns three pictures", async () => {
    const win = window1({ main: 0, detail: 0, whiteBackground: 4 });
    const images = [1, 2, 3].map((i) => ({ url: [`${suite.server.origin}/files/three-${i}.png`] }));
    await suite.server.script([{ path: "/v1/tasks/*", json: { data: { status: "completed", progress: 100, result: { images } } } }]);
    await drive(submitSuite(win.tool, undefined, { pageEvents: null }));
    expect(statusOf(slots(win))).toEqual(["whiteBackground-0:succeeded", "whiteBackground-1:succeeded", "whiteBackground-2:succeeded", "whiteBackground-3:failed"]);
    expect(slots(win)[3].errorSummary).toBe("图片任务已完成，但返回图片数量少于请求数量。");
    const results = win.tasks()[0].metadata?.slotResults as Array<{ status: string; phase: string }>;
    expect(results.map((result) => `${result.status}/${result.phase}`)).toEqual(["succeeded/asset_record", "succeeded/asset_record", "succeeded/asset_record", "failed/url_parse"]);
    expect(win.events("image_suite.slot_failed")).toHaveLength(1);
  });

  it("fails the group whose polls time out while the other groups finish", async () => {
    const win = window1();
    await suite.server.script([
      { path: "/v1/images/generations", json: { data: [{ task_id: "task_stuck" }] } },
      { path: "/v1/tasks/task_stuck", times: 1000, json: { data: { status: "processing", progress: 10 } } },
    ]);
    await drive(submitSuite(win.tool, undefined, { pageEvents: null }), 60_000);
    const stuck = slots(win).filter((slot) => slot.providerTaskId === "task_stuck");
    expect(stuck).toHaveLength(1);
    expect(stuck[0]).toMatchObject({ status: "failed", errorSummary: "图片生成任务轮询超时，已等待约 1800 秒，请稍后在 APIMart 后台核对任务状态。" });
    expect(slots(win).filter((slot) => slot.status === "succeeded")).toHaveLength(5);
    expect(win.tasks()[0]).toMatchObject({ status: "succeeded", errorSummary: "有 1 张图片生成失败。" });
  });

  it.each<[string, Partial<Record<SuiteOutputType, number>>, number, Record<string, unknown>, string, string]>([
    ["one of two groups is refused", { main: 1, detail: 1 }, 1, { status: "succeeded", errorSummary: "有 1 张图片生成失败。" }, "本次完成 1/2 张，成功图片已写入画廊。", "warning"],
    ["every group is refused", {}, 6, { status: "failed", errorSummary: "有 6 张图片生成失败。" }, "本次完成 0/6 张，成功图片已写入画廊。", "warning"],
  ])("when %s the task and tool run end as the results say", async (_name, counts, refused, task, notice, level) => {
    const win = window1(counts);
    await suite.server.script([{ path: "/v1/images/generations", times: refused, status: 400, json: { error: { message: "prompt rejected", code: "bad_prompt" } } }]);
    await drive(submitSuite(win.tool, undefined, { pageEvents: null }));
    expect(win.tasks()[0]).toMatchObject({ ...task, progress: 100 });
    expect(win.toolRuns()[0]).toMatchObject({ status: task.status, errorSummary: task.errorSummary });
    expect(win.tool.getState().notice).toBe(notice);
    expect(win.events("image_suite.finished")[0].level).toBe(level);
    const failed = win.events("image_suite.slot_failed");
    expect(failed).toHaveLength(refused);
    expect(failed[0].detail).toMatch(/prompt rejected/);
    expect(failed[0].metadata).toMatchObject({ providerErrorCode: "bad_prompt", statusCode: 400 });
  });

  it.each([
    ["held while the database is refused", damagedDatabaseText, "本次完成 2/2 张，结果已保留，数据库恢复并点击“重试”后写入画廊。"],
    ["not written for a failure of their own", diskFullText, "本次完成 2/2 张，没有写入画廊：保存运行时记录失败：磁盘空间不足。请清理磁盘后重试。database or disk is full"],
  ])("names the gallery as the pictures' writes answered: %s", async (_name, text, notice) => {
    const win = window1({ main: 1, detail: 1 });
    answerRecordWrites(suite.fake, ["asset"], text);
    await drive(submitSuite(win.tool, undefined, { pageEvents: null }));
    expect(win.tool.getState()).toMatchObject({ running: false, notice });
    // The pictures are on disk and shown; only their records wait or failed.
    expect(slots(win).filter((slot) => slot.status === "succeeded" && slot.asset)).toHaveLength(2);
    expect(suite.fake.records.asset.size).toBe(0);
  });

  it("fails every run slot when the picture upload fails, before any provider task", async () => {
    const win = window1();
    await suite.server.script([{ path: "/v1/uploads/images", times: 5, status: 500, json: { error: { message: "storage down" } } }]);
    await drive(submitSuite(win.tool, undefined, { pageEvents: null }));
    expect(await generations()).toHaveLength(0);
    const messages = new Set(slots(win).map((slot) => `${slot.status}:${slot.errorSummary}`));
    expect(messages.size).toBe(1);
    expect([...messages][0]).toMatch(/^failed:参考图上传失败：HTTP 500/);
    const [task] = win.tasks();
    expect(task).toMatchObject({ status: "failed", progress: 100 });
    expect(Object.keys(task.metadata ?? {}).sort()).toEqual(["failedAt", "managedByTool", "promptJson", "runId", "slotCount"]);
    expect(win.toolRuns()[0]).toMatchObject({ status: "failed", errorSummary: task.errorSummary });
    expect(win.tool.getState()).toMatchObject({ notice: task.errorSummary, running: false });
    expect(win.events("image_suite.failed")[0]).toMatchObject({ level: "error", source: "MainImageTool.submitSuite", taskId: task.id });
  });

  it("keeps saved pictures when the run fails after its groups", async () => {
    const win = window1({ main: 1, detail: 1 });
    const context = win.context();
    const update = context.updateTask;
    context.updateTask = (id, patch) => {
      if (patch.status === "succeeded") throw new Error("数据库写入失败");
      update(id, patch);
    };
    await drive(submitSuite(win.tool, undefined, { pageEvents: null }));
    expect(statusOf(slots(win))).toEqual(["main-0:succeeded", "detail-0:succeeded"]);
    expect(slots(win).every((slot) => slot.asset)).toBe(true);
    expect(win.tool.getState().notice).toBe("数据库写入失败");
    expect(win.tasks()[0]).toMatchObject({ status: "failed", errorSummary: "数据库写入失败" });
    const saved = win.assets().map((asset) => asset.id).sort();
    expect(saved).toHaveLength(2);
    expect([...win.tasks()[0].outputAssetIds].sort()).toEqual(saved);
    expect([...win.toolRuns()[0].assetIds].sort()).toEqual(saved);
  });

  it("counts a picture that could not be saved as generated and says where it stays", async () => {
    const win = window1({ main: 1, detail: 0 });
    await suite.server.script([{ path: "/files/task_*", status: 500, body: "gone" }]);
    await drive(submitSuite(win.tool, undefined, { pageEvents: null }));
    const [task] = win.tasks();
    expect(task.status).toBe("succeeded");
    expect(task.errorSummary).toBe("有 1 张已生成但本地入库失败，图片仍保留在服务商处（地址已记入任务记录），重新生成即可保存到本地。");
    expect((task.metadata?.pendingLocalSlots as Array<{ remoteUrl: string }>)[0].remoteUrl).toMatch(/\/files\/task_/);
    expect(slots(win)[0].errorSummary).toBe("图片已生成但未入库：远程图片下载失败：HTTP 500");
    expect(win.tool.getState().notice).toBe("第三方已生成 1/1 张，本地入库 0 张，1 张仍保留在服务商处，重新生成即可保存。");
    expect(win.events("image_suite.slot_local_save_failed")[0]).toMatchObject({ level: "error", category: "storage", message: "商品主图 1 已生成但本地入库失败" });
  });
});

describe("runs, slots and the page", () => {
  it("never has more than six groups in flight", async () => {
    const win = window1({ main: 12, detail: 12 });
    const busyMoments: string[][] = [];
    win.tool.subscribe(() => {
      busyMoments.push(slots(win).filter((slot) => ["submitted", "polling", "downloading"].includes(slot.status)).map((slot) => slot.id));
    });
    await drive(submitSuite(win.tool, undefined, { pageEvents: null }));
    const groupOf = new Map((win.tasks()[0].metadata?.slotResults as Array<{ slotId: string; groupId: string }>).map((result) => [result.slotId, result.groupId]));
    const most = Math.max(...busyMoments.map((ids) => new Set(ids.map((id) => groupOf.get(id))).size));
    expect(win.tasks()[0].metadata?.providerGroupCount).toBeGreaterThan(12);
    expect(most).toBe(6);
    expect(win.assets()).toHaveLength(24);
  });

  it("refuses a single type while busy and regenerates finished slots afterwards", async () => {
    const win = window1();
    const whole = submitSuite(win.tool, undefined, { pageEvents: null });
    await until(win.tool, (list) => list.every((slot) => slot.status === "polling"));
    await submitSuite(win.tool, "detail", { pageEvents: null });
    expect(win.events("image_suite.submit_blocked")[0].metadata).toMatchObject({ targetType: "detail", disabledReason: "生成中" });
    await drive(whole);
    expect(win.tasks()).toHaveLength(1);
    const before = slots(win).map((slot) => slot.asset?.id);

    await drive(submitSuite(win.tool, "detail", { pageEvents: null }));
    expect(await generations()).toHaveLength(8);
    const after = slots(win).map((slot) => slot.asset?.id);
    expect(after.slice(0, 4)).toEqual(before.slice(0, 4));
    expect(after.slice(4).every((id, i) => id && id !== before[4 + i])).toBe(true);
    expect(win.tasks()[0]).toMatchObject({ toolName: "电商套图生成 · 详情页场景图", inputSummary: "防晒衣 · 淘宝/天猫 · 2 张", metadata: { targetType: "detail" } });
  });

  it("reuses an upload on the same provider and uploads again after a switch or near expiry", async () => {
    const win = window1({ main: 1, detail: 0 }, [apimart(), evolink()]);
    const run = () => drive(submitSuite(win.tool, undefined, { pageEvents: null }));
    const uploadCount = async () => (await uploads()).length;
    await run();
    expect(await uploadCount()).toBe(1);
    await run();
    expect(await uploadCount()).toBe(1);
    expect(win.events("image_suite.references_uploaded")[0].metadata).toMatchObject({ reused: 1 });

    win.selectProvider("evolink");
    await run();
    expect(await uploadCount()).toBe(2);
    expect(win.tool.getState().productImages[0].remoteProvider).toBe("evolink");

    const soon = new Date(Date.now() + 60_000).toISOString();
    win.tool.update((state) => ({ productImages: state.productImages.map((picture) => ({ ...picture, remoteExpiresAt: soon })) }));
    await run();
    expect(await uploadCount()).toBe(3);
    const sent = (await generations()).map(requestJson).map((body) => (body.image_urls as string[])[0]);
    expect(sent[0]).toBe(sent[1]);
    expect(new Set(sent).size).toBe(3);
  });

  it("leaves a slot replaced during the run alone but still records its picture", async () => {
    const win = window1({ main: 1, detail: 1 });
    const running = submitSuite(win.tool, undefined, { pageEvents: null });
    await until(win.tool, (list) => list.every((slot) => slot.status === "polling"));
    win.tool.clearResults();
    const fresh = slots(win).map((slot) => slot.id);
    await drive(running);
    expect(slots(win).map((slot) => `${slot.id}:${slot.status}:${slot.asset ? "asset" : "-"}`)).toEqual(fresh.map((id) => `${id}:idle:-`));
    expect(win.assets()).toHaveLength(2);
    expect(win.tasks()[0].status).toBe("succeeded");
  });

  it("writes the task and tool run failed when the page goes mid-run, keeping the provider task ids", async () => {
    const win = window1({ main: 1, detail: 1 });
    const page = new EventTarget();
    const running = submitSuite(win.tool, undefined, { pageEvents: page });
    await until(win.tool, (list) => list.every((slot) => slot.status === "polling"));
    page.dispatchEvent(new Event("pagehide"));
    const [task] = win.tasks();
    expect(task).toMatchObject({ status: "failed", progress: 100, errorSummary: "工具窗口已关闭，生成已中断。", metadata: { managedByTool: true } });
    expect(task.providerTaskIds).toEqual(slots(win).map((slot) => slot.providerTaskId));
    expect(task.providerTaskIds).toHaveLength(2);
    expect(win.toolRuns()[0]).toMatchObject({ status: "failed", errorSummary: "工具窗口已关闭，生成已中断。" });
    const patches = win.taskPatches.length;
    await drive(running);
    // Nothing later overwrites the closed run's records.
    expect(win.taskPatches).toHaveLength(patches);
    expect(win.tasks()[0].status).toBe("failed");
  });

  it("a window closed after some pictures were saved lists them on the failed task and tool run", async () => {
    const win = window1({ main: 1, detail: 1 });
    await suite.server.script([
      { path: "/v1/images/generations", json: { data: [{ task_id: "task_stuck" }] } },
      { path: "/v1/tasks/task_stuck", times: 1000, json: { data: { status: "processing", progress: 10 } } },
    ]);
    const page = new EventTarget();
    const running = submitSuite(win.tool, undefined, { pageEvents: page });
    for (let i = 0; i < 200 && win.assets().length === 0; i += 1) await drive(Promise.resolve(), 5000, 1);
    const saved = win.assets().map((asset) => asset.id);
    expect(saved).toHaveLength(1);
    expect(win.assets()[0].taskId).toBe(win.tasks()[0].id);
    page.dispatchEvent(new Event("pagehide"));
    expect(win.tasks()[0]).toMatchObject({ status: "failed", outputAssetIds: saved });
    expect(win.toolRuns()[0]).toMatchObject({ status: "failed", assetIds: saved });
    await drive(running, 60_000);
  });
});
