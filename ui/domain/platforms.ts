// The one fixed list of sales platforms. Constant data compiled into the
// shell: the calculator builds its form and formulas on it, the image tools
// read the picture data, pages list the names.

export type RoiFieldSuffix = "元" | "$" | "¥" | "₽" | "%";

export interface RoiField {
  key: string;
  label: string;
  defaultValue: number;
  suffix: RoiFieldSuffix;
}

export type PlatformRegion = "CN" | "Global";

export interface PlatformProfile {
  id: string;
  name: string;
  region: PlatformRegion;
  roiFields: RoiField[];
  imageRatios: string[];
  mainImageGuidelines: string[];
  promptSnippets: string[];
  riskTerms: string[];
}

/** Field key → number: the calculator's input map of one platform. */
export type RoiInputValues = Record<string, number>;

type FieldDef = [key: string, label: string, suffix: RoiFieldSuffix];

function fields(defs: FieldDef[]): RoiField[] {
  return defs.map(([key, label, suffix]) => ({ key, label, defaultValue: 0, suffix }));
}

const globalGuidelines = ["Clear product silhouette", "Readable benefit hierarchy", "Marketplace-safe claims"];
const globalRiskTerms = ["guaranteed", "#1", "cure"];
const domesticGuidelines = ["商品占比明确", "价格与利益点可读", "符合平台广告法风险"];
const domesticRiskTerms = ["国家级", "永久", "无效退款"];
const russianGuidelines = ["Clear product silhouette", "Readable Russian benefit hierarchy", "Marketplace-safe claims"];
const russianRiskTerms = ["гарантированно", "№1", "лечит", "навсегда", "лучший"];

// Each row gets its own copies so a consumer that edits one list cannot
// change another platform.
const list = (items: string[]): string[] => [...items];

export const platformProfiles: PlatformProfile[] = [
  {
    id: "amazon",
    name: "Amazon",
    region: "Global",
    roiFields: fields([
      ["price", "商品售价 / Item price", "$"],
      ["cost", "商品成本 / Product cost", "$"],
      ["shipping", "物流履约成本（含包材）", "$"],
      ["referralFeeRate", "销售佣金 / Referral fee", "%"],
      ["referralFeeMinimum", "最低佣金 / Referral minimum", "$"],
      ["individualPerItemFee", "个人计划费 / Individual plan fee", "$"],
      ["monthlyPlanAllocation", "月费分摊 / Monthly plan allocation", "$"],
      ["adSpend", "广告花费 / Amazon Ads", "$"],
      ["adRebateRate", "广告充值返点 / Ad top-up rebate", "%"],
      ["refundRate", "退款预留 / Refund reserve", "%"],
      ["conversionRate", "假设转化率 / Conversion rate", "%"],
      ["otherFee", "其他费用 / Other fee", "$"],
    ]),
    imageRatios: ["1:1", "4:5"],
    mainImageGuidelines: list(globalGuidelines),
    promptSnippets: ["Amazon ecommerce hero image", "premium product photography", "conversion-oriented layout"],
    riskTerms: list(globalRiskTerms),
  },
  {
    id: "淘宝-天猫",
    name: "淘宝/天猫",
    region: "CN",
    roiFields: fields([
      ["price", "商品售价", "元"],
      ["cost", "商品成本", "元"],
      ["shipping", "物流履约成本（含包材）", "元"],
      ["basicSoftwareServiceFeeRate", "基础软件服务费率", "%"],
      ["categoryCommissionRate", "类目佣金/技术服务费", "%"],
      ["paymentFeeRate", "支付服务费率", "%"],
      ["taobaoKeCommissionRate", "淘宝客佣金率", "%"],
      ["juhuasuanCommissionRate", "聚划算/活动佣金率", "%"],
      ["installmentFeeRate", "分期/先用后付费率", "%"],
      ["pointRebateRate", "积分返点/权益费率", "%"],
      ["adSpend", "广告花费/直通车万相台", "元"],
      ["adRebateRate", "广告充值返点", "%"],
      ["refundRate", "退款预留率", "%"],
      ["conversionRate", "假设转化率", "%"],
      ["otherFee", "其他费用", "元"],
    ]),
    imageRatios: ["1:1", "3:4", "4:5"],
    mainImageGuidelines: list(domesticGuidelines),
    promptSnippets: ["淘宝天猫爆款主图", "中文卖点层级清晰", "适合移动端浏览"],
    riskTerms: list(domesticRiskTerms),
  },
  {
    id: "京东",
    name: "京东",
    region: "CN",
    roiFields: fields([
      ["price", "商品售价", "元"],
      ["cost", "商品成本", "元"],
      ["shipping", "物流履约成本（含包材）", "元"],
      ["transactionServiceFeeRate", "交易服务费率", "%"],
      ["categoryCommissionRate", "类目扣点/技术服务费", "%"],
      ["paymentFeeRate", "支付服务费率", "%"],
      ["monthlyPlatformFeeAllocation", "平台使用费分摊", "元"],
      ["adSpend", "京准通广告费", "元"],
      ["adRebateRate", "广告充值返点", "%"],
      ["refundRate", "退款预留率", "%"],
      ["conversionRate", "假设转化率", "%"],
      ["otherFee", "其他费用", "元"],
    ]),
    imageRatios: ["1:1", "3:4", "4:5"],
    mainImageGuidelines: list(domesticGuidelines),
    promptSnippets: ["京东电商主图", "品质感商品图", "移动端卖点清晰"],
    riskTerms: list(domesticRiskTerms),
  },
  {
    id: "拼多多",
    name: "拼多多",
    region: "CN",
    roiFields: fields([
      ["price", "商品售价", "元"],
      ["cost", "商品成本", "元"],
      ["shipping", "物流履约成本（含包材）", "元"],
      ["basicTechServiceFeeRate", "基础技术服务费率", "%"],
      ["categoryTechServiceFeeRate", "类目技术服务费率", "%"],
      ["paymentFeeRate", "支付/交易服务费率", "%"],
      ["duoduoJinbaoCommissionRate", "多多进宝佣金率", "%"],
      ["activitySubsidy", "活动补贴/券承担", "元"],
      ["refundOnlyLossRate", "仅退款损耗率", "%"],
      ["adSpend", "推广广告费", "元"],
      ["adRebateRate", "广告充值返点", "%"],
      ["refundRate", "退款预留率", "%"],
      ["conversionRate", "假设转化率", "%"],
      ["otherFee", "其他费用", "元"],
    ]),
    imageRatios: ["1:1", "3:4", "4:5"],
    mainImageGuidelines: list(domesticGuidelines),
    promptSnippets: ["拼多多主图", "价格利益点突出", "中文促销信息清晰"],
    riskTerms: list(domesticRiskTerms),
  },
  {
    id: "抖音电商",
    name: "抖音电商",
    region: "CN",
    roiFields: fields([
      ["price", "商品售价", "元"],
      ["cost", "商品成本", "元"],
      ["shipping", "物流履约成本（含包材）", "元"],
      ["basicTechServiceFeeRate", "基础技术服务费率", "%"],
      ["paymentFeeRate", "支付服务费率", "%"],
      ["selectedAllianceCommissionRate", "精选联盟/达人佣金率", "%"],
      ["shopAdsCommissionRate", "托管成交佣金率", "%"],
      ["adSpend", "千川/随心推广告费", "元"],
      ["adRebateRate", "广告充值返点", "%"],
      ["refundRate", "退款预留率", "%"],
      ["conversionRate", "假设转化率", "%"],
      ["otherFee", "其他费用", "元"],
    ]),
    imageRatios: ["3:4", "9:16", "1:1"],
    mainImageGuidelines: list(domesticGuidelines),
    promptSnippets: ["抖音电商主图", "直播间卖点突出", "适合移动端浏览"],
    riskTerms: list(domesticRiskTerms),
  },
  {
    id: "快手电商",
    name: "快手电商",
    region: "CN",
    roiFields: fields([
      ["price", "商品售价", "元"],
      ["cost", "商品成本", "元"],
      ["shipping", "物流履约成本（含包材）", "元"],
      ["techServiceFeeRate", "技术服务费率", "%"],
      ["paymentFeeRate", "支付服务费率", "%"],
      ["creatorCommissionRate", "达人/分销佣金率", "%"],
      ["serviceProgramFeeRate", "活动服务费率", "%"],
      ["adSpend", "磁力金牛广告费", "元"],
      ["adRebateRate", "广告充值返点", "%"],
      ["refundRate", "退款预留率", "%"],
      ["conversionRate", "假设转化率", "%"],
      ["otherFee", "其他费用", "元"],
    ]),
    imageRatios: ["3:4", "9:16", "1:1"],
    mainImageGuidelines: list(domesticGuidelines),
    promptSnippets: ["快手电商主图", "直播间转化卖点", "移动端高可读"],
    riskTerms: list(domesticRiskTerms),
  },
  {
    id: "小红书",
    name: "小红书",
    region: "CN",
    roiFields: fields([
      ["price", "商品售价", "元"],
      ["cost", "商品成本", "元"],
      ["shipping", "物流履约成本（含包材）", "元"],
      ["techServiceFeeRate", "技术服务费率", "%"],
      ["paymentChannelFeeRate", "支付通道费率", "%"],
      ["influencerCommissionRate", "达人/蒲公英佣金率", "%"],
      ["contentCostAllocation", "内容种草成本分摊", "元"],
      ["adSpend", "聚光广告费", "元"],
      ["adRebateRate", "广告充值返点", "%"],
      ["refundRate", "退款预留率", "%"],
      ["conversionRate", "假设转化率", "%"],
      ["otherFee", "其他费用", "元"],
    ]),
    imageRatios: ["1:1", "3:4", "4:5"],
    mainImageGuidelines: list(domesticGuidelines),
    promptSnippets: ["小红书电商主图", "种草风格卖点", "质感生活方式图"],
    riskTerms: list(domesticRiskTerms),
  },
  {
    id: "rakuten",
    name: "乐天 / Rakuten",
    region: "Global",
    roiFields: fields([
      ["price", "商品售价 / Item price", "¥"],
      ["cost", "商品成本 / Product cost", "¥"],
      ["shipping", "物流履约成本（含包材）", "¥"],
      ["systemServiceFeeRate", "系统服务费 / System service fee", "%"],
      ["paymentFeeRate", "支付处理费 / Payment processing", "%"],
      ["affiliateFeeRate", "联盟/达人佣金 / Affiliate fee", "%"],
      ["pointCampaignRate", "积分/活动承担 / Point campaign reserve", "%"],
      ["monthlyStoreFeeAllocation", "店铺月费分摊 / Store fee allocation", "¥"],
      ["adSpend", "广告花费 / Rakuten Ads", "¥"],
      ["adRebateRate", "广告充值返点 / Ad top-up rebate", "%"],
      ["refundRate", "退款预留 / Refund reserve", "%"],
      ["conversionRate", "假设转化率 / Conversion rate", "%"],
      ["otherFee", "其他费用 / Other fee", "¥"],
    ]),
    imageRatios: ["1:1", "4:5", "3:4"],
    mainImageGuidelines: ["Clear product silhouette", "Readable benefit hierarchy", "Rakuten marketplace-safe claims"],
    promptSnippets: ["Rakuten ecommerce product image", "Japanese marketplace listing visual", "clean benefit hierarchy"],
    riskTerms: ["guaranteed", "#1", "cure", "永久", "絶対"],
  },
  {
    id: "ozon",
    name: "Ozon",
    region: "Global",
    roiFields: fields([
      ["price", "商品售价 / Цена товара", "₽"],
      ["cost", "商品成本 / Себестоимость", "₽"],
      ["shipping", "物流配送成本 / Логистика", "₽"],
      ["ozonSalesFeeRate", "销售佣金 / Вознаграждение за продажу", "%"],
      ["ozonAcquiringFeeRate", "支付/收款费 / Эквайринг", "%"],
      ["ozonLastMileRate", "末公里费率 / Last mile", "%"],
      ["returnProcessingFee", "退货/未取/取消成本 / Returns non-purchases", "₽"],
      ["storageFeeAllocation", "仓储分摊 / Storage allocation", "₽"],
      ["adSpend", "广告花费 / Ozon Ads", "₽"],
      ["adRebateRate", "广告充值返点 / Ad top-up rebate", "%"],
      ["refundRate", "退款预留 / Refund reserve", "%"],
      ["conversionRate", "假设转化率 / Conversion rate", "%"],
      ["otherFee", "其他服务费 / Other services", "₽"],
    ]),
    imageRatios: ["1:1", "3:4", "4:5", "16:9"],
    mainImageGuidelines: list(russianGuidelines),
    promptSnippets: ["Ozon marketplace product image", "Russian ecommerce listing visual", "mobile-first benefit hierarchy"],
    riskTerms: list(russianRiskTerms),
  },
  {
    id: "wildberries",
    name: "Wildberries",
    region: "Global",
    roiFields: fields([
      ["price", "商品售价 / Цена товара", "₽"],
      ["cost", "商品成本 / Себестоимость", "₽"],
      ["shipping", "物流成本 / Логистика", "₽"],
      ["wbCommissionRate", "平台佣金 KVV / Комиссия КВВ", "%"],
      ["wbAcquiringFeeRate", "支付/收款费 / Эквайринг", "%"],
      ["storageFeeAllocation", "仓储分摊 / Хранение", "₽"],
      ["acceptanceFeeAllocation", "验收/入库分摊 / Приёмка", "₽"],
      ["returnProcessingFee", "退货物流成本 / Возврат", "₽"],
      ["adSpend", "广告花费 / WB Ads", "₽"],
      ["adRebateRate", "广告充值返点 / Ad top-up rebate", "%"],
      ["refundRate", "退款预留 / Refund reserve", "%"],
      ["conversionRate", "假设转化率 / Conversion rate", "%"],
      ["otherFee", "其他费用 / Other fee", "₽"],
    ]),
    imageRatios: ["1:1", "3:4", "4:5", "16:9"],
    mainImageGuidelines: list(russianGuidelines),
    promptSnippets: ["Wildberries product card image", "Russian marketplace visual", "clean mobile listing layout"],
    riskTerms: list(russianRiskTerms),
  },
  {
    id: "shopify",
    name: "Shopify",
    region: "Global",
    roiFields: fields([
      ["price", "售价 / Sale price", "$"],
      ["cost", "商品成本 / Product cost", "$"],
      ["shipping", "物流履约成本（含包材）", "$"],
      ["paymentFeeRate", "支付费率 / Payment fee", "%"],
      ["paymentFixedFee", "固定支付费 / Payment fixed fee", "$"],
      ["thirdPartyTransactionFeeRate", "第三方交易费 / 3rd-party txn fee", "%"],
      ["monthlyPlanAllocation", "平台月费分摊 / Platform monthly fee allocation", "$"],
      ["appCostAllocation", "App 分摊 / App allocation", "$"],
      ["adSpend", "广告花费 / Ad spend", "$"],
      ["adRebateRate", "广告充值返点 / Ad top-up rebate", "%"],
      ["refundRate", "退款预留 / Refund reserve", "%"],
      ["conversionRate", "假设转化率 / Conversion rate", "%"],
      ["otherFee", "其他费用 / Other fee", "$"],
    ]),
    imageRatios: ["1:1", "4:5", "9:16"],
    mainImageGuidelines: list(globalGuidelines),
    promptSnippets: ["Shopify ecommerce hero image", "premium product photography", "conversion-oriented layout"],
    riskTerms: list(globalRiskTerms),
  },
  {
    id: "tiktok-shop",
    name: "TikTok Shop",
    region: "Global",
    roiFields: fields([
      ["price", "商品售价 / Item price", "$"],
      ["cost", "商品成本 / Product cost", "$"],
      ["shipping", "物流履约成本（含包材）", "$"],
      ["referralFeeRate", "平台佣金 / Referral fee", "%"],
      ["paymentFeeRate", "支付处理费 / Payment processing", "%"],
      ["creatorCommissionRate", "达人佣金 / Creator commission", "%"],
      ["shopAdsCommissionRate", "托管广告佣金 / Shop Ads GMV Max", "%"],
      ["adSpend", "广告花费 / TikTok Ads", "$"],
      ["adRebateRate", "广告充值返点 / Ad top-up rebate", "%"],
      ["refundRate", "退款预留 / Refund reserve", "%"],
      ["refundAdminRate", "退款处理预留 / Refund admin reserve", "%"],
      ["conversionRate", "假设转化率 / Conversion rate", "%"],
      ["otherFee", "其他费用 / Other fee", "$"],
    ]),
    imageRatios: ["1:1", "4:5", "9:16"],
    mainImageGuidelines: list(globalGuidelines),
    promptSnippets: ["TikTok Shop ecommerce hero image", "short video commerce visual", "creator-friendly benefit layout"],
    riskTerms: list(globalRiskTerms),
  },
  {
    id: "shopee",
    name: "Shopee",
    region: "Global",
    roiFields: fields([
      ["price", "商品售价 / Item price", "$"],
      ["cost", "商品成本 / Product cost", "$"],
      ["shipping", "物流履约成本（含包材）", "$"],
      ["commissionFeeRate", "佣金费率 / Commission fee", "%"],
      ["transactionFeeRate", "交易费率 / Transaction fee", "%"],
      ["orderProcessingFeeRate", "订单处理费 / Order processing", "%"],
      ["growthSupportFeeRate", "增长支持费 / Growth support fee", "%"],
      ["serviceProgramFeeRate", "活动服务费 / Program service fee", "%"],
      ["adSpend", "广告花费 / Shopee Ads", "$"],
      ["adRebateRate", "广告充值返点 / Ad top-up rebate", "%"],
      ["refundRate", "退款预留 / Refund reserve", "%"],
      ["conversionRate", "假设转化率 / Conversion rate", "%"],
      ["otherFee", "其他费用 / Other fee", "$"],
    ]),
    imageRatios: ["1:1", "4:5", "9:16"],
    mainImageGuidelines: list(globalGuidelines),
    promptSnippets: ["Shopee ecommerce hero image", "mobile marketplace layout", "promotion badge hierarchy"],
    riskTerms: list(globalRiskTerms),
  },
  {
    id: "lazada",
    name: "Lazada",
    region: "Global",
    roiFields: fields([
      ["price", "商品售价 / Item price", "$"],
      ["cost", "商品成本 / Product cost", "$"],
      ["shipping", "物流履约成本（含包材）", "$"],
      ["commissionFeeRate", "佣金/MSF / Commission MSF", "%"],
      ["paymentFeeRate", "支付费率 / Payment fee", "%"],
      ["freeShippingProgramRate", "包邮项目费 / Free shipping program", "%"],
      ["premiumPackageRate", "高级服务包 / Premium package", "%"],
      ["adSpend", "广告花费 / Sponsored Ads", "$"],
      ["adRebateRate", "广告充值返点 / Ad top-up rebate", "%"],
      ["refundRate", "退款预留 / Refund reserve", "%"],
      ["conversionRate", "假设转化率 / Conversion rate", "%"],
      ["otherFee", "其他费用 / Other fee", "$"],
    ]),
    imageRatios: ["1:1", "4:5", "9:16"],
    mainImageGuidelines: list(globalGuidelines),
    promptSnippets: ["Lazada ecommerce hero image", "mobile marketplace layout", "campaign-ready product visual"],
    riskTerms: list(globalRiskTerms),
  },
  {
    id: "ebay",
    name: "eBay",
    region: "Global",
    roiFields: fields([
      ["price", "商品售价 / Item price", "$"],
      ["cost", "商品成本 / Product cost", "$"],
      ["shipping", "物流履约成本（含包材）", "$"],
      ["finalValueFeeRate", "成交费率 / Final value fee", "%"],
      ["finalValueFeeFixed", "每单固定费 / Per-order fee", "$"],
      ["promotedListingRate", "站内推广费 / Promoted listing", "%"],
      ["internationalFeeRate", "国际费用 / International fee", "%"],
      ["insertionFeeAllocation", "刊登费分摊 / Insertion allocation", "$"],
      ["adSpend", "外部广告 / External Ads", "$"],
      ["adRebateRate", "广告充值返点 / Ad top-up rebate", "%"],
      ["refundRate", "退款预留 / Refund reserve", "%"],
      ["conversionRate", "假设转化率 / Conversion rate", "%"],
      ["otherFee", "其他费用 / Other fee", "$"],
    ]),
    imageRatios: ["1:1", "4:5", "9:16"],
    mainImageGuidelines: list(globalGuidelines),
    promptSnippets: ["eBay ecommerce hero image", "marketplace listing visual", "clean product photography"],
    riskTerms: list(globalRiskTerms),
  },
];

/** The row with this id; a window whose platform id is unknown works on the first row (amazon). */
export function getPlatformProfile(id: string | null | undefined): PlatformProfile {
  return platformProfiles.find((platform) => platform.id === id) ?? platformProfiles[0];
}

/** Key → default value of each of the platform's fields (all 0). A new object on each call. */
export function getPlatformDefaults(platform: PlatformProfile): RoiInputValues {
  const values: RoiInputValues = {};
  for (const field of platform.roiFields) values[field.key] = field.defaultValue;
  return values;
}
