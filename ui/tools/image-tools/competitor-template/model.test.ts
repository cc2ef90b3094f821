// The tool's state and operations without a view: drafts, table operations,
// refusals, result cells and preview lists.
import type { ReferenceImage } from "../../../ai/imageGenerationKit";
import { toolDraftKey } from "../../../ai/providerRouter";
import { createToolHarness, type ToolHarnessOptions } from "../testing/toolHarness";
import { createTemplateController } from "./controller";
import { resultCell, picturePreviewItems } from "./readiness";
import { draftSpec, shortTaskId, v1DraftKey, type TemplateResult } from "./state";

beforeEach(() => localStorage.clear());

let n = 0;
function picture(name: string, localPath = `/data/app/references/${name}`): ReferenceImage {
  n += 1;
  return { id: `ref_${n}`, name, mime: "image/png", size: 4, localPath, previewUrl: `asset://localhost/${name}` };
}

function setup(options: ToolHarnessOptions = {}) {
  const harness = createToolHarness(options);
  const prepared: ReferenceImage[] = [];
  const controller = createTemplateController({
    getContext: () => harness.context,
    prepareReference: async (file) => {
      const p = picture(file.name);
      prepared.push(p);
      return p;
    },
  });
  return { harness, controller, prepared };
}

const png = (name: string) => new File([new Uint8Array([1])], name, { type: "image/png" });
const storedDraft = () => JSON.parse(localStorage.getItem(toolDraftKey(draftSpec)) ?? "null");

describe("drafts", () => {
  it("a version-1 draft becomes one row with its requirement as row and batch requirement and the default picture 1", () => {
    localStorage.setItem(
      v1DraftKey,
      JSON.stringify({
        outputRatio: "3:4",
        extraPrompt: "保留背景",
        references: [
          { id: "s", name: "商品.png", mime: "image/png", size: 9, localPath: "/data/app/references/s.png", slot: "source-product" },
          { id: "t", name: "竞品.png", mime: "image/png", size: 9, localPath: "/data/app/references/t.png", slot: "competitor-template" },
          { id: "x", name: "无路径.png", slot: "competitor-template" },
        ],
        results: [{ id: "r", title: "旧结果", state: "ready", sourceUrl: "asset://localhost/r.png", assetId: "a1" }],
      }),
    );
    const state = setup().controller.getState();
    expect(state.outputRatio).toBe("3:4");
    expect(state.globalRequirement).toBe("保留背景");
    expect(state.rows).toHaveLength(1);
    const [row] = state.rows;
    expect(row.requirement).toBe("保留背景");
    expect(state.defaultSource).toMatchObject({ name: "商品.png", rowId: "default-source", slot: "source", localPath: "/data/app/references/s.png" });
    expect(row.source).toMatchObject({ name: "商品.png", rowId: row.id, slot: "source" });
    expect(row.template).toMatchObject({ id: "t", rowId: row.id, slot: "template" });
    expect(row.result).toMatchObject({ id: "r", title: "旧结果", state: "ready", assetId: "a1" });
  });

  it("a version-2 draft wins over version 1; a running result comes back empty and pictures without a path are dropped", () => {
    localStorage.setItem(v1DraftKey, JSON.stringify({ extraPrompt: "旧" }));
    localStorage.setItem(
      toolDraftKey(draftSpec),
      JSON.stringify({
        version: 2,
        outputRatio: "7:7",
        agentId: 5,
        globalRequirement: "批量",
        rows: [
          { id: "row_a", requirement: "一", source: { id: "p", name: "a.png", localPath: "/w/a.png", rowId: "row_a", slot: "source" }, template: { id: "q", name: "b.png", localPath: "", rowId: "row_a", slot: "template" }, result: { id: "r1", title: "套版结果 1", state: "running", taskId: "task_1" } },
          { requirement: 3, result: { title: "no id" } },
        ],
      }),
    );
    const state = setup().controller.getState();
    expect([state.outputRatio, state.agentId, state.globalRequirement]).toEqual(["1:1", "__default", "批量"]);
    expect(state.rows[0].source).toMatchObject({ id: "p", localPath: "/w/a.png", rowId: "row_a" });
    expect(state.rows[0].template).toBeUndefined();
    expect(state.rows[0].result).toMatchObject({ id: "r1", state: "empty", taskId: "task_1" });
    expect(state.rows[1]).toMatchObject({ requirement: "", result: { title: "套版结果 2", state: "empty" } });
    expect(state.rows[1].id).toMatch(/^template_row_/);
  });

  it("every change writes the whole draft without preview addresses; a reopened tool gets the rows back", async () => {
    const { controller } = setup();
    controller.setRatio("16:9");
    const row = controller.getState().rows[0].id;
    await controller.addFiles({ rowId: row, slot: "template" }, [png("竞品.png")]);
    controller.setRowRequirement(row, "换背景");
    const draft = storedDraft();
    expect(draft).toMatchObject({ version: 2, outputRatio: "16:9", rows: [{ id: row, requirement: "换背景", template: { name: "竞品.png", rowId: row, slot: "template" } }] });
    expect(draft.rows[0].template).not.toHaveProperty("previewUrl");
    const reopened = setup().controller.getState();
    expect(reopened.rows[0]).toMatchObject({ id: row, requirement: "换背景", template: { name: "竞品.png" } });
  });
});

describe("table operations", () => {
  it("deleting the only row is refused; other rows can go", () => {
    const { controller, harness } = setup();
    const only = controller.getState().rows[0].id;
    controller.removeRow(only);
    expect(controller.getState().notice).toBe("至少保留 1 行任务。");
    expect(controller.getState().rows).toHaveLength(1);
    controller.addRow();
    controller.removeRow(only);
    expect(controller.getState().rows.map((r) => r.result.title)).toEqual(["套版结果 2"]);
    expect(harness.logOf("competitor_template.row_removed")?.metadata).toMatchObject({ rowId: only, outputRatio: "1:1", agentName: "竞品图套版 Agent" });
  });

  it("filling picture 1 from the first row promotes it to the default, and new rows start with a copy", async () => {
    const { controller, harness } = setup();
    controller.fillSources();
    expect(controller.getState().notice).toBe("请先上传默认图一素材，或在任意任务行上传图一素材。");
    const first = controller.getState().rows[0].id;
    await controller.addFiles({ rowId: first, slot: "source" }, [new File(["x"], "a.txt", { type: "text/plain" }), png("商品.png")]);
    controller.addRow();
    expect(controller.getState().rows[1].source).toBeUndefined();
    controller.fillSources();
    const state = controller.getState();
    expect(state.notice).toBe("已把图一素材填充到 2 行。");
    expect(state.defaultSource).toMatchObject({ name: "商品.png", rowId: "default-source" });
    expect(state.rows.map((r) => [r.source?.rowId, r.source?.localPath])).toEqual(state.rows.map((r) => [r.id, "/data/app/references/商品.png"]));
    expect(new Set(state.rows.map((r) => r.source?.id)).size).toBe(2);
    expect(harness.logOf("competitor_template.fill_all_sources")?.metadata).toMatchObject({ promotedToDefault: true, rowCount: 2 });
    controller.addRow();
    expect(controller.getState().rows[2].source).toMatchObject({ name: "商品.png", rowId: controller.getState().rows[2].id, slot: "source" });
  });

  it("filling requirements needs a batch text; clearing resets the table", () => {
    const { controller } = setup();
    controller.fillRequirements();
    expect(controller.getState().notice).toBe("请先填写批量补充要求。");
    controller.addRow();
    controller.setGlobalRequirement("  保留背景 ");
    controller.fillRequirements();
    expect(controller.getState().rows.map((r) => r.requirement)).toEqual(["保留背景", "保留背景"]);
    expect(controller.getState().notice).toBe("已把补充要求填充到 2 行。");
    controller.setRatio("4:3");
    controller.clear();
    expect(controller.getState()).toMatchObject({ outputRatio: "1:1", agentId: "__default", globalRequirement: "", notice: "已清空全部任务行和参数。" });
    expect(controller.getState().rows).toHaveLength(1);
  });

  it("a selection without any image says so and changes nothing", async () => {
    const { controller, harness } = setup();
    const before = controller.getState().rows;
    await controller.addFiles({ rowId: before[0].id, slot: "source" }, [new File(["x"], "a.txt", { type: "text/plain" })]);
    expect(controller.getState().notice).toBe("仅支持上传图片文件。");
    expect(controller.getState().rows).toBe(before);
    expect(harness.logOf("competitor_template.reference_upload_skipped")?.level).toBe("warning");
  });
});

describe("refusals", () => {
  it("a row that cannot run says why, in order, and changes no row", async () => {
    const cases: Array<[ToolHarnessOptions, Array<"source" | "template">, string]> = [
      [{}, [], "请先上传图一素材。"],
      [{}, ["source"], "请先上传图二竞品图。"],
      [{ storage: false }, ["source", "template"], "需要桌面端本地存储就绪。"],
      [{ keyed: [] }, ["source", "template"], "请在系统设置中完成图片生成配置。"],
      [{ defaultProviderId: "openai", keyed: ["openai"] }, ["source", "template"], "请在系统设置中完成图片生成配置。"],
    ];
    for (const [options, slots, text] of cases) {
      localStorage.clear();
      const { controller, harness } = setup(options);
      const row = controller.getState().rows[0].id;
      for (const slot of slots) await controller.addFiles({ rowId: row, slot }, [png(`${slot}.png`)]);
      const rows = controller.getState().rows;
      await controller.generateRow(row);
      expect(controller.getState().notice).toBe(text);
      expect(controller.getState().rows).toBe(rows);
      expect(harness.logOf("competitor_template.generate_blocked")).toMatchObject({ level: "warning", detail: text });
      expect(harness.tasks.items).toEqual([]);
    }
  });

  it("without a bound agent a complete row is refused and batch generation has nothing to run", async () => {
    const { controller, harness } = setup({ preferences: { toolAgentBindings: [] } });
    const row = controller.getState().rows[0].id;
    await controller.addFiles({ rowId: row, slot: "source" }, [png("s.png")]);
    await controller.addFiles({ rowId: row, slot: "template" }, [png("t.png")]);
    expect(controller.strip().find((e) => e.id === "agent")).toMatchObject({ ok: false, title: "请先在 Agent 中心绑定本工具 Agent" });
    expect(controller.strip().find((e) => e.id === "ready")?.ok).toBe(false);
    await controller.generateRow(row);
    expect(controller.getState().notice).toBe("请先在系统设置 > Agent 中心为竞品图套版绑定 Agent。");
    expect(harness.logOf("competitor_template.generate_blocked")?.message).toBe("竞品图套版生成被阻止：未绑定 Agent");
    expect(harness.tasks.items).toEqual([]);
  });
});

describe("cells and lists", () => {
  it.each([
    ["task_0123456789abcdef", "89abcdef"],
    ["task_01234", "task_01234"],
    ["t1", "t1"],
  ])("task id %s shows as %s", (id, shown) => {
    expect(shortTaskId(id)).toBe(shown);
  });

  it.each([
    [{ state: "ready", taskId: "task_0123456789abcdef" }, " 预览", "任务 89abcdef", "套版结果 2 · 任务 task_0123456789abcdef"],
    [{ state: "running", taskId: "task_0123456789abcdef" }, " 生成中", "task_0123456789abcdef", "套版结果 2 · 任务 task_0123456789abcdef"],
    [{ state: "failed", taskId: "task_x", errorSummary: "额度不足" }, " 生成失败", "task_x", "额度不足"],
    [{ state: "empty" }, " 待生成 2", "", "套版结果 2"],
  ] as const)("a %o result cell", (fields, label, taskLabel, title) => {
    const result = { id: "r", title: "套版结果 2", outputType: "main", size: "", ...fields } as TemplateResult;
    expect(resultCell(result, 2)).toMatchObject({ label, taskLabel, title });
  });

  it("picture previews are titled by place, in table order", () => {
    const d = { ...picture("d.png"), rowId: "default-source", slot: "source" as const };
    const rows = [
      { id: "r1", requirement: "", result: { id: "x", title: "", state: "empty" as const, outputType: "main", size: "" }, template: { ...picture("t.png"), rowId: "r1", slot: "template" as const } },
      { id: "r2", requirement: "", result: { id: "y", title: "", state: "empty" as const, outputType: "main", size: "" }, source: { ...picture("s.png"), rowId: "r2", slot: "source" as const } },
    ];
    expect(picturePreviewItems({ defaultSource: d, rows }).map((i) => i.title)).toEqual(["默认图一素材 · d.png", "第 1 行 · 图二竞品图 · t.png", "第 2 行 · 图一素材 · s.png"]);
  });
});

describe("gallery, previews and agents", () => {
  const asset = (id: string, extra: Record<string, unknown> = {}) =>
    ({ id, type: "image", title: `图 ${id}`, uri: `asset://localhost/${id}.png`, filePath: `/data/app/assets/${id}.png`, createdAt: "2026-01-01T00:00:00Z", ...extra }) as never;

  it("takes one reusable gallery picture for the chosen place and says so", () => {
    const { controller, harness } = setup();
    const row = controller.getState().rows[0].id;
    controller.openGallery({ rowId: row, slot: "template" });
    expect(controller.galleryTitle(controller.getState().gallery!)).toBe("从画廊选择图二竞品图");
    controller.importGallery([asset("temp", { assetRole: "temp" }), asset("a1"), asset("a2")]);
    const state = controller.getState();
    expect(state.gallery).toBeNull();
    expect(state.rows[0].template).toMatchObject({ name: "图 a1", localPath: "/data/app/assets/a1.png", rowId: row, slot: "template" });
    expect(state.notice).toBe("已从画廊导入图二竞品图。");
    expect(harness.logOf("gallery.asset.imported_to_tool")).toMatchObject({ message: "已从画廊导入素材到竞品图套版", metadata: { rowId: row, slot: "template", assetId: "a1" } });

    controller.openGallery({ rowId: "default-source", slot: "source" });
    expect(controller.galleryTitle(controller.getState().gallery!)).toBe("从画廊选择默认图一素材");
    controller.importGallery([asset("a3")]);
    expect(controller.getState().defaultSource).toMatchObject({ name: "图 a3", rowId: "default-source", slot: "source" });
    expect(controller.getState().notice).toBe("已从画廊导入默认图一素材。");
  });

  it("a picture preview opens on the clicked picture among the table's pictures", async () => {
    const { controller, harness } = setup();
    const row = controller.getState().rows[0].id;
    await controller.addFiles({ rowId: "default-source", slot: "source" }, [png("d.png")]);
    await controller.addFiles({ rowId: row, slot: "template" }, [png("t.png")]);
    controller.previewPicture({ rowId: row, slot: "template" });
    const preview = controller.getState().preview!;
    expect(preview.items.map((i) => i.title)).toEqual(["默认图一素材 · d.png", "第 1 行 · 图二竞品图 · t.png"]);
    expect(preview.index).toBe(1);
    expect(harness.logOf("competitor_template.reference_preview_opened")?.metadata).toMatchObject({ rowId: row, slot: "template", previewCount: 2 });
  });

  it("choosing the default agent by its id stores the default choice", () => {
    const { controller, harness } = setup();
    controller.setAgent("competitor-template-agent");
    expect(controller.getState().agentId).toBe("__default");
    expect(harness.logOf("competitor_template.agent_changed")?.metadata).toMatchObject({ nextAgentId: "__default", nextAgentName: "竞品图套版 Agent" });
  });
});
