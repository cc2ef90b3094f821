import { describe, expect, it } from "vitest";
import { committedPage, mergeByIdSorted, needsLoadAt, pageItems, pageWindow, showLoadMore } from "./paging";

const recs = (from: number, n: number, tag = "loaded") =>
  Array.from({ length: n }, (_, i) => ({ id: `r${from + i}`, tag, order: from + i }));

describe("page window", () => {
  it.each([
    // requested, count, loaded → total, pages, page, start, end
    [1, 30, 30, 30, 1, 1, 0, 30],
    [1, 31, 10, 31, 2, 1, 0, 30],
    [2, 31, 10, 31, 2, 2, 30, 31],
    [5, null, 45, 45, 2, 2, 30, 45],
    [2, 10, 45, 45, 2, 2, 30, 45], // the loaded matches outnumber a stale count
    [3, 0, 0, 0, 1, 1, 0, 0],
  ])("page %s, count %s, loaded %s", (requested, count, loaded, total, pages, page, start, end) => {
    expect(pageWindow(requested, count, loaded)).toEqual({ total, totalPages: pages, page, start, end });
  });
});

describe("items of a page", () => {
  const byOrder = (a: { order: number }, b: { order: number }) => a.order - b.order;
  const merge = (db: ReturnType<typeof recs>, loaded: ReturnType<typeof recs>) => mergeByIdSorted(db, loaded, byOrder);

  it("without a database page shows the loaded matches of that range", () => {
    const loaded = recs(0, 45);
    expect(pageItems(pageWindow(2, null, 45), null, loaded, merge).map((r) => r.id)).toEqual(loaded.slice(30).map((r) => r.id));
  });

  it("past page 1 shows the database page as it came", () => {
    const db = recs(30, 5, "db").reverse();
    expect(pageItems(pageWindow(2, 35, 30), db, recs(0, 30), merge)).toBe(db);
  });

  it("on page 1 unites both, one entry per id with the loaded copy, in the page's order, at most 30", () => {
    const db = recs(0, 30, "db");
    const loaded = [...recs(25, 10), { id: "r0", tag: "loaded", order: 0 }];
    const items = pageItems(pageWindow(1, 60, loaded.length), db, loaded, merge);
    expect(items).toHaveLength(30);
    expect(items[0]).toEqual({ id: "r0", tag: "loaded", order: 0 });
    expect(items.map((r) => r.order)).toEqual(Array.from({ length: 30 }, (_, i) => i));
    expect(items.filter((r) => r.tag === "loaded").map((r) => r.id)).toEqual(["r0", "r25", "r26", "r27", "r28", "r29"]);
  });
});

describe("pager input and list controls", () => {
  it.each([
    ["2", 3, 2],
    ["99", 3, 3],
    ["0", 3, 1],
    ["-4", 3, 1],
    [" 2 ", 3, 2],
    ["a", 3, null],
    ["", 3, null],
  ])("typed %j of %s pages → %s", (text, pages, expected) => {
    expect(committedPage(text, pages)).toBe(expected);
  });

  it.each([
    // start, loaded, count → load
    [30, 30, null, true],
    [30, 30, 45, true],
    [30, 30, 30, false],
    [30, 40, 45, false],
  ])("paging forward from %s with %s loaded and count %s", (start, loaded, count, expected) => {
    expect(needsLoadAt(start, loaded, count)).toBe(expected);
  });

  it.each([
    [true, 10, 10, false, true],
    [false, 40, 30, false, true],
    [false, 30, 30, true, false],
    [false, null, 30, true, true],
    [false, null, 30, false, false],
  ])("load more: hasMore %s, count %s, loaded %s, filtered %s", (hasMore, count, loaded, filtered, expected) => {
    expect(showLoadMore(hasMore, count, loaded, filtered)).toBe(expected);
  });
});
