// Paging shared by the gallery, task and log pages: the page window over a
// total that combines the database count with the records already loaded,
// the items of one page, and the pager's typed page number.

export const recordPageSize = 30;

export interface PageWindow {
  total: number;
  totalPages: number;
  /** The page in use: the requested one clamped to 1..totalPages. */
  page: number;
  start: number;
  end: number;
}

export function pageWindow(requestedPage: number, count: number | null, loadedMatches: number): PageWindow {
  const total = count === null ? loadedMatches : Math.max(count, loadedMatches);
  const totalPages = Math.max(1, Math.ceil(total / recordPageSize));
  const page = Math.min(Math.max(1, Math.floor(requestedPage) || 1), totalPages);
  const start = (page - 1) * recordPageSize;
  const end = Math.min(total, start + recordPageSize);
  return { total, totalPages, page, start, end };
}

/**
 * The items of the current page. Without a database page: the loaded matches
 * of that range. Past page 1: the database page as it came. On page 1: the
 * page's own merge of the database page with the loaded matches.
 */
export function pageItems<T>(
  window: PageWindow,
  databasePage: T[] | null,
  loadedMatches: T[],
  mergeFirstPage: (databasePage: T[], loadedMatches: T[]) => T[],
): T[] {
  if (databasePage === null) return loadedMatches.slice(window.start, window.start + recordPageSize);
  if (window.page > 1) return databasePage;
  return mergeFirstPage(databasePage, loadedMatches).slice(0, recordPageSize);
}

/** Gallery and tasks: one entry per id (the loaded copy wins), in the page's order. */
export function mergeByIdSorted<T extends { id: string }>(
  databasePage: T[],
  loadedMatches: T[],
  compare: (a: T, b: T) => number,
): T[] {
  const byId = new Map<string, T>();
  for (const r of databasePage) byId.set(r.id, r);
  for (const r of loadedMatches) byId.set(r.id, r);
  return [...byId.values()].sort(compare).slice(0, recordPageSize);
}

/** Paging forward: records at that offset are not loaded yet and may exist. */
export function needsLoadAt(start: number, loadedMatches: number, count: number | null): boolean {
  return start >= loadedMatches && (count === null || start < count);
}

/** The load-more button of the task and log lists. */
export function showLoadMore(hasMore: boolean, count: number | null, loadedMatches: number, filtered: boolean): boolean {
  if (hasMore) return true;
  if (count !== null) return count > loadedMatches;
  return filtered;
}

/**
 * The pager's typed page number once committed (blur or Enter): the page to
 * go to, or null when the text gives no number (the input shows the current
 * page again).
 */
export function committedPage(text: string, totalPages: number): number | null {
  const value = Number.parseInt(text.trim(), 10);
  if (!Number.isFinite(value)) return null;
  return Math.min(Math.max(1, value), Math.max(1, totalPages));
}

/** Now as used in export file names: ISO-8601 UTC with ":" and "." as "-". */
export function fileTimeStamp(now: Date): string {
  return now.toISOString().replace(/[:.]/g, "-");
}
