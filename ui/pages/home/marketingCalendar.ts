// The built-in marketing calendar of 2026. The home page imports this module
// on demand, so the table stays out of the start-up bundle.
import { fixedHolidayRows, lunarFestivalRows } from "./calendarRows/holidays";
import { crossBorderMonthlyRows, domesticMonthlyRows } from "./calendarRows/monthly";
import { platformPromotionRows } from "./calendarRows/promotions";
import type {
  MarketingCalendarEvent,
  MarketingCalendarRow,
  MarketingConfidence,
  MarketingDateType,
  MarketingRowIds,
} from "./marketingCalendarTypes";

export type { MarketingCalendarEvent } from "./marketingCalendarTypes";

export const domesticMarketingPlatformIds: readonly string[] = ["淘宝-天猫", "京东", "拼多多", "抖音电商", "快手电商", "小红书"];

const calendarYear = 2026;

interface RowGroup {
  dateType: MarketingDateType;
  confidence: MarketingConfidence;
  sourceLabel: string;
  rows: (ids: MarketingRowIds) => MarketingCalendarRow[];
}

const groups: readonly RowGroup[] = [
  { dateType: "platform", confidence: "confirmed", sourceLabel: "平台大促/公开节日资料", rows: platformPromotionRows },
  { dateType: "fixed", confidence: "confirmed", sourceLabel: "中国及国际公开节日资料", rows: fixedHolidayRows },
  { dateType: "lunar", confidence: "confirmed", sourceLabel: "2026 公历农历对照表", rows: lunarFestivalRows },
  { dateType: "editorial", confidence: "editorial", sourceLabel: "本地选品表与运营建议", rows: domesticMonthlyRows },
  { dateType: "editorial", confidence: "editorial", sourceLabel: "跨境平台选品建议", rows: crossBorderMonthlyRows },
];

function toEvent(group: RowGroup, row: MarketingCalendarRow): MarketingCalendarEvent {
  const { date, ...fields } = row;
  const [month, day] = date.split("-").map(Number);
  return {
    dateType: group.dateType,
    confidence: group.confidence,
    sourceLabel: group.sourceLabel,
    year: calendarYear,
    month,
    day,
    ...fields,
  };
}

/**
 * The 72 events, group by group. `platformIds` stands for rows that concern
 * every catalogue platform, `domestic` for those of the domestic platforms.
 */
export function createMarketingCalendarEvents(
  platformIds: readonly string[],
  domestic: readonly string[] = domesticMarketingPlatformIds,
): MarketingCalendarEvent[] {
  const ids: MarketingRowIds = { all: platformIds, domestic };
  return groups.flatMap((group) => group.rows(ids).map((row) => toEvent(group, row)));
}
