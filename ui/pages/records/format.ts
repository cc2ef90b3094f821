// Display of record times on the record pages.

/** The local date and time of an ISO time; the text itself when it is no time. */
export function localTime(iso: string): string {
  const t = Date.parse(iso);
  return Number.isNaN(t) ? iso : new Date(t).toLocaleString("zh-CN");
}
