// The home page: the marketing calendar with local reminders, and the status
// tiles that lead to the other pages.
import { HardDrive, KeyRound, LayoutGrid, ListChecks, type LucideIcon } from "lucide-react";
import { useEffect, useMemo, useReducer, useState } from "react";
import { platformProfiles } from "../../domain/platforms";
import type { HomePageInputs } from "../pageInputs";
import { loadMarketingCalendarEvents, type CalendarLoadResult } from "./calendarEvents";
import {
  calendarCountText,
  dayItems,
  eventKey,
  eventsByDay,
  lunarNamesOfMonth,
  monthGrid,
  remindersByDay,
  type PlatformNameOf,
} from "./calendarModel";
import { DayListPanel, EventPopover, MonthGrid, PlatformOptions } from "./CalendarParts";
import { DayDialog } from "./DayDialog";
import { statusTiles, type StatusTileId } from "./homeStatus";
import { calendarHeading, homeViewReducer, initialHomeView, selectedDateKey } from "./homeView";
import type { MarketingCalendarEvent } from "./marketingCalendarTypes";
import {
  addReminder,
  browserStorage,
  deleteReminder,
  loadReminders,
  saveReminders,
  toggleReminder,
  type CalendarReminder,
} from "./reminders";

const platformNames = new Map(platformProfiles.map((p) => [p.id, p.name]));
const nameOf: PlatformNameOf = (id) => platformNames.get(id) ?? id;
const platformOptions = platformProfiles.map((p) => ({ id: p.id, name: p.name }));

const tileIcons: Record<StatusTileId, LucideIcon> = {
  key: KeyRound,
  storage: HardDrive,
  tasks: ListChecks,
  tools: LayoutGrid,
};

export interface HomeCalendarPageProps extends HomePageInputs {
  loadEvents?: () => Promise<CalendarLoadResult>;
  storage?: Pick<Storage, "getItem" | "setItem">;
  now?: Date;
}

export function HomeCalendarPage(props: HomeCalendarPageProps) {
  const { addLogs, loadEvents = loadMarketingCalendarEvents, storage = browserStorage() } = props;
  const [view, dispatch] = useReducer(homeViewReducer, props.now, (now) => initialHomeView(now));
  const [reminders, setReminders] = useState<CalendarReminder[]>(() => loadReminders(storage));
  const [events, setEvents] = useState<MarketingCalendarEvent[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let alive = true;
    void loadEvents().then((result) => {
      if (!alive) return;
      setEvents(result.events);
      setLoading(false);
      if (result.failure) addLogs([result.failure]);
    });
    return () => {
      alive = false;
    };
    // Loaded once per mount.
  }, []);

  // Written back whole after every change, and once after mount so that
  // broken stored items are gone from storage too.
  useEffect(() => saveReminders(storage, reminders), [storage, reminders]);

  const grid = monthGrid(view.year, view.month);
  const lunarNames = useMemo(() => lunarNamesOfMonth(view.year, view.month), [view.year, view.month]);
  const viewEvents = useMemo(() => eventsByDay(events, view.year, view.month, view.filter), [events, view.year, view.month, view.filter]);
  const viewReminders = useMemo(
    () => remindersByDay(reminders, view.year, view.month, view.filter),
    [reminders, view.year, view.month, view.filter],
  );
  const viewEventCount = [...viewEvents.values()].reduce((sum, list) => sum + list.length, 0);

  const dayEvents = viewEvents.get(view.selectedDay) ?? [];
  const dayReminders = viewReminders.get(view.selectedDay) ?? [];
  const date = selectedDateKey(view);
  const day = { date, eventCount: dayEvents.length, reminderCount: dayReminders.length, items: dayItems(dayEvents, dayReminders, nameOf) };

  const openEvent = view.popoverOpen
    ? [...viewEvents.values()].flat().find((event) => eventKey(event) === view.openEventKey)
    : undefined;
  const popover = openEvent && (
    <EventPopover event={openEvent} nameOf={nameOf} onClose={() => dispatch({ type: "close-popover" })} />
  );

  const add = () => {
    const next = addReminder(reminders, { ...view.form, date });
    if (!next) return;
    setReminders(next);
    dispatch({ type: "reminder-added" });
  };

  return (
    <section className="page-workspace" data-page="home">
      <div className="home-dashboard">
        <div className="home-calendar-layout">
          <section className="panel marketing-calendar-panel">
            <header className="calendar-head">
              <div>
                <span className="eyebrow">MARKETING CALENDAR</span>
                <h2>
                  {calendarHeading(view)} <span>电商营销日历</span>
                </h2>
                <p>把平台大促、节日节点和素材准备节奏集中到首页，打开应用先看本月运营重点。</p>
                <p className="calendar-count">{calendarCountText(loading, viewEventCount)}</p>
              </div>
              <div className="calendar-toolbar">
                <select
                  className="calendar-platform-select"
                  title="筛选平台选品日历"
                  aria-label="筛选平台选品日历"
                  value={view.filter}
                  onChange={(e) => dispatch({ type: "set-filter", filter: e.target.value })}
                >
                  <PlatformOptions platforms={platformOptions} />
                </select>
                <button type="button" className="secondary-action" onClick={() => dispatch({ type: "previous-month" })}>
                  上个月
                </button>
                <button type="button" className="secondary-action" onClick={() => dispatch({ type: "this-month" })}>
                  本月
                </button>
                <button type="button" className="secondary-action" onClick={() => dispatch({ type: "next-month" })}>
                  下个月
                </button>
              </div>
            </header>
            <MonthGrid
              view={view}
              leading={grid.leading}
              lunarNames={lunarNames}
              events={viewEvents}
              reminders={viewReminders}
              dispatch={dispatch}
            />
            {loading && <p className="calendar-note muted-text">营销日历数据加载中。</p>}
            {!view.dialogOpen && popover}
          </section>
          <div className="home-side-stack">
            <DayListPanel day={day} expanded={view.listExpanded} dispatch={dispatch} />
          </div>
        </div>
        <div className="home-status-row">
          {statusTiles(props).map((tile) => {
            const Icon = tileIcons[tile.id];
            return (
              <button key={tile.id} type="button" className="readiness-item action" title={tile.title} onClick={() => props.navigate(tile.target)}>
                <Icon size={18} aria-hidden="true" />
                <span className="readiness-text">
                  <strong>{tile.label}</strong>
                  <small>{tile.value}</small>
                </span>
                <span className={`system-dot ${tile.tone}`} />
              </button>
            );
          })}
        </div>
      </div>
      {view.dialogOpen && (
        <DayDialog
          day={day}
          form={view.form}
          platforms={platformOptions}
          dispatch={dispatch}
          onAdd={add}
          onToggle={(id) => setReminders((list) => toggleReminder(list, id))}
          onDelete={(id) => setReminders((list) => deleteReminder(list, id))}
        >
          {popover}
        </DayDialog>
      )}
    </section>
  );
}

export default function HomePage(props: HomePageInputs) {
  return <HomeCalendarPage {...props} />;
}
