// Local calendar reminders: kept whole as one JSON array in browser storage.
import { createId, nowIso } from "../../shell/logs";

export const reminderStorageKey = "qavo-home-calendar-reminders";
export const reminderTitleLimit = 40;
export const reminderNoteLimit = 120;

export type ReminderStatus = "open" | "done";

export interface CalendarReminder {
  id: string;
  title: string;
  /** YYYY-MM-DD */
  date: string;
  note: string;
  /** "all" or a catalogue platform id. */
  platformId: string;
  status: ReminderStatus;
  /** ISO-8601 UTC */
  createdAt: string;
}

type StorageLike = Pick<Storage, "getItem" | "setItem">;

const textFields = ["id", "title", "date", "note", "platformId", "createdAt"] as const;

function isReminder(value: unknown): value is CalendarReminder {
  if (!value || typeof value !== "object") return false;
  const record = value as Record<string, unknown>;
  if (!textFields.every((field) => typeof record[field] === "string")) return false;
  return record.status === "open" || record.status === "done";
}

/** The stored list; a broken text gives none, a broken item is skipped on its own. */
export function parseStoredReminders(text: string | null): CalendarReminder[] {
  if (text === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(isReminder).map((item) => ({
    id: item.id,
    title: item.title,
    date: item.date,
    note: item.note,
    platformId: item.platformId,
    status: item.status,
    createdAt: item.createdAt,
  }));
}

/** Storage that cannot be read counts as empty. */
export function loadReminders(storage: StorageLike | undefined): CalendarReminder[] {
  try {
    return parseStoredReminders(storage ? storage.getItem(reminderStorageKey) : null);
  } catch {
    return [];
  }
}

/** Writes the whole list; a full or missing storage is not the user's problem here. */
export function saveReminders(storage: StorageLike | undefined, reminders: readonly CalendarReminder[]): void {
  try {
    storage?.setItem(reminderStorageKey, JSON.stringify(reminders));
  } catch {
    // ignored: the list stays in memory for this session
  }
}

function clip(text: string, limit: number): string {
  const chars = Array.from(text);
  return chars.length > limit ? chars.slice(0, limit).join("") : text;
}

export interface ReminderInput {
  title: string;
  note: string;
  platformId: string;
  date: string;
}

/** The list with the new reminder in front, or null when the title is blank. */
export function addReminder(
  reminders: readonly CalendarReminder[],
  input: ReminderInput,
  now: () => string = nowIso,
  makeId: (prefix: string) => string = createId,
): CalendarReminder[] | null {
  const title = clip(input.title.trim(), reminderTitleLimit);
  if (!title) return null;
  const reminder: CalendarReminder = {
    id: makeId("reminder"),
    title,
    date: input.date,
    note: clip(input.note.trim(), reminderNoteLimit),
    platformId: input.platformId,
    status: "open",
    createdAt: now(),
  };
  return [reminder, ...reminders];
}

export function toggleReminder(reminders: readonly CalendarReminder[], id: string): CalendarReminder[] {
  return reminders.map((r) => (r.id === id ? { ...r, status: r.status === "open" ? "done" : "open" } : r));
}

export function deleteReminder(reminders: readonly CalendarReminder[], id: string): CalendarReminder[] {
  return reminders.filter((r) => r.id !== id);
}

/** Browser storage when the page has one (tests and odd hosts may not). */
export function browserStorage(): StorageLike | undefined {
  try {
    return typeof localStorage !== "undefined" ? localStorage : undefined;
  } catch {
    return undefined;
  }
}
