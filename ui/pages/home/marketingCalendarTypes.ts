// Shapes of the marketing calendar's events. Kept apart from the event table
// so the home page can name them without pulling the table into its bundle.

export type MarketingDateType = "platform" | "fixed" | "lunar" | "editorial";
export type MarketingConfidence = "confirmed" | "estimated" | "editorial";
export type MarketingTone = "green" | "red" | "purple" | "yellow" | "blue";

export interface MarketingCalendarEvent {
  dateType: MarketingDateType;
  confidence: MarketingConfidence;
  sourceLabel: string;
  year: number;
  month: number;
  day: number;
  /** Short chip text with a market prefix. */
  label: string;
  title: string;
  market: string;
  /** Platforms as written; may name platforms outside the catalogue. */
  platform: string;
  /** Catalogue ids the platform filter matches. */
  platformIds: string[];
  tone: MarketingTone;
  stage: string;
  detail: string;
  preparation: string[];
  suggestedTools: string[];
  lunarDate?: string;
  category?: string;
  recommendedProducts?: string[];
  materialTips?: string[];
}

/** One row of the built-in table: the date as "MM-DD", the group's fields filled in later. */
export type MarketingCalendarRow = Omit<
  MarketingCalendarEvent,
  "dateType" | "confidence" | "sourceLabel" | "year" | "month" | "day"
> & {
  date: string;
  dateType?: MarketingDateType;
  confidence?: MarketingConfidence;
  sourceLabel?: string;
};

/** The two id lists a row may stand for: every catalogue id, and the domestic ones. */
export interface MarketingRowIds {
  all: readonly string[];
  domestic: readonly string[];
}
