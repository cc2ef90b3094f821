import { describe, expect, it } from "vitest";
import { platformProfiles } from "../../domain/platforms";
import { eventsByDay, lunarNameOf } from "./calendarModel";
import { createMarketingCalendarEvents, domesticMarketingPlatformIds, type MarketingCalendarEvent } from "./marketingCalendar";

const catalogueIds = platformProfiles.map((p) => p.id);
const events = createMarketingCalendarEvents(catalogueIds);
const byTitle = (title: string) => {
  const found = events.filter((e) => e.title === title);
  expect(found, title).toHaveLength(1);
  return found[0];
};
const cn6 = ["淘宝-天猫", "京东", "拼多多", "抖音电商", "快手电商", "小红书"];

describe("the event table", () => {
  it("has 72 rows in five groups, each with its group's date kind, confidence and source", () => {
    expect(catalogueIds).toHaveLength(15);
    expect(events).toHaveLength(72);
    const runs: Array<[string, string, string, number]> = [];
    for (const e of events) {
      const last = runs[runs.length - 1];
      const key: [string, string, string] = [e.dateType, e.confidence, e.sourceLabel];
      if (last && last[0] === key[0] && last[2] === key[2] && (last[1] === key[1] || e.title === "Eid al-Fitr 开斋节")) last[3] += 1;
      else runs.push([...key, 1]);
    }
    expect(runs).toEqual([
      ["platform", "confirmed", "平台大促/公开节日资料", 5],
      ["platform", "estimated", "伊斯兰节日按地区视月确认", 1],
      ["platform", "confirmed", "平台大促/公开节日资料", 25],
      ["fixed", "confirmed", "中国及国际公开节日资料", 11],
      ["lunar", "confirmed", "2026 公历农历对照表", 8],
      ["editorial", "editorial", "本地选品表与运营建议", 12],
      ["editorial", "editorial", "跨境平台选品建议", 10],
    ]);
    expect(events.every((e) => e.year === 2026)).toBe(true);
  });

  it("keeps the listed order, which is not date order", () => {
    const titles = events.map((e) => e.title);
    expect(titles.slice(0, 3)).toEqual(["新年营销", "情人节", "春节 / Lunar New Year"]);
    expect(titles.slice(15, 19)).toEqual(["父亲节", "夏季上新", "Prime Day 备货", "Prime Day 2026"]);
    expect(titles[31]).toBe("元旦 / New Year");
    expect(titles[42]).toBe("腊八节");
    expect(titles[50]).toBe("一月选品推荐");
    expect(titles[71]).toBe("跨境十二月选品推荐");
  });

  it.each([
    ["06-21", ["父亲节", "夏季上新"]],
    ["01-01", ["新年营销", "元旦 / New Year"]],
    ["05-10", ["母亲节", "母亲节 / Mother's Day"]],
    ["06-19", ["Juneteenth", "端午节 / Dragon Boat Festival"]],
    ["03-20", ["Eid al-Fitr 开斋节", "二月二龙抬头"]],
    ["04-05", ["复活节 / Easter", "清明节 / Qingming Festival"]],
  ])("%s holds two events", (date, titles) => {
    const [month, day] = date.split("-").map(Number);
    expect(eventsByDay(events, 2026, month, "all").get(day)?.map((e) => e.title)).toEqual(titles);
  });

  it("no other day holds more than one event", () => {
    const counts = new Map<string, number>();
    for (const e of events) counts.set(`${e.month}-${e.day}`, (counts.get(`${e.month}-${e.day}`) ?? 0) + 1);
    expect([...counts.values()].filter((n) => n > 1)).toHaveLength(6);
  });

  it("under rakuten, June shows only the two Prime Day rows and July the Amazon advice", () => {
    const titles = (month: number) => [...eventsByDay(events, 2026, month, "rakuten").values()].flat().map((e) => e.title);
    expect(titles(6)).toEqual(["Prime Day 备货", "Prime Day 2026"]);
    expect(titles(7)).toEqual(["Amazon 七月选品推荐"]);
  });

  it("元旦 lists all 15 catalogue ids and shows under every platform filter", () => {
    const newYear = byTitle("元旦 / New Year");
    expect(newYear.platformIds).toEqual(catalogueIds);
    for (const id of catalogueIds) {
      expect(eventsByDay(events, 2026, 1, id).get(1)?.map((e) => e.title), id).toContain("元旦 / New Year");
    }
  });

  it("rows of A and D take the lists passed in; 寒衣节 and 青年节 keep their fixed lists", () => {
    const all = ["x1", "x2"];
    const domestic = ["d1"];
    const custom = createMarketingCalendarEvents(all, domestic);
    const ids = (title: string) => custom.find((e) => e.title === title)!.platformIds;
    expect(ids("元旦 / New Year")).toEqual(all);
    expect(ids("除夕")).toEqual(all);
    expect(ids("清明节 / Qingming Festival")).toEqual(domestic);
    expect(ids("端午节 / Dragon Boat Festival")).toEqual(["d1", "shopee", "lazada"]);
    expect(ids("十月选品推荐")).toEqual(domestic);
    expect(ids("寒衣节")).toEqual(["淘宝-天猫", "京东", "拼多多"]);
    expect(ids("青年节")).toEqual(cn6);
    expect(ids("春节 / Lunar New Year")).toEqual([...cn6, "shopee", "lazada"]);
    // The default domestic list is the six domestic catalogue ids.
    expect(domesticMarketingPlatformIds).toEqual(cn6);
    expect(createMarketingCalendarEvents(all).find((e) => e.title === "清明节 / Qingming Festival")!.platformIds).toEqual(cn6);
    // Every event owns its lists: changing one changes no other.
    ids("元旦 / New Year").push("changed");
    expect(ids("除夕")).toEqual(all);
  });

  it("months of 2027 show no events", () => {
    for (let month = 1; month <= 12; month += 1) expect(eventsByDay(events, 2027, month, "all").size).toBe(0);
  });

  it("every lunar date names the lunar day its calendar date falls on", () => {
    const withLunar = events.filter((e) => e.lunarDate);
    expect(withLunar.map((e) => e.title).sort()).toEqual(
      ["七夕节", "中元节", "中秋节 / Mid-Autumn Festival", "二月二龙抬头", "元宵节", "寒衣节", "小年 / 祭灶", "春节 / Lunar New Year", "端午节 / Dragon Boat Festival", "腊八节", "重阳节", "除夕"].sort(),
    );
    for (const e of withLunar) {
      expect(e.lunarDate!.endsWith(lunarNameOf(new Date(e.year, e.month - 1, e.day))), e.title).toBe(true);
    }
  });
});

describe("the texts of the rows", () => {
  const tools = new Set(["电商套图生成", "文生图", "ROI / 利润计算器", "本地画廊", "任务记录"]);
  const optional = (e: MarketingCalendarEvent) => [e.category, e.recommendedProducts, e.materialTips].map((v) => v !== undefined);

  it("stay within the counts, use known tool names, and carry the optional fields of their group", () => {
    for (const [index, e] of events.entries()) {
      expect(e.preparation, e.title).toHaveLength(3);
      expect(e.suggestedTools.length, e.title).toBeGreaterThanOrEqual(2);
      expect(e.suggestedTools.length, e.title).toBeLessThanOrEqual(3);
      expect(e.suggestedTools.every((t) => tools.has(t)), e.title).toBe(true);
      expect(new Set(e.suggestedTools).size, e.title).toBe(e.suggestedTools.length);
      for (const text of [e.market, e.platform, e.detail, ...e.preparation]) expect(text.trim().length, e.title).toBeGreaterThan(1);
      if (index < 31) {
        expect(optional(e), e.title).toEqual([false, false, false]);
      } else {
        expect(optional(e), e.title).toEqual([true, true, true]);
        expect(e.recommendedProducts!.length, e.title).toBeGreaterThanOrEqual(5);
        expect(e.recommendedProducts!.length, e.title).toBeLessThanOrEqual(8);
        expect(e.materialTips!.length, e.title).toBeGreaterThanOrEqual(3);
        expect(e.materialTips!.length, e.title).toBeLessThanOrEqual(4);
      }
    }
  });

  it("never repeat an advice paragraph, a preparation step or a category", () => {
    const repeated = (values: string[]) => values.filter((v, i) => values.indexOf(v) !== i);
    expect(repeated(events.map((e) => e.detail))).toEqual([]);
    expect(repeated(events.flatMap((e) => e.preparation))).toEqual([]);
    expect(repeated(events.flatMap((e) => (e.category ? [e.category] : [])))).toEqual([]);
  });

  it("keep the rows written out in full word for word", () => {
    expect(byTitle("春节 / Lunar New Year")).toMatchObject({
      market: "中国 / 东南亚华人市场",
      platform: "天猫 / 京东 / Shopee / Lazada",
      lunarDate: "农历正月初一",
      detail: "春节适合礼盒、服饰、家居、食品、年货和家庭场景营销，跨境商家需提前考虑物流截单。",
      preparation: ["准备春节主题视觉", "确认物流截单日期", "整理礼盒和组合装"],
      suggestedTools: ["电商套图生成", "本地画廊"],
    });
    expect(byTitle("Eid al-Fitr 开斋节")).toMatchObject({
      month: 3,
      day: 20,
      market: "中东 / 印尼 / 马来西亚",
      platform: "Amazon.ae / Noon / Shopee / Lazada",
      platformIds: ["amazon", "shopee", "lazada"],
      preparation: ["确认文化适配视觉", "准备礼赠和家庭聚会场景", "预留视月调整空间"],
      suggestedTools: ["电商套图生成", "ROI / 利润计算器"],
    });
    expect(byTitle("端午节 / Dragon Boat Festival")).toMatchObject({
      category: "传统节日 / 食品礼赠",
      recommendedProducts: ["粽子礼盒", "香包", "五彩绳", "国风餐具", "食品礼盒"],
      materialTips: ["国风节日主图", "礼盒组合图", "家庭聚会场景图"],
      preparation: ["准备端午包装素材", "检查食品类物流时效", "规划礼盒组合"],
    });
    expect(byTitle("除夕")).toMatchObject({
      market: "中国 / 华人市场",
      platform: "全平台",
      category: "春节团圆 / 节前收口",
      detail: "2026 年除夕不是年三十，是农历腊月廿九。适合做节前最后提醒、团圆场景和节后复购预告。",
      recommendedProducts: ["年夜饭用品", "礼品礼盒", "家居装饰", "亲子玩具", "节后清仓商品"],
    });
    expect(byTitle("一月选品推荐")).toMatchObject({
      platform: "淘宝/天猫 / 京东 / 拼多多 / 抖音电商",
      category: "元旦 / 腊八 / 年会",
      recommendedProducts: ["演出服", "彩色气球", "礼品礼盒", "贺卡", "荧光棒", "荣誉证书", "红地毯", "抽奖箱"],
    });
    expect(byTitle("Amazon 一月选品推荐")).toMatchObject({
      market: "美国 / 欧洲",
      platform: "Amazon",
      category: "新年计划 / 健身 / 家居整理",
      preparation: ["整理新年关键词", "检查 FBA 库存", "准备 A+ 场景素材"],
      suggestedTools: ["电商套图生成", "ROI / 利润计算器"],
    });
  });
});
