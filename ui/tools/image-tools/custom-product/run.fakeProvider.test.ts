// @vitest-environment node
// The steps of both flows against the loopback fake provider, with records
// written through a real record store to the fake host.
import { describe, expect, it, vi } from "vitest";
import type { ReferenceImage } from "../../../ai/imageGenerationKit";
import { requestJson, useFakeProviderSuite } from "../../../ai/testing/fakeProviderSuite";
import { isManagedByTool, runQueueTick } from "../../../shell/queueSimulator";
import type { AssetRecord, TaskRecord, ToolRunRecord } from "../../../shell/records";
import { answerRecordWrites, damagedDatabaseText, diskFullText } from "../../../shell/testing/recordAnswers";
import { createToolHarness, type ToolHarnessOptions } from "../testing/toolHarness";
import { createCustomController } from "./controller";
import { outputRequirement, stepPrompt } from "./prompts";

const suite = useFakeProviderSuite();

let refCount = 0;
const prepareReference = async (file: File): Promise<ReferenceImage> => ({ id: `ref_${++refCount}`, name: file.name, mime: file.type, size: file.size, localPath: `browser-session:${file.name}`, previewUrl: "", file });
const png = (name: string) => new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], name, { type: "image/png" });

function setup(options: ToolHarnessOptions = {}) {
  for (const id of options.keyed ?? ["apimart"]) suite.fake.keys.set(`provider:${id}`, suite.server.key);
  const harness = createToolHarness(options);
  const updates: Array<{ taskId: string; patch: Partial<TaskRecord>; snapshot: TaskRecord }> = [];
  const update = harness.context.updateTask;
  harness.context.updateTask = (id, patch) => {
    update(id, patch);
    updates.push({ taskId: id, patch, snapshot: { ...(harness.tasks.items.find((t) => t.id === id) as TaskRecord) } });
  };
  const controller = createCustomController({ getContext: () => harness.context, pollOptions: { intervalMs: 5, maxDurationMs: 60_000 }, prepareReference });
  return { harness, controller, updates };
}

async function printReady(controller: ReturnType<typeof setup>["controller"]) {
  await controller.addFiles("print-product", [png("mat.png")]);
  controller.setPrintProductName("定制地垫");
}

async function basicReady(controller: ReturnType<typeof setup>["controller"], type: "logo" | "patternExtract" = "patternExtract") {
  controller.setMode("basic");
  await controller.addFiles("basic-product", [png("cup.png")]);
  await controller.addFiles("pattern", [png("case.png")]);
  controller.setBasicProductName("马克杯");
  controller.setCustomizationType(type);
  controller.setRequirement("图案环绕杯身");
}

const requests = async (p: string) => (await suite.server.requests()).filter((r) => r.path === p);
const generations = async () => (await requests("/v1/images/generations")).map(requestJson);
const settle = () => new Promise((r) => setTimeout(r, 20));
const stored = <T,>(kind: string) => [...suite.fake.records[kind].values()] as T[];
const runLog = (h: ReturnType<typeof createToolHarness>, event: string, taskType: string) => h.logs().find((l) => l.event === event && l.metadata?.taskType === taskType);

describe("print flow", () => {
  it("preview, then 4K from the preview's address (nothing uploaded), then a background scene from the 4K result", async () => {
    const { harness, controller } = setup();
    await printReady(controller);

    await controller.generatePrintPreview();
    const preview = controller.getState().printPreview;
    expect(preview).toMatchObject({ id: "print-preview", state: "ready", remoteUrl: expect.stringMatching(/^http/), assetId: expect.any(String) });
    expect(controller.getState().notice).toBe("白底预览已生成，结果已写入画廊。");
    const uploaded = controller.getState().references[0].remoteUrl;
    expect(uploaded).toMatch(/\/files\//);
    const [first] = await generations();
    expect(first).toMatchObject({ image_urls: [uploaded], size: "1:1", n: 1 });
    expect(first.prompt).toBe(`${stepPrompt("print_preview", { name: "定制地垫" })}\n${outputRequirement("白底正视图预览")}`);

    await controller.generatePrint4k();
    expect(await requests("/v1/uploads/images")).toHaveLength(1);
    expect((await generations())[1].image_urls).toEqual([preview.remoteUrl]);
    expect(runLog(harness, "custom_product_image.references_uploaded", "print_4k")?.metadata).toMatchObject({ count: 0 });
    const highRes = controller.getState().printHighRes;
    expect(highRes.state).toBe("ready");
    expect(controller.getState().notice).toBe("4K 高清图已生成，结果已写入画廊。");

    await controller.generatePrintExtend("background");
    expect((await generations())[2].image_urls).toEqual([highRes.remoteUrl]);
    const [scene] = controller.getState().printBackgroundResults;
    expect(scene).toMatchObject({ state: "ready", title: "印刷品带背景图 · 随机背景效果" });
    expect(scene.id).toMatch(/^印刷品带背景图-1-slot/);
    expect(controller.getState().notice).toBe("带背景图已生成，结果已写入画廊。");

    await settle();
    const tasks = stored<TaskRecord>("task");
    expect(tasks.map((t) => [t.inputSummary, t.status, t.progress, t.resolution, t.platformId]).sort()).toEqual([
      ["定制地垫 · 4K 高清", "succeeded", 100, "4k", "custom-product"],
      ["定制地垫 · 带背景图 · 1 张", "succeeded", 100, "1k", "custom-product"],
      ["定制地垫 · 白底预览", "succeeded", 100, "1k", "custom-product"],
    ]);
    const runs = stored<ToolRunRecord>("toolRun");
    expect(runs).toHaveLength(3);
    for (const run of runs) expect(run).toMatchObject({ status: "succeeded", mode: "queued", toolId: "custom-product-image" });
    for (const run of runs) expect(run).not.toHaveProperty("taskId");
    const assets = stored<AssetRecord>("asset");
    expect(assets.map((a) => a.title).sort()).toEqual(["定制地垫-4K 高清图", "定制地垫-印刷品带背景图 · 随机背景效果", "定制地垫-白底正视图预览"]);
    expect(assets.find((a) => a.title === "定制地垫-4K 高清图")?.metadata).toMatchObject({ taskType: "print_4k", slotId: "print-4k", referenceRemoteUrls: [], sourceImageUrls: [preview.remoteUrl] });
    expect(harness.logs().find((l) => l.event === "custom_product_image.print_4k_finished")).toMatchObject({ level: "info", message: "定制地垫 · 4K 高清 完成 1/1 张。" });
  });

  it("a source known only locally is uploaded from its saved file before the 4K step", async () => {
    // A real picture on disk stands in for the saved preview.
    const file = decodeURIComponent(new URL("../../../../data/icons/hicolor/16x16/apps/qavo-ecommerce-toolbox.png", import.meta.url).pathname);
    const { controller } = setup();
    await printReady(controller);
    Object.assign(controller.getState(), { printPreview: { ...controller.getState().printPreview, state: "ready", assetId: "asset_local", filePath: file, sourceUrl: "asset://localhost/preview.png" } });
    await controller.generatePrint4k();
    const uploads = await requests("/v1/uploads/images");
    expect(uploads).toHaveLength(1);
    const [sent] = await generations();
    expect(sent.image_urls).toHaveLength(1);
    expect((sent.image_urls as string[])[0]).toMatch(/\/files\/upload-\d+\.png$/);
    expect(controller.getState().printPreview.remoteUrl).toBe((sent.image_urls as string[])[0]);
    expect(controller.getState().printHighRes.state).toBe("ready");
  });

  it.each([
    ["expiring within the reuse margin: uploaded again", 60_000, 1],
    ["valid for an hour: reused", 3_600_000, 0],
  ])("a reference %s", async (_n, validMs, uploads) => {
    const { controller } = setup();
    await printReady(controller);
    const ref = controller.getState().references[0];
    Object.assign(controller.getState(), { references: [{ ...ref, remoteUrl: "https://cdn.example/old.png", remoteProvider: "apimart", remoteExpiresAt: new Date(Date.now() + validMs).toISOString() }] });
    await controller.generatePrintPreview();
    expect(await requests("/v1/uploads/images")).toHaveLength(uploads);
    const [sent] = await generations();
    if (uploads === 0) expect(sent.image_urls).toEqual(["https://cdn.example/old.png"]);
    else expect(sent.image_urls).not.toContain("https://cdn.example/old.png");
  });

  it("a result of an older run does not land in a slot a newer run has reset; its records are still written", async () => {
    const { harness, controller } = setup();
    await printReady(controller);
    await controller.generatePrintPreview();
    const fourK = controller.generatePrint4k();
    const again = controller.generatePrintPreview();
    await Promise.all([fourK, again]);
    expect(controller.getState().printHighRes.state).toBe("empty");
    expect(controller.getState().printPreview.state).toBe("ready");
    await settle();
    const fourKTask = harness.tasks.items.find((t) => t.inputSummary === "定制地垫 · 4K 高清");
    expect(fourKTask).toMatchObject({ status: "succeeded", outputAssetIds: [expect.any(String)] });
  });
  it("a record write failing after the picture was recorded keeps the picture shown and fails the step", async () => {
    const { harness, controller } = setup();
    const write = harness.context.updateToolRun;
    harness.context.updateToolRun = (id, patch) => {
      if (patch.status === "succeeded") throw new Error("sqlite_io_error: disk I/O error");
      write(id, patch);
    };
    await printReady(controller);
    await controller.generatePrintPreview();
    expect(controller.getState().printPreview).toMatchObject({ state: "ready", assetId: expect.any(String) });
    expect(controller.getState().notice).toMatch(/disk I\/O error/);
    expect(harness.toolRuns.items[0]).toMatchObject({ status: "failed" });
    expect(harness.logOf("custom_product_image.print_preview_failed")).toMatchObject({ level: "error" });
  });
});

describe("basic flow", () => {
  it("with pattern extraction: three one-picture tasks sending the product upload then the extracted pattern, at 28, 44 and 60", async () => {
    const { harness, controller, updates } = setup();
    await basicReady(controller);
    const before = controller.getState().basicResults;
    await controller.generateBasic();
    expect(controller.getState().notice).toBe("请先生成并确认图案提取预览。");
    expect(controller.getState().basicResults).toBe(before);
    expect(harness.tasks.items).toEqual([]);

    await controller.extractPattern();
    const extraction = controller.getState().patternExtraction;
    expect(extraction).toMatchObject({ state: "ready", remoteUrl: expect.any(String) });
    expect(controller.getState().notice).toBe("图案提取预览已生成，确认后可继续生成定制效果。");

    await controller.generateBasic();
    const product = controller.getState().references.find((r) => r.kind === "basic-product");
    const sent = (await generations()).slice(1);
    expect(sent).toHaveLength(3);
    for (const body of sent) expect(body).toMatchObject({ n: 1, image_urls: [product?.remoteUrl, extraction.remoteUrl] });
    expect(sent.map((b) => (b.prompt as string).split("\n")[1])).toEqual(["正面定制效果", "侧面定制效果", "背面定制效果"].map(outputRequirement));
    expect((sent[0].prompt as string)).toContain("定制类型：图案提取。定制要求：图案环绕杯身。图案输入来自已提取的平面花纹素材");

    const basicTask = harness.tasks.items.find((t) => t.inputSummary === "马克杯 · 图案提取 · 三视图") as TaskRecord;
    const submitted = updates.filter((u) => u.taskId === basicTask.id && u.patch.metadata?.providerTaskIds && u.patch.status === undefined).map((u) => u.patch.progress);
    expect(submitted).toEqual([28, 44, 60]);
    expect(basicTask).toMatchObject({ status: "succeeded", progress: 100, providerTaskIds: [expect.any(String), expect.any(String), expect.any(String)] });
    const views = controller.getState().basicResults;
    expect(views.map((v) => v.state)).toEqual(["ready", "ready", "ready"]);
    expect(new Set(views.map((v) => v.providerTaskId)).size).toBe(3);
    expect(controller.getState().selectedResultId).toBe(views[0].id);
    expect(controller.getState().notice).toBe("定制三视图已生成，结果已写入画廊。");

    await controller.generateBasicExtend("people");
    expect((await generations()).at(-1)?.image_urls).toEqual([views[0].remoteUrl]);
    expect(controller.getState().peopleResults[0].id).toMatch(/^人物使用图-1-slot/);
  });

  it("the task at progress 18 carries managedByTool and the local queue leaves it alone", async () => {
    const { controller, updates } = setup();
    await printReady(controller);
    await controller.generatePrintPreview();
    const at18 = updates.find((u) => u.patch.progress === 18)?.snapshot as TaskRecord;
    expect(at18.metadata).toMatchObject({ managedByTool: true, taskType: "print_preview", uploadedReferenceCount: 1, imageUrlCount: 1 });
    expect(isManagedByTool(at18)).toBe(true);
    expect(runQueueTick([at18], { autoStartQueue: true, maxLocalConcurrency: 4 }).changed).toBe(false);
  });

  it("two sections running at once each write their own task and tool run", async () => {
    const { harness, controller } = setup();
    await printReady(controller);
    await basicReady(controller);
    await Promise.all([controller.generatePrintPreview(), controller.extractPattern()]);
    await settle();
    const tasks = stored<TaskRecord>("task");
    expect(tasks.map((t) => t.inputSummary).sort()).toEqual(["定制地垫 · 白底预览", "马克杯 · 图案提取预览"]);
    expect(tasks.every((t) => t.status === "succeeded")).toBe(true);
    const runs = stored<ToolRunRecord>("toolRun");
    expect(runs.map((r) => r.inputPayload.taskType).sort()).toEqual(["pattern_extract", "print_preview"]);
    expect(new Set(tasks.map((t) => t.metadata?.runId))).toEqual(new Set(runs.map((r) => r.id)));
    expect(controller.getState().printPreview.state).toBe("ready");
    expect(controller.getState().patternExtraction.state).toBe("ready");
    expect(harness.tasks.items).toHaveLength(2);
  });

  it("a failed step leaves its slots failed with the message and its task and tool run failed", async () => {
    await suite.server.script([{ method: "POST", path: "/v1/uploads/images", status: 500, json: { error: { message: "storage down" } } }]);
    const { harness, controller } = setup();
    await basicReady(controller, "logo");
    await controller.generateBasic();
    const views = controller.getState().basicResults;
    expect(views.map((v) => v.state)).toEqual(["failed", "failed", "failed"]);
    const message = views[0].errorSummary as string;
    expect(message).toMatch(/HTTP 500/);
    expect(new Set(views.map((v) => v.errorSummary))).toEqual(new Set([message]));
    expect(controller.getState().notice).toBe(message);
    await settle();
    expect(stored<TaskRecord>("task")[0]).toMatchObject({ status: "failed", progress: 100, errorSummary: message });
    expect(stored<ToolRunRecord>("toolRun")[0]).toMatchObject({ status: "failed", errorSummary: message });
    expect(harness.logOf("custom_product_image.basic_custom_failed")).toMatchObject({ level: "error", category: "provider", source: "CustomProductImageTool.runImageTask" });
  });

  it("a rejected generation fails the slot with the provider's text and ends the task failed", async () => {
    await suite.server.script([{ method: "POST", path: "/v1/images/generations", status: 400, json: { error: { message: "prompt rejected" } } }]);
    const { harness, controller } = setup();
    await printReady(controller);
    await controller.generatePrintPreview();
    const slot = controller.getState().printPreview;
    expect(slot.state).toBe("failed");
    expect(slot.errorSummary).toMatch(/prompt rejected/);
    expect(controller.getState().notice).toBe(slot.errorSummary);
    expect(harness.tasks.items[0]).toMatchObject({ status: "failed", progress: 100, errorSummary: "有 1 张图片生成失败。" });
    expect(harness.logs().find((l) => l.event === "custom_product_image.print_preview_finished")?.level).toBe("warning");
  });
});

describe("requirement optimisation", () => {
  const chat = (content: string, delayMs = 0) => ({ method: "POST", path: "/v1/chat/completions", delayMs, json: { id: "c", object: "chat.completion", model: "gpt-5.4-mini", choices: [{ index: 0, message: { role: "assistant", content }, finish_reason: "stop" }] } });

  it("unwraps a fenced answer, then restores the original with 返回原文", async () => {
    await suite.server.script([chat("```text\nLogo 居中，宽度约三分之一，边缘清晰\n```")]);
    const { harness, controller } = setup();
    await basicReady(controller, "logo");
    controller.setRequirement("  logo放中间 ");
    await controller.optimizeRequirement();
    expect(controller.getState().requirement).toBe("Logo 居中，宽度约三分之一，边缘清晰");
    expect(controller.getState().optimization).toEqual({ before: "logo放中间", after: "Logo 居中，宽度约三分之一，边缘清晰", changed: true });
    expect(controller.getState().notice).toBe("AI 已优化定制要求，内容已更新。");
    const [body] = (await requests("/v1/chat/completions")).map(requestJson);
    const user = JSON.parse((body.messages as Array<{ content: string }>)[1].content) as Record<string, unknown>;
    expect(user).toMatchObject({ productName: "马克杯", customizationType: "Logo 定制", originalRequirement: "logo放中间" });
    expect(harness.logOf("custom_product_image.requirement_optimized")).toMatchObject({ category: "provider", message: "基础品定制要求优化完成，内容已更新", detail: "优化前长度 7，优化后长度 20。" });

    await controller.optimizeRequirement();
    expect(controller.getState()).toMatchObject({ requirement: "logo放中间", optimization: null, notice: "已恢复到 AI 优化前的定制要求。" });
    expect(harness.logOf("custom_product_image.requirement_restore_original")?.metadata).toMatchObject({ beforeLength: 7, afterLength: 20 });
  });

  it("an unchanged answer says so; a failure shows its message and changes nothing", async () => {
    await suite.server.script([chat("图案环绕杯身"), { method: "POST", path: "/v1/chat/completions", status: 401, times: 5, json: { error: { message: "invalid key" } } }]);
    const { harness, controller } = setup();
    await basicReady(controller, "logo");
    await controller.optimizeRequirement();
    expect(controller.getState().optimization?.changed).toBe(false);
    expect(controller.getState().notice).toBe("AI 已检查定制要求，返回内容与当前要求一致。");
    controller.setRequirement("刻字 HELLO");
    expect(controller.getState().optimization).toBeNull();
    await controller.optimizeRequirement();
    expect(controller.getState()).toMatchObject({ requirement: "刻字 HELLO", optimization: null, optimizing: false });
    expect(controller.getState().notice).toMatch(/^Provider 鉴权失败：定制要求优化失败/);
    expect(harness.logOf("custom_product_image.requirement_optimize_failed")).toMatchObject({ level: "error", category: "provider" });
  });

  it.each<[string, (c: ReturnType<typeof setup>["controller"]) => void, string]>([
    ["typing", (c) => c.setRequirement("logo放中间，再加一行刻字 HELLO"), "logo放中间，再加一行刻字 HELLO"],
    ["清空当前", (c) => c.clearBasicFlow(), ""],
  ])("a change by %s while the answer is on its way keeps the seller's text; the late answer is dropped", async (_name, change, kept) => {
    await suite.server.script([chat("Logo 居中，宽度约三分之一", 400)]);
    const { harness, controller } = setup();
    await basicReady(controller, "logo");
    controller.setRequirement("logo放中间");
    const pending = controller.optimizeRequirement();
    await vi.waitFor(async () => expect(await requests("/v1/chat/completions")).toHaveLength(1));
    change(controller);
    expect(controller.getState().optimizing).toBe(false);
    await pending;
    expect(controller.getState()).toMatchObject({ requirement: kept, optimization: null, optimizing: false });
    expect(harness.logOf("custom_product_image.requirement_optimized")).toBeUndefined();
  });
});

describe("the notice once the pictures' writes answered", () => {
  // The task's own writes decide nothing here: only the gallery is named.
  it.each([
    ["held while the database is refused", ["asset"], damagedDatabaseText, "白底预览已生成，结果已保留，数据库恢复并点击“重试”后写入画廊。"],
    ["not written for a failure of their own", ["asset"], diskFullText, "白底预览已生成，没有写入画廊：保存运行时记录失败：磁盘空间不足。请清理磁盘后重试。database or disk is full"],
    ["written while the task's write fails", ["task"], diskFullText, "白底预览已生成，结果已写入画廊。"],
  ])("%s", async (_name, kinds, text, notice) => {
    answerRecordWrites(suite.fake, kinds, text);
    const { controller } = setup();
    await printReady(controller);
    await controller.generatePrintPreview();
    expect(controller.getState().printPreview.state).toBe("ready");
    expect(controller.getState().notice).toBe(notice);
  });

  it("a scene step says the same of its picture", async () => {
    const { controller } = setup();
    await printReady(controller);
    await controller.generatePrintPreview();
    answerRecordWrites(suite.fake, ["asset"], damagedDatabaseText);
    await controller.generatePrintExtend("people");
    expect(controller.getState().notice).toBe("人物使用图已生成，结果已保留，数据库恢复并点击“重试”后写入画廊。");
  });
});
