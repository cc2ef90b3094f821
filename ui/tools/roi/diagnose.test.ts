import { buildRoiResult, calculatePlatformRoi, type RoiResult } from "./calculate";
import {
  averageRoiResults,
  buildSkuRowResult,
  buildSkuRowResults,
  createDefaultSkuRows,
  createSkuRow,
  diagnoseMultiSku,
  diagnoseSingleSku,
  getSkuEditableFields,
  multiSkuHeaderFigures,
  normalizeSkuRows,
  skuDecisionBadge,
  summarizeSkuRows,
  validateRoiInputs,
  type SkuRow,
  type SkuRowResult,
} from "./diagnose";
import { getPlatformDefaults, getPlatformProfile, platformProfiles, type RoiInputValues } from "../../domain/platforms";
import { mergeRoiValues } from "./values";

const shopify = getPlatformProfile("shopify");
const shopifyValues = (values: Record<string, unknown>): RoiInputValues => mergeRoiValues(shopify, values);
const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe("validateRoiInputs", () => {
  const valid = { price: 100, cost: 40, shipping: 10, adSpend: 0, refundRate: 0 };
  const notNumber = "字段必须是有效数字";
  const percent = "百分比字段必须在 0 到 100 之间";
  const amounts = "成本、物流和广告费不能为负数";

  it.each([
    ["fresh defaults", getPlatformDefaults(getPlatformProfile("amazon")), []],
    ["a sound map", valid, []],
    ["an empty map", {}, [["price", notNumber], ["cost", notNumber], ["shipping", notNumber], ["adSpend", notNumber], ["refundRate", notNumber]]],
    ["a negative price", { ...valid, price: -5 }, [["price", "售价不能为负数"]]],
    ["negative amounts", { ...valid, adSpend: -1, cost: -1, shipping: -0.5 }, [["cost", amounts], ["shipping", amounts], ["adSpend", amounts]]],
    ["a refund rate of 120", { ...valid, refundRate: 120 }, [["refundRate", percent]]],
    ["percent bounds", { ...valid, refundRate: 100, conversionRate: 0, adRebateRate: 100.01 }, [["adRebateRate", percent]]],
    // Rakuten's three rates are not among the checked percent keys.
    ["Rakuten's rates outside 0–100", { ...valid, systemServiceFeeRate: -1, affiliateFeeRate: 101, pointCampaignRate: 120 }, []],
    ["non-finite numbers", { ...valid, price: Number.NaN, adSpend: Infinity }, [["price", notNumber], ["adSpend", notNumber]]],
    ["amounts outside the check", { ...valid, otherFee: -9, paymentFixedFee: -1, referralFeeMinimum: -3 }, []],
    ["issues in their order", { ...valid, conversionRate: -1, price: -1, refundRate: 150, cost: Number.NaN }, [["cost", notNumber], ["price", "售价不能为负数"], ["refundRate", percent], ["conversionRate", percent]]],
  ] as [string, RoiInputValues, [string, string][]][])("%s", (_name, values, expected) => {
    expect(validateRoiInputs(values)).toEqual(expected.map(([field, message]) => ({ field, severity: "error", message })));
  });

  // The checked percent keys, each tried with 120 (and −1) on a sound map.
  const checkedPercentKeys = [
    "platformFeeRate", "referralFeeRate", "basicSoftwareServiceFeeRate", "basicTechServiceFeeRate", "techServiceFeeRate",
    "categoryCommissionRate", "categoryTechServiceFeeRate", "transactionServiceFeeRate", "paymentFeeRate",
    "paymentChannelFeeRate", "thirdPartyTransactionFeeRate", "finalValueFeeRate", "promotedListingRate",
    "internationalFeeRate", "taobaoKeCommissionRate", "juhuasuanCommissionRate", "installmentFeeRate", "pointRebateRate",
    "duoduoJinbaoCommissionRate", "refundOnlyLossRate", "selectedAllianceCommissionRate", "creatorCommissionRate",
    "influencerCommissionRate", "shopAdsCommissionRate", "commissionFeeRate", "transactionFeeRate",
    "orderProcessingFeeRate", "growthSupportFeeRate", "serviceProgramFeeRate", "freeShippingProgramRate",
    "premiumPackageRate", "ozonSalesFeeRate", "ozonAcquiringFeeRate", "ozonLastMileRate", "wbCommissionRate",
    "wbAcquiringFeeRate", "refundRate", "refundAdminRate", "adRebateRate", "conversionRate",
  ];
  it("range-checks exactly the 40 percent keys", () => {
    expect(checkedPercentKeys).toHaveLength(40);
    for (const key of checkedPercentKeys) {
      for (const value of [120, -1]) {
        expect(validateRoiInputs({ ...valid, [key]: value }), `${key} = ${value}`).toEqual([{ field: key, severity: "error", message: percent }]);
      }
    }
    for (const key of ["pointCampaignRate", "affiliateFeeRate", "systemServiceFeeRate"]) {
      expect(validateRoiInputs({ ...valid, [key]: 120 }), key).toEqual([]);
    }
  });

  it("flags text that is not a number once the draft's values are read", () => {
    const values = shopifyValues({ price: "abc", cost: "12.5", shipping: "" });
    expect(values.cost).toBe(12.5);
    expect(values.shipping).toBe(0);
    expect(validateRoiInputs(values)).toEqual([{ field: "price", severity: "error", message: notNumber }]);
  });

  it("does not stop the calculation: price −5 still computes with revenue 0", () => {
    const values = shopifyValues({ price: -5, cost: 3 });
    expect(validateRoiInputs(values).map((issue) => issue.message)).toEqual(["售价不能为负数"]);
    expect(calculatePlatformRoi(shopify, values)).toMatchObject({ revenue: 0, netProfit: -3 });
  });
});

describe("diagnoseSingleSku", () => {
  const diagnose = (name: string, values: Record<string, unknown>) => {
    const input = shopifyValues(values);
    return diagnoseSingleSku(name, shopify, input, calculatePlatformRoi(shopify, input), validateRoiInputs(input));
  };
  const cpc = (amount: string) => `预估 CPC 红线约 ${amount}，该值基于假设转化率，开售后需用真实点击-成交数据回填。`;
  const keepRefund = "保持当前退款预留，并用真实售后数据定期修正。";

  it.each([
    [
      // gross 50, effective ads 18, net 32, ROAS 100 ÷ (50 ÷ 0.9) = 1.8, CPC 50 × 2 %
      "good",
      "蓝牙耳机",
      { price: 100, cost: 40, shipping: 10, adSpend: 20, adRebateRate: 10, conversionRate: 2 },
      {
        tone: "good",
        verdict: "具备投放空间",
        summary: "蓝牙耳机 在 Shopify 口径下，当前单单净利 32，利润率 32.0%，后台保本 ROI 1.80。可进入小批量投放测试，并持续观察真实转化数据。",
        nextActions: ["以 50 作为单单广告费红线。", cpc("1"), keepRefund, "当前广告费下每单净利 32。"],
      },
    ],
    [
      "loss, unnamed",
      "  ",
      { price: 50, cost: 40, shipping: 10, adSpend: 20.5 },
      {
        tone: "bad",
        verdict: "暂不建议放量",
        summary: "当前产品 在 Shopify 口径下，当前单单净利 -20.5，利润率 -41.0%，后台保本 ROI ∞。建议先下调广告费、优化成本或提高售价，再进入放量。",
        nextActions: ["将广告费控制在 0 以内，避免单单亏损。", cpc("0"), keepRefund, "当前广告费下每单亏损 20.50。"],
      },
    ],
    [
      "narrow margin",
      "台灯",
      { price: 100, cost: 70, shipping: 15 },
      {
        tone: "warn",
        verdict: "可小预算验证",
        summary: "台灯 在 Shopify 口径下，当前单单净利 15，利润率 15.0%，后台保本 ROI 6.67。建议控制测试预算，优先优化成本和退款率。",
        nextActions: ["以 15 作为单单广告费红线。", cpc("0"), keepRefund, "当前广告费下每单净利 15。"],
      },
    ],
    [
      // margin 0.23 is wide enough, but the break-even ROAS 100 ÷ 23 is above 4
      "steep break-even ROAS",
      "台灯",
      { price: 100, cost: 60, shipping: 17 },
      {
        tone: "warn",
        verdict: "可小预算验证",
        summary: "台灯 在 Shopify 口径下，当前单单净利 23，利润率 23.0%，后台保本 ROI 4.35。可进入小批量投放测试，并持续观察真实转化数据。",
        nextActions: ["以 23 作为单单广告费红线。", cpc("0"), keepRefund, "当前广告费下每单净利 23。"],
      },
    ],
    [
      "net profit exactly 0 is not a loss",
      "杯子",
      { price: 100, cost: 50, adSpend: 50 },
      {
        tone: "good",
        verdict: "具备投放空间",
        summary: "杯子 在 Shopify 口径下，当前单单净利 0，利润率 0.0%，后台保本 ROI 2.00。可进入小批量投放测试，并持续观察真实转化数据。",
        nextActions: ["以 50 作为单单广告费红线。", cpc("0"), keepRefund, "当前广告费下每单净利 0。"],
      },
    ],
  ])("%s", (_name, productName, values, expected) => {
    expect(diagnose(productName, values)).toEqual(expected);
  });

  it.each([
    [5, keepRefund],
    [5.01, "退款率偏高，优先检查商品描述、尺码/规格和售后承诺。"],
  ])("refund rate %s", (refundRate, action) => {
    expect(diagnose("x", { price: 100, cost: 10, refundRate }).nextActions[2]).toBe(action);
  });

  it("asks to fix invalid fields before judging", () => {
    expect(diagnose("x", { price: 100, cost: 10, refundRate: 120 }).nextActions[3]).toBe("存在无效字段，先修正后再判断利润和投放空间。");
  });
});

// Rows on Shopify, worked by hand: price 100, cost 40, shipping 10 → net 50, margin 0.5, break-even spend 50.
const rowResults = (rows: [title: string, values: Record<string, unknown>][]): SkuRowResult[] =>
  buildSkuRowResults(
    shopify,
    rows.map(([title, values], index) => ({ id: `r${index}`, sku: `SKU-${index + 1}`, title, values: shopifyValues(values) })),
  );
const strong = { price: 100, cost: 40, shipping: 10 };
const losing = { price: 100, cost: 90, shipping: 20 }; // net −10, margin −0.1
const thin = { price: 100, cost: 85 }; // net 15, margin 0.15
const invalid = { price: 100, cost: 40, refundRate: 120 };
const fixedActions = ["开售前先用假设转化率估算 CPC 红线，开售后再用真实点击-成交数据回填。", "多 SKU 分析适合先做投放优先级排序，最终仍需用平台后台真实费用校准。"];
const evenAction = "SKU 之间差异较小，可继续补充售后损耗和真实投放转化数据拉开判断。";

describe("diagnoseMultiSku", () => {
  it.each([
    [
      "one valid profitable row and one invalid row",
      [["标准款", strong], ["套装款", invalid]],
      "good",
      "可优先筛选放量 SKU",
      "耳机 在 Shopify 下共有 2 个 SKU，1 个当前盈利，平均利润率 50.0%。当前优先候选是 标准款，单件净利 50。",
      ["优先用 标准款 做小预算验证，广告费红线参考 50。", evenAction],
    ],
    [
      "equal net profit: the first row is best and worst",
      [["标准款", strong], ["套装款", strong]],
      "good",
      "可优先筛选放量 SKU",
      "耳机 在 Shopify 下共有 2 个 SKU，2 个当前盈利，平均利润率 50.0%。当前优先候选是 标准款，单件净利 50。",
      ["优先用 标准款 做小预算验证，广告费红线参考 50。", evenAction],
    ],
    [
      "a losing row",
      [["套装款", losing], ["标准款", strong]],
      "warn",
      "建议分层小预算测试",
      "耳机 在 Shopify 下共有 2 个 SKU，1 个当前盈利，平均利润率 20.0%。当前优先候选是 标准款，单件净利 50。",
      ["优先用 标准款 做小预算验证，广告费红线参考 50。", "套装款 当前表现最弱，先检查成本、履约费、退款率或定价。"],
    ],
    [
      "thin margins",
      [["A", thin], ["B", thin]],
      "warn",
      "建议分层小预算测试",
      "耳机 在 Shopify 下共有 2 个 SKU，2 个当前盈利，平均利润率 15.0%。当前优先候选是 A，单件净利 15。",
      ["优先用 A 做小预算验证，广告费红线参考 15。", evenAction],
    ],
    [
      "no profitable row",
      [["A", losing]],
      "bad",
      "暂不建议直接投放",
      "耳机 在 Shopify 下共有 1 个 SKU，0 个当前盈利，平均利润率 -10.0%。当前优先候选是 A，单件净利 -10。",
      ["优先用 A 做小预算验证，广告费红线参考 0。", evenAction],
    ],
    [
      "no valid row",
      [["A", invalid], ["B", { price: -1 }]],
      "bad",
      "暂不建议直接投放",
      "耳机 在 Shopify 的多 SKU 参数存在关键错误，请先修正售价、成本或费率后再分析。",
      ["先补齐 SKU 参数，再判断优先测试对象。", evenAction],
    ],
  ] as [string, [string, Record<string, unknown>][], string, string, string, string[]][])(
    "%s",
    (_name, rows, tone, verdict, summary, firstActions) => {
      expect(diagnoseMultiSku("耳机", shopify, rowResults(rows))).toEqual({ tone, verdict, summary, nextActions: [...firstActions, ...fixedActions] });
    },
  );

  it("names an unnamed product and copes with no rows", () => {
    expect(diagnoseMultiSku("", shopify, [])).toMatchObject({
      tone: "bad",
      summary: "当前产品 在 Shopify 的多 SKU 参数存在关键错误，请先修正售价、成本或费率后再分析。",
    });
  });
});

describe("averageRoiResults and summarizeSkuRows", () => {
  // Row 1: net 50, ROI ∞ (no ads), ROAS 2, payback 1.25. Row 2: ads 20 at 10 % rebate, net 32, ROI 32 ÷ 18,
  // ROAS 1.8, payback 0.8. Row 3: all zero, ROAS ∞. Infinite figures count as 0.
  const rows = rowResults([["A", strong], ["B", { ...strong, adSpend: 20, adRebateRate: 10 }], ["C", {}]]);

  it("averages every figure over all rows", () => {
    const averaged = averageRoiResults(rows);
    const expected: Partial<RoiResult> = {
      revenue: 200 / 3,
      netProfit: 82 / 3,
      promotionCost: 6,
      roi: 32 / 18 / 3,
      breakEvenRoas: 3.8 / 3,
      paybackMultiple: 2.05 / 3,
      breakEvenAdSpend: 100 / 3,
      profitMargin: 0.82 / 3,
    };
    for (const [key, value] of Object.entries(expected)) expect(averaged[key as keyof RoiResult], key).toBeCloseTo(value as number, 9);
    const byId = Object.fromEntries(averaged.feeBreakdown.map((item) => [item.id, item.amount]));
    expect(averaged.feeBreakdown.map((item) => item.id)).toEqual(rows[0].result.feeBreakdown.map((item) => item.id));
    expect(byId.productCost).toBeCloseTo(80 / 3, 9);
    expect(byId.adRebate).toBeCloseTo(-2 / 3, 9);
  });

  it("merges breakdowns by id in first-seen order, last label, last note", () => {
    const zero = buildRoiResult({ revenue: 0, cost: 0, fulfillmentCost: 0, platformFee: 0, sellingPlanFee: 0, refundReserve: 0, promotionCost: 0, otherCost: 0, conversionRate: 0, adRebateRate: 0, feeBreakdown: [] });
    const row = (feeBreakdown: RoiResult["feeBreakdown"]): SkuRowResult => ({ id: "", sku: "", title: "", values: {}, issues: [], result: { ...zero, feeBreakdown } });
    const averaged = averageRoiResults([
      row([{ id: "a", label: "A1", amount: 3, note: "n1" }, { id: "b", label: "B1", amount: 6 }]),
      row([{ id: "b", label: "B2", amount: 3, note: "n2" }, { id: "c", label: "C2", amount: 9 }]),
      row([{ id: "b", label: "B3", amount: 0 }]),
    ]);
    expect(averaged.feeBreakdown).toEqual([
      { id: "a", label: "A1", amount: 1, note: "n1" },
      { id: "b", label: "B3", amount: 3, note: "n2" },
      { id: "c", label: "C2", amount: 3 },
    ]);
  });

  it("gives zeros without rows and counts figures a stored row lost as 0", () => {
    const empty = averageRoiResults([]);
    expect(empty.feeBreakdown).toEqual([]);
    for (const [key, value] of Object.entries(empty)) if (key !== "feeBreakdown") expect(Object.is(value, 0), key).toBe(true);

    const stored = JSON.parse(JSON.stringify(rows.slice(0, 1))) as SkuRowResult[];
    expect(stored[0].result.roi).toBeNull();
    expect(averageRoiResults(stored).roi).toBe(0);
  });

  it("summarises the input means and copies the averaged figures", () => {
    const mixed = rowResults([["A", strong], ["B", { ...losing, adSpend: 30 }], ["C", invalid]]);
    const averaged = averageRoiResults(mixed);
    expect(summarizeSkuRows(averaged, mixed)).toEqual({
      skuCount: 3,
      profitableSkuCount: 1,
      price: 100,
      cost: 170 / 3,
      adSpend: 10,
      averageRevenue: averaged.revenue,
      averageNetProfit: averaged.netProfit,
      averageProfitMargin: averaged.profitMargin,
      averageRoi: averaged.roi,
      averageBreakEvenRoas: averaged.breakEvenRoas,
      averageMaxCpc: averaged.maxCpc,
    });
    expect(summarizeSkuRows(averageRoiResults([]), [])).toMatchObject({ skuCount: 0, profitableSkuCount: 0, price: 0, cost: 0, adSpend: 0 });
  });
});

describe("badges and header figures", () => {
  it.each([
    ["an issue", invalid, "需修正", "bad"],
    ["a loss", losing, "暂不建议", "bad"],
    ["a margin below 18 %", thin, "小预算测试", "warn"],
    ["a margin of exactly 18 %", { price: 100, cost: 82 }, "可优先测试", "good"],
    ["a wide margin", strong, "可优先测试", "good"],
  ])("%s", (_name, values, label, tone) => {
    expect(skuDecisionBadge(rowResults([["x", values]])[0])).toEqual({ label, tone });
  });

  it("counts rows and averages the margin over all of them", () => {
    // margins 0.5, −0.1 and −0.6 (the invalid row's 120 % refund reserve still counts here)
    expect(multiSkuHeaderFigures(rowResults([["A", strong], ["B", losing], ["C", invalid]]))).toEqual({
      skuCount: 3,
      profitableSkuCount: 1,
      averageProfitMargin: expect.closeTo(-0.2 / 3, 9),
    });
    expect(multiSkuHeaderFigures([])).toEqual({ skuCount: 0, profitableSkuCount: 0, averageProfitMargin: 0 });
  });
});

describe("SKU rows", () => {
  it("starts with two default rows with new ids and separate value maps", () => {
    const rows = createDefaultSkuRows(shopify);
    expect(rows.map(({ sku, title }) => [sku, title])).toEqual([["SKU-1", "标准款"], ["SKU-2", "套装款"]]);
    expect(rows[0].id).toMatch(uuid);
    expect(rows[0].id).not.toBe(rows[1].id);
    expect(rows[0].values).toEqual(getPlatformDefaults(shopify));
    expect(rows[0].values).not.toBe(rows[1].values);
  });

  it("numbers a new row after the existing ones and codes it by time", () => {
    const row = createSkuRow(shopify, 2, 1765938612345);
    expect(row).toMatchObject({ sku: "SKU-12345", title: "SKU 3", values: getPlatformDefaults(shopify) });
    expect(row.id).toMatch(uuid);
  });

  it.each([[[]], [null], ["rows"], [{}]])("restores the default rows from %j", (stored) => {
    expect(normalizeSkuRows(shopify, stored).map((row) => row.title)).toEqual(["标准款", "套装款"]);
  });

  it("fills what a stored row lacks and reads its values as numbers", () => {
    const rows = normalizeSkuRows(shopify, [
      { id: "keep", sku: "A-1", title: "红色", values: { price: "99.5", cost: null, extra: 3 } },
      { id: "", sku: "", title: "  ", values: "broken" },
      // A computed row from an older history record: id, code and title become text; the result is dropped.
      { id: 42, sku: 7, title: true, values: { price: 10 }, result: { netProfit: 1 }, issues: [] },
      null,
    ]);
    expect(rows[0]).toEqual({ id: "keep", sku: "A-1", title: "红色", values: { ...getPlatformDefaults(shopify), price: 99.5, extra: 3 } });
    expect(rows[1]).toMatchObject({ sku: "SKU-2", title: "SKU 2", values: getPlatformDefaults(shopify) });
    expect(rows[1].id).toMatch(uuid);
    expect(rows[2]).toEqual({ id: "42", sku: "7", title: "true", values: { ...getPlatformDefaults(shopify), price: 10 } });
    expect(rows[3]).toMatchObject({ sku: "SKU-4", title: "SKU 4" });
    expect(Object.keys(rows[2])).toEqual(["id", "sku", "title", "values"]);
  });

  it("computes a row's result and issues and names an unnamed row by position", () => {
    const row: SkuRow = { id: "x", sku: "", title: "", values: shopifyValues({ ...strong, refundRate: 120 }) };
    const result = buildSkuRowResult(shopify, row, 1);
    expect(result).toMatchObject({ id: "x", sku: "SKU-2", title: "SKU 2", values: row.values });
    expect(result.result).toEqual(calculatePlatformRoi(shopify, row.values));
    expect(result.issues.map((issue) => issue.field)).toEqual(["refundRate"]);
  });

  it.each([
    ["amazon", ["price", "cost", "shipping", "adRebateRate", "referralFeeRate", "referralFeeMinimum", "refundRate"]],
    ["rakuten", ["price", "cost", "shipping", "adRebateRate", "systemServiceFeeRate", "paymentFeeRate", "affiliateFeeRate", "refundRate"]],
    ["小红书", ["price", "cost", "shipping", "adRebateRate", "techServiceFeeRate", "refundRate"]],
  ])("edits the listed fields of %s", (id, keys) => {
    expect(getSkuEditableFields(getPlatformProfile(id)).map((field) => field.key)).toEqual(keys);
  });

  it("offers only fields a platform has", () => {
    for (const platform of platformProfiles) {
      const fields = getSkuEditableFields(platform);
      expect(fields.length, platform.id).toBeGreaterThanOrEqual(5);
      for (const field of fields) expect(platform.roiFields).toContain(field);
    }
    // An unknown platform asks for a platform rate; a row of fields without one skips it.
    const unknown = { ...getPlatformProfile("amazon"), id: "temu" };
    expect(getSkuEditableFields(unknown).map((field) => field.key)).toEqual(["price", "cost", "shipping", "adRebateRate", "refundRate"]);
  });
});
