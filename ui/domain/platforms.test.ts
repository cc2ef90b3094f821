import { getPlatformDefaults, getPlatformProfile, platformProfiles } from "./platforms";

const mandatoryKeys = ["price", "cost", "shipping", "adSpend", "adRebateRate", "refundRate", "conversionRate", "otherFee"];

const currencyOf: Record<string, string> = {
  amazon: "$",
  "淘宝-天猫": "元",
  京东: "元",
  拼多多: "元",
  抖音电商: "元",
  快手电商: "元",
  小红书: "元",
  rakuten: "¥",
  ozon: "₽",
  wildberries: "₽",
  shopify: "$",
  "tiktok-shop": "$",
  shopee: "$",
  lazada: "$",
  ebay: "$",
};

describe("platform catalogue", () => {
  it("holds the fifteen platforms in selector order with unique ids", () => {
    const ids = platformProfiles.map((platform) => platform.id);
    expect(ids).toEqual(Object.keys(currencyOf));
    expect(new Set(ids).size).toBe(15);
    expect(platformProfiles.filter((p) => p.region === "CN").map((p) => p.id)).toEqual(ids.slice(1, 7));
  });

  it.each(platformProfiles.map((p) => [p.id, p] as const))("%s has sound fields", (id, platform) => {
    const keys = platform.roiFields.map((field) => field.key);
    for (const key of mandatoryKeys) expect(keys).toContain(key);
    expect(new Set(keys).size).toBe(keys.length);
    for (const field of platform.roiFields) {
      expect(field.defaultValue).toBe(0);
      expect(field.label.trim()).not.toBe("");
      // Rates are percentages; every other field is an amount in the platform's currency.
      const isRate = field.key.endsWith("Rate");
      expect(field.suffix).toBe(isRate ? "%" : currencyOf[id]);
    }
    expect(platform.mainImageGuidelines).toHaveLength(3);
    expect(platform.promptSnippets).toHaveLength(3);
    expect(platform.riskTerms.length).toBeGreaterThanOrEqual(3);
    for (const ratio of platform.imageRatios) expect(ratio).toMatch(/^\d+:\d+$/);
  });

  it("falls back to amazon for an unknown or missing id", () => {
    expect(getPlatformProfile("小红书").name).toBe("小红书");
    for (const id of ["temu", "", null, undefined]) expect(getPlatformProfile(id).id).toBe("amazon");
  });

  it("builds a fresh all-zero default map from a platform's fields", () => {
    const jd = getPlatformProfile("京东");
    const defaults = getPlatformDefaults(jd);
    expect(Object.keys(defaults)).toEqual(jd.roiFields.map((field) => field.key));
    expect(Object.values(defaults).every((value) => value === 0)).toBe(true);
    defaults.price = 99;
    expect(getPlatformDefaults(jd).price).toBe(0);
  });

  it("does not share picture lists between rows", () => {
    const shopify = getPlatformProfile("shopify");
    const amazon = getPlatformProfile("amazon");
    expect(shopify.riskTerms).toEqual(amazon.riskTerms);
    expect(shopify.riskTerms).not.toBe(amazon.riskTerms);
  });
});
