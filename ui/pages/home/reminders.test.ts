import { describe, expect, it } from "vitest";
import {
  addReminder,
  deleteReminder,
  loadReminders,
  parseStoredReminders,
  reminderStorageKey,
  saveReminders,
  toggleReminder,
  type CalendarReminder,
} from "./reminders";

const good = (id: string, extra: Partial<CalendarReminder> = {}): CalendarReminder => ({
  id,
  title: `T ${id}`,
  date: "2026-06-18",
  note: "",
  platformId: "all",
  status: "open",
  createdAt: "2026-06-01T00:00:00.000Z",
  ...extra,
});

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key: string) => data.get(key) ?? null,
    setItem: (key: string, value: string) => void data.set(key, value),
  };
}

describe("stored reminders", () => {
  it.each([
    ["nothing stored", null],
    ["broken JSON", "[{"],
    ["an object", JSON.stringify({ id: "x" })],
    ["a number", "42"],
  ])("%s gives an empty list", (_, text) => {
    expect(parseStoredReminders(text)).toEqual([]);
  });

  it("skips broken items one by one and keeps the rest in order", () => {
    const items: unknown[] = [
      good("a"),
      null,
      "text",
      { ...good("no-note"), note: undefined },
      { ...good("num-title"), title: 5 },
      { ...good("pending"), status: "pending" },
      { ...good("no-created"), createdAt: undefined },
      good("b", { status: "done", platformId: "京东", note: "n" }),
      { ...good("no-platform"), platformId: null },
      { ...good("extra"), colour: "red" },
    ];
    const kept = parseStoredReminders(JSON.stringify(items));
    expect(kept.map((r) => r.id)).toEqual(["a", "b", "extra"]);
    // Members of no reminder are not carried along.
    expect(Object.keys(kept[2]).sort()).toEqual(["createdAt", "date", "id", "note", "platformId", "status", "title"]);
  });

  it("a pending item is dropped at load and gone from storage after the next write", () => {
    const storage = memoryStorage({ [reminderStorageKey]: JSON.stringify([good("a"), { ...good("p"), status: "pending" }]) });
    const loaded = loadReminders(storage);
    expect(loaded.map((r) => r.id)).toEqual(["a"]);
    saveReminders(storage, loaded);
    expect(JSON.parse(storage.data.get(reminderStorageKey)!)).toEqual([good("a")]);
  });

  it("ignores storage that throws on read or write", () => {
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("quota");
      },
    };
    expect(loadReminders(broken)).toEqual([]);
    expect(() => saveReminders(broken, [good("a")])).not.toThrow();
    expect(loadReminders(undefined)).toEqual([]);
  });
});

describe("changing reminders", () => {
  const input = { title: "  618 前完成主图  ", note: "  先做白底图 ", platformId: "shopee", date: "2026-06-01" };

  it("adds a trimmed, open reminder in front of the list", () => {
    const list = addReminder([good("old")], input, () => "2026-05-20T08:00:00.000Z", (prefix) => `${prefix}_1`);
    expect(list).toEqual([
      {
        id: "reminder_1",
        title: "618 前完成主图",
        date: "2026-06-01",
        note: "先做白底图",
        platformId: "shopee",
        status: "open",
        createdAt: "2026-05-20T08:00:00.000Z",
      },
      good("old"),
    ]);
  });

  it("refuses a blank title", () => {
    expect(addReminder([], { ...input, title: "   " })).toBeNull();
  });

  it("cuts the title to 40 and the note to 120 characters", () => {
    const title = "标".repeat(45);
    const note = "注".repeat(130);
    const [added] = addReminder([], { ...input, title, note })!;
    expect(added.title).toBe("标".repeat(40));
    expect(added.note).toBe("注".repeat(120));
    const [exact] = addReminder([], { ...input, title: "a".repeat(40), note: "b".repeat(120) })!;
    expect([exact.title.length, exact.note.length]).toEqual([40, 120]);
    expect(added.id).toMatch(/^reminder_/);
  });

  it("toggles open and done, and deletes by id", () => {
    const list = [good("a"), good("b", { status: "done" })];
    expect(toggleReminder(list, "a").map((r) => r.status)).toEqual(["done", "done"]);
    expect(toggleReminder(list, "b").map((r) => r.status)).toEqual(["open", "open"]);
    expect(deleteReminder(list, "a").map((r) => r.id)).toEqual(["b"]);
    expect(list.map((r) => r.status)).toEqual(["open", "done"]);
  });
});
