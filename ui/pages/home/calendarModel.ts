// The month calendar of the home page: grid, lunar names, which events and
// reminders a view shows, and what a day cell and a day list display. Dates
// are always built from local year, month and day ("YYYY-MM-DD" parsed by
// Date reads as UTC and lands on the previous day west of Greenwich).
import type { MarketingCalendarEvent, MarketingTone } from "./marketingCalendarTypes";
import type { CalendarReminder } from "./reminders";

export const weekdayLabels = ["一", "二", "三", "四", "五", "六", "日"] as const;

export interface MonthGrid {
  /** Empty cells before day 1 (the grid starts on Monday). */
  leading: number;
  days: number;
}

export function daysInMonth(year: number, month: number): number {
  return new Date(year, month, 0).getDate();
}

export function monthGrid(year: number, month: number): MonthGrid {
  const weekday = new Date(year, month - 1, 1).getDay(); // 0 = Sunday
  return { leading: (weekday + 6) % 7, days: daysInMonth(year, month) };
}

/** Moves a (year, month) by `delta` months across years. */
export function shiftMonth(year: number, month: number, delta: number): { year: number; month: number } {
  const index = year * 12 + (month - 1) + delta;
  return { year: Math.floor(index / 12), month: (index % 12) + 1 };
}

const pad2 = (n: number) => String(n).padStart(2, "0");

export function dateKey(year: number, month: number, day: number): string {
  return `${year}-${pad2(month)}-${pad2(day)}`;
}

/** Reads "YYYY-MM-DD" as a local calendar day; anything that is not a real day gives null. */
export function parseDateKey(key: string): { year: number; month: number; day: number } | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const local = new Date(year, month - 1, day);
  if (local.getFullYear() !== year || local.getMonth() !== month - 1 || local.getDate() !== day) return null;
  return { year, month, day };
}

// ---------------------------------------------------------------------------
// Lunar names

export const lunarDayNames: readonly string[] = [
  "初一", "初二", "初三", "初四", "初五", "初六", "初七", "初八", "初九", "初十",
  "十一", "十二", "十三", "十四", "十五", "十六", "十七", "十八", "十九", "二十",
  "廿一", "廿二", "廿三", "廿四", "廿五", "廿六", "廿七", "廿八", "廿九", "三十",
];

export function lunarDayName(day: number): string | undefined {
  return Number.isInteger(day) && day >= 1 && day <= 30 ? lunarDayNames[day - 1] : undefined;
}

type PartsFormatter = Pick<Intl.DateTimeFormat, "formatToParts">;

/**
 * The engine's Chinese-calendar formatter, or null where it has none. Made
 * per use: a formatter keeps the time zone it was created in.
 */
export function createLunarFormatter(): PartsFormatter | null {
  try {
    return new Intl.DateTimeFormat("zh-CN-u-ca-chinese", { month: "long", day: "numeric" });
  } catch {
    return null;
  }
}

/**
 * "正月初一", "闰六月初一": the lunar month and day of a local date, or "" when
 * the engine cannot say. Engines that write the day in Chinese numerals
 * already ("初一") are taken as they are.
 */
export function lunarNameOf(date: Date, formatter: PartsFormatter | null = createLunarFormatter()): string {
  if (!formatter) return "";
  try {
    const parts = formatter.formatToParts(date);
    const month = parts.find((part) => part.type === "month")?.value.trim();
    const dayText = parts.find((part) => part.type === "day")?.value.trim();
    if (!month || !dayText) return "";
    const day = /^\d+$/.test(dayText) ? lunarDayName(Number(dayText)) : lunarDayNames.includes(dayText) ? dayText : undefined;
    return day ? `${month}${day}` : "";
  } catch {
    return "";
  }
}

/** Lunar names of every day of a month, index 0 for day 1. */
export function lunarNamesOfMonth(year: number, month: number, formatter: PartsFormatter | null = createLunarFormatter()): string[] {
  return Array.from({ length: daysInMonth(year, month) }, (_, i) => lunarNameOf(new Date(year, month - 1, i + 1), formatter));
}

// ---------------------------------------------------------------------------
// Labels

export function dateTypeLabel(dateType: string): string {
  switch (dateType) {
    case "lunar":
      return "农历节点";
    case "platform":
      return "平台活动";
    case "seasonal":
      return "季节节点";
    case "editorial":
      return "运营建议";
    default:
      return "固定日期";
  }
}

export function confidenceLabel(confidence: string): string {
  if (confidence === "estimated") return "预估日期";
  if (confidence === "editorial") return "运营建议";
  return "确认日期";
}

/** Catalogue name of a platform id, else the id itself. */
export type PlatformNameOf = (id: string) => string;

export function reminderPlatformLabel(platformId: string, nameOf: PlatformNameOf): string {
  return platformId === "all" ? "全部平台" : nameOf(platformId);
}

export function eventKey(event: Pick<MarketingCalendarEvent, "year" | "month" | "day" | "title">): string {
  return `${event.year}-${event.month}-${event.day}-${event.title}`;
}

// ---------------------------------------------------------------------------
// What a view shows

function pushTo<T>(map: Map<number, T[]>, day: number, item: T) {
  const list = map.get(day);
  if (list) list.push(item);
  else map.set(day, [item]);
}

/** The view's events by day, in the order of the event list. */
export function eventsByDay(
  events: readonly MarketingCalendarEvent[],
  year: number,
  month: number,
  filter: string,
): Map<number, MarketingCalendarEvent[]> {
  const byDay = new Map<number, MarketingCalendarEvent[]>();
  for (const event of events) {
    if (event.year !== year || event.month !== month) continue;
    if (filter !== "all" && !event.platformIds.includes(filter)) continue;
    pushTo(byDay, event.day, event);
  }
  return byDay;
}

/** The view's reminders by day: a real date in the month, for every platform or the filtered one. */
export function remindersByDay(
  reminders: readonly CalendarReminder[],
  year: number,
  month: number,
  filter: string,
): Map<number, CalendarReminder[]> {
  const byDay = new Map<number, CalendarReminder[]>();
  for (const reminder of reminders) {
    const date = parseDateKey(reminder.date);
    if (!date || date.year !== year || date.month !== month) continue;
    if (filter !== "all" && reminder.platformId !== "all" && reminder.platformId !== filter) continue;
    pushTo(byDay, Number(reminder.date.slice(-2)), reminder);
  }
  return byDay;
}

export interface DayCellSummary {
  eventChips: MarketingCalendarEvent[];
  reminderChip: CalendarReminder | undefined;
  /** Items not shown as chips; 0 shows no "+n". */
  more: number;
  title: string;
}

export function dayCellSummary(events: readonly MarketingCalendarEvent[], reminders: readonly CalendarReminder[]): DayCellSummary {
  const title =
    events.length + reminders.length > 0 ? `${events.length} 个营销节点 · ${reminders.length} 个提醒` : "当日暂无重点节点";
  return {
    eventChips: events.slice(0, 2),
    reminderChip: reminders[0],
    more: Math.max(0, events.length - 2) + Math.max(0, reminders.length - 1),
    title,
  };
}

export type DayItem =
  | { kind: "event"; key: string; title: string; detail: string; tone: MarketingTone; event: MarketingCalendarEvent }
  | { kind: "reminder"; key: string; title: string; detail: string; note: string; reminder: CalendarReminder };

/** Reminders of a day: open before done, then oldest first. */
export function sortDayReminders(reminders: readonly CalendarReminder[]): CalendarReminder[] {
  return [...reminders].sort((a, b) => {
    if (a.status !== b.status) return a.status === "open" ? -1 : 1;
    return a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0;
  });
}

export function dayItems(
  events: readonly MarketingCalendarEvent[],
  reminders: readonly CalendarReminder[],
  nameOf: PlatformNameOf,
): DayItem[] {
  const eventItems: DayItem[] = events.map((event) => ({
    kind: "event",
    key: eventKey(event),
    title: event.label,
    detail: `${event.stage} · ${dateTypeLabel(event.dateType)} · ${confidenceLabel(event.confidence)}`,
    tone: event.tone,
    event,
  }));
  const reminderItems: DayItem[] = sortDayReminders(reminders).map((reminder) => ({
    kind: "reminder",
    key: reminder.id,
    title: reminder.title,
    detail: reminderPlatformLabel(reminder.platformId, nameOf) + (reminder.status === "done" ? " · 已完成" : ""),
    note: reminder.note,
    reminder,
  }));
  return [...eventItems, ...reminderItems];
}

export const dayListLimit = 4;

/** The items the day list shows, and the label of its expand button (none when all fit). */
export function visibleDayItems(items: readonly DayItem[], expanded: boolean): { shown: DayItem[]; toggleLabel: string | null } {
  if (items.length <= dayListLimit) return { shown: [...items], toggleLabel: null };
  return expanded ? { shown: [...items], toggleLabel: "收起" } : { shown: items.slice(0, dayListLimit), toggleLabel: "显示全部" };
}

export function dayCountsText(events: number, reminders: number): string {
  return `${events} 个营销节点 · ${reminders} 个本地提醒`;
}

/** "{market} · {platform} · {month}/{day}" and the lunar date when there is one. */
export function eventMetaLine(event: MarketingCalendarEvent): string {
  const base = `${event.market} · ${event.platform} · ${event.month}/${event.day}`;
  return event.lunarDate ? `${base} · ${event.lunarDate}` : base;
}

export function eventDateBasis(event: MarketingCalendarEvent): string {
  return `${dateTypeLabel(event.dateType)} · ${confidenceLabel(event.confidence)} · ${event.sourceLabel}`;
}

export function calendarCountText(loading: boolean, viewEventCount: number): string {
  return loading ? "正在加载营销日历..." : `当前视图 ${viewEventCount} 个节点，点击标签查看节日详情`;
}
