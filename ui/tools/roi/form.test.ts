import { validateRoiInputs } from "./diagnose";
import { cpcScenarios, readNumberEntry, singleFormSections } from "./form";
import { getPlatformProfile, platformProfiles } from "../../domain/platforms";

describe("readNumberEntry", () => {
  it.each<[string, string, number]>([
    ["007", "7", 7],
    ["", "0", 0],
    ["   ", "0", 0],
    ["-05", "-5", -5],
    ["00.5", "0.5", 0.5],
    ["0.5", "0.5", 0.5],
    ["000", "0", 0],
    [" 12 ", "12", 12],
    ["-", "-", 0],
    ["1e3", "1e3", 1000],
  ])("%j shows %j and counts %d", (typed, shown, value) => {
    expect(readNumberEntry(typed)).toEqual({ text: shown, value });
  });

  it("lets a negative entry reach validation", () => {
    const { value } = readNumberEntry("-05");
    expect(validateRoiInputs({ price: 10, cost: value, shipping: 0, adSpend: 0, refundRate: 0 })).toEqual([
      { field: "cost", severity: "error", message: "成本、物流和广告费不能为负数" },
    ]);
  });
});

describe("singleFormSections", () => {
  it("splits the Amazon form into its sections", () => {
    const sections = singleFormSections(getPlatformProfile("amazon"));
    const keys = (fields: Array<{ key: string }>) => fields.map((f) => f.key);
    expect(keys(sections.core)).toEqual(["price", "cost", "shipping", "adRebateRate"]);
    expect(keys(sections.platform)).toEqual(["referralFeeRate", "referralFeeMinimum", "refundRate"]);
    expect(keys(sections.optional)).toEqual(["individualPerItemFee", "monthlyPlanAllocation", "adSpend", "otherFee"]);
    expect(sections.conversion?.key).toBe("conversionRate");
  });

  it("places every field of every platform exactly once", () => {
    for (const platform of platformProfiles) {
      const s = singleFormSections(platform);
      const placed = [...s.core, ...s.platform, ...s.optional, ...(s.conversion ? [s.conversion] : [])].map((f) => f.key).sort();
      expect(placed).toEqual(platform.roiFields.map((f) => f.key).sort());
    }
  });
});

describe("cpcScenarios", () => {
  it.each<[number, number, string[], string[]]>([
    [0, 10, ["保守 · 0.5%", "当前假设 · 0.0%", "乐观 · 1.0%"], ["0.05", "0", "0.1"]],
    [4, 10, ["保守 · 2.0%", "当前假设 · 4.0%", "乐观 · 6.0%"], ["0.2", "0.4", "0.6"]],
    [1, 100, ["保守 · 0.5%", "当前假设 · 1.0%", "乐观 · 2.0%"], ["0.5", "1", "2"]],
  ])("conversion %d %% with break-even ad spend %d", (rate, spend, labels, cpcs) => {
    const rows = cpcScenarios(rate, spend);
    expect(rows.map((r) => r.rateText)).toEqual(labels);
    expect(rows.map((r) => r.cpcText)).toEqual(cpcs.map((v) => Number(v).toLocaleString(undefined, { maximumFractionDigits: 2 })));
  });
});
