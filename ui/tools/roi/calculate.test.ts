import {
  buildRoiResult,
  calculatePlatformRoi,
  formatMoney,
  formatPercent,
  formatRatio,
  formatRoi,
  formatTwoDecimals,
  formatTwoDecimalsShort,
  roiTone,
  type RoiResult,
} from "./calculate";
import { getPlatformDefaults, getPlatformProfile, platformProfiles, type PlatformProfile, type RoiInputValues } from "../../domain/platforms";

const generic: PlatformProfile = { ...getPlatformProfile("amazon"), id: "temu", name: "Temu" };
const platform = (id: string): PlatformProfile => (id === "temu" ? generic : getPlatformProfile(id));

// Every case shares these: R = 100, adSpend 10 with a 10 % rebate (rebate 1, effective 9),
// refund 2 % (reserve 2), conversion 5 %, other fee 1.
const common: RoiInputValues = { price: 100, cost: 30, shipping: 10, adSpend: 10, adRebateRate: 10, refundRate: 2, conversionRate: 5, otherFee: 1 };
const adRows: [string, number][] = [["adSpend", 10], ["adRebate", -1], ["effectiveAdSpend", 9]];
const head: [string, number][] = [["productCost", 30], ["fulfillment", 10]];

type Figures = Omit<RoiResult, "feeBreakdown" | "revenue" | "fulfillmentCost" | "refundReserve">;
interface Case {
  id: string;
  inputs: RoiInputValues;
  expected: Figures;
  breakdown: [string, number][];
}

// Worked by hand from the formulas: total = 30 + 10 + platformFee + 2 + otherCost,
// gross = 100 − total, net = gross − promotion, break-even spend = gross − (promotion − 9),
// break-even ROAS = 100 ÷ (spend ÷ 0.9) = 90 ÷ spend, max CPC = spend × 0.05.
const cases: Case[] = [
  {
    id: "amazon",
    inputs: { referralFeeRate: 15, referralFeeMinimum: 0.3, individualPerItemFee: 0.99, monthlyPlanAllocation: 0.5 },
    expected: { totalCostBeforeAds: 59.49, platformFee: 16.49, sellingPlanFee: 1.49, promotionCost: 9, otherCost: 1, grossProfit: 40.51, netProfit: 31.51, roi: 31.51 / 9, breakEvenRoas: 90 / 40.51, breakEvenAdSpend: 40.51, maxCpc: 2.0255, profitMargin: 0.3151, contributionMargin: 0.4051, paybackMultiple: 31.51 / 30 },
    breakdown: [["productCost", 30], ["referralFee", 15], ["sellingPlanFee", 1.49], ["fulfillment", 10], ["refundReserve", 2], ...adRows, ["otherFee", 1]],
  },
  {
    id: "淘宝-天猫",
    inputs: { basicSoftwareServiceFeeRate: 0.6, categoryCommissionRate: 5, paymentFeeRate: 0.6, installmentFeeRate: 1, pointRebateRate: 0.5, taobaoKeCommissionRate: 8, juhuasuanCommissionRate: 2 },
    expected: { totalCostBeforeAds: 50.7, platformFee: 7.7, sellingPlanFee: 0, promotionCost: 19, otherCost: 1, grossProfit: 49.3, netProfit: 30.3, roi: 30.3 / 19, breakEvenRoas: 90 / 39.3, breakEvenAdSpend: 39.3, maxCpc: 1.965, profitMargin: 0.303, contributionMargin: 0.493, paybackMultiple: 1.01 },
    breakdown: [...head, ["basicSoftwareFee", 0.6], ["categoryCommission", 5], ["paymentFee", 0.6], ["installmentFee", 1], ["pointRebateFee", 0.5], ["taobaoKeCommission", 8], ["juhuasuanCommission", 2], ["refundReserve", 2], ...adRows, ["otherFee", 1]],
  },
  {
    id: "京东",
    inputs: { transactionServiceFeeRate: 1, categoryCommissionRate: 8, paymentFeeRate: 0.6, monthlyPlatformFeeAllocation: 1.2 },
    expected: { totalCostBeforeAds: 53.8, platformFee: 10.8, sellingPlanFee: 1.2, promotionCost: 9, otherCost: 1, grossProfit: 46.2, netProfit: 37.2, roi: 37.2 / 9, breakEvenRoas: 90 / 46.2, breakEvenAdSpend: 46.2, maxCpc: 2.31, profitMargin: 0.372, contributionMargin: 0.462, paybackMultiple: 1.24 },
    breakdown: [...head, ["transactionServiceFee", 1], ["categoryCommission", 8], ["paymentFee", 0.6], ["monthlyPlatformFee", 1.2], ["refundReserve", 2], ...adRows, ["otherFee", 1]],
  },
  {
    id: "拼多多",
    inputs: { basicTechServiceFeeRate: 0.6, categoryTechServiceFeeRate: 2, paymentFeeRate: 0.6, duoduoJinbaoCommissionRate: 10, activitySubsidy: 3, refundOnlyLossRate: 1.5 },
    expected: { totalCostBeforeAds: 47.7, platformFee: 3.2, sellingPlanFee: 0, promotionCost: 22, otherCost: 2.5, grossProfit: 52.3, netProfit: 30.3, roi: 30.3 / 22, breakEvenRoas: 90 / 39.3, breakEvenAdSpend: 39.3, maxCpc: 1.965, profitMargin: 0.303, contributionMargin: 0.523, paybackMultiple: 1.01 },
    breakdown: [...head, ["basicTechServiceFee", 0.6], ["categoryTechServiceFee", 2], ["paymentFee", 0.6], ["duoduoJinbaoCommission", 10], ["activitySubsidy", 3], ["refundReserve", 2], ["refundOnlyLoss", 1.5], ...adRows, ["otherFee", 1]],
  },
  {
    id: "抖音电商",
    inputs: { basicTechServiceFeeRate: 5, paymentFeeRate: 0.6, selectedAllianceCommissionRate: 20, shopAdsCommissionRate: 3 },
    expected: { totalCostBeforeAds: 48.6, platformFee: 5.6, sellingPlanFee: 0, promotionCost: 32, otherCost: 1, grossProfit: 51.4, netProfit: 19.4, roi: 19.4 / 32, breakEvenRoas: 90 / 28.4, breakEvenAdSpend: 28.4, maxCpc: 1.42, profitMargin: 0.194, contributionMargin: 0.514, paybackMultiple: 19.4 / 30 },
    breakdown: [...head, ["basicTechServiceFee", 5], ["paymentFee", 0.6], ["selectedAllianceCommission", 20], ["shopAdsCommission", 3], ["refundReserve", 2], ...adRows, ["otherFee", 1]],
  },
  {
    id: "快手电商",
    inputs: { techServiceFeeRate: 5, paymentFeeRate: 0.6, serviceProgramFeeRate: 1, creatorCommissionRate: 15 },
    expected: { totalCostBeforeAds: 49.6, platformFee: 6.6, sellingPlanFee: 0, promotionCost: 24, otherCost: 1, grossProfit: 50.4, netProfit: 26.4, roi: 1.1, breakEvenRoas: 90 / 35.4, breakEvenAdSpend: 35.4, maxCpc: 1.77, profitMargin: 0.264, contributionMargin: 0.504, paybackMultiple: 0.88 },
    breakdown: [...head, ["techServiceFee", 5], ["paymentFee", 0.6], ["serviceProgramFee", 1], ["creatorCommission", 15], ["refundReserve", 2], ...adRows, ["otherFee", 1]],
  },
  {
    id: "小红书",
    inputs: { techServiceFeeRate: 5, paymentChannelFeeRate: 0.6, influencerCommissionRate: 10, contentCostAllocation: 4 },
    expected: { totalCostBeforeAds: 48.6, platformFee: 5.6, sellingPlanFee: 0, promotionCost: 23, otherCost: 1, grossProfit: 51.4, netProfit: 28.4, roi: 28.4 / 23, breakEvenRoas: 90 / 37.4, breakEvenAdSpend: 37.4, maxCpc: 1.87, profitMargin: 0.284, contributionMargin: 0.514, paybackMultiple: 28.4 / 30 },
    breakdown: [...head, ["techServiceFee", 5], ["paymentChannelFee", 0.6], ["influencerCommission", 10], ["contentCost", 4], ["refundReserve", 2], ...adRows, ["otherFee", 1]],
  },
  {
    id: "rakuten",
    inputs: { systemServiceFeeRate: 7, paymentFeeRate: 3, affiliateFeeRate: 4, pointCampaignRate: 1, monthlyStoreFeeAllocation: 2 },
    expected: { totalCostBeforeAds: 55, platformFee: 12, sellingPlanFee: 2, promotionCost: 14, otherCost: 1, grossProfit: 45, netProfit: 31, roi: 31 / 14, breakEvenRoas: 2.25, breakEvenAdSpend: 40, maxCpc: 2, profitMargin: 0.31, contributionMargin: 0.45, paybackMultiple: 31 / 30 },
    breakdown: [...head, ["systemServiceFee", 7], ["paymentFee", 3], ["monthlyStoreFeeAllocation", 2], ["affiliateFee", 4], ["pointCampaignReserve", 1], ["refundReserve", 2], ...adRows, ["otherFee", 1]],
  },
  {
    id: "ozon",
    inputs: { ozonSalesFeeRate: 15, ozonAcquiringFeeRate: 1.5, ozonLastMileRate: 5.5, returnProcessingFee: 3, storageFeeAllocation: 2 },
    expected: { totalCostBeforeAds: 70, platformFee: 22, sellingPlanFee: 0, promotionCost: 9, otherCost: 6, grossProfit: 30, netProfit: 21, roi: 21 / 9, breakEvenRoas: 3, breakEvenAdSpend: 30, maxCpc: 1.5, profitMargin: 0.21, contributionMargin: 0.3, paybackMultiple: 0.7 },
    breakdown: [...head, ["ozonSalesFee", 15], ["ozonAcquiringFee", 1.5], ["ozonLastMileFee", 5.5], ["storageFee", 2], ["returnProcessingFee", 3], ["refundReserve", 2], ...adRows, ["otherFee", 1]],
  },
  {
    id: "wildberries",
    inputs: { wbCommissionRate: 20, wbAcquiringFeeRate: 2, storageFeeAllocation: 1.5, acceptanceFeeAllocation: 0.5, returnProcessingFee: 2 },
    expected: { totalCostBeforeAds: 69, platformFee: 22, sellingPlanFee: 0, promotionCost: 9, otherCost: 5, grossProfit: 31, netProfit: 22, roi: 22 / 9, breakEvenRoas: 90 / 31, breakEvenAdSpend: 31, maxCpc: 1.55, profitMargin: 0.22, contributionMargin: 0.31, paybackMultiple: 22 / 30 },
    breakdown: [...head, ["wbCommissionFee", 20], ["wbAcquiringFee", 2], ["storageFee", 1.5], ["acceptanceFee", 0.5], ["returnProcessingFee", 2], ["refundReserve", 2], ...adRows, ["otherFee", 1]],
  },
  {
    id: "shopify",
    inputs: { paymentFeeRate: 2.9, paymentFixedFee: 0.3, thirdPartyTransactionFeeRate: 2, monthlyPlanAllocation: 1, appCostAllocation: 0.5 },
    expected: { totalCostBeforeAds: 49.7, platformFee: 6.7, sellingPlanFee: 1.5, promotionCost: 9, otherCost: 1, grossProfit: 50.3, netProfit: 41.3, roi: 41.3 / 9, breakEvenRoas: 90 / 50.3, breakEvenAdSpend: 50.3, maxCpc: 2.515, profitMargin: 0.413, contributionMargin: 0.503, paybackMultiple: 41.3 / 30 },
    breakdown: [...head, ["paymentFee", 3.2], ["thirdPartyTransactionFee", 2], ["sellingPlanFee", 1.5], ["refundReserve", 2], ...adRows, ["otherFee", 1]],
  },
  {
    id: "tiktok-shop",
    inputs: { referralFeeRate: 6, paymentFeeRate: 2, creatorCommissionRate: 10, shopAdsCommissionRate: 5, refundAdminRate: 0.5 },
    expected: { totalCostBeforeAds: 51.5, platformFee: 8, sellingPlanFee: 0, promotionCost: 24, otherCost: 1.5, grossProfit: 48.5, netProfit: 24.5, roi: 24.5 / 24, breakEvenRoas: 90 / 33.5, breakEvenAdSpend: 33.5, maxCpc: 1.675, profitMargin: 0.245, contributionMargin: 0.485, paybackMultiple: 24.5 / 30 },
    breakdown: [...head, ["referralFee", 6], ["paymentFee", 2], ["creatorCommission", 10], ["shopAdsCommission", 5], ["refundReserve", 2], ["refundAdminReserve", 0.5], ...adRows, ["otherFee", 1]],
  },
  {
    id: "shopee",
    inputs: { commissionFeeRate: 6, transactionFeeRate: 2, orderProcessingFeeRate: 1, growthSupportFeeRate: 0.5, serviceProgramFeeRate: 3 },
    expected: { totalCostBeforeAds: 55.5, platformFee: 12.5, sellingPlanFee: 0, promotionCost: 9, otherCost: 1, grossProfit: 44.5, netProfit: 35.5, roi: 35.5 / 9, breakEvenRoas: 90 / 44.5, breakEvenAdSpend: 44.5, maxCpc: 2.225, profitMargin: 0.355, contributionMargin: 0.445, paybackMultiple: 35.5 / 30 },
    breakdown: [...head, ["commissionFee", 6], ["transactionFee", 2], ["orderProcessingFee", 1], ["growthSupportFee", 0.5], ["serviceProgramFee", 3], ["refundReserve", 2], ...adRows, ["otherFee", 1]],
  },
  {
    id: "lazada",
    inputs: { commissionFeeRate: 4, paymentFeeRate: 2, freeShippingProgramRate: 6, premiumPackageRate: 1 },
    expected: { totalCostBeforeAds: 56, platformFee: 13, sellingPlanFee: 0, promotionCost: 9, otherCost: 1, grossProfit: 44, netProfit: 35, roi: 35 / 9, breakEvenRoas: 90 / 44, breakEvenAdSpend: 44, maxCpc: 2.2, profitMargin: 0.35, contributionMargin: 0.44, paybackMultiple: 35 / 30 },
    breakdown: [...head, ["commissionFee", 4], ["paymentFee", 2], ["freeShippingProgramFee", 6], ["premiumPackageFee", 1], ["refundReserve", 2], ...adRows, ["otherFee", 1]],
  },
  {
    id: "ebay",
    inputs: { finalValueFeeRate: 13.25, finalValueFeeFixed: 0.4, promotedListingRate: 3, internationalFeeRate: 1.65, insertionFeeAllocation: 0.35 },
    expected: { totalCostBeforeAds: 61.65, platformFee: 18.65, sellingPlanFee: 0.35, promotionCost: 9, otherCost: 1, grossProfit: 38.35, netProfit: 29.35, roi: 29.35 / 9, breakEvenRoas: 90 / 38.35, breakEvenAdSpend: 38.35, maxCpc: 1.9175, profitMargin: 0.2935, contributionMargin: 0.3835, paybackMultiple: 29.35 / 30 },
    breakdown: [...head, ["finalValueFee", 13.65], ["promotedListingFee", 3], ["internationalFee", 1.65], ["insertionFee", 0.35], ["refundReserve", 2], ...adRows, ["otherFee", 1]],
  },
  {
    // Outside the catalogue: one platform rate; the other fee is not read.
    id: "temu",
    inputs: { platformFeeRate: 10 },
    expected: { totalCostBeforeAds: 52, platformFee: 10, sellingPlanFee: 0, promotionCost: 9, otherCost: 0, grossProfit: 48, netProfit: 39, roi: 39 / 9, breakEvenRoas: 1.875, breakEvenAdSpend: 48, maxCpc: 2.4, profitMargin: 0.39, contributionMargin: 0.48, paybackMultiple: 1.3 },
    breakdown: [...head, ["platformFee", 10], ["refundReserve", 2], ...adRows],
  },
];

function expectFigures(result: RoiResult, expected: Partial<RoiResult>) {
  for (const [key, value] of Object.entries(expected)) {
    const actual = result[key as keyof RoiResult] as number;
    if (Number.isFinite(value)) expect(actual, key).toBeCloseTo(value as number, 9);
    else expect(actual, key).toBe(value);
  }
}

const allNumbers = (result: RoiResult): number[] => [
  ...Object.values(result).filter((value): value is number => typeof value === "number"),
  ...result.feeBreakdown.map((item) => item.amount),
];

describe("calculatePlatformRoi", () => {
  it("has a hand-worked case for every catalogue platform", () => {
    expect(cases.map((c) => c.id).slice(0, 15).sort()).toEqual(platformProfiles.map((p) => p.id).sort());
  });

  it.each(cases)("$id: figures and breakdown in order", ({ id, inputs, expected, breakdown }) => {
    const result = calculatePlatformRoi(platform(id), { ...getPlatformDefaults(platform(id)), ...common, ...inputs });
    expect(result.revenue).toBe(100);
    expect(result.fulfillmentCost).toBe(10);
    expect(result.refundReserve).toBeCloseTo(2, 12);
    expectFigures(result, expected);
    expect(result.feeBreakdown.map((item) => item.id)).toEqual(breakdown.map(([rowId]) => rowId));
    result.feeBreakdown.forEach((item, index) => expect(item.amount, item.id).toBeCloseTo(breakdown[index][1], 9));
    // Every cost is itemised once: the rows (with the effective ad cost, not the booked spend) add up to all costs.
    const itemised = result.feeBreakdown
      .filter((item) => item.id !== "adSpend" && item.id !== "adRebate")
      .reduce((total, item) => total + item.amount, 0);
    expect(itemised).toBeCloseTo(result.totalCostBeforeAds + result.promotionCost, 9);
  });

  it("keeps the declared field order of the result", () => {
    expect(Object.keys(calculatePlatformRoi(platform("amazon"), {}))).toEqual([
      "revenue", "totalCostBeforeAds", "platformFee", "sellingPlanFee", "fulfillmentCost", "promotionCost", "otherCost",
      "refundReserve", "grossProfit", "netProfit", "roi", "breakEvenRoas", "breakEvenAdSpend", "maxCpc", "profitMargin",
      "contributionMargin", "paybackMultiple", "feeBreakdown",
    ]);
  });

  it.each([...platformProfiles.map((p) => p.id), "temu"])("%s: all zero gives zeros, ∞ break-even ROAS and no -0", (id) => {
    const result = calculatePlatformRoi(platform(id), getPlatformDefaults(platform(id)));
    expectFigures(result, {
      revenue: 0, totalCostBeforeAds: 0, platformFee: 0, promotionCost: 0, grossProfit: 0, netProfit: 0, roi: 0,
      breakEvenAdSpend: 0, breakEvenRoas: Infinity, maxCpc: 0, profitMargin: 0, contributionMargin: 0, paybackMultiple: 0,
    });
    for (const value of allNumbers(result)) expect(Object.is(value, -0)).toBe(false);
    expect(formatRoi(result)).toBe("未投放");
    expect(formatRatio(result.breakEvenRoas, 2)).toBe("∞");
    const texts = result.feeBreakdown.map((item) => formatMoney(item.amount));
    expect(texts.every((text) => text === "0")).toBe(true);
  });

  // Price 100, cost 40, shipping 10 and no platform fee, on a platform with and without promotion commissions.
  const base = { price: 100, cost: 40, shipping: 10 };
  it.each([
    ["no ads", "shopify", {}, { grossProfit: 50, netProfit: 50, roi: Infinity, breakEvenAdSpend: 50, breakEvenRoas: 2, contributionMargin: 0.5, promotionCost: 0 }, "未投放"],
    ["ads with a 10 % rebate", "shopify", { adSpend: 20, adRebateRate: 10 }, { promotionCost: 18, netProfit: 32, roi: 32 / 18, breakEvenAdSpend: 50, breakEvenRoas: 1.8 }, "1.8"],
    ["a 100 % rebate", "shopify", { adSpend: 20, adRebateRate: 100 }, { promotionCost: 0, netProfit: 50, roi: Infinity, breakEvenRoas: 0 }, "未投放"],
    ["a loss", "ebay", { price: 50, adSpend: 20 }, { grossProfit: 0, netProfit: -20, roi: -1, breakEvenAdSpend: 0, breakEvenRoas: Infinity, profitMargin: -0.4, contributionMargin: 0, paybackMultiple: -0.5 }, "-1.0"],
    // The alliance commission is paid on every order, so it comes off the ad budget: 50 − 20.
    ["promotion commission comes off the break-even spend", "抖音电商", { selectedAllianceCommissionRate: 20, conversionRate: 10 }, { promotionCost: 20, netProfit: 30, roi: 1.5, breakEvenAdSpend: 30, breakEvenRoas: 100 / 30, maxCpc: 3 }, "1.5"],
    ["commission larger than the gross profit", "tiktok-shop", { creatorCommissionRate: 60 }, { promotionCost: 60, netProfit: -10, breakEvenAdSpend: 0, breakEvenRoas: Infinity }, "-0.2"],
    ["commission and ads together", "淘宝-天猫", { taobaoKeCommissionRate: 10, adSpend: 20, adRebateRate: 50 }, { promotionCost: 20, netProfit: 30, breakEvenAdSpend: 40, breakEvenRoas: 1.25 }, "1.5"],
  ] as const)("%s", (_name, id, extra, expected, roiText) => {
    const result = calculatePlatformRoi(platform(id), { ...getPlatformDefaults(platform(id)), ...base, ...extra });
    expectFigures(result, expected);
    expect(formatRoi(result)).toBe(roiText);
  });

  it.each([
    [10, 0.8],
    [3, 0.3],
    [0, 0],
    [-5, 0],
  ])("Amazon referral fee at price %s is %s", (price, fee) => {
    const result = calculatePlatformRoi(platform("amazon"), { price, referralFeeRate: 8, referralFeeMinimum: 0.3 });
    const referral = result.feeBreakdown.find((item) => item.id === "referralFee");
    expect(referral?.amount).toBeCloseTo(fee, 12);
    expect(referral?.note).toBe("按 8.00% 与最低费用 0.30 取高");
    expect(result.platformFee).toBeCloseTo(fee, 12);
  });

  it("writes the fee bases into the Shopify and eBay notes", () => {
    const shopify = calculatePlatformRoi(platform("shopify"), { price: 80, paymentFeeRate: 2.9, paymentFixedFee: 0.3 });
    expect(shopify.feeBreakdown.find((item) => item.id === "paymentFee")?.note).toBe("按 2.90% + 0.30 估算");
    const ebay = calculatePlatformRoi(platform("ebay"), { price: 80, finalValueFeeRate: 13.25, finalValueFeeFixed: 0.4 });
    const fvf = ebay.feeBreakdown.find((item) => item.id === "finalValueFee");
    expect(fvf?.note).toBe("按 fee base 80.00 × 13.25% + 0.40 估算");
    expect(fvf?.amount).toBeCloseTo(11, 12);
  });

  it("labels the ad rows with the platform's own ad product", () => {
    const rows = calculatePlatformRoi(platform("rakuten"), { adSpend: 10, adRebateRate: 10 }).feeBreakdown;
    expect(rows.filter((item) => item.id.startsWith("ad") || item.id === "effectiveAdSpend")).toEqual([
      { id: "adSpend", label: "Rakuten Ads", amount: 10 },
      { id: "adRebate", label: "广告充值返点抵扣 / Ad top-up rebate deduction", amount: -1, note: "按用户填写的广告充值返点率抵扣账面广告消耗" },
      { id: "effectiveAdSpend", label: "实际广告成本 / Effective ad cost", amount: 9 },
    ]);
  });

  it("books a negative price as revenue 0 on catalogue platforms but as entered in the generic formula", () => {
    for (const p of platformProfiles) {
      const result = calculatePlatformRoi(p, { price: -50, refundRate: 10 });
      expect(result.revenue, p.id).toBe(0);
      expect(result.refundReserve, p.id).toBe(0);
    }
    const result = calculatePlatformRoi(generic, { price: -50, platformFeeRate: 10, adSpend: 5 });
    expectFigures(result, {
      revenue: -50, platformFee: -5, promotionCost: 5, grossProfit: -45, netProfit: -50, roi: -10, breakEvenAdSpend: 0,
      breakEvenRoas: Infinity, profitMargin: 0, contributionMargin: 0, paybackMultiple: 0,
    });
  });

  it("never returns -0, even where the arithmetic produces it", () => {
    // −50 ÷ ∞ is −0 in floating point: a negative revenue with a full rebate and a positive gross profit.
    const result = calculatePlatformRoi(generic, { price: -50, platformFeeRate: 300, adRebateRate: 100 });
    expect(result.grossProfit).toBeCloseTo(100, 12);
    expect(Object.is(result.breakEvenRoas, 0)).toBe(true);
    for (const p of [...platformProfiles, generic]) {
      for (const values of [{}, { price: -1 }, { adSpend: 0, adRebateRate: 50 }, { price: 10, cost: 10 }] as RoiInputValues[]) {
        for (const value of allNumbers(calculatePlatformRoi(p, values))) expect(Object.is(value, -0), p.id).toBe(false);
      }
    }
  });

  it("reads text and null values as numbers and unreadable ones as 0", () => {
    const raw = { price: "100", cost: " 40 ", shipping: null, adSpend: "abc", refundRate: Infinity } as unknown as RoiInputValues;
    expectFigures(calculatePlatformRoi(platform("shopify"), raw), { revenue: 100, grossProfit: 60, promotionCost: 0, refundReserve: 0 });
  });
});

describe("buildRoiResult", () => {
  const parts = {
    revenue: 100, cost: 40, fulfillmentCost: 10, platformFee: 5, sellingPlanFee: 2, refundReserve: 0, promotionCost: 0,
    otherCost: 0, conversionRate: 0.1, adRebateRate: 0, feeBreakdown: [],
  };

  it("does not add the selling plan fee twice", () => {
    expectFigures(buildRoiResult(parts), { totalCostBeforeAds: 55, grossProfit: 45, breakEvenAdSpend: 45, maxCpc: 4.5 });
  });

  it("treats all promotion as ad spend unless told the ad part", () => {
    expectFigures(buildRoiResult({ ...parts, promotionCost: 15 }), { breakEvenAdSpend: 45, roi: 2 });
    expectFigures(buildRoiResult({ ...parts, promotionCost: 15, effectiveAdSpend: 5 }), { breakEvenAdSpend: 35, roi: 2 });
  });

  it("rounds nothing", () => {
    expect(buildRoiResult({ ...parts, revenue: 100.004 }).grossProfit).toBeCloseTo(45.004, 12);
  });
});

describe("text formats", () => {
  it.each([
    [formatMoney(2.5), "2.5"],
    [formatMoney(3), "3"],
    [formatMoney(-0.001), "0"],
    [formatMoney(-0), "0"],
    [formatMoney(-12.3456), (-12.35).toLocaleString(undefined, { maximumFractionDigits: 2 })],
    [formatPercent(0.3151), "31.5%"],
    [formatPercent(-0.4), "-40.0%"],
    [formatPercent(-0.0001), "0.0%"],
    [formatPercent(Infinity), "∞"],
    [formatRatio(90 / 40.51), "2.2"],
    [formatRatio(90 / 40.51, 2), "2.22"],
    [formatRatio(-0.001, 2), "0.00"],
    [formatRatio(Infinity, 2), "∞"],
    [formatTwoDecimals(0.3), "0.30"],
    [formatTwoDecimals(-Infinity), "∞"],
    [formatTwoDecimalsShort(5), "5"],
    [formatTwoDecimalsShort(5.5), "5.50"],
    [formatTwoDecimalsShort(-0.001), "0"],
    [formatTwoDecimalsShort(Infinity), "∞"],
  ])("%s is %s", (actual, expected) => {
    expect(actual).toBe(expected);
  });

  it.each([
    [{ promotionCost: 0, roi: 0 }, "未投放", undefined],
    [{ promotionCost: 0, roi: Infinity }, "未投放", undefined],
    [{ promotionCost: 10, roi: Infinity }, "未投放", undefined],
    [{ promotionCost: 10, roi: 0.5 }, "0.5", "good"],
    [{ promotionCost: 10, roi: 0.49 }, "0.5", "warn"],
    [{ promotionCost: 10, roi: 0 }, "0.0", "warn"],
    [{ promotionCost: 10, roi: -0.01 }, "0.0", "bad"],
    [{ promotionCost: 10, roi: -1.26 }, "-1.3", "bad"],
  ])("ROI %o shows %s with tone %s", (result, text, tone) => {
    expect(formatRoi(result)).toBe(text);
    expect(roiTone(result)).toBe(tone);
  });
});
