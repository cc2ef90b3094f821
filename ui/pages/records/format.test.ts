import { describe, expect, it } from "vitest";
import { localTime } from "./format";

describe("localTime", () => {
  it.each(["2026-01-05T03:04:05.000Z", "2026-12-31T23:59:59Z", "2024-02-29T12:00:00+08:00"])("shows %s as the zh-CN local date and time", (iso) => {
    expect(localTime(iso)).toBe(new Date(iso).toLocaleString("zh-CN"));
  });

  it.each(["", "昨天", "not a time"])("keeps %j, which is no time, as it is", (text) => {
    expect(localTime(text)).toBe(text);
  });
});
