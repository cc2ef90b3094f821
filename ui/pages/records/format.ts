// Display of record times on the record pages.
import { displayTime } from "../../shell/dateTime";

/** The local date and time of an ISO time; the text itself when it is no time. */
export function localTime(iso: string): string {
  return displayTime(iso);
}
