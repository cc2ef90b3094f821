// Display of record times on the record pages.

// Building a formatter costs far more than using one (toLocaleString builds
// one per call), and a page shows dozens of times.
let formatter: Intl.DateTimeFormat | null = null;

/** The local date and time of an ISO time; the text itself when it is no time. */
export function localTime(iso: string): string {
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return iso;
  formatter ??= new Intl.DateTimeFormat("zh-CN", {
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "numeric",
    second: "numeric",
  });
  return formatter.format(t);
}
