// Loads the marketing calendar's module on demand. A failure leaves the
// calendar empty and is reported as one log record.
import { platformProfiles } from "../../domain/platforms";
import { makeErrorLog, type LogRecord } from "../../shell/logs";
import type { MarketingCalendarEvent } from "./marketingCalendarTypes";

export type MarketingCalendarModule = typeof import("./marketingCalendar");
export type MarketingCalendarImporter = () => Promise<Pick<MarketingCalendarModule, "createMarketingCalendarEvents" | "domesticMarketingPlatformIds">>;

export const importMarketingCalendar: MarketingCalendarImporter = () => import("./marketingCalendar");

export type CalendarLoadResult = { events: MarketingCalendarEvent[]; failure?: undefined } | { events: []; failure: LogRecord };

export function marketingCalendarLoadFailedLog(error: unknown): LogRecord {
  return makeErrorLog({
    error,
    category: "app",
    scope: "首页营销日历",
    event: "home.marketing_calendar_load_failed",
    message: "加载首页营销日历失败",
    source: "HomePage.loadMarketingCalendar",
  });
}

/** The events for every catalogue platform, or the failure record; never rejects. */
export async function loadMarketingCalendarEvents(importer: MarketingCalendarImporter = importMarketingCalendar): Promise<CalendarLoadResult> {
  try {
    const calendar = await importer();
    const events = calendar.createMarketingCalendarEvents(
      platformProfiles.map((p) => p.id),
      calendar.domesticMarketingPlatformIds,
    );
    return { events };
  } catch (error) {
    return { events: [], failure: marketingCalendarLoadFailedLog(error) };
  }
}
