// The figures of one ROI calculation, as the calculator, its history records
// and the AI analysis prompt read them.

export interface FeeBreakdownItem {
  id: string;
  label: string;
  amount: number;
  note?: string;
}

export interface RoiResult {
  revenue: number;
  totalCostBeforeAds: number;
  platformFee: number;
  sellingPlanFee: number;
  fulfillmentCost: number;
  promotionCost: number;
  otherCost: number;
  refundReserve: number;
  grossProfit: number;
  netProfit: number;
  roi: number;
  breakEvenRoas: number;
  breakEvenAdSpend: number;
  maxCpc: number;
  profitMargin: number;
  contributionMargin: number;
  paybackMultiple: number;
  feeBreakdown: FeeBreakdownItem[];
}
