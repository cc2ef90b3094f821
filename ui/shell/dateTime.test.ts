import { describe, expect, it } from "vitest";
import { localTime as recordTime } from "../pages/records/format";
import { localTime as roiTime } from "../tools/roi/form";
import { displayTime, formatDate, formatDateTime } from "./dateTime";

describe("one date-time form for every window", () => {
  const afternoon = new Date(2026, 11, 17, 13, 55, 1);
  const earlyMorning = new Date(2026, 0, 5, 1, 2, 3);

  it.each<[string, string | number | Date, string]>([
    ["an afternoon time, 24-hour", afternoon.toISOString(), "2026/12/17 13:55:01"],
    ["single-digit month and day, padded clock", earlyMorning.toISOString(), "2026/1/5 01:02:03"],
    ["midnight is 00, not 24 or 12", new Date(2026, 5, 30, 0, 0, 0), "2026/6/30 00:00:00"],
    ["a millisecond count", afternoon.getTime(), "2026/12/17 13:55:01"],
  ])("%s", (_name, value, expected) => {
    expect(formatDateTime(value)).toBe(expected);
  });

  it("the date alone, and nothing for what is no time", () => {
    expect(formatDate(afternoon)).toBe("2026/12/17");
    expect(formatDateTime("not a time")).toBe("");
    expect(displayTime("not a time")).toBe("not a time");
    expect(displayTime(undefined)).toBe("");
  });

  it("the ROI calculator and the record pages show the same text", () => {
    const iso = afternoon.toISOString();
    expect(roiTime(iso)).toBe("2026/12/17 13:55:01");
    expect(recordTime(iso)).toBe(roiTime(iso));
  });
});
