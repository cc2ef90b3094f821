// @vitest-environment node
// Row generation of the competitor-template tool against the loopback fake
// provider, with records written through a real record store to the fake host.
import { describe, expect, it, vi } from "vitest";
import type { ReferenceImage } from "../../../ai/imageGenerationKit";
import { requestJson, useFakeProviderSuite } from "../../../ai/testing/fakeProviderSuite";
import { isManagedByTool } from "../../../shell/queueSimulator";
import type { AssetRecord, TaskRecord, ToolRunRecord } from "../../../shell/records";
import { answerRecordWrites, damagedDatabaseText, diskFullText } from "../../../shell/testing/recordAnswers";
import { createToolHarness } from "../testing/toolHarness";
import { createTemplateController } from "./controller";
import { defaultSourceRowId } from "./state";

const suite = useFakeProviderSuite();

function png(name: string): File {
  return new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], name, { type: "image/png" });
}

function setup() {
  suite.fake.keys.set("provider:apimart", suite.server.key);
  const harness = createToolHarness();
  const snapshots: TaskRecord[] = [];
  const update = harness.context.updateTask;
  harness.context.updateTask = (id, patch) => {
    update(id, patch);
    snapshots.push({ ...(harness.tasks.items.find((t) => t.id === id) as TaskRecord) });
  };
  const controller = createTemplateController({
    getContext: () => harness.context,
    pollOptions: { intervalMs: 5, maxDurationMs: 60_000 },
    prepareReference: async (file): Promise<ReferenceImage> => ({
      id: `ref_${file.name}`,
      name: file.name,
      mime: file.type,
      size: file.size,
      localPath: `/data/app/references/${file.name}`,
      previewUrl: "",
      file,
    }),
  });
  return { harness, controller, snapshots };
}

/** Two rows sharing the default picture 1, each with its own picture 2. */
async function twoRows(controller: ReturnType<typeof setup>["controller"]) {
  await controller.addFiles({ rowId: defaultSourceRowId, slot: "source" }, [png("商品.png")]);
  controller.fillSources();
  controller.addRow();
  const rows = controller.getState().rows;
  await controller.addFiles({ rowId: rows[0].id, slot: "template" }, [png("竞品一.png")]);
  await controller.addFiles({ rowId: rows[1].id, slot: "template" }, [png("竞品二.png")]);
  return controller.getState().rows.map((r) => r.id);
}

async function uploads() {
  const all = (await suite.server.requests()).filter((r) => r.path === "/v1/uploads/images");
  return all.map((r) => ({ file: r.multipart?.parts.find((p) => p.name === "file")?.filename, url: `/files/upload-${r.id}.png` }));
}

const generations = async () => (await suite.server.requests()).filter((r) => r.path === "/v1/images/generations").map(requestJson);
const stored = <T,>(kind: string) => [...suite.fake.records[kind].values()] as T[];

describe("generating rows", () => {
  it("two rows generated together upload the shared picture 1 once, share its address and send [picture 1, picture 2]", async () => {
    const { harness, controller, snapshots } = setup();
    const [first, second] = await twoRows(controller);
    expect(controller.strip().find((e) => e.id === "ready")).toMatchObject({ ok: true, title: "2/2 行已具备两张图" });
    await controller.generateAll();

    const sent = await uploads();
    expect(sent.map((u) => u.file).sort()).toEqual(["商品.png", "竞品一.png", "竞品二.png"]);
    const urlOf = (file: string) => sent.find((u) => u.file === file)!.url;
    const bodies = await generations();
    expect(bodies).toHaveLength(2);
    const pairs = bodies.map((b) => (b.image_urls as string[]).map((u) => new URL(u).pathname));
    expect(pairs.map((p) => p[0])).toEqual([urlOf("商品.png"), urlOf("商品.png")]);
    expect(pairs.map((p) => p[1]).sort()).toEqual([urlOf("竞品一.png"), urlOf("竞品二.png")].sort());
    for (const body of bodies) expect(String(body.prompt)).toContain("服装主体穿搭适配");

    const state = controller.getState();
    const shared = [state.defaultSource, ...state.rows.map((r) => r.source)].map((p) => p?.remoteUrl);
    expect(new Set(shared).size).toBe(1);
    expect(shared[0]).toContain(urlOf("商品.png"));
    expect(state.rows.map((r) => r.result.state)).toEqual(["ready", "ready"]);

    // The records: one task and one run per row, pictures named -01 and titled by row.
    const tasks = stored<TaskRecord>("task");
    expect(tasks).toHaveLength(2);
    for (const task of tasks) expect(task).toMatchObject({ status: "succeeded", progress: 100, productName: "竞品图套版", platformId: "competitor-template", resolution: "1k" });
    expect(tasks.map((t) => t.inputSummary).sort()).toEqual(["第 1 行 · 竞品图套版 Agent · 1 张", "第 2 行 · 竞品图套版 Agent · 1 张"]);
    const assets = stored<AssetRecord>("asset");
    expect(assets.map((a) => a.title).sort()).toEqual(["竞品图套版-01", "竞品图套版-02"]);
    for (const asset of assets) expect(asset.filePath).toMatch(/竞品图套版-商品主图-01\.png$/);
    expect(assets.find((a) => a.title === "竞品图套版-02")?.metadata).toMatchObject({ rowId: second, referencePolicyId: "apparel-source-subject-wearing-adaptation" });
    const runs = stored<ToolRunRecord>("toolRun");
    expect(runs.map((r) => r.status)).toEqual(["succeeded", "succeeded"]);
    expect(runs[0].inputPayload).not.toHaveProperty("taskId");
    expect(runs.map((r) => r.inputPayload.rowId).sort()).toEqual([first, second].sort());

    // Progress 18 and every later update keep the task to the tool.
    const at18 = snapshots.filter((t) => t.progress === 18);
    expect(at18).toHaveLength(2);
    for (const t of at18) {
      expect(t.metadata).toMatchObject({ managedByTool: true, uploadedReferenceCount: 2, rowId: expect.any(String) });
      expect(isManagedByTool(t)).toBe(true);
    }
    expect(harness.events().filter((e) => e === "competitor_template.generate_finished")).toHaveLength(2);
  });

  it("one row's failure does not stop the other; the failed row keeps its pictures and shows the error", async () => {
    await suite.server.script([{ method: "POST", path: "/v1/images/generations", status: 400, json: { error: { message: "prompt rejected", code: "content_policy" } } }]);
    const { harness, controller } = setup();
    await twoRows(controller);
    await controller.generateAll();
    const rows = controller.getState().rows;
    expect(rows.map((r) => r.result.state).sort()).toEqual(["failed", "ready"]);
    const failed = rows.find((r) => r.result.state === "failed")!;
    expect(failed.source?.name).toBe("商品.png");
    expect(failed.template?.name).toMatch(/^竞品/);
    expect(failed.result.errorSummary).toMatch(/HTTP 400/);
    const failedTask = stored<TaskRecord>("task").find((t) => t.id === failed.result.taskId);
    expect(failedTask).toMatchObject({ status: "failed", progress: 100 });
    expect(failedTask?.metadata).toMatchObject({ managedByTool: true, failedAt: expect.any(String) });
    expect(stored<ToolRunRecord>("toolRun").map((r) => r.status).sort()).toEqual(["failed", "succeeded"]);
    expect(harness.logOf("competitor_template.generate_failed")).toMatchObject({ level: "error", source: "CompetitorTemplateTool.generateRow" });
  });

  it("a failed upload fails the row, is not cached, and the next attempt uploads again", async () => {
    await suite.server.script([{ method: "POST", path: "/v1/uploads/images", status: 500, json: { error: { message: "storage down" } } }]);
    const { controller } = setup();
    const [first] = await twoRows(controller);
    controller.removeRow(controller.getState().rows[1].id);
    await controller.generateRow(first);
    expect(controller.getState().rows[0].result.state).toBe("failed");
    expect(controller.uploadCache.size).toBe(0);
    await controller.generateRow(first);
    expect(controller.getState().rows[0].result.state).toBe("ready");
    expect(controller.getState().notice).toBe("第 1 行已生成，结果已写入画廊和任务记录。");
  });

  it("an address whose expiry cannot be read is not reused, nor lent to another picture", async () => {
    const { controller } = setup();
    const [first] = await twoRows(controller);
    controller.removeRow(controller.getState().rows[1].id);
    const state = controller.getState();
    // Planted through the table as a restored draft would hold it.
    const stale = { remoteUrl: "https://cdn.example/old.png", remoteProvider: "apimart", remoteExpiresAt: "soon" };
    Object.assign(state.defaultSource!, stale);
    Object.assign(state.rows[0].source!, stale);
    await controller.generateRow(first);
    const [body] = await generations();
    expect((body.image_urls as string[])[0]).not.toBe("https://cdn.example/old.png");
    expect((await uploads()).map((u) => u.file).sort()).toEqual(["商品.png", "竞品一.png"]);
  });

  it("closing the window mid-run writes the running row's task and run failed", async () => {
    await suite.server.script([{ method: "POST", path: "/v1/images/generations", delayMs: 400, json: { data: [{ task_id: "slow" }] } }]);
    const page = new EventTarget();
    vi.stubGlobal("addEventListener", page.addEventListener.bind(page));
    vi.stubGlobal("removeEventListener", page.removeEventListener.bind(page));
    const last = setup();
    const { controller } = last;
    const [first] = await twoRows(controller);
    controller.removeRow(controller.getState().rows[1].id);
    const running = controller.generateRow(first);
    await new Promise((r) => setTimeout(r, 150));
    page.dispatchEvent(new Event("pagehide"));
    const { harness } = last!;
    expect(harness.tasks.items[0]).toMatchObject({ status: "failed", progress: 100, errorSummary: "工具窗口已关闭，生成已中断。" });
    expect(harness.toolRuns.items[0]).toMatchObject({ status: "failed", errorSummary: "工具窗口已关闭，生成已中断。" });
    await running;
    // The run's own ending does not overwrite the record of the closed window.
    expect(harness.tasks.items[0].errorSummary).toBe("工具窗口已关闭，生成已中断。");
    await vi.waitFor(() => expect(stored<TaskRecord>("task")[0]).toMatchObject({ status: "failed", errorSummary: "工具窗口已关闭，生成已中断。" }));
  });

  it("deleting a row or clearing while its pictures upload is refused, and the run finishes on the row", async () => {
    const { harness, controller } = setup();
    const [first] = await twoRows(controller);
    const running = controller.generateRow(first);
    expect(controller.getState().rows[0].result.state).toBe("running");
    controller.removeRow(first);
    expect(controller.getState().notice).toBe("该任务行正在生成，请等待结束后再删除。");
    controller.clear();
    expect(controller.getState().notice).toBe("有任务行正在生成，请等待结束后再清空。");
    expect(controller.getState().rows.map((r) => r.id)[0]).toBe(first);
    expect(harness.logs().map((l) => l.event)).toEqual(expect.arrayContaining(["competitor_template.row_remove_blocked", "competitor_template.clear_blocked"]));
    await running;
    expect(controller.getState().rows[0].result.state).toBe("ready");
    expect(harness.tasks.items[0]).toMatchObject({ status: "succeeded" });
    expect(harness.tasks.items[0].errorSummary).toBeUndefined();
    controller.removeRow(first);
    expect(controller.getState().rows).toHaveLength(1);
  });
});

describe("the notice once the row's writes answered", () => {
  it.each([
    ["held while the database is refused", ["asset"], damagedDatabaseText, "第 1 行已生成，结果已保留，数据库恢复并点击“重试”后写入画廊。"],
    ["the picture not written", ["asset"], diskFullText, "第 1 行已生成，没有写入画廊：保存运行时记录失败：磁盘空间不足。请清理磁盘后重试。database or disk is full"],
    ["the task record not written", ["task"], diskFullText, "第 1 行已生成，没有写入任务记录：保存运行时记录失败：磁盘空间不足。请清理磁盘后重试。database or disk is full"],
  ])("%s", async (_name, kinds, text, notice) => {
    const { controller } = setup();
    const [first] = await twoRows(controller);
    controller.removeRow(controller.getState().rows[1].id);
    answerRecordWrites(suite.fake, kinds, text);
    await controller.generateRow(first);
    expect(controller.getState().rows[0].result.state).toBe("ready");
    expect(controller.getState().notice).toBe(notice);
  });
});
