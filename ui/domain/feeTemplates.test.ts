import { getPlatformFeeTemplate } from "./feeTemplates";
import { getPlatformProfile, platformProfiles, type PlatformProfile } from "./platforms";

// id, template id, template date, item date, item ids in order
const table: [string, string, string, string, string[]][] = [
  ["amazon", "amazon-us-basic-2026", "2026-05-21", "2026-05-21", ["referralFeeRate", "referralFeeMinimum", "individualPerItemFee", "monthlyPlanAllocation"]],
  ["淘宝-天猫", "taobao-tmall-fee-stack-2026", "2026-05-21", "2026-05-21", ["basicSoftwareServiceFeeRate", "categoryCommissionRate", "paymentFeeRate", "taobaoKeCommissionRate", "juhuasuanCommissionRate", "pointRebateRate", "adRebateRate", "refundRate"]],
  ["京东", "jd-pop-fee-stack-2026", "2026-05-21", "2026-05-21", ["transactionServiceFeeRate", "categoryCommissionRate", "monthlyPlatformFeeAllocation", "paymentFeeRate", "adRebateRate", "refundRate"]],
  ["拼多多", "pdd-fee-stack-2026", "2026-05-21", "2026-05-21", ["basicTechServiceFeeRate", "categoryTechServiceFeeRate", "duoduoJinbaoCommissionRate", "activitySubsidy", "refundOnlyLossRate", "paymentFeeRate", "adRebateRate", "refundRate"]],
  ["抖音电商", "douyin-commerce-fee-stack-2026", "2026-05-21", "2026-05-21", ["basicTechServiceFeeRate", "selectedAllianceCommissionRate", "shopAdsCommissionRate", "paymentFeeRate", "adRebateRate", "refundRate"]],
  ["快手电商", "kuaishou-commerce-fee-stack-2026", "2026-05-21", "2026-05-21", ["techServiceFeeRate", "creatorCommissionRate", "serviceProgramFeeRate", "paymentFeeRate", "adRebateRate", "refundRate"]],
  ["小红书", "xiaohongshu-commerce-fee-stack-2026", "2026-05-21", "2026-05-21", ["techServiceFeeRate", "paymentChannelFeeRate", "influencerCommissionRate", "contentCostAllocation", "paymentFeeRate", "adRebateRate", "refundRate"]],
  ["rakuten", "rakuten-ichiba-fee-stack-2026", "2026-05-22", "2026-05-21", ["systemServiceFeeRate", "paymentFeeRate", "affiliateFeeRate", "pointCampaignRate", "monthlyStoreFeeAllocation", "adRebateRate"]],
  ["ozon", "ozon-seller-fee-stack-2026", "2026-06-06", "2026-06-06", ["ozonSalesFeeRate", "ozonAcquiringFeeRate", "ozonLastMileRate", "storageFeeAllocation", "returnProcessingFee", "adRebateRate", "refundRate"]],
  ["wildberries", "wildberries-seller-tariff-stack-2026", "2026-06-06", "2026-06-06", ["wbCommissionRate", "wbAcquiringFeeRate", "storageFeeAllocation", "acceptanceFeeAllocation", "returnProcessingFee", "adRebateRate", "refundRate"]],
  ["shopify", "shopify-payments-2026", "2026-05-21", "2026-05-21", ["paymentFeeRate", "paymentFixedFee", "thirdPartyTransactionFeeRate", "monthlyPlanAllocation", "appCostAllocation", "adRebateRate"]],
  ["tiktok-shop", "tiktok-shop-fee-stack-2026", "2026-05-21", "2026-05-21", ["referralFeeRate", "paymentFeeRate", "creatorCommissionRate", "shopAdsCommissionRate", "refundAdminRate", "adRebateRate"]],
  ["shopee", "shopee-fee-stack-2026", "2026-05-21", "2026-05-21", ["commissionFeeRate", "transactionFeeRate", "orderProcessingFeeRate", "growthSupportFeeRate", "serviceProgramFeeRate", "adRebateRate"]],
  ["lazada", "lazada-fee-stack-2026", "2026-05-21", "2026-05-21", ["commissionFeeRate", "paymentFeeRate", "freeShippingProgramRate", "premiumPackageRate", "adRebateRate"]],
  ["ebay", "ebay-seller-fees-2026", "2026-05-21", "2026-05-21", ["finalValueFeeRate", "finalValueFeeFixed", "promotedListingRate", "internationalFeeRate", "insertionFeeAllocation", "adRebateRate"]],
];

const placeholder = /todo|tbd|placeholder|example\.com|xxx/i;

describe("fee templates", () => {
  it("covers every catalogue platform with a distinct researched template", () => {
    expect(table.map(([id]) => id)).toEqual(platformProfiles.map((p) => p.id));
    const ids = platformProfiles.map((p) => getPlatformFeeTemplate(p).id);
    expect(new Set(ids).size).toBe(15);
  });

  it.each(table)("%s: %s", (platformId, templateId, templateDate, itemDate, itemIds) => {
    const platform = getPlatformProfile(platformId);
    const template = getPlatformFeeTemplate(platform);
    expect(template.id).toBe(templateId);
    expect(template.platformId).toBe(platformId);
    expect(template.status).toBe("researched");
    expect(template.lastVerifiedAt).toBe(templateDate);
    expect(template.sourceUrl).toMatch(/^https:\/\/[a-z0-9.-]+\.[a-z]{2,}(\/|$)/);
    expect(template.sourceUrl).not.toMatch(placeholder);
    expect(template.warning).toMatch(/。$/);
    expect(template.feeItems.map((item) => item.id)).toEqual(itemIds);

    const fieldKeys = platform.roiFields.map((field) => field.key);
    for (const item of template.feeItems) {
      // 小红书 documents the common payment item although its form has only a channel fee field.
      if (!(platformId === "小红书" && item.id === "paymentFeeRate")) expect(fieldKeys).toContain(item.id);
      expect(item.lastVerifiedAt).toBe(itemDate);
      expect(item.defaultValue).toBe(0);
      expect(item.userEditable).toBe(true);
      expect(item.required).toBe(platformId === "amazon" && item.id.startsWith("referralFee"));
      expect(item.note).toMatch(/^[^。]*[\u4e00-\u9fff][^。]*。$/);
      expect(item.note).not.toMatch(placeholder);
      expect(item.type === "percent").toBe(item.id.endsWith("Rate"));
      if (item.type !== "percent") expect(item.base).toBe("custom");
      if (platformId === "amazon") expect(item.source).toBe(template.sourceUrl);
      else expect(item.source).toBeUndefined();
    }
  });

  it("appends only the domestic common items a template lacks, with their own notes", () => {
    const taobao = getPlatformFeeTemplate(getPlatformProfile("淘宝-天猫"));
    expect(taobao.feeItems.filter((item) => item.id === "paymentFeeRate")).toHaveLength(1);
    expect(taobao.feeItems.find((item) => item.id === "paymentFeeRate")?.note).not.toBe(
      "支付通道、先用后付、分期或平台代扣费用；若已含在其他费项中可填 0。",
    );
    const xhs = getPlatformFeeTemplate(getPlatformProfile("小红书"));
    expect(xhs.feeItems.slice(-3).map((item) => [item.id, item.base, item.note])).toEqual([
      ["paymentFeeRate", "buyerPaidTotal", "支付通道、先用后付、分期或平台代扣费用；若已含在其他费项中可填 0。"],
      ["adRebateRate", "custom", "广告充值返点，抵扣账面广告消耗。"],
      ["refundRate", "buyerPaidTotal", "退款、退货和售后损耗预留，建议用店铺历史数据覆盖。"],
    ]);
  });

  it.each([
    ["rakuten", "广告充值返点，抵扣 Rakuten Ads 账面消耗。"],
    ["shopify", "广告充值返点，抵扣账面广告消耗。"],
    ["ebay", "外部广告充值返点，抵扣账面广告消耗。"],
    ["ozon", "广告充值返点，抵扣 Ozon Ads 账面消耗。"],
  ])("the %s rebate note says what it offsets", (platformId, note) => {
    const template = getPlatformFeeTemplate(getPlatformProfile(platformId));
    expect(template.feeItems.find((item) => item.id === "adRebateRate")?.note).toBe(note);
  });

  it("keeps the Amazon plan figures in the notes", () => {
    const notes = getPlatformFeeTemplate(getPlatformProfile("amazon")).feeItems.map((item) => item.note);
    expect(notes).toEqual([
      "Amazon 多数类目按总销售价格收取 referral fee，类目可有阶梯和最低费用。",
      "多类目存在最低 referral fee，常见为 $0.30；部分类目不同或无最低费。",
      "Individual selling plan 为 $0.99 / item sold；Professional 可填 0，并用月费分摊字段。",
      "Professional selling plan $39.99/month，可按预计订单数分摊到单件。",
    ]);
  });

  it("gives a platform outside the catalogue the custom template without source or dates", () => {
    const temu: PlatformProfile = { ...getPlatformProfile("amazon"), id: "temu", name: "Temu" };
    const template = getPlatformFeeTemplate(temu);
    expect(template).toEqual({
      id: "temu-custom-required",
      platformId: "temu",
      name: "Temu 自定义费用模板",
      status: "custom-required",
      sourceLabel: "需以商家后台/官方规则为准",
      warning: "该平台尚未完成费用口径调研，当前只提供通用字段结构，不能视为平台官方默认费率。",
      feeItems: [
        { id: "platformFeeRate", label: "平台费率", type: "percent", base: "itemPrice", defaultValue: 0, userEditable: true, required: true },
        { id: "refundRate", label: "退款率", type: "percent", base: "itemPrice", defaultValue: 0, userEditable: true, required: true },
      ],
    });
    expect("sourceUrl" in template).toBe(false);
    // Inherited object keys are not platform ids.
    expect(getPlatformFeeTemplate({ ...temu, id: "constructor" }).status).toBe("custom-required");
  });

  it("returns a new object on each call", () => {
    const shopee = getPlatformProfile("shopee");
    const first = getPlatformFeeTemplate(shopee);
    first.feeItems[0].defaultValue = 7;
    first.feeItems.pop();
    const second = getPlatformFeeTemplate(shopee);
    expect(second.feeItems[0].defaultValue).toBe(0);
    expect(second.feeItems).toHaveLength(6);
  });
});
