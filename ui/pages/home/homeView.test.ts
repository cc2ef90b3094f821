import { describe, expect, it } from "vitest";
import { homeViewReducer, initialHomeView, selectedDateKey, type HomeViewAction, type HomeViewState } from "./homeView";
import type { MarketingCalendarEvent } from "./marketingCalendarTypes";

const today = new Date(2026, 5, 18, 15, 30);
const june = (day: number, title = "E"): MarketingCalendarEvent => ({
  dateType: "platform",
  confidence: "confirmed",
  sourceLabel: "s",
  year: 2026,
  month: 6,
  day,
  label: title,
  title,
  market: "m",
  platform: "p",
  platformIds: [],
  tone: "red",
  stage: "s",
  detail: "d",
  preparation: [],
  suggestedTools: [],
});

const run = (actions: HomeViewAction[], from: HomeViewState = initialHomeView(today)) => actions.reduce(homeViewReducer, from);
const panels = (s: HomeViewState) => ({ popover: s.popoverOpen, list: s.listExpanded, dialog: s.dialogOpen });

describe("home calendar view", () => {
  it("starts on today's month and day with the filter on every platform", () => {
    const s = initialHomeView(today);
    expect([s.year, s.month, s.selectedDay, s.filter, selectedDateKey(s)]).toEqual([2026, 6, 18, "all", "2026-06-18"]);
  });

  it("selecting a day opens its dialog and closes the popover and the expanded list", () => {
    const s = run([{ type: "toggle-event", event: june(21) }, { type: "toggle-list" }, { type: "select-day", day: 9 }]);
    expect(s.selectedDay).toBe(9);
    expect(panels(s)).toEqual({ popover: false, list: false, dialog: true });
    expect(run([{ type: "select-day", day: 31 }]).selectedDay).toBe(18); // June has 30 days
  });

  it("an event opens its popover on its day; the same event again closes it, another switches", () => {
    const opened = run([{ type: "toggle-event", event: june(21, "父亲节") }]);
    expect([opened.popoverOpen, opened.openEventKey, opened.selectedDay]).toEqual([true, "2026-6-21-父亲节", 21]);
    expect(run([{ type: "toggle-event", event: june(21, "父亲节") }], opened).popoverOpen).toBe(false);
    const other = run([{ type: "toggle-event", event: june(21, "夏季上新") }], opened);
    expect([other.popoverOpen, other.openEventKey]).toEqual([true, "2026-6-21-夏季上新"]);
    // From inside the day dialog the dialog stays open.
    const inDialog = run([{ type: "select-day", day: 21 }, { type: "toggle-event", event: june(21) }]);
    expect(panels(inDialog)).toEqual({ popover: true, list: false, dialog: true });
  });

  it.each([
    ["previous-month", 2026, 1, 2025, 12],
    ["next-month", 2026, 12, 2027, 1],
    ["next-month", 2026, 6, 2026, 7],
  ] as const)("%s from %i-%i goes to %i-%i, selects day 1 and closes everything", (type, year, month, toYear, toMonth) => {
    const open = { ...run([{ type: "toggle-event", event: june(21) }, { type: "toggle-list" }, { type: "select-day", day: 3 }]), year, month };
    const s = run([{ type: "toggle-event", event: { ...june(5), year, month } }, { type }], open);
    expect([s.year, s.month, s.selectedDay]).toEqual([toYear, toMonth, 1]);
    expect(panels(s)).toEqual({ popover: false, list: false, dialog: false });
  });

  it("本月 returns to today's month and day", () => {
    const s = run([{ type: "next-month" }, { type: "next-month" }, { type: "select-day", day: 4 }, { type: "this-month" }]);
    expect([s.year, s.month, s.selectedDay, s.dialogOpen]).toEqual([2026, 6, 18, false]);
  });

  it("a filter change closes the popover only", () => {
    const s = run([{ type: "select-day", day: 21 }, { type: "toggle-event", event: june(21) }, { type: "set-filter", filter: "shopee" }]);
    expect(s.filter).toBe("shopee");
    expect(panels(s)).toEqual({ popover: false, list: false, dialog: true });
  });

  it("after an add the title and note are emptied and the platform choice stays", () => {
    const s = run([{ type: "edit-form", patch: { title: "t", note: "n", platformId: "京东" } }, { type: "reminder-added" }]);
    expect(s.form).toEqual({ title: "", note: "", platformId: "京东" });
  });
});
