// Pieces of the home calendar: the month grid, the event detail popover and
// the day list beside the grid. State lives in homeView.ts and calendarModel.ts.
import { BellRing, CircleCheck, X } from "lucide-react";
import type { Dispatch } from "react";
import { useDialog } from "../../shell/dialogStack";
import {
  dayCellSummary,
  dayCountsText,
  eventDateBasis,
  eventKey,
  eventMetaLine,
  visibleDayItems,
  weekdayLabels,
  type DayItem,
  type PlatformNameOf,
} from "./calendarModel";
import { isToday, type HomeViewAction, type HomeViewState } from "./homeView";
import type { MarketingCalendarEvent } from "./marketingCalendarTypes";
import type { CalendarReminder } from "./reminders";

/** The selected day as the day list and the day dialog show it. */
export interface DayAgenda {
  date: string;
  eventCount: number;
  reminderCount: number;
  items: readonly DayItem[];
}

/** "全部平台", then the catalogue platforms by name. */
export function PlatformOptions({ platforms }: { platforms: ReadonlyArray<{ id: string; name: string }> }) {
  return (
    <>
      <option value="all">全部平台</option>
      {platforms.map((p) => (
        <option key={p.id} value={p.id}>
          {p.name}
        </option>
      ))}
    </>
  );
}

export interface MonthGridProps {
  view: HomeViewState;
  leading: number;
  lunarNames: readonly string[];
  events: Map<number, MarketingCalendarEvent[]>;
  reminders: Map<number, CalendarReminder[]>;
  dispatch: Dispatch<HomeViewAction>;
}

export function MonthGrid({ view, leading, lunarNames, events, reminders, dispatch }: MonthGridProps) {
  return (
    <>
      <div className="calendar-week-row" aria-hidden="true">
        {weekdayLabels.map((label) => (
          <span key={label}>{label}</span>
        ))}
      </div>
      <div className="calendar-grid">
        {Array.from({ length: leading }, (_, i) => (
          <div key={`lead-${i}`} className="calendar-day muted" aria-hidden="true" />
        ))}
        {lunarNames.map((lunar, index) => {
          const day = index + 1;
          const summary = dayCellSummary(events.get(day) ?? [], reminders.get(day) ?? []);
          const classes = ["calendar-day", isToday(view, day) ? "today" : "", view.selectedDay === day ? "selected" : ""];
          const select = () => dispatch({ type: "select-day", day });
          return (
            <div key={day} className={classes.filter(Boolean).join(" ")} title={summary.title} data-day={day} onClick={select}>
              <button type="button" className="calendar-date-button" onClick={(e) => (e.stopPropagation(), select())}>
                <strong>{day}</strong>
                {lunar && <small className="calendar-lunar">{lunar}</small>}
              </button>
              {summary.eventChips.map((event) => (
                <button
                  key={eventKey(event)}
                  type="button"
                  className={`calendar-event ${event.tone}`}
                  title={`${event.platform} · ${event.stage}`}
                  onClick={(e) => {
                    e.stopPropagation();
                    dispatch({ type: "toggle-event", event });
                  }}
                >
                  {event.label}
                </button>
              ))}
              {summary.reminderChip && (
                <button
                  type="button"
                  className={`calendar-reminder ${summary.reminderChip.status}`}
                  title={summary.reminderChip.note || summary.reminderChip.title}
                  onClick={(e) => (e.stopPropagation(), select())}
                >
                  {summary.reminderChip.status === "done" ? <CircleCheck size={12} aria-hidden="true" /> : <BellRing size={12} aria-hidden="true" />}
                  <span>{summary.reminderChip.title}</span>
                </button>
              )}
              {summary.more > 0 && <span className="calendar-more">+{summary.more}</span>}
            </div>
          );
        })}
      </div>
    </>
  );
}

export function EventPopover({
  event,
  nameOf,
  onClose,
}: {
  event: MarketingCalendarEvent;
  nameOf: PlatformNameOf;
  onClose: () => void;
}) {
  const dialogRef = useDialog(onClose, false, { modal: false });
  const rows: Array<[string, string | undefined]> = [
    ["节点分类", event.category],
    ["农历日期", event.lunarDate],
    ["日期口径", eventDateBasis(event)],
    ["推荐商品", event.recommendedProducts?.join("、")],
    ["素材建议", event.materialTips?.join("、")],
    ["准备事项", event.preparation.join("；")],
    ["建议使用", event.suggestedTools.join("、")],
  ];
  return (
    <div className="calendar-event-popover" ref={dialogRef} role="dialog" aria-label={`${event.title} 详情`}>
      <button type="button" className="icon-button calendar-popover-close" title="关闭节日详情" aria-label="关闭节日详情" onClick={onClose}>
        <X size={16} aria-hidden="true" />
      </button>
      <article className="event-detail-card">
        <div className="event-detail-head">
          <span className={`event-stage ${event.tone}`}>{event.stage}</span>
          <h3>{event.title}</h3>
          <p className="event-detail-meta">{eventMetaLine(event)}</p>
        </div>
        <p className="event-detail-text">{event.detail}</p>
        <div className="event-platform-tags chips">
          {event.platformIds.map((id) => (
            <span key={id}>{nameOf(id)}</span>
          ))}
        </div>
        <dl className="event-detail-grid">
          {rows
            .filter((row): row is [string, string] => Boolean(row[1]))
            .map(([label, value]) => (
              <div key={label}>
                <dt>{label}</dt>
                <dd>{value}</dd>
              </div>
            ))}
        </dl>
      </article>
    </div>
  );
}

function SummaryItem({ item, dispatch }: { item: DayItem; dispatch: Dispatch<HomeViewAction> }) {
  if (item.kind === "event") {
    const event = item.event;
    return (
      <button type="button" className={`calendar-summary-item ${item.tone}`} onClick={() => dispatch({ type: "toggle-event", event })}>
        <strong>{item.title}</strong>
        <small>{item.detail}</small>
      </button>
    );
  }
  return (
    <div className={`calendar-summary-item reminder ${item.reminder.status}`} title={item.note || item.title}>
      <strong>{item.title}</strong>
      <small>{item.detail}</small>
    </div>
  );
}

export function DayListPanel({ day, expanded, dispatch }: { day: DayAgenda; expanded: boolean; dispatch: Dispatch<HomeViewAction> }) {
  const { shown, toggleLabel } = visibleDayItems(day.items, expanded);
  return (
    <aside className="panel calendar-day-detail-panel" aria-label="当天事项">
      <div className="calendar-day-detail-head">
        <strong>{day.date}</strong>
        <span>{dayCountsText(day.eventCount, day.reminderCount)}</span>
      </div>
      {shown.length === 0 ? (
        <p className="reminder-empty">当天暂无事项。</p>
      ) : (
        <div className="calendar-summary-list">
          {shown.map((item) => (
            <SummaryItem key={item.key} item={item} dispatch={dispatch} />
          ))}
        </div>
      )}
      {toggleLabel && (
        <button type="button" className="text-action calendar-list-toggle" onClick={() => dispatch({ type: "toggle-list" })}>
          {toggleLabel}
        </button>
      )}
    </aside>
  );
}
