import { afterEach, describe, expect, it, vi } from "vitest";
import {
  dayCellSummary,
  dayItems,
  eventsByDay,
  lunarNameOf,
  lunarNamesOfMonth,
  monthGrid,
  parseDateKey,
  remindersByDay,
  shiftMonth,
  visibleDayItems,
} from "./calendarModel";
import type { MarketingCalendarEvent } from "./marketingCalendarTypes";
import type { CalendarReminder } from "./reminders";

function event(day: number, title: string, platformIds: string[] = ["amazon"], month = 6): MarketingCalendarEvent {
  return {
    dateType: "platform",
    confidence: "confirmed",
    sourceLabel: "src",
    year: 2026,
    month,
    day,
    label: `L ${title}`,
    title,
    market: "美国",
    platform: "Amazon",
    platformIds,
    tone: "blue",
    stage: "节日营销",
    detail: "d",
    preparation: ["a", "b", "c"],
    suggestedTools: ["本地画廊", "任务记录"],
  };
}

function reminder(id: string, date: string, extra: Partial<CalendarReminder> = {}): CalendarReminder {
  return { id, title: `T ${id}`, date, note: "", platformId: "all", status: "open", createdAt: "2026-06-01T00:00:00.000Z", ...extra };
}

describe("month grid", () => {
  it.each([
    [2026, 6, 0, 30], // starts on a Monday
    [2026, 3, 6, 31], // starts on a Sunday
    [2026, 2, 6, 28],
    [2024, 2, 3, 29], // leap year, starts on a Thursday
    [2026, 12, 1, 31],
  ])("%i-%i: %i leading cells, %i days", (year, month, leading, days) => {
    expect(monthGrid(year, month)).toEqual({ leading, days });
  });

  it("moves months across years", () => {
    expect(shiftMonth(2026, 1, -1)).toEqual({ year: 2025, month: 12 });
    expect(shiftMonth(2026, 12, 1)).toEqual({ year: 2027, month: 1 });
    expect(shiftMonth(2026, 6, -18)).toEqual({ year: 2024, month: 12 });
  });

  it("reads only real local days from YYYY-MM-DD", () => {
    expect(parseDateKey("2026-02-28")).toEqual({ year: 2026, month: 2, day: 28 });
    for (const bad of ["2026-02-30", "2026-13-01", "2026-2-3", "2026-06-01T00:00", "", "abcd-ef-gh"]) {
      expect(parseDateKey(bad), bad).toBeNull();
    }
  });
});

describe("lunar names", () => {
  afterEach(() => {
    vi.unstubAllEnvs();
  });

  const cases: Array<[number, number, number, string]> = [
    [2026, 2, 17, "正月初一"],
    [2026, 2, 16, "腊月廿九"],
    [2026, 3, 20, "二月初二"],
    [2026, 6, 19, "五月初五"],
    [2026, 9, 25, "八月十五"],
    [2025, 7, 25, "闰六月初一"],
  ];

  it.each([
    ["Asia/Shanghai", -480],
    ["America/Los_Angeles", 480],
  ])("in %s every local day gets its own lunar name", (zone, januaryOffset) => {
    vi.stubEnv("TZ", zone);
    // The zone really is in force for both Date and Intl.
    expect(new Date(2026, 0, 15).getTimezoneOffset()).toBe(januaryOffset);
    expect(new Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(zone);
    for (const [year, month, day, name] of cases) {
      expect(lunarNameOf(new Date(year, month - 1, day)), `${year}-${month}-${day}`).toBe(name);
      expect(lunarNamesOfMonth(year, month)[day - 1]).toBe(name);
    }
  });

  it("takes the day as a number or already in Chinese numerals; anything else gives no name", () => {
    const parts = (month: string | null, day: string | null) => ({
      formatToParts: () =>
        [
          ...(month === null ? [] : [{ type: "month" as const, value: month }]),
          ...(day === null ? [] : [{ type: "day" as const, value: day }]),
        ] as Intl.DateTimeFormatPart[],
    });
    const at = new Date(2026, 0, 1);
    expect(lunarNameOf(at, parts("冬月", "13"))).toBe("冬月十三");
    expect(lunarNameOf(at, parts("冬月", "廿一"))).toBe("冬月廿一");
    expect(lunarNameOf(at, parts("冬月", "31"))).toBe("");
    expect(lunarNameOf(at, parts("冬月", "0"))).toBe("");
    expect(lunarNameOf(at, parts(null, "3"))).toBe("");
    expect(lunarNameOf(at, parts("冬月", null))).toBe("");
    expect(lunarNameOf(at, null)).toBe("");
    const throwing = {
      formatToParts: () => {
        throw new RangeError("no calendar");
      },
    };
    expect(lunarNameOf(at, throwing)).toBe("");
  });
});

describe("what a view shows", () => {
  it("keeps events of the month and, unless all, of the filtered platform, in list order", () => {
    const list = [event(21, "A", ["amazon"]), event(21, "B", ["shopify"]), event(3, "C", ["amazon", "shopify"]), event(21, "D", ["amazon"], 7)];
    const all = eventsByDay(list, 2026, 6, "all");
    expect(all.get(21)?.map((e) => e.title)).toEqual(["A", "B"]);
    expect(all.get(3)?.map((e) => e.title)).toEqual(["C"]);
    const shopify = eventsByDay(list, 2026, 6, "shopify");
    expect(shopify.get(21)?.map((e) => e.title)).toEqual(["B"]);
    expect(eventsByDay(list, 2027, 6, "all").size).toBe(0);
  });

  it("filter shopee keeps a reminder for every platform and drops one for 京东", () => {
    const list = [
      reminder("all", "2026-06-09"),
      reminder("jd", "2026-06-09", { platformId: "京东" }),
      reminder("shopee", "2026-06-09", { platformId: "shopee" }),
    ];
    expect(remindersByDay(list, 2026, 6, "shopee").get(9)?.map((r) => r.id)).toEqual(["all", "shopee"]);
    expect(remindersByDay(list, 2026, 6, "all").get(9)?.map((r) => r.id)).toEqual(["all", "jd", "shopee"]);
  });

  it("shows reminders of other years, and never one whose date is not a real day", () => {
    const list = [reminder("a", "2027-02-03"), reminder("b", "2027-02-31"), reminder("c", "2027-2-3"), reminder("d", "garbage")];
    const byDay = remindersByDay(list, 2027, 2, "all");
    expect([...byDay.entries()].map(([day, items]) => [day, items.map((r) => r.id)])).toEqual([[3, ["a"]]]);
  });

  it("a day with three events and two reminders shows two event chips, one reminder chip and +2", () => {
    const summary = dayCellSummary([event(5, "A"), event(5, "B"), event(5, "C")], [reminder("r1", "2026-06-05"), reminder("r2", "2026-06-05")]);
    expect(summary.eventChips.map((e) => e.title)).toEqual(["A", "B"]);
    expect(summary.reminderChip?.id).toBe("r1");
    expect(summary.more).toBe(2);
    expect(summary.title).toBe("3 个营销节点 · 2 个提醒");
  });

  it.each([
    [0, 0, 0, "当日暂无重点节点"],
    [1, 0, 0, "1 个营销节点 · 0 个提醒"],
    [2, 1, 0, "2 个营销节点 · 1 个提醒"],
    [0, 3, 2, "0 个营销节点 · 3 个提醒"],
  ])("%i events and %i reminders: +%i", (events, reminders, more, title) => {
    const summary = dayCellSummary(
      Array.from({ length: events }, (_, i) => event(1, `E${i}`)),
      Array.from({ length: reminders }, (_, i) => reminder(`r${i}`, "2026-06-01")),
    );
    expect(summary.more).toBe(more);
    expect(summary.title).toBe(title);
  });

  it("lists events first, then open reminders before done ones, oldest first, with platform names", () => {
    const nameOf = (id: string) => (id === "京东" ? "京东" : id === "shopee" ? "Shopee" : id);
    const items = dayItems(
      [event(1, "E")],
      [
        reminder("done-old", "2026-06-01", { status: "done", createdAt: "2026-01-01T00:00:00.000Z" }),
        reminder("open-new", "2026-06-01", { createdAt: "2026-05-02T00:00:00.000Z", platformId: "shopee" }),
        reminder("open-old", "2026-06-01", { createdAt: "2026-05-01T00:00:00.000Z", platformId: "gone-id" }),
      ],
      nameOf,
    );
    expect(items.map((i) => [i.kind, i.key, i.detail])).toEqual([
      ["event", "2026-6-1-E", "节日营销 · 平台活动 · 确认日期"],
      ["reminder", "open-old", "gone-id"],
      ["reminder", "open-new", "Shopee"],
      ["reminder", "done-old", "全部平台 · 已完成"],
    ]);
  });

  it("a day with five items shows four and 显示全部, then all and 收起", () => {
    const items = dayItems(
      [event(1, "A"), event(1, "B"), event(1, "C")],
      [reminder("r1", "2026-06-01"), reminder("r2", "2026-06-01")],
      (id) => id,
    );
    expect(visibleDayItems(items, false)).toMatchObject({ toggleLabel: "显示全部" });
    expect(visibleDayItems(items, false).shown).toHaveLength(4);
    expect(visibleDayItems(items, true).shown).toHaveLength(5);
    expect(visibleDayItems(items, true).toggleLabel).toBe("收起");
    expect(visibleDayItems(items.slice(0, 4), false)).toEqual({ shown: items.slice(0, 4), toggleLabel: null });
  });
});
