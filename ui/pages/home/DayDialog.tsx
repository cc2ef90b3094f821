// The day dialog: every item of the selected day, and the form that adds a
// local reminder to it.
import { CircleCheck, Plus, RotateCcw, Trash2, X } from "lucide-react";
import type { Dispatch, FormEvent, ReactNode } from "react";
import { useDialog } from "../../shell/dialogStack";
import { dayCountsText, type DayItem } from "./calendarModel";
import { PlatformOptions, type DayAgenda } from "./CalendarParts";
import type { HomeViewAction, ReminderForm } from "./homeView";
import { reminderNoteLimit, reminderTitleLimit } from "./reminders";

export interface DayDialogProps {
  day: DayAgenda;
  form: ReminderForm;
  platforms: ReadonlyArray<{ id: string; name: string }>;
  dispatch: Dispatch<HomeViewAction>;
  onAdd: () => void;
  onToggle: (id: string) => void;
  onDelete: (id: string) => void;
  /** The event popover when it was opened from inside the dialog. */
  children?: ReactNode;
}

function AgendaItem({ item, dispatch, onToggle, onDelete }: Pick<DayDialogProps, "dispatch" | "onToggle" | "onDelete"> & { item: DayItem }) {
  if (item.kind === "event") {
    const event = item.event;
    return (
      <button type="button" className={`day-event-item ${item.tone}`} onClick={() => dispatch({ type: "toggle-event", event })}>
        <strong>{item.title}</strong>
        <small>{item.detail}</small>
      </button>
    );
  }
  const { reminder } = item;
  const toggleLabel = reminder.status === "open" ? "标记完成" : "恢复提醒";
  return (
    <div className={`reminder-item ${reminder.status}`}>
      <button type="button" className="icon-button" title={toggleLabel} aria-label={toggleLabel} onClick={() => onToggle(reminder.id)}>
        {reminder.status === "open" ? <CircleCheck size={16} aria-hidden="true" /> : <RotateCcw size={16} aria-hidden="true" />}
      </button>
      <div className="reminder-text">
        <strong>{reminder.title}</strong>
        <small>{item.detail}</small>
        {reminder.note && <p>{reminder.note}</p>}
      </div>
      <button type="button" className="icon-button danger-icon-button" title="删除提醒" aria-label="删除提醒" onClick={() => onDelete(reminder.id)}>
        <Trash2 size={16} aria-hidden="true" />
      </button>
    </div>
  );
}

export function DayDialog(props: DayDialogProps) {
  const { day, form, platforms, dispatch, onAdd } = props;
  const close = () => dispatch({ type: "close-dialog" });
  const dialogRef = useDialog(close);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onAdd();
  };
  return (
    <div className="calendar-day-modal-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <section className="calendar-day-modal" ref={dialogRef} role="dialog" aria-modal="true" aria-label={`${day.date} 当天事项`}>
        <header className="calendar-day-modal-head">
          <div>
            <span className="eyebrow">DAY AGENDA</span>
            <h3>{day.date}</h3>
            <p>{dayCountsText(day.eventCount, day.reminderCount)}</p>
          </div>
          <button type="button" className="icon-button" title="关闭当天事项" aria-label="关闭当天事项" onClick={close}>
            <X size={18} aria-hidden="true" />
          </button>
        </header>
        <div className="calendar-day-modal-grid">
          <div className="day-agenda">
            <h4>当天事项</h4>
            <div className="day-agenda-list">
              {day.items.length === 0 ? (
                <p className="reminder-empty">当天暂无事项。</p>
              ) : (
                day.items.map((item) => (
                  <AgendaItem key={item.key} item={item} dispatch={dispatch} onToggle={props.onToggle} onDelete={props.onDelete} />
                ))
              )}
            </div>
          </div>
          <form className="reminder-form" onSubmit={submit}>
            <h4>添加本地提醒</h4>
            <div className="reminder-form-row">
              <input
                value={form.title}
                maxLength={reminderTitleLimit}
                placeholder="例如：618 前完成主图"
                aria-label="提醒标题"
                onChange={(e) => dispatch({ type: "edit-form", patch: { title: e.target.value } })}
              />
              <select
                value={form.platformId}
                title="提醒关联平台"
                aria-label="提醒关联平台"
                onChange={(e) => dispatch({ type: "edit-form", patch: { platformId: e.target.value } })}
              >
                <PlatformOptions platforms={platforms} />
              </select>
              <button type="submit" className="primary-action" disabled={!form.title.trim()}>
                <Plus size={16} aria-hidden="true" /> 添加
              </button>
            </div>
            <textarea
              value={form.note}
              rows={2}
              maxLength={reminderNoteLimit}
              placeholder="备注，可选"
              aria-label="提醒备注"
              onChange={(e) => dispatch({ type: "edit-form", patch: { note: e.target.value } })}
            />
          </form>
        </div>
        {props.children}
      </section>
    </div>
  );
}
