// The one way a time is shown to a seller: "2026/12/17 13:55:01" in local time.
// Built by hand rather than through the engine's locale data, so every window
// and every page reads the same whatever the system's locale.

const two = (n: number) => String(n).padStart(2, "0");

function toDate(value: string | number | Date): Date | null {
  const date = value instanceof Date ? new Date(value.getTime()) : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** Local date "2026/1/5"; an unreadable time as empty text. */
export function formatDate(value: string | number | Date): string {
  const d = toDate(value);
  return d ? `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()}` : "";
}

/** Local date and time "2026/1/5 01:02:03"; an unreadable time as empty text. */
export function formatDateTime(value: string | number | Date): string {
  const d = toDate(value);
  return d ? `${formatDate(d)} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}` : "";
}

/** An ISO time as shown on pages; text that is no time is shown as it is. */
export function displayTime(iso: string | undefined): string {
  if (!iso) return "";
  return formatDateTime(iso) || iso;
}
