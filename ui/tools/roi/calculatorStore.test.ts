import { buildRoiDraft, initialCalculatorState } from "./calculatorState";
import { RoiCalculatorStore } from "./calculatorStore";
import { exportHistoryCard, exportLiveCard, exportLiveReport } from "./exports";
import { getPlatformProfile } from "../../domain/platforms";
import type { WriteOutcome } from "../../shell/recordWriter";
import { makeFakeServices, makeTestContext, testProvider, type FakeServices } from "./testSupport";

afterEach(() => {
  vi.useRealTimers();
});

function setup(options: Parameters<typeof makeTestContext>[0] = {}, services: FakeServices = makeFakeServices()) {
  const { context, record } = makeTestContext(options);
  const store = new RoiCalculatorStore(context, services);
  return { store, record, services, context };
}

const events = (record: { logs: Array<{ event: string }> }) => record.logs.map((l) => l.event);

describe("analysis", () => {
  it("saves each success as a new record before its tool run; the newer one is active and highlighted", async () => {
    const { store, record, services } = setup();
    services.answers.push("第一次分析", "第二次分析");
    store.setField("price", "30");
    await store.analyse("single");
    await store.analyse("single");
    const [newer, older] = record.history;
    expect(record.history).toHaveLength(2);
    expect(newer.id).not.toBe(older.id);
    expect(newer.aiAnalysis).toBe("第二次分析");
    expect(newer.modelName).toBe("fake-chat");
    expect(store.getState().single).toMatchObject({ text: "第二次分析", activeRecordId: newer.id, running: false, error: "" });
    expect(store.getState().highlightedHistoryId).toBe(newer.id);
    expect(record.writes).toEqual([
      ["saveRoiHistory", older.id],
      ["saveToolRun", `toolrun_${older.id}`],
      ["saveRoiHistory", newer.id],
      ["saveToolRun", `toolrun_${newer.id}`],
    ]);
    expect(events(record).filter((e) => e.startsWith("roi."))).toEqual([
      "roi.ai_analysis.started", "roi.ai_analysis.success", "roi.history.saved",
      "roi.ai_analysis.started", "roi.ai_analysis.success", "roi.history.saved",
    ]);
  });

  it("shows the record and says it is saved only once its write answered", async () => {
    let answer: (outcome: WriteOutcome) => void = () => undefined;
    const { store, record, services } = setup({ answerHistoryWrite: () => new Promise((resolve) => (answer = resolve)) });
    services.answers.push("分析结果");
    const running = store.analyse("single");
    await vi.waitFor(() => expect(record.writes.map(([w]) => w)).toEqual(["saveRoiHistory"]));
    // The write is on its way: nothing in the history, nothing announced.
    expect(record.history).toEqual([]);
    expect(store.getState().notice).toBe("");
    expect(store.getState().highlightedHistoryId).not.toBe(record.writes[0][1]);
    answer({ status: "saved" });
    await running;
    expect(record.history.map((r) => r.id)).toEqual([record.writes[0][1]]);
    expect(store.getState().notice).toBe("AI 分析已保存到历史记录");
    expect(store.getState().highlightedHistoryId).toBe(record.writes[0][1]);
  });

  it.each([
    [{ status: "held" } as WriteOutcome, "AI 分析已完成；本地数据库暂时无法写入，这条记录会在数据库恢复后写入历史记录", "roi.history.held"],
    [
      { status: "failed", error: new Error("sqlite_disk_full: 保存运行时记录失败：database or disk is full") } as WriteOutcome,
      "AI 分析已完成，但没有保存到历史记录：保存运行时记录失败：磁盘空间不足。请清理磁盘后重试。database or disk is full",
      undefined,
    ],
  ])("a write answered %o is said so, and the history does not show the record", async (outcome, notice, logged) => {
    const { store, record, services } = setup({ answerHistoryWrite: async () => outcome });
    services.answers.push("分析结果");
    await store.analyse("single");
    expect(record.history).toEqual([]);
    expect(store.getState().notice).toBe(notice);
    expect(store.getState().single.text).toBe("分析结果");
    const historyEvents = events(record).filter((e) => e.startsWith("roi.history"));
    expect(historyEvents).toEqual(logged ? [logged] : []);
  });

  it("writes nothing on failure and keeps the previous text", async () => {
    const { store, record, services } = setup();
    services.answers.push("保留的分析", new Error("AI 分析失败：HTTP 500，upstream down"));
    await store.analyse("single");
    const writes = record.writes.length;
    await store.analyse("single");
    expect(record.writes).toHaveLength(writes);
    expect(record.history).toHaveLength(1);
    expect(store.getState().single.text).toBe("保留的分析");
    expect(store.getState().single.error).toContain("Provider：Fake 文本");
    expect(store.getState().single.running).toBe(false);
    expect(events(record)).toContain("roi.ai_analysis.failed");
  });

  it("refuses without a route, with the key text and a warning", async () => {
    const { store, record } = setup({ keyReady: false });
    await store.analyse("single");
    expect(store.getState().single.error).toBe(
      "当前 Provider（Fake 文本）还没有可用 API Key。请先到系统设置保存 Key，或切换到已配置 Key 的 Provider。",
    );
    expect(record.logs.map((l) => [l.event, l.level])).toEqual([["roi.ai_analysis.key_missing", "warning"]]);
  });

  it("re-analysing an applied multi record keeps one multi suffix", async () => {
    const { store, record, services } = setup();
    services.answers.push("多 SKU 一", "多 SKU 二");
    store.setProductName("保温杯");
    store.selectMode("multi");
    await store.analyse("multi");
    const first = store.history[0];
    expect(first.productName).toBe("保温杯 · 多 SKU");
    store.applyHistory(first);
    expect(store.getState().productName).toBe("保温杯");
    await store.analyse("multi");
    expect(record.history[0].productName).toBe("保温杯 · 多 SKU");
    expect(record.history[0].skuRows).toHaveLength(2);
  });
});

describe("draft", () => {
  const amazon = getPlatformProfile("amazon");
  function storedDraft(platformId: string, providerId: string) {
    const state = {
      ...initialCalculatorState(getPlatformProfile(platformId), providerId),
      productName: "草稿产品",
      values: { ...initialCalculatorState(getPlatformProfile(platformId), providerId).values, price: 42 },
      single: { text: "草稿分析", error: "", running: false, activeRecordId: "rec-1", requestedAt: "2026-06-01T00:00:00.000Z" },
    };
    return buildRoiDraft(state, "2026-06-01T00:00:00.000Z");
  }

  it.each<[string, string, string, boolean, boolean]>([
    ["same platform and provider", "amazon", "fake", true, true],
    ["same platform, other provider", "amazon", "apimart", true, false],
    ["other platform", "京东", "fake", false, false],
  ])("%s", (_label, platformId, providerId, inputsBack, analysisBack) => {
    const services = makeFakeServices();
    services.drafts.stored = storedDraft(platformId, providerId);
    const { store, record } = setup({}, services);
    const state = store.getState();
    expect(state.productName).toBe(inputsBack ? "草稿产品" : "夏季防晒衣");
    expect(state.values.price).toBe(inputsBack ? 42 : 0);
    expect(state.single.text).toBe(analysisBack ? "草稿分析" : "");
    expect(state.single.activeRecordId).toBe(analysisBack ? "rec-1" : undefined);
    expect(state.notice).toBe(inputsBack ? "已恢复上次未完成测算" : "");
    expect(events(record)).toEqual(inputsBack ? ["roi.draft.restored"] : []);
    expect(Object.keys(state.values)).toEqual(Object.keys(initialCalculatorState(amazon, "fake").values));
  });

  it("is rewritten on tracked changes and removed by reset", () => {
    const { store, services } = setup();
    store.setField("price", "12");
    expect(services.drafts.stored?.values.price).toBe(12);
    store.setLayout("social"); // not tracked
    const writes = services.drafts.writes;
    store.setLayout("diagnosis");
    expect(services.drafts.writes).toBe(writes);
    store.reset();
    expect(services.drafts.stored).toBeNull();
    expect(store.getState().values.price).toBe(0);
    store.setProductName("新名字");
    expect(services.drafts.stored?.productName).toBe("新名字");
  });
});

describe("SKU rows", () => {
  it("refuses to remove the last row with a warning log", () => {
    const { store, record } = setup();
    const [first, second] = store.getState().skuRows;
    store.removeSkuRow(first.id);
    store.removeSkuRow(second.id);
    expect(store.getState().skuRows.map((r) => r.id)).toEqual([second.id]);
    const last = record.logs.at(-1)!;
    expect([last.event, last.level, last.message]).toEqual(["roi.sku.remove_blocked", "warning", "ROI 多 SKU 行删除被阻止，至少保留一行"]);
    expect(last.metadata).toMatchObject({ skuRowId: second.id, toolId: "roi-calculator" });
  });
});

describe("copy summary", () => {
  it.each<[string, Error | undefined, string, string]>([
    ["success", undefined, "摘要已复制", "roi.summary.copied"],
    ["no clipboard", new Error("Clipboard writing is unavailable."), "复制摘要失败，请重新激活工具窗口后重试。", "roi.summary.copy_failed"],
  ])("%s", async (_label, failure, notice, event) => {
    const { store, record, services } = setup();
    services.clipboardError = failure;
    services.answers.push("模型结论");
    await store.analyse("single");
    await store.copySummary();
    expect(store.getState().notice).toBe(notice);
    expect(record.logs.at(-1)!.event).toBe(event);
    if (!failure) {
      expect(services.clipboard[0].split("\n")).toEqual([
        "产品：夏季防晒衣", "平台：Amazon", "净利润：0", "利润率：0.0%", "ROI：未投放", "保本广告费：0", "后台保本 ROI：∞",
        "预估最高 CPC：0（基于假设转化率 0.0%）", "", "AI 分析结论：", "模型结论",
      ]);
    } else {
      expect(record.logs.at(-1)!.detail).toBe("Clipboard writing is unavailable.");
    }
  });

  it("asks for an analysis first and copies nothing", async () => {
    const { store, services } = setup();
    store.selectMode("multi");
    await store.copySummary();
    expect(services.clipboard).toEqual([]);
    expect(store.getState().multi.error).toBe("请先点击多 SKU AI 分析，等待模型返回对比结论后再导出或复制摘要。");
  });
});

describe("history list", () => {
  async function withRecords(count: number) {
    const env = setup();
    for (let i = 0; i < count; i += 1) env.services.answers.push(`分析 ${i}`);
    for (let i = 0; i < count; i += 1) await env.store.analyse("single");
    return env;
  }

  it("deletes a card only on the second press and clears the active record", async () => {
    const { store, record } = await withRecords(2);
    const target = store.history[0];
    store.pressDelete(target);
    expect(record.history).toHaveLength(2);
    expect(store.getState().pendingDeleteId).toBe(target.id);
    store.pressDelete(target);
    expect(record.history.map((r) => r.id)).not.toContain(target.id);
    expect(record.toolRuns.map((r) => r.id)).toContain(`toolrun_${target.id}`);
    expect(store.getState().single.activeRecordId).toBeUndefined();
    expect(store.getState().notice).toBe("历史记录已删除");
    expect(events(record).at(-1)).toBe("roi.history.deleted");
  });

  it("bulk-deletes the filtered records after confirmation", async () => {
    const { store, record, services } = await withRecords(3);
    store.setFilters({ search: "分析 1" });
    services.confirmAnswer = false;
    store.bulkDelete();
    expect(record.history).toHaveLength(3);
    services.confirmAnswer = true;
    store.bulkDelete();
    expect(record.history.map((r) => r.aiAnalysis).sort()).toEqual(["分析 0", "分析 2"]);
    expect(store.getState().notice).toBe("已删除 1 条历史记录");
    expect(record.logs.at(-1)).toMatchObject({ event: "roi.history.bulk_deleted" });
    expect(record.logs.at(-1)!.metadata).toMatchObject({ count: 1 });
  });
});

describe("exports", () => {
  it("a cancelled card dialog records and patches nothing", async () => {
    const { store, record, services } = setup();
    services.answers.push("分析");
    await store.analyse("single");
    const writes = record.writes.length;
    services.dialogAnswer = undefined;
    await exportLiveCard(store);
    expect(record.writes).toHaveLength(writes);
    expect(services.copies).toEqual([]);
    expect(store.getState().notice).toBe("已取消保存");
  });

  it("a saved card is copied to exports-roi, recorded as an export asset and patched into the active record", async () => {
    const { store, record, services } = setup();
    services.answers.push("分析");
    store.setProductName("a/b:c");
    await store.analyse("single");
    services.dialogAnswer = "/home/user/chosen.png";
    await exportLiveCard(store);
    expect(services.dialogs.at(-1)).toEqual({ name: "qavo-roi-card-a-b-c.png", extension: "png", description: "PNG 图片" });
    expect(services.copies).toEqual([{ name: "qavo-roi-card-a-b-c.png", subdir: "exports-roi", type: "image/png" }]);
    const { asset, task } = record.exported[0];
    expect(asset).toMatchObject({ source: "export", assetRole: "export", taskId: task.id, width: 1080, height: 1920, format: "PNG" });
    expect(task).toMatchObject({ status: "succeeded", filePath: "/home/user/chosen.png", inputSummary: "导出 PNG 竖图 9:16：a/b:c" });
    expect(record.history[0].cardExportName).toBe("/home/user/chosen.png");
    expect(store.getState().notice).toBe("诊断卡片已保存");
  });

  it("the desktop report goes through the save dialog and a cancel patches nothing", async () => {
    const { store, record, services } = setup();
    services.answers.push("分析");
    await store.analyse("single");
    services.dialogAnswer = undefined;
    await exportLiveReport(store);
    expect(services.dialogs.at(-1)).toEqual({ name: "qavo-roi-report-夏季防晒衣.html", extension: "html", description: "HTML 报告" });
    expect(record.history[0].pdfExportName).toBeUndefined();
    expect(store.getState().notice).toBe("已取消保存");
    services.dialogAnswer = "/home/user/r.html";
    await exportLiveReport(store);
    expect(record.history[0].pdfExportName).toBe("/home/user/r.html");
  });

  it("outside the desktop the report is a download under its file name", async () => {
    const { store, record, services } = setup();
    services.desktop = false;
    services.answers.push("分析");
    await store.analyse("single");
    await exportLiveReport(store);
    expect(services.downloads).toEqual(["qavo-roi-report-夏季防晒衣.html"]);
    expect(record.history[0].pdfExportName).toBe("qavo-roi-report-夏季防晒衣.html");
  });

  it("a failing workspace copy leaves no gallery entry and no patch, and logs a storage error", async () => {
    const { store, record, services } = setup();
    services.answers.push("分析");
    await store.analyse("single");
    services.saveFileToAppData = async () => {
      throw new Error("file_permission_denied: 无权限写入");
    };
    await exportHistoryCard(store, store.history[0]);
    expect(record.exported).toEqual([]);
    expect(record.history[0].cardExportName).toBeUndefined();
    expect(store.getState().notice).toBe("历史卡片导出失败，已写入日志");
    expect(record.logs.at(-1)).toMatchObject({ event: "roi.history_card.re_export_failed", level: "error", category: "storage" });
  });
});

describe("modes", () => {
  it("keeps both analyses across switches; the copy and exports use the current mode's", async () => {
    const { store, services } = setup();
    services.answers.push("单品结论", "多 SKU 结论");
    await store.analyse("single");
    store.selectMode("multi");
    await store.copySummary();
    expect(services.clipboard).toEqual([]);
    await store.analyse("multi");
    store.selectMode("single");
    store.selectMode("multi");
    expect([store.getState().single.text, store.getState().multi.text]).toEqual(["单品结论", "多 SKU 结论"]);
    await store.copySummary();
    expect(services.clipboard[0].split("\n").slice(-2)).toEqual(["AI 多 SKU 对比结论：", "多 SKU 结论"]);
    expect(store.liveReportInput()).toMatchObject({ productName: "夏季防晒衣 · 多 SKU", aiAnalysis: "多 SKU 结论" });
    expect(store.liveReportInput().batchRows).toHaveLength(2);
    store.selectMode("single");
    expect(store.liveReportInput()).toMatchObject({ productName: "夏季防晒衣", aiAnalysis: "单品结论", batchRows: [] });
  });
});

describe("revealing an export", () => {
  it.each<[string, boolean | Error, string, string, string]>([
    ["shown", true, "已在文件管理器中定位导出文件", "roi.history_file.revealed", "info"],
    ["unavailable", false, "当前预览环境不支持打开本地路径", "roi.history_file.reveal_unavailable", "warning"],
    ["failing", new Error("file_not_found: 不存在"), "打开文件位置失败，已写入日志", "roi.history_file.reveal_failed", "error"],
  ])("%s", async (_label, answer, notice, event, level) => {
    const { store, record, services } = setup();
    services.answers.push("分析");
    await store.analyse("single");
    services.revealAnswer = answer;
    await store.revealExport(store.history[0], "/home/user/card.png");
    expect(store.getState().notice).toBe(notice);
    expect(record.logs.at(-1)).toMatchObject({ event, level });
    // Logs keep only the end of a local path.
    expect(record.logs.at(-1)!.metadata).toMatchObject({ path: ".../user/card.png" });
  });
});

describe("platform change", () => {
  it("resets inputs, rows and analyses but keeps name and mode", async () => {
    const { store, context, services } = setup();
    services.answers.push("分析");
    store.setProductName("保温杯");
    store.setField("price", "30");
    await store.analyse("single");
    store.selectMode("multi");
    store.setContext({ ...context, platform: getPlatformProfile("京东") });
    const s = store.getState();
    expect([s.productName, s.mode, s.values.price, s.single.text, s.single.activeRecordId]).toEqual(["保温杯", "multi", 0, "", undefined]);
    expect(s.skuRows.map((r) => r.sku)).toEqual(["SKU-1", "SKU-2"]);
    expect(testProvider.id).toBe(s.providerId);
  });
});

describe("an analysis answering after the form changed", () => {
  // The answer waits until the test lets it go.
  function delayedAnswer(services: FakeServices) {
    let release!: (value: string | Error) => void;
    services.generateAnalysis = () =>
      new Promise<string>((resolve, reject) => {
        release = (value) => (value instanceof Error ? reject(value) : resolve(value));
      });
    return (value: string | Error) => release(value);
  }

  it.each<[string, string | Error]>([
    ["a reply", "Amazon 分析"],
    ["a failure", new Error("AI 分析失败：HTTP 500，upstream down")],
  ])("after a platform change, %s leaves the new platform's form alone", async (_name, answer) => {
    const { store, context, record, services } = setup();
    const release = delayedAnswer(services);
    store.setField("price", "30");
    const pending = store.analyse("single");
    store.setContext({ ...context, platform: getPlatformProfile("京东") });
    expect(store.getState().single.running).toBe(false);
    release(answer);
    await pending;
    const s = store.getState();
    expect(s.single).toMatchObject({ text: "", error: "", running: false });
    expect(s.single.activeRecordId).toBeUndefined();
    expect(s.highlightedHistoryId).toBeUndefined();
    // A reply is still a finished analysis of the Amazon form: it is kept in the history.
    expect(record.history.map((h) => [h.platformId, h.aiAnalysis])).toEqual(answer instanceof Error ? [] : [["amazon", "Amazon 分析"]]);
    // A card export of the new form has no analysis to go with, and patches no record.
    await exportLiveCard(store);
    expect(store.getState().single.error).toBe("请先点击 AI 分析，等待模型返回结论后再导出或复制摘要。");
    expect(record.writes.filter(([w]) => w === "updateRoiHistory")).toEqual([]);
  });

  it("a history record applied while the analysis runs stays active", async () => {
    const { store, record, services } = setup();
    services.answers.push("旧分析");
    await store.analyse("single");
    const applied = store.history[0];
    const release = delayedAnswer(services);
    const pending = store.analyse("single");
    store.applyHistory(applied);
    release("新分析");
    await pending;
    expect(store.getState().single).toMatchObject({ text: "旧分析", activeRecordId: applied.id, running: false });
    expect(record.history).toHaveLength(2);
  });
});

