// Researched fee structures of the catalogue platforms. The calculator does
// not compute with these items; the template documents which fees exist, on
// which base, and where the authoritative figures live.

import type { PlatformProfile } from "./platforms";

export type FeeItemType = "percent" | "fixed" | "amount";
export type FeeItemBase = "buyerPaidTotal" | "settlementAmount" | "grossSettlementPrice" | "itemPrice" | "custom";
export type FeeTemplateStatus = "researched" | "custom-required";

export interface FeeItem {
  id: string;
  label: string;
  type: FeeItemType;
  base: FeeItemBase;
  defaultValue: number;
  userEditable: boolean;
  required: boolean;
  source?: string;
  lastVerifiedAt?: string;
  note?: string;
}

export interface FeeTemplate {
  id: string;
  platformId: string;
  name: string;
  status: FeeTemplateStatus;
  sourceLabel: string;
  sourceUrl?: string;
  lastVerifiedAt?: string;
  warning: string;
  feeItems: FeeItem[];
}

type ItemDef = {
  id: string;
  label: string;
  type: FeeItemType;
  base: FeeItemBase;
  note: string;
  required?: boolean;
  source?: string;
};

type TemplateDef = {
  id: string;
  name: string;
  sourceLabel: string;
  sourceUrl: string;
  lastVerifiedAt: string;
  itemsVerifiedAt: string;
  warning: string;
  items: ItemDef[];
  domestic?: boolean;
};

const pct = (id: string, label: string, base: FeeItemBase, note: string): ItemDef => ({ id, label, type: "percent", base, note });
const fixed = (id: string, label: string, note: string): ItemDef => ({ id, label, type: "fixed", base: "custom", note });
const amount = (id: string, label: string, note: string): ItemDef => ({ id, label, type: "amount", base: "custom", note });

// Appended to every domestic template, each only where the template lacks the id.
const domesticCommonItems: ItemDef[] = [
  pct("paymentFeeRate", "支付服务费率", "buyerPaidTotal", "支付通道、先用后付、分期或平台代扣费用；若已含在其他费项中可填 0。"),
  pct("adRebateRate", "广告充值返点", "custom", "广告充值返点，抵扣账面广告消耗。"),
  pct("refundRate", "退款预留率", "buyerPaidTotal", "退款、退货和售后损耗预留，建议用店铺历史数据覆盖。"),
];

const amazonSource = "https://sell.amazon.com/pricing";

const templateDefs: Record<string, TemplateDef> = {
  amazon: {
    id: "amazon-us-basic-2026",
    name: "Amazon US 基础 ROI 模板",
    sourceLabel: "Amazon 官方 Sell on Amazon Pricing",
    sourceUrl: amazonSource,
    lastVerifiedAt: "2026-05-21",
    itemsVerifiedAt: "2026-05-21",
    warning:
      "Referral fee 按类目变化，FBA/FBM 履约费按尺寸、重量和物流方式变化；本模板让用户把物流端成本合并填写，最终以 Seller Central 和 Revenue Calculator 为准。",
    items: [
      {
        ...pct("referralFeeRate", "销售佣金率 / Referral fee rate", "buyerPaidTotal", "Amazon 多数类目按总销售价格收取 referral fee，类目可有阶梯和最低费用。"),
        required: true,
        source: amazonSource,
      },
      {
        ...fixed("referralFeeMinimum", "最低佣金 / Referral fee minimum", "多类目存在最低 referral fee，常见为 $0.30；部分类目不同或无最低费。"),
        required: true,
        source: amazonSource,
      },
      {
        ...fixed("individualPerItemFee", "个人计划单件费 / Individual per-item fee", "Individual selling plan 为 $0.99 / item sold；Professional 可填 0，并用月费分摊字段。"),
        source: amazonSource,
      },
      {
        ...fixed("monthlyPlanAllocation", "专业计划月费分摊 / Professional monthly fee allocation", "Professional selling plan $39.99/month，可按预计订单数分摊到单件。"),
        source: amazonSource,
      },
    ],
  },
  shopify: {
    id: "shopify-payments-2026",
    name: "Shopify Payments / 第三方支付 ROI 模板",
    sourceLabel: "Shopify Help Center: payments and third-party transaction fees",
    sourceUrl: "https://help.shopify.com/en/manual/payments",
    lastVerifiedAt: "2026-05-21",
    itemsVerifiedAt: "2026-05-21",
    warning:
      "Shopify 费率随国家、平台订阅方案、Shopify Payments 是否可用、支付方式和卡类型变化；默认值只作可编辑起点，应以 Shopify 后台和账单为准。",
    items: [
      pct("paymentFeeRate", "支付处理费率 / Payment processing rate", "buyerPaidTotal", "Shopify Payments 按订阅方案和卡类型收取的支付处理费率，以 Shopify 后台支付设置和账单为准。"),
      fixed("paymentFixedFee", "固定支付费 / Payment fixed fee", "每笔交易另收的固定支付费，按订阅方案和支付方式取值，见 Shopify 账单明细。"),
      pct("thirdPartyTransactionFeeRate", "第三方交易费 / Third-party transaction fee", "buyerPaidTotal", "使用第三方支付网关时按订阅方案加收的交易费率，只用 Shopify Payments 时可填 0。"),
      amount("monthlyPlanAllocation", "平台月费分摊 / Platform monthly fee allocation", "Shopify 订阅月费按预计月订单数分摊到每单，月费见后台的套餐页面。"),
      amount("appCostAllocation", "App 成本分摊 / App cost allocation", "付费 App 的月费合计按预计月订单数分摊到每单，金额见 Shopify 账单中的 App 费用。"),
      pct("adRebateRate", "广告充值返点 / Ad top-up rebate", "custom", "广告充值返点，抵扣账面广告消耗。"),
    ],
  },
  ebay: {
    id: "ebay-seller-fees-2026",
    name: "eBay Final Value Fee ROI 模板",
    sourceLabel: "eBay official selling fees",
    sourceUrl: "https://www.ebay.com/help/selling/fees-credits-invoices/selling-fees?id=4364",
    lastVerifiedAt: "2026-05-21",
    itemsVerifiedAt: "2026-05-21",
    warning:
      "eBay Final Value Fee 按类目、店铺订阅、卖家状态和站点变化，并通常基于商品价、运费、税费等总销售额；默认值必须按卖家后台核对。",
    items: [
      pct("finalValueFeeRate", "成交费率 / Final value fee", "buyerPaidTotal", "按类目和店铺订阅取成交费率，计费基数是含运费和税费的总销售额，以 eBay 卖家后台费率表为准。"),
      fixed("finalValueFeeFixed", "每单固定费 / Per-order fee", "每笔订单另收的固定成交费，按订单金额档位取值，见 eBay 卖家账单。"),
      pct("promotedListingRate", "站内推广费 / Promoted Listings fee", "buyerPaidTotal", "Promoted Listings 按成交收取的广告费率，按推广活动里设置的 ad rate 填写。"),
      pct("internationalFeeRate", "国际费用 / International fee", "buyerPaidTotal", "买家收货地址在境外时加收的国际费用率，以 eBay 站点费用页为准。"),
      amount("insertionFeeAllocation", "刊登费分摊 / Insertion listing allocation", "超出免费刊登额度后的刊登费和升级费按预计销量分摊到每单，金额见卖家账单。"),
      pct("adRebateRate", "广告充值返点 / Ad top-up rebate", "custom", "外部广告充值返点，抵扣账面广告消耗。"),
    ],
  },
  rakuten: {
    id: "rakuten-ichiba-fee-stack-2026",
    name: "乐天市场 系统服务 / 楽天ペイ / 联盟 ROI 模板",
    sourceLabel: "楽天市場出店：月額コストと手数料の詳細",
    sourceUrl: "https://www.rakuten.co.jp/ec/plan/",
    lastVerifiedAt: "2026-05-22",
    itemsVerifiedAt: "2026-05-21",
    warning:
      "乐天市场费用按出店计划、月商、类目、支付方式、积分/活动、联盟归因和广告产品变化；本模板按单品可编辑字段估算，最终以楽天RMS/官方费用页面/结算单为准。",
    items: [
      pct("systemServiceFeeRate", "系统服务利用料 / System service fee", "buyerPaidTotal", "按出店计划和月销售额档位收取的系统利用料率，以 RMS 结算明细为准。"),
      pct("paymentFeeRate", "楽天ペイ利用料 / Rakuten Pay payment fee", "buyerPaidTotal", "楽天ペイ的结算手续费率，按月销售额档位取值，见 RMS 的楽天ペイ利用料明细。"),
      pct("affiliateFeeRate", "楽天スーパーアフィリエイト / Affiliate commission", "buyerPaidTotal", "楽天スーパーアフィリエイト的成果报酬率（含系统手续费），按店铺设置的料率填写。"),
      pct("pointCampaignRate", "积分/活动承担 / Point campaign reserve", "buyerPaidTotal", "店铺自行承担的积分倍率和活动原资比例，按参加的积分活动和 RMS 设置估算。"),
      amount("monthlyStoreFeeAllocation", "月额出店料分摊 / Monthly store fee allocation", "出店计划的月额出店料按预计月订单数分摊到每单，金额见出店合同。"),
      pct("adRebateRate", "广告充值返点 / Ad top-up rebate", "custom", "广告充值返点，抵扣 Rakuten Ads 账面消耗。"),
    ],
  },
  ozon: {
    id: "ozon-seller-fee-stack-2026",
    name: "Ozon 佣金 / 物流 / 退货 ROI 模板",
    sourceLabel: "Ozon Help: commissions and tariffs",
    sourceUrl: "https://seller-edu.ozon.ru/commissions-tariffs",
    lastVerifiedAt: "2026-06-06",
    itemsVerifiedAt: "2026-06-06",
    warning:
      "Ozon 费用按类目、销售方案、仓库、配送路线、体积重量、退货/未取/取消状态和广告产品变化；本模板只保留官方费用结构，具体费率请以 Ozon Seller 后台、官方费用页和结算单为准。",
    items: [
      pct("ozonSalesFeeRate", "销售佣金 / Вознаграждение за продажу", "buyerPaidTotal", "Ozon 按类目和销售方案（FBO/FBS）收取的销售佣金率，以 Ozon Seller 后台的佣金表为准。"),
      pct("ozonAcquiringFeeRate", "支付/收款费 / Эквайринг", "buyerPaidTotal", "买家付款的收单（Эквайринг）费率，见 Ozon 结算单中的收单费用。"),
      pct("ozonLastMileRate", "末公里费率 / Last mile", "buyerPaidTotal", "末公里配送按订单金额比例收取的费率，以当前物流方案的官方费率为准。"),
      amount("storageFeeAllocation", "仓储分摊 / Storage allocation", "仓库存储费按预计销量分摊到每单，以 Ozon Seller 后台的仓储费用报表为准。"),
      amount("returnProcessingFee", "退货/未取/取消成本 / Returns non-purchases", "退货、未取件和取消订单产生的物流与处理成本按每单平均分摊，参考结算单中的退货费用。"),
      pct("adRebateRate", "广告充值返点 / Ad top-up rebate", "custom", "广告充值返点，抵扣 Ozon Ads 账面消耗。"),
      pct("refundRate", "退款预留 / Refund reserve", "buyerPaidTotal", "退款和退货造成的收入损失预留，建议用店铺历史退货率填写。"),
    ],
  },
  wildberries: {
    id: "wildberries-seller-tariff-stack-2026",
    name: "Wildberries KVV / 仓储 / 物流 ROI 模板",
    sourceLabel: "Wildberries Seller Portal: tariffs section",
    sourceUrl: "https://seller.wildberries.ru/dynamic-product-categories",
    lastVerifiedAt: "2026-06-06",
    itemsVerifiedAt: "2026-06-06",
    warning:
      "Wildberries 佣金 KVV、仓储、物流、验收、退回费用会按类目、仓库、体积、配送方向、项目和卖家后台实时费率变化；本模板保留官方费用结构，具体数值必须由 Wildberries 卖家后台覆盖。",
    items: [
      pct("wbCommissionRate", "平台佣金 KVV / Комиссия КВВ", "buyerPaidTotal", "Wildberries 按类目和履约模式收取的佣金 KVV 费率，以卖家后台的佣金表为准。"),
      pct("wbAcquiringFeeRate", "支付/收款费 / Эквайринг", "buyerPaidTotal", "买家付款的收单费率，见 Wildberries 周结算报告中的收单费用。"),
      amount("storageFeeAllocation", "仓储分摊 / Хранение", "仓库存储费按预计销量分摊到每单，以卖家后台的仓储费报表为准。"),
      amount("acceptanceFeeAllocation", "验收/入库分摊 / Приёмка", "入库验收费按每批货件分摊到每单，费率见卖家后台的验收系数。"),
      amount("returnProcessingFee", "退货物流成本 / Возврат", "退货和拒收退回的物流成本按每单平均分摊，参考周结算报告中的物流费用。"),
      pct("adRebateRate", "广告充值返点 / Ad top-up rebate", "custom", "广告充值返点，抵扣 WB Ads 账面消耗。"),
      pct("refundRate", "退款预留 / Refund reserve", "buyerPaidTotal", "退款和退货造成的收入损失预留，建议用店铺历史退货率填写。"),
    ],
  },
  "tiktok-shop": {
    id: "tiktok-shop-fee-stack-2026",
    name: "TikTok Shop 佣金 / 达人 / 广告 ROI 模板",
    sourceLabel: "TikTok Shop Seller Terms / Seller Center fee schedules",
    sourceUrl: "https://seller-us.tiktok.com/",
    lastVerifiedAt: "2026-05-21",
    itemsVerifiedAt: "2026-05-21",
    warning: "TikTok Shop 费率按国家、类目、新商家政策、履约方式、达人/联盟合作和广告产品变化；请以 Seller Center 的费率卡和结算单为准。",
    items: [
      pct("referralFeeRate", "平台佣金 / Referral fee", "buyerPaidTotal", "TikTok Shop 按国家站点和类目收取的平台佣金率，以 Seller Center 费率卡为准。"),
      pct("paymentFeeRate", "支付处理费 / Payment processing", "buyerPaidTotal", "订单支付处理费率，按站点政策取值，见 Seller Center 结算明细。"),
      pct("creatorCommissionRate", "达人/联盟佣金 / Creator affiliate commission", "buyerPaidTotal", "达人或联盟带货成交时支付的佣金率，按联盟计划中设置的比例填写。"),
      pct("shopAdsCommissionRate", "托管广告佣金 / Shop Ads GMV Max commission", "buyerPaidTotal", "Shop Ads / GMV Max 托管推广按成交收取的佣金率，以广告后台设置和结算单为准。"),
      pct("refundAdminRate", "退款处理预留 / Refund admin reserve", "buyerPaidTotal", "发生退款时平台扣留的退款处理费按订单金额比例预留，见 Seller Center 费率卡。"),
      pct("adRebateRate", "广告充值返点 / Ad top-up rebate", "custom", "广告充值返点，抵扣 TikTok Ads 账面消耗。"),
    ],
  },
  shopee: {
    id: "shopee-fee-stack-2026",
    name: "Shopee Commission / Transaction / Service Fee 模板",
    sourceLabel: "Shopee Terms of Service / Seller Education Hub",
    sourceUrl: "https://seller.shopee.sg/edu/home",
    lastVerifiedAt: "2026-05-21",
    itemsVerifiedAt: "2026-05-21",
    warning: "Shopee 费用按国家站点、Mall/Marketplace、类目、活动包和支付/物流项目变化；默认值只作结构模板，需以 Seller Center 费率和结算单核对。",
    items: [
      pct("commissionFeeRate", "佣金费率 / Commission fee", "grossSettlementPrice", "Shopee 按站点、Mall/Marketplace 和类目收取的佣金率，以 Seller Center 费率表为准。"),
      pct("transactionFeeRate", "交易费率 / Transaction fee", "grossSettlementPrice", "买家付款产生的交易手续费率，见 Seller Center 的结算明细。"),
      pct("orderProcessingFeeRate", "订单处理费 / Order processing fee", "grossSettlementPrice", "部分站点按订单收取的订单处理费，折算成订单金额比例填写，以当地站点公告为准。"),
      pct("growthSupportFeeRate", "增长支持费 / Seller growth support fee", "grossSettlementPrice", "部分站点收取的卖家增长支持费率，以当地站点公告和结算单为准。"),
      pct("serviceProgramFeeRate", "活动服务费 / Program service fee", "grossSettlementPrice", "参加免运费、Coins 返现等活动项目的服务费率，按报名的活动包填写。"),
      pct("adRebateRate", "广告充值返点 / Ad top-up rebate", "custom", "广告充值返点，抵扣 Shopee Ads 账面消耗。"),
    ],
  },
  lazada: {
    id: "lazada-fee-stack-2026",
    name: "Lazada Commission / Payment / Program Fee 模板",
    sourceLabel: "Lazada Seller Center / LazMall terms",
    sourceUrl: "https://sellercenter.lazada.sg/",
    lastVerifiedAt: "2026-05-21",
    itemsVerifiedAt: "2026-05-21",
    warning: "Lazada 佣金、Payment Fee、Free Shipping Special、Premium Package 等按国家站点、类目和活动报名变化；默认模板必须由商家后台覆盖。",
    items: [
      pct("commissionFeeRate", "佣金/MSF / Commission MSF", "settlementAmount", "Lazada 按站点和类目收取的佣金/市场服务费（MSF）率，以 Seller Center 费率表为准。"),
      pct("paymentFeeRate", "支付费率 / Payment fee", "buyerPaidTotal", "买家付款产生的支付手续费率，见 Seller Center 的结算明细。"),
      pct("freeShippingProgramRate", "包邮项目费 / Free shipping program", "buyerPaidTotal", "参加 Free Shipping Special 等包邮项目的服务费率，按报名项目的费率填写。"),
      pct("premiumPackageRate", "高级服务包 / Premium package", "buyerPaidTotal", "LazMall 或高级服务包按成交收取的服务费率，以签约条款和结算单为准。"),
      pct("adRebateRate", "广告充值返点 / Ad top-up rebate", "custom", "广告充值返点，抵扣 Sponsored Ads 账面消耗。"),
    ],
  },
  "淘宝-天猫": {
    id: "taobao-tmall-fee-stack-2026",
    name: "淘宝/天猫 基础软件服务费 / 佣金 ROI 模板",
    sourceLabel: "淘宝/天猫规则公告与商家后台费用中心",
    sourceUrl: "https://rule.taobao.com/",
    lastVerifiedAt: "2026-05-21",
    itemsVerifiedAt: "2026-05-21",
    domestic: true,
    warning:
      "淘宝/天猫基础软件服务费、类目佣金、活动佣金、淘宝客佣金、分期服务费和消费者保障类费用会随类目、活动、店铺和政策调整；默认值只作结构模板，需以千牛/商家后台账单为准。",
    items: [
      pct("basicSoftwareServiceFeeRate", "基础软件服务费率", "settlementAmount", "按成交收取的基础软件服务费率，以千牛后台费用中心的类目费率为准。"),
      pct("categoryCommissionRate", "类目佣金/技术服务费", "settlementAmount", "天猫按类目收取的佣金或技术服务费率，见千牛后台费用中心的类目费率表。"),
      pct("paymentFeeRate", "支付服务费率", "buyerPaidTotal", "支付宝等支付通道按成交收取的服务费率，以商家后台账单为准。"),
      pct("taobaoKeCommissionRate", "淘宝客佣金率", "settlementAmount", "淘宝客推广成交时支付的佣金率，按淘宝联盟推广计划设置的比例填写。"),
      pct("juhuasuanCommissionRate", "聚划算/活动佣金率", "settlementAmount", "参加聚划算等营销活动按成交收取的佣金率，以活动报名页面的费率为准。"),
      pct("pointRebateRate", "积分返点/权益费率", "settlementAmount", "天猫积分返点和会员权益等按成交收取的费率，见商家后台账单明细。"),
    ],
  },
  京东: {
    id: "jd-pop-fee-stack-2026",
    name: "京东 POP 交易服务费 / 类目扣点 ROI 模板",
    sourceLabel: "京东开放平台规则与商家后台费用中心",
    sourceUrl: "https://rule.jd.com/",
    lastVerifiedAt: "2026-05-21",
    itemsVerifiedAt: "2026-05-21",
    domestic: true,
    warning: "京东扣点、交易服务费、平台使用费、仓配费和京准通成本按店铺类型、类目、合同和物流方式变化；默认值必须由京麦/商家后台费率和结算单覆盖。",
    items: [
      pct("transactionServiceFeeRate", "交易服务费率", "settlementAmount", "京东 POP 店铺按成交收取的交易服务费率，以京麦后台的费率和结算单为准。"),
      pct("categoryCommissionRate", "类目扣点/技术服务费", "settlementAmount", "按类目收取的扣点或技术服务费率，见入驻合同和京麦后台的类目费率表。"),
      amount("monthlyPlatformFeeAllocation", "平台使用费分摊", "平台使用费按预计月订单数分摊到每单，金额以京东合同约定为准。"),
    ],
  },
  拼多多: {
    id: "pdd-fee-stack-2026",
    name: "拼多多 技术服务费 / 多多进宝 ROI 模板",
    sourceLabel: "拼多多商家后台费用中心与平台规则",
    sourceUrl: "https://mms.pinduoduo.com/",
    lastVerifiedAt: "2026-05-21",
    itemsVerifiedAt: "2026-05-21",
    domestic: true,
    warning: "拼多多基础技术服务费、类目技术服务费、活动补贴、多多进宝佣金和仅退款损耗会随商品、活动、订单类型和后台政策变化；请以商家后台账单为准。",
    items: [
      pct("basicTechServiceFeeRate", "基础技术服务费率", "buyerPaidTotal", "拼多多按成交收取的基础技术服务费率，以商家后台账单为准。"),
      pct("categoryTechServiceFeeRate", "类目技术服务费率", "buyerPaidTotal", "按类目收取的技术服务费率，见商家后台的类目费率说明。"),
      pct("duoduoJinbaoCommissionRate", "多多进宝佣金率", "buyerPaidTotal", "多多进宝推手推广成交时支付的佣金率，按推广计划设置的比例填写。"),
      amount("activitySubsidy", "活动补贴/券承担", "参加百亿补贴、优惠券等活动时每单承担的补贴金额，按活动设置填写。"),
      pct("refundOnlyLossRate", "仅退款损耗率", "buyerPaidTotal", "仅退款订单造成的货款损失比例，建议用店铺历史售后数据填写。"),
    ],
  },
  抖音电商: {
    id: "douyin-commerce-fee-stack-2026",
    name: "抖音电商 技术服务费 / 达人佣金 ROI 模板",
    sourceLabel: "抖音电商学习中心 / 商家后台费率规则",
    sourceUrl: "https://school.jinritemai.com/",
    lastVerifiedAt: "2026-05-21",
    itemsVerifiedAt: "2026-05-21",
    domestic: true,
    warning: "抖音电商基础技术服务费按类目和订单口径变化，精选联盟佣金、千川广告和直播间券承担会显著影响利润；请以抖店后台和结算单为准。",
    items: [
      pct("basicTechServiceFeeRate", "基础技术服务费率", "buyerPaidTotal", "抖店按类目收取的基础技术服务费率，以抖店后台的类目费率表为准。"),
      pct("selectedAllianceCommissionRate", "精选联盟/达人佣金率", "buyerPaidTotal", "精选联盟达人带货成交时支付的佣金率，按联盟商品设置的比例填写。"),
      pct("shopAdsCommissionRate", "托管成交佣金率", "buyerPaidTotal", "全域推广等托管成交方式按成交收取的佣金率，以抖店后台结算单为准。"),
    ],
  },
  快手电商: {
    id: "kuaishou-commerce-fee-stack-2026",
    name: "快手电商 技术服务费 / 达人佣金 ROI 模板",
    sourceLabel: "快手小店资费规则 / 类目费率表",
    sourceUrl: "https://edu.kwaixiaodian.com/",
    lastVerifiedAt: "2026-05-21",
    itemsVerifiedAt: "2026-05-21",
    domestic: true,
    warning: "快手小店技术服务费按类目、主体类型、活动和服务项目变化；达人/分销佣金、磁力金牛广告和售后保障需按后台设置覆盖。",
    items: [
      pct("techServiceFeeRate", "技术服务费率", "buyerPaidTotal", "快手小店按类目收取的技术服务费率，以快手小店后台的类目费率表为准。"),
      pct("creatorCommissionRate", "达人/分销佣金率", "buyerPaidTotal", "达人或分销推广成交时支付的佣金率，按分销计划设置的比例填写。"),
      pct("serviceProgramFeeRate", "活动服务费率", "buyerPaidTotal", "参加平台活动按成交收取的服务费率，以活动报名页面的费率为准。"),
    ],
  },
  小红书: {
    id: "xiaohongshu-commerce-fee-stack-2026",
    name: "小红书 技术服务费 / 内容种草 ROI 模板",
    sourceLabel: "小红书小程序技术服务费规范 / 商家后台结算",
    sourceUrl: "https://ark.xiaohongshu.com/",
    lastVerifiedAt: "2026-05-21",
    itemsVerifiedAt: "2026-05-21",
    domestic: true,
    warning: "小红书技术服务费、支付通道费、百万免佣/阶段性政策、蒲公英达人合作和聚光广告费用会随类目、业务类型和活动变化；请以商家后台最新政策为准。",
    items: [
      pct("techServiceFeeRate", "技术服务费率", "settlementAmount", "小红书按类目收取的技术服务费率，以商家后台的费率说明和结算单为准。"),
      pct("paymentChannelFeeRate", "支付通道费率", "buyerPaidTotal", "微信、支付宝等支付通道的手续费率，见小红书商家后台的结算明细。"),
      pct("influencerCommissionRate", "达人/蒲公英佣金率", "settlementAmount", "蒲公英达人合作或带货成交时支付的佣金率，按合作约定的比例填写。"),
      amount("contentCostAllocation", "内容种草成本分摊", "笔记种草、达人报价和样品等内容成本按预计订单数分摊到每单。"),
    ],
  },
};

function buildItem(def: ItemDef, verifiedAt: string): FeeItem {
  const item: FeeItem = {
    id: def.id,
    label: def.label,
    type: def.type,
    base: def.base,
    defaultValue: 0,
    userEditable: true,
    required: def.required === true,
  };
  if (def.source) item.source = def.source;
  item.lastVerifiedAt = verifiedAt;
  item.note = def.note;
  return item;
}

function customTemplate(platform: PlatformProfile): FeeTemplate {
  const item = (id: string, label: string): FeeItem => ({
    id,
    label,
    type: "percent",
    base: "itemPrice",
    defaultValue: 0,
    userEditable: true,
    required: true,
  });
  return {
    id: `${platform.id}-custom-required`,
    platformId: platform.id,
    name: `${platform.name} 自定义费用模板`,
    status: "custom-required",
    sourceLabel: "需以商家后台/官方规则为准",
    warning: "该平台尚未完成费用口径调研，当前只提供通用字段结构，不能视为平台官方默认费率。",
    feeItems: [item("platformFeeRate", "平台费率"), item("refundRate", "退款率")],
  };
}

/** The researched template of the platform, else a generic one that asks for the seller's own rates. */
export function getPlatformFeeTemplate(platform: PlatformProfile): FeeTemplate {
  const def = Object.prototype.hasOwnProperty.call(templateDefs, platform.id) ? templateDefs[platform.id] : undefined;
  if (!def) return customTemplate(platform);
  const items = [...def.items];
  if (def.domestic) {
    for (const common of domesticCommonItems) {
      if (!items.some((item) => item.id === common.id)) items.push(common);
    }
  }
  return {
    id: def.id,
    platformId: platform.id,
    name: def.name,
    status: "researched",
    sourceLabel: def.sourceLabel,
    sourceUrl: def.sourceUrl,
    lastVerifiedAt: def.lastVerifiedAt,
    warning: def.warning,
    feeItems: items.map((item) => buildItem(item, def.itemsVerifiedAt)),
  };
}
