// Per-order profit of one platform's input map. Pure, synchronous and
// unrounded: it runs on every keystroke and its result is stored whole in
// history records. Rounding happens only in the text formats at the end.

import type { PlatformProfile, RoiInputValues } from "../../domain/platforms";
import type { FeeBreakdownItem, RoiResult } from "../../domain/roiResult";
import { finiteOrZero } from "./values";

export type { FeeBreakdownItem, RoiResult } from "../../domain/roiResult";

export interface RoiResultParts {
  revenue: number;
  cost: number;
  fulfillmentCost: number;
  platformFee: number;
  sellingPlanFee: number;
  refundReserve: number;
  promotionCost: number;
  otherCost: number;
  /** Fraction, not percent. */
  conversionRate: number;
  /** Fraction, not percent. */
  adRebateRate: number;
  feeBreakdown: FeeBreakdownItem[];
  /**
   * The ad part of promotionCost. The rest (commissions, subsidies counted as
   * promotion) is paid on every order whatever the ads do, so it comes off the
   * ad budget the gross profit can carry. Absent: all promotion is ad spend.
   */
  effectiveAdSpend?: number;
}

// -0 would print as "-0"; every figure leaves this module without it.
const noNegativeZero = (value: number): number => (value === 0 ? 0 : value);

export function buildRoiResult(parts: RoiResultParts): RoiResult {
  const { revenue, cost, fulfillmentCost, platformFee, sellingPlanFee, refundReserve, promotionCost, otherCost } = parts;
  const totalCostBeforeAds = cost + fulfillmentCost + platformFee + refundReserve + otherCost;
  const grossProfit = revenue - totalCostBeforeAds;
  const netProfit = grossProfit - promotionCost;
  const roi = promotionCost > 0 ? netProfit / promotionCost : netProfit > 0 ? Infinity : 0;

  const adPart = parts.effectiveAdSpend ?? promotionCost;
  const fixedPromotion = promotionCost - adPart;
  const breakEvenAdSpend = Math.max(grossProfit - fixedPromotion, 0);
  const affordableSpend =
    parts.adRebateRate >= 1 ? Infinity : breakEvenAdSpend / Math.max(1 - parts.adRebateRate, 0);
  const breakEvenRoas = affordableSpend > 0 ? revenue / affordableSpend : Infinity;
  const maxCpc = breakEvenAdSpend * parts.conversionRate;
  const profitMargin = revenue > 0 ? netProfit / revenue : 0;
  const contributionMargin = revenue > 0 ? grossProfit / revenue : 0;
  const paybackMultiple = cost > 0 ? netProfit / cost : netProfit > 0 ? Infinity : 0;

  const z = noNegativeZero;
  return {
    revenue: z(revenue),
    totalCostBeforeAds: z(totalCostBeforeAds),
    platformFee: z(platformFee),
    sellingPlanFee: z(sellingPlanFee),
    fulfillmentCost: z(fulfillmentCost),
    promotionCost: z(promotionCost),
    otherCost: z(otherCost),
    refundReserve: z(refundReserve),
    grossProfit: z(grossProfit),
    netProfit: z(netProfit),
    roi: z(roi),
    breakEvenRoas: z(breakEvenRoas),
    breakEvenAdSpend: z(breakEvenAdSpend),
    maxCpc: z(maxCpc),
    profitMargin: z(profitMargin),
    contributionMargin: z(contributionMargin),
    paybackMultiple: z(paybackMultiple),
    feeBreakdown: parts.feeBreakdown.map((item) => ({ ...item, amount: z(item.amount) })),
  };
}

// ---------------------------------------------------------------------------
// Platform formulas

interface FormulaInput {
  /** Value of a key; absent or unreadable counts as 0. */
  value(key: string): number;
  /** Revenue × the key's percent. */
  share(key: string): number;
  revenue: number;
  adSpend: number;
  adRebate: number;
  effectiveAdSpend: number;
  /** The three ad rows with the platform's own label on the first. */
  adRows(label: string): FeeBreakdownItem[];
}

interface FormulaParts {
  platformFee: number;
  sellingPlanFee: number;
  promotionCost: number;
  otherCost: number;
  feeBreakdown: FeeBreakdownItem[];
}

type Formula = (input: FormulaInput) => FormulaParts;

const row = (id: string, label: string, amount: number, note?: string): FeeBreakdownItem =>
  note === undefined ? { id, label, amount } : { id, label, amount, note };

const sum = (...amounts: number[]): number => amounts.reduce((total, amount) => total + amount, 0);

// Shared head and tail rows of the bilingual overseas platforms.
function overseasRows(input: FormulaInput, fulfillmentLabel = "物流履约 / Logistics fulfillment") {
  return {
    head: [row("productCost", "商品成本 / Product cost", input.value("cost")), row("fulfillment", fulfillmentLabel, input.value("shipping"))],
    refund: row("refundReserve", "退款预留 / Refund reserve", input.share("refundRate")),
    other: row("otherFee", "其他费用 / Other fee", input.value("otherFee")),
  };
}

function domesticRows(input: FormulaInput) {
  return {
    head: [row("productCost", "商品成本", input.value("cost")), row("fulfillment", "物流履约", input.value("shipping"))],
    refund: row("refundReserve", "退款预留", input.share("refundRate")),
    other: row("otherFee", "其他费用", input.value("otherFee")),
  };
}

const formulas: Record<string, Formula> = {
  amazon: (input) => {
    const referralFee =
      input.revenue > 0 ? Math.max(input.share("referralFeeRate"), input.value("referralFeeMinimum")) : 0;
    const sellingPlanFee = input.value("individualPerItemFee") + input.value("monthlyPlanAllocation");
    return {
      platformFee: referralFee + sellingPlanFee,
      sellingPlanFee,
      promotionCost: input.effectiveAdSpend,
      otherCost: input.value("otherFee"),
      feeBreakdown: [
        row("productCost", "商品成本", input.value("cost")),
        row(
          "referralFee",
          "Amazon Referral fee",
          referralFee,
          `按 ${formatTwoDecimals(input.value("referralFeeRate"))}% 与最低费用 ${formatTwoDecimals(input.value("referralFeeMinimum"))} 取高`,
        ),
        row("sellingPlanFee", "销售计划费分摊", sellingPlanFee, "Individual per-item fee 或 Professional 月费单均分摊"),
        row("fulfillment", "物流履约", input.value("shipping"), "把自发货、FBA/仓配、包材等物流端成本合并填写"),
        row("refundReserve", "退款预留", input.share("refundRate")),
        row("adSpend", "Amazon Ads", input.adSpend),
        row("adRebate", "广告充值返点抵扣", -input.adRebate),
        row("effectiveAdSpend", "实际广告成本", input.effectiveAdSpend),
        row("otherFee", "其他费用", input.value("otherFee")),
      ],
    };
  },

  shopify: (input) => {
    const rows = overseasRows(input);
    const paymentFee = input.share("paymentFeeRate") + input.value("paymentFixedFee");
    const thirdPartyFee = input.share("thirdPartyTransactionFeeRate");
    const planAllocation = input.value("monthlyPlanAllocation") + input.value("appCostAllocation");
    return {
      platformFee: sum(paymentFee, thirdPartyFee, planAllocation),
      sellingPlanFee: planAllocation,
      promotionCost: input.effectiveAdSpend,
      otherCost: input.value("otherFee"),
      feeBreakdown: [
        ...rows.head,
        row(
          "paymentFee",
          "支付网关费 / Shopify Payments gateway fee",
          paymentFee,
          `按 ${formatTwoDecimals(input.value("paymentFeeRate"))}% + ${formatTwoDecimals(input.value("paymentFixedFee"))} 估算`,
        ),
        row(
          "thirdPartyTransactionFee",
          "第三方交易费 / Shopify third-party transaction fee",
          thirdPartyFee,
          "使用第三方或替代支付网关时填写；Shopify Payments 可填 0",
        ),
        row("sellingPlanFee", "套餐/App 分摊 / Plan app allocation", planAllocation),
        rows.refund,
        ...input.adRows("Ad spend"),
        rows.other,
      ],
    };
  },

  ebay: (input) => {
    const rows = overseasRows(input);
    const finalValueFee = input.share("finalValueFeeRate") + input.value("finalValueFeeFixed");
    const promotedListingFee = input.share("promotedListingRate");
    const internationalFee = input.share("internationalFeeRate");
    const insertionFee = input.value("insertionFeeAllocation");
    return {
      platformFee: sum(finalValueFee, promotedListingFee, internationalFee, insertionFee),
      sellingPlanFee: insertionFee,
      promotionCost: input.effectiveAdSpend,
      otherCost: input.value("otherFee"),
      feeBreakdown: [
        ...rows.head,
        row(
          "finalValueFee",
          "成交费 / eBay final value fee",
          finalValueFee,
          `按 fee base ${formatTwoDecimals(input.revenue)} × ${formatTwoDecimals(input.value("finalValueFeeRate"))}% + ${formatTwoDecimals(input.value("finalValueFeeFixed"))} 估算`,
        ),
        row("promotedListingFee", "站内推广费 / Promoted Listings fee", promotedListingFee),
        row("internationalFee", "国际费用 / International fee", internationalFee),
        row("insertionFee", "刊登/升级费分摊 / Insertion listing allocation", insertionFee),
        rows.refund,
        ...input.adRows("External Ads"),
        rows.other,
      ],
    };
  },

  rakuten: (input) => {
    const rows = overseasRows(input);
    const systemServiceFee = input.share("systemServiceFeeRate");
    const paymentFee = input.share("paymentFeeRate");
    const storeFee = input.value("monthlyStoreFeeAllocation");
    const affiliateFee = input.share("affiliateFeeRate");
    const pointCampaign = input.share("pointCampaignRate");
    return {
      platformFee: sum(systemServiceFee, paymentFee, storeFee),
      sellingPlanFee: storeFee,
      promotionCost: sum(input.effectiveAdSpend, affiliateFee, pointCampaign),
      otherCost: input.value("otherFee"),
      feeBreakdown: [
        ...rows.head,
        row("systemServiceFee", "系统服务利用料 / Rakuten system service fee", systemServiceFee),
        row("paymentFee", "楽天ペイ利用料 / Rakuten Pay payment fee", paymentFee),
        row("monthlyStoreFeeAllocation", "月额出店料分摊 / Monthly store fee allocation", storeFee),
        row("affiliateFee", "楽天スーパーアフィリエイト / Affiliate commission", affiliateFee),
        row("pointCampaignReserve", "ポイント/活动承担 / Point campaign reserve", pointCampaign),
        rows.refund,
        ...input.adRows("Rakuten Ads"),
        rows.other,
      ],
    };
  },

  ozon: (input) => {
    const salesFee = input.share("ozonSalesFeeRate");
    const acquiringFee = input.share("ozonAcquiringFeeRate");
    const lastMileFee = input.share("ozonLastMileRate");
    const storageFee = input.value("storageFeeAllocation");
    const returnFee = input.value("returnProcessingFee");
    return {
      platformFee: sum(salesFee, acquiringFee, lastMileFee),
      sellingPlanFee: 0,
      promotionCost: input.effectiveAdSpend,
      otherCost: sum(returnFee, storageFee, input.value("otherFee")),
      feeBreakdown: [
        row("productCost", "商品成本 / Себестоимость", input.value("cost")),
        row("fulfillment", "物流配送成本 / Логистика", input.value("shipping")),
        row("ozonSalesFee", "销售佣金 / Вознаграждение за продажу", salesFee),
        row("ozonAcquiringFee", "支付/收款费 / Эквайринг", acquiringFee),
        row("ozonLastMileFee", "末公里费 / Last mile", lastMileFee),
        row("storageFee", "仓储分摊 / Storage allocation", storageFee),
        row("returnProcessingFee", "退货/未取/取消成本 / Returns non-purchases", returnFee),
        row("refundReserve", "退款预留 / Refund reserve", input.share("refundRate")),
        ...input.adRows("Ozon Ads"),
        row("otherFee", "其他服务费 / Other services", input.value("otherFee")),
      ],
    };
  },

  wildberries: (input) => {
    const commissionFee = input.share("wbCommissionRate");
    const acquiringFee = input.share("wbAcquiringFeeRate");
    const storageFee = input.value("storageFeeAllocation");
    const acceptanceFee = input.value("acceptanceFeeAllocation");
    const returnFee = input.value("returnProcessingFee");
    return {
      platformFee: sum(commissionFee, acquiringFee),
      sellingPlanFee: 0,
      promotionCost: input.effectiveAdSpend,
      otherCost: sum(storageFee, acceptanceFee, returnFee, input.value("otherFee")),
      feeBreakdown: [
        row("productCost", "商品成本 / Себестоимость", input.value("cost")),
        row("fulfillment", "物流配送成本 / Логистика", input.value("shipping")),
        row("wbCommissionFee", "平台佣金 KVV / Комиссия КВВ", commissionFee),
        row("wbAcquiringFee", "支付/收款费 / Эквайринг", acquiringFee),
        row("storageFee", "仓储分摊 / Хранение", storageFee),
        row("acceptanceFee", "验收/入库分摊 / Приёмка", acceptanceFee),
        row("returnProcessingFee", "退货物流成本 / Возврат", returnFee),
        row("refundReserve", "退款预留 / Refund reserve", input.share("refundRate")),
        ...input.adRows("WB Ads"),
        row("otherFee", "其他费用 / Other fee", input.value("otherFee")),
      ],
    };
  },

  "tiktok-shop": (input) => {
    const rows = overseasRows(input);
    const referralFee = input.share("referralFeeRate");
    const paymentFee = input.share("paymentFeeRate");
    const creatorCommission = input.share("creatorCommissionRate");
    const shopAdsCommission = input.share("shopAdsCommissionRate");
    const refundAdmin = input.share("refundAdminRate");
    return {
      platformFee: sum(referralFee, paymentFee),
      sellingPlanFee: 0,
      promotionCost: sum(input.effectiveAdSpend, creatorCommission, shopAdsCommission),
      otherCost: sum(input.value("otherFee"), refundAdmin),
      feeBreakdown: [
        ...rows.head,
        row("referralFee", "平台佣金 / TikTok Shop referral fee", referralFee),
        row("paymentFee", "支付处理费 / Payment processing", paymentFee),
        row("creatorCommission", "达人/联盟佣金 / Creator affiliate commission", creatorCommission),
        row("shopAdsCommission", "托管广告佣金 / Shop Ads GMV Max commission", shopAdsCommission),
        rows.refund,
        row("refundAdminReserve", "退款处理预留 / Refund admin reserve", refundAdmin),
        ...input.adRows("TikTok Ads"),
        rows.other,
      ],
    };
  },

  shopee: (input) => {
    const rows = overseasRows(input, "商家物流/履约 / Seller logistics fulfillment");
    const fees = [
      row("commissionFee", "佣金 / Shopee commission fee", input.share("commissionFeeRate")),
      row("transactionFee", "交易费 / Transaction fee", input.share("transactionFeeRate")),
      row("orderProcessingFee", "订单处理费 / Order processing fee", input.share("orderProcessingFeeRate")),
      row("growthSupportFee", "增长支持费 / Seller growth support fee", input.share("growthSupportFeeRate")),
      row("serviceProgramFee", "活动服务费 / Coins free shipping program fee", input.share("serviceProgramFeeRate")),
    ];
    return {
      platformFee: sum(...fees.map((fee) => fee.amount)),
      sellingPlanFee: 0,
      promotionCost: input.effectiveAdSpend,
      otherCost: input.value("otherFee"),
      feeBreakdown: [...rows.head, ...fees, rows.refund, ...input.adRows("Shopee Ads"), rows.other],
    };
  },

  lazada: (input) => {
    const rows = overseasRows(input);
    const fees = [
      row("commissionFee", "佣金/MSF / Commission marketplace service fee", input.share("commissionFeeRate")),
      row("paymentFee", "支付费 / Payment fee", input.share("paymentFeeRate")),
      row("freeShippingProgramFee", "包邮项目费 / Free shipping special program fee", input.share("freeShippingProgramRate")),
      row("premiumPackageFee", "高级服务包 / Premium package fee", input.share("premiumPackageRate")),
    ];
    return {
      platformFee: sum(...fees.map((fee) => fee.amount)),
      sellingPlanFee: 0,
      promotionCost: input.effectiveAdSpend,
      otherCost: input.value("otherFee"),
      feeBreakdown: [...rows.head, ...fees, rows.refund, ...input.adRows("Sponsored Ads"), rows.other],
    };
  },

  "淘宝-天猫": (input) => {
    const rows = domesticRows(input);
    const fees = [
      row("basicSoftwareFee", "基础软件服务费", input.share("basicSoftwareServiceFeeRate")),
      row("categoryCommission", "类目佣金/技术服务费", input.share("categoryCommissionRate")),
      row("paymentFee", "支付服务费", input.share("paymentFeeRate")),
      row("installmentFee", "分期/先用后付服务费", input.share("installmentFeeRate")),
      row("pointRebateFee", "积分返点/权益费", input.share("pointRebateRate")),
    ];
    const taobaoKe = input.share("taobaoKeCommissionRate");
    const juhuasuan = input.share("juhuasuanCommissionRate");
    return {
      platformFee: sum(...fees.map((fee) => fee.amount)),
      sellingPlanFee: 0,
      promotionCost: sum(input.effectiveAdSpend, taobaoKe, juhuasuan),
      otherCost: input.value("otherFee"),
      feeBreakdown: [
        ...rows.head,
        ...fees,
        row("taobaoKeCommission", "淘宝客佣金", taobaoKe),
        row("juhuasuanCommission", "聚划算/活动佣金", juhuasuan),
        rows.refund,
        ...input.adRows("直通车/万相台广告费"),
        rows.other,
      ],
    };
  },

  京东: (input) => {
    const rows = domesticRows(input);
    const platformFeeShare = input.value("monthlyPlatformFeeAllocation");
    const fees = [
      row("transactionServiceFee", "交易服务费", input.share("transactionServiceFeeRate")),
      row("categoryCommission", "类目扣点/技术服务费", input.share("categoryCommissionRate")),
      row("paymentFee", "支付服务费", input.share("paymentFeeRate")),
      row("monthlyPlatformFee", "平台使用费分摊", platformFeeShare),
    ];
    return {
      platformFee: sum(...fees.map((fee) => fee.amount)),
      sellingPlanFee: platformFeeShare,
      promotionCost: input.effectiveAdSpend,
      otherCost: input.value("otherFee"),
      feeBreakdown: [...rows.head, ...fees, rows.refund, ...input.adRows("京准通广告费"), rows.other],
    };
  },

  拼多多: (input) => {
    const rows = domesticRows(input);
    const fees = [
      row("basicTechServiceFee", "基础技术服务费", input.share("basicTechServiceFeeRate")),
      row("categoryTechServiceFee", "类目技术服务费", input.share("categoryTechServiceFeeRate")),
      row("paymentFee", "支付/交易服务费", input.share("paymentFeeRate")),
    ];
    const jinbao = input.share("duoduoJinbaoCommissionRate");
    const subsidy = input.value("activitySubsidy");
    const refundOnlyLoss = input.share("refundOnlyLossRate");
    return {
      platformFee: sum(...fees.map((fee) => fee.amount)),
      sellingPlanFee: 0,
      promotionCost: sum(input.effectiveAdSpend, jinbao, subsidy),
      otherCost: sum(input.value("otherFee"), refundOnlyLoss),
      feeBreakdown: [
        ...rows.head,
        ...fees,
        row("duoduoJinbaoCommission", "多多进宝佣金", jinbao),
        row("activitySubsidy", "活动补贴/券承担", subsidy),
        rows.refund,
        row("refundOnlyLoss", "仅退款损耗", refundOnlyLoss),
        ...input.adRows("推广广告费"),
        rows.other,
      ],
    };
  },

  抖音电商: (input) => {
    const rows = domesticRows(input);
    const techFee = input.share("basicTechServiceFeeRate");
    const paymentFee = input.share("paymentFeeRate");
    const alliance = input.share("selectedAllianceCommissionRate");
    const shopAds = input.share("shopAdsCommissionRate");
    return {
      platformFee: sum(techFee, paymentFee),
      sellingPlanFee: 0,
      promotionCost: sum(input.effectiveAdSpend, alliance, shopAds),
      otherCost: input.value("otherFee"),
      feeBreakdown: [
        ...rows.head,
        row("basicTechServiceFee", "基础技术服务费", techFee),
        row("paymentFee", "支付服务费", paymentFee),
        row("selectedAllianceCommission", "精选联盟/达人佣金", alliance),
        row("shopAdsCommission", "托管成交佣金", shopAds),
        rows.refund,
        ...input.adRows("千川/随心推广告费"),
        rows.other,
      ],
    };
  },

  快手电商: (input) => {
    const rows = domesticRows(input);
    const fees = [
      row("techServiceFee", "技术服务费", input.share("techServiceFeeRate")),
      row("paymentFee", "支付服务费", input.share("paymentFeeRate")),
      row("serviceProgramFee", "活动服务费", input.share("serviceProgramFeeRate")),
    ];
    const creator = input.share("creatorCommissionRate");
    return {
      platformFee: sum(...fees.map((fee) => fee.amount)),
      sellingPlanFee: 0,
      promotionCost: sum(input.effectiveAdSpend, creator),
      otherCost: input.value("otherFee"),
      feeBreakdown: [
        ...rows.head,
        ...fees,
        row("creatorCommission", "达人/分销佣金", creator),
        rows.refund,
        ...input.adRows("磁力金牛广告费"),
        rows.other,
      ],
    };
  },

  小红书: (input) => {
    const rows = domesticRows(input);
    const techFee = input.share("techServiceFeeRate");
    const channelFee = input.share("paymentChannelFeeRate");
    const influencer = input.share("influencerCommissionRate");
    const contentCost = input.value("contentCostAllocation");
    return {
      platformFee: sum(techFee, channelFee),
      sellingPlanFee: 0,
      promotionCost: sum(input.effectiveAdSpend, influencer, contentCost),
      otherCost: input.value("otherFee"),
      feeBreakdown: [
        ...rows.head,
        row("techServiceFee", "技术服务费", techFee),
        row("paymentChannelFee", "支付通道费", channelFee),
        row("influencerCommission", "达人/蒲公英佣金", influencer),
        row("contentCost", "内容种草成本分摊", contentCost),
        rows.refund,
        ...input.adRows("聚光广告费"),
        rows.other,
      ],
    };
  },
};

// A platform outside the catalogue: one platform rate on the price as entered.
const genericFormula: Formula = (input) => ({
  platformFee: input.share("platformFeeRate"),
  sellingPlanFee: 0,
  promotionCost: input.effectiveAdSpend,
  otherCost: 0,
  feeBreakdown: [
    row("productCost", "商品成本", input.value("cost")),
    row("fulfillment", "物流/履约", input.value("shipping")),
    row("platformFee", "平台费", input.share("platformFeeRate")),
    row("refundReserve", "退款预留", input.share("refundRate")),
    row("adSpend", "广告花费", input.adSpend),
    row("adRebate", "广告充值返点抵扣", -input.adRebate),
    row("effectiveAdSpend", "实际广告成本", input.effectiveAdSpend),
  ],
});

export function calculatePlatformRoi(platform: PlatformProfile, values: RoiInputValues): RoiResult {
  const source: Record<string, unknown> = values ?? {};
  const value = (key: string): number =>
    Object.prototype.hasOwnProperty.call(source, key) ? finiteOrZero(source[key]) : 0;
  const rate = (key: string): number => value(key) / 100;

  const own = Object.prototype.hasOwnProperty.call(formulas, platform.id) ? formulas[platform.id] : undefined;
  // The catalogue formulas never book a negative price as revenue; the generic one takes it as entered.
  const revenue = own ? Math.max(value("price"), 0) : value("price");
  const adSpend = value("adSpend");
  const adRebate = adSpend * rate("adRebateRate");
  const effectiveAdSpend = Math.max(adSpend - adRebate, 0);

  const input: FormulaInput = {
    value,
    share: (key) => revenue * rate(key),
    revenue,
    adSpend,
    adRebate,
    effectiveAdSpend,
    adRows: (label) => [
      row("adSpend", label, adSpend),
      row("adRebate", "广告充值返点抵扣 / Ad top-up rebate deduction", -adRebate, "按用户填写的广告充值返点率抵扣账面广告消耗"),
      row("effectiveAdSpend", "实际广告成本 / Effective ad cost", effectiveAdSpend),
    ],
  };
  const parts = (own ?? genericFormula)(input);
  return buildRoiResult({
    revenue,
    cost: value("cost"),
    fulfillmentCost: value("shipping"),
    platformFee: parts.platformFee,
    sellingPlanFee: parts.sellingPlanFee,
    refundReserve: input.share("refundRate"),
    promotionCost: parts.promotionCost,
    otherCost: parts.otherCost,
    conversionRate: rate("conversionRate"),
    adRebateRate: rate("adRebateRate"),
    feeBreakdown: parts.feeBreakdown,
    effectiveAdSpend,
  });
}

// ---------------------------------------------------------------------------
// Text formats shared by every view, report and card of the calculator

// toFixed prints a negative value that rounds to zero as "-0.00"; a zero is
// shown without a sign.
function unsignedZero(text: string): string {
  return text.startsWith("-") && !/[1-9]/.test(text) ? text.slice(1) : text;
}

function fixed(value: number, decimals: number): string {
  return unsignedZero(value.toFixed(decimals));
}

/** Locale number with at most two fraction digits, no currency sign. */
export function formatMoney(value: number): string {
  if (!Number.isFinite(value)) return value > 0 ? "∞" : value < 0 ? "-∞" : "-";
  // Decided on the value, not the text: locales differ in their minus sign and digits.
  const shown = Math.abs(value) < 0.005 ? 0 : value;
  return shown.toLocaleString(undefined, { maximumFractionDigits: 2 });
}

/** A fraction as a percentage with one decimal. */
export function formatPercent(fraction: number): string {
  return Number.isFinite(fraction) ? `${fixed(fraction * 100, 1)}%` : "∞";
}

export function formatRatio(value: number, decimals = 1): string {
  return Number.isFinite(value) ? fixed(value, decimals) : "∞";
}

export function formatRoi(result: Pick<RoiResult, "roi" | "promotionCost">): string {
  return result.promotionCost > 0 && Number.isFinite(result.roi) ? fixed(result.roi, 1) : "未投放";
}

/** Two decimals, "∞" when not finite. */
export function formatTwoDecimals(value: number): string {
  return Number.isFinite(value) ? fixed(value, 2) : "∞";
}

/** Two decimals without a trailing ".00". */
export function formatTwoDecimalsShort(value: number): string {
  const text = formatTwoDecimals(value);
  return text.endsWith(".00") ? text.slice(0, -3) : text;
}

export type RoiTone = "good" | "warn" | "bad";

/** Tone of the ROI figure; none while nothing is spent on promotion. */
export function roiTone(result: Pick<RoiResult, "roi" | "promotionCost">): RoiTone | undefined {
  if (!(result.promotionCost > 0) || !Number.isFinite(result.roi)) return undefined;
  if (result.roi >= 0.5) return "good";
  return result.roi >= 0 ? "warn" : "bad";
}
