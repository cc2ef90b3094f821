// View state of the home calendar and the moves between its states; the
// popover, the expanded day list and the day dialog are separate flags.
import { dateKey, daysInMonth, eventKey, shiftMonth } from "./calendarModel";
import type { MarketingCalendarEvent } from "./marketingCalendarTypes";

export interface ReminderForm {
  title: string;
  note: string;
  platformId: string;
}

export interface HomeViewState {
  today: { year: number; month: number; day: number };
  year: number;
  month: number;
  selectedDay: number;
  filter: string;
  openEventKey: string | null;
  popoverOpen: boolean;
  listExpanded: boolean;
  dialogOpen: boolean;
  form: ReminderForm;
}

export type HomeViewAction =
  | { type: "select-day"; day: number }
  | { type: "toggle-event"; event: MarketingCalendarEvent }
  | { type: "close-popover" }
  | { type: "toggle-list" }
  | { type: "close-dialog" }
  | { type: "previous-month" }
  | { type: "next-month" }
  | { type: "this-month" }
  | { type: "set-filter"; filter: string }
  | { type: "edit-form"; patch: Partial<ReminderForm> }
  | { type: "reminder-added" };

export function initialHomeView(now: Date = new Date()): HomeViewState {
  const today = { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
  return {
    today,
    year: today.year,
    month: today.month,
    selectedDay: today.day,
    filter: "all",
    openEventKey: null,
    popoverOpen: false,
    listExpanded: false,
    dialogOpen: false,
    form: { title: "", note: "", platformId: "all" },
  };
}

const closedPanels = { popoverOpen: false, listExpanded: false, dialogOpen: false } as const;

export function homeViewReducer(state: HomeViewState, action: HomeViewAction): HomeViewState {
  switch (action.type) {
    case "select-day":
      if (action.day < 1 || action.day > daysInMonth(state.year, state.month)) return state;
      return { ...state, selectedDay: action.day, popoverOpen: false, listExpanded: false, dialogOpen: true };
    case "toggle-event": {
      const key = eventKey(action.event);
      if (state.popoverOpen && state.openEventKey === key) return { ...state, popoverOpen: false };
      // Only events of the month in view can be opened.
      if (action.event.year !== state.year || action.event.month !== state.month) return state;
      return { ...state, openEventKey: key, popoverOpen: true, selectedDay: action.event.day };
    }
    case "close-popover":
      return { ...state, popoverOpen: false };
    case "toggle-list":
      return { ...state, listExpanded: !state.listExpanded };
    case "close-dialog":
      return { ...state, dialogOpen: false };
    case "previous-month":
    case "next-month": {
      const next = shiftMonth(state.year, state.month, action.type === "next-month" ? 1 : -1);
      return { ...state, ...next, selectedDay: 1, ...closedPanels };
    }
    case "this-month":
      return { ...state, year: state.today.year, month: state.today.month, selectedDay: state.today.day, ...closedPanels };
    case "set-filter":
      return { ...state, filter: action.filter, popoverOpen: false };
    case "edit-form":
      return { ...state, form: { ...state.form, ...action.patch } };
    case "reminder-added":
      // The platform choice stays for the next reminder.
      return { ...state, form: { ...state.form, title: "", note: "" } };
  }
}

export function selectedDateKey(state: HomeViewState): string {
  return dateKey(state.year, state.month, state.selectedDay);
}

export function isToday(state: HomeViewState, day: number): boolean {
  return state.today.year === state.year && state.today.month === state.month && state.today.day === day;
}

export function calendarHeading(state: Pick<HomeViewState, "year" | "month">): string {
  return `${state.year} 年 ${state.month} 月`;
}
