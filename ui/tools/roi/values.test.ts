import { getPlatformDefaults, getPlatformProfile } from "../../domain/platforms";
import { finiteOrZero, mergeRoiValues, toRoiNumber } from "./values";

describe("input values", () => {
  it.each([
    [12.5, 12.5],
    ["12.5", 12.5],
    [" 7 ", 7],
    ["", 0],
    [null, 0],
    [undefined, 0],
    ["1,299", Number.NaN],
    ["abc", Number.NaN],
    [true, Number.NaN],
    [{}, Number.NaN],
  ])("%j reads as %s", (raw, expected) => {
    expect(toRoiNumber(raw)).toBe(expected);
  });

  it.each([
    [Infinity, 0],
    [Number.NaN, 0],
    ["x", 0],
    ["-3", -3],
  ])("%s counts as %s in a formula", (raw, expected) => {
    expect(finiteOrZero(raw)).toBe(expected);
  });

  it("lays stored values over the platform defaults", () => {
    const jd = getPlatformProfile("京东");
    const stored = JSON.parse('{"price":"59.9","cost":null,"adSpend":12,"legacyKey":"4","__proto__":5}');
    const merged = mergeRoiValues(jd, stored);
    expect(merged).toEqual({ ...getPlatformDefaults(jd), price: 59.9, adSpend: 12, legacyKey: 4 });
    expect(Object.getPrototypeOf(merged)).toBe(Object.prototype);
    for (const broken of [null, "values", [1, 2], 5]) expect(mergeRoiValues(jd, broken)).toEqual(getPlatformDefaults(jd));
  });
});
