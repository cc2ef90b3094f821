import { calculatePlatformRoi, formatRatio } from "./calculate";
import { buildSkuRowResults, createDefaultSkuRows } from "./diagnose";
import { getPlatformFeeTemplate } from "../../domain/feeTemplates";
import {
  analysisPreview,
  createRoiHistoryRecord,
  distinctOptions,
  emptyHistoryFilters,
  filterRoiHistory,
  historyReportBase,
  overlayOwnFields,
  readRoiHistoryRecord,
  roiHistoryToToolRun,
  type RoiHistoryFilters,
  type RoiHistoryRecord,
} from "./history";
import { getPlatformDefaults, getPlatformProfile } from "../../domain/platforms";

const amazon = getPlatformProfile("amazon");
const provider = { id: "fake", name: "Fake 文本" };

function singleRecord(overrides: Partial<Parameters<typeof createRoiHistoryRecord>[0]> = {}): RoiHistoryRecord {
  const values = { ...getPlatformDefaults(amazon), price: 30, cost: 8 };
  return createRoiHistoryRecord({
    mode: "single",
    productName: "保温杯",
    platform: amazon,
    provider,
    modelName: "fake-chat",
    values,
    result: calculatePlatformRoi(amazon, values),
    roiTemplate: getPlatformFeeTemplate(amazon),
    aiAnalysis: "## 1. 一句话结论\n可优先测试",
    now: "2026-06-01T08:00:00.000Z",
    ...overrides,
  });
}

describe("createRoiHistoryRecord", () => {
  it("writes the fields in the record's order, with the SKU fields only for multi records", () => {
    expect(Object.keys(singleRecord())).toEqual([
      "id", "mode", "productName", "platformId", "platformName", "providerId", "providerName", "modelName", "templateId",
      "templateName", "templateSource", "inputValues", "roiResult", "feeBreakdown", "aiAnalysis", "createdAt", "updatedAt",
    ]);
    const rows = createDefaultSkuRows(amazon).map((row) => ({ ...row, extra: "dropped" }));
    const batchRows = buildSkuRowResults(amazon, rows);
    const multi = singleRecord({ mode: "multi", productName: "", skuRows: rows, batchRows, modelName: undefined });
    expect(Object.keys(multi)).toEqual([
      "id", "mode", "productName", "platformId", "platformName", "providerId", "providerName", "templateId", "templateName",
      "templateSource", "inputValues", "skuRows", "batchRows", "roiResult", "feeBreakdown", "aiAnalysis", "createdAt", "updatedAt",
    ]);
    expect(multi.productName).toBe("未命名产品 · 多 SKU");
    expect(Object.keys(multi.skuRows![0])).toEqual(["id", "sku", "title", "values"]);
  });

  it("never doubles the multi suffix of a name that already carries it", () => {
    expect(singleRecord({ mode: "multi", productName: "保温杯 · 多 SKU" }).productName).toBe("保温杯 · 多 SKU");
  });

  it("mirrors into a succeeded instant tool run", () => {
    const record = singleRecord();
    const run = roiHistoryToToolRun(record);
    expect(run).toMatchObject({
      id: `toolrun_${record.id}`,
      toolId: "roi-calculator",
      toolName: "ROI / 利润计算器",
      mode: "instant",
      inputSummary: "保温杯 · Amazon · 单 SKU",
      inputPayload: { mode: "single", values: record.inputValues, skuRows: [] },
      outputPayload: { roiResult: record.roiResult, feeBreakdown: record.feeBreakdown, aiAnalysis: record.aiAnalysis, historyId: record.id },
      assetIds: [],
      status: "succeeded",
      createdAt: record.createdAt,
    });
  });
});

describe("stored records", () => {
  it("carries +∞ as null across JSON and reads it back as +∞", () => {
    const record = singleRecord(); // no ad spend: ROI is +∞
    expect(record.roiResult.roi).toBe(Infinity);
    const crossed = JSON.parse(JSON.stringify(record));
    expect(crossed.roiResult.roi).toBeNull();
    const back = readRoiHistoryRecord(crossed);
    expect(back.roiResult.roi).toBe(Infinity);
    expect(formatRatio(back.roiResult.breakEvenRoas, 2)).toBe(formatRatio(record.roiResult.breakEvenRoas, 2));
    // A missing figure is a gap, not infinity.
    delete crossed.roiResult.netProfit;
    expect(readRoiHistoryRecord(crossed).roiResult.netProfit).toBe(0);
  });

  it("rebuilds a history report from today's template and the stored result", () => {
    const record = JSON.parse(JSON.stringify(singleRecord({ aiAnalysis: "x" })));
    const base = historyReportBase(readRoiHistoryRecord(record));
    expect(base.platform.id).toBe("amazon");
    expect(base.batchRows).toEqual([]);
    expect(base.values.price).toBe(30);
    expect(base.aiDiagnosis.verdict).toBeTruthy();
  });
});

describe("applying from another platform", () => {
  it("overlays only the current platform's own fields", () => {
    const jd = getPlatformProfile("京东");
    const values = overlayOwnFields(jd, { price: 99, referralFeeRate: 15, cost: 20 });
    expect(values.price).toBe(99);
    expect(values.cost).toBe(20);
    expect("referralFeeRate" in values).toBe(false);
    expect(Object.keys(values)).toEqual(Object.keys(getPlatformDefaults(jd)));
  });
});

describe("analysisPreview", () => {
  it.each([
    ["a\n\n b \nc", "a\nb\nc"],
    ["1\n2\n3\n4\n5", "1\n2\n3\n4\n5"],
    ["1\n2\n\n3\n4\n5\n6", "1\n2\n3\n4\n5\n..."],
  ])("%j → %j", (text, preview) => {
    expect(analysisPreview(text)).toBe(preview);
  });
});

describe("filterRoiHistory", () => {
  const now = Date.parse("2026-06-10T00:00:00.000Z");
  const records: RoiHistoryRecord[] = [
    { ...singleRecord({ now: "2026-06-09T00:00:00.000Z" }), id: "new-single", cardExportName: "/x/card.png" },
    { ...singleRecord({ mode: "multi", productName: "水杯", now: "2026-05-20T00:00:00.000Z" }), id: "multi-20d" },
    { ...singleRecord({ platform: getPlatformProfile("京东"), provider: { id: "other", name: "Other" }, aiAnalysis: "库存 DEEP 风险", now: "2026-01-01T00:00:00.000Z" }), id: "old-jd" },
    { ...singleRecord(), id: "bad-time", createdAt: "yesterday", modelName: "Special-Model" },
  ];
  const ids = (filters: Partial<RoiHistoryFilters>) => filterRoiHistory(records, { ...emptyHistoryFilters, ...filters }, now).map((r) => r.id);

  it.each<[Partial<RoiHistoryFilters>, string[]]>([
    [{}, ["new-single", "multi-20d", "old-jd", "bad-time"]],
    [{ search: "deep" }, ["old-jd"]],
    [{ search: "special-model" }, ["bad-time"]],
    [{ search: "水杯" }, ["multi-20d"]],
    [{ type: "multi" }, ["multi-20d"]],
    [{ type: "single" }, ["new-single", "old-jd", "bad-time"]],
    [{ exportState: "exported" }, ["new-single"]],
    [{ exportState: "pending" }, ["multi-20d", "old-jd", "bad-time"]],
    [{ time: "7d" }, ["new-single"]],
    [{ time: "30d" }, ["new-single", "multi-20d"]],
    [{ platformId: "京东" }, ["old-jd"]],
    [{ providerId: "fake", type: "single", time: "30d" }, ["new-single"]],
  ])("%j", (filters, expected) => {
    expect(ids(filters)).toEqual(expected);
  });

  it("offers each platform and provider of the history once", () => {
    expect(distinctOptions(records, "platform")).toEqual([
      { id: "amazon", name: "Amazon" },
      { id: "京东", name: "京东" },
    ]);
    expect(distinctOptions(records, "provider").map((o) => o.id)).toEqual(["fake", "other"]);
  });
});
