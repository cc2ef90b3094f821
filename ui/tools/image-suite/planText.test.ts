import { describe, expect, it } from "vitest";
import { cleanPlanText, clip, isConcrete, readPlanJson, removeInternalMarkers } from "./planText";

describe("clip", () => {
  it.each([
    ["  a \n\t b  ", 10, "a b"],
    ["一二三四五", 5, "一二三四五"],
    ["一二三四五六", 5, "一二三四…"],
    [undefined, 4, ""],
  ])("clips %j to %i → %j", (text, n, expected) => {
    expect(clip(text, n)).toBe(expected);
  });
});

describe("cleanPlanText", () => {
  it("drops prompt sections up to the next heading and keeps that heading", () => {
    const plan = [
      "## 一、商品定位",
      "轻薄透气的通勤防晒衣",
      "## 总控风格词",
      "clean, bright, premium",
      "- 负面词：blurry",
      "## 二、主图策略",
      "首图完整展示商品",
      "**负面 prompt**：low quality",
      "水印",
      "3. 详情页结构",
      "场景引入后讲痛点",
    ].join("\r\n");
    expect(cleanPlanText(plan)).toBe(["## 一、商品定位", "轻薄透气的通勤防晒衣", "## 二、主图策略", "首图完整展示商品", "3. 详情页结构", "场景引入后讲痛点"].join("\n"));
  });

  it("keeps dropping when the next heading opens another dropped section", () => {
    const plan = ["# 方案", "正文", "## 最终 Prompt", "prompt text", "### 批量出图建议", "batch", "## 结语", "完"].join("\n");
    expect(cleanPlanText(plan)).toBe(["# 方案", "正文", "## 结语", "完"].join("\n"));
  });

  it("cuts a closing offer together with the rule line above it", () => {
    const plan = ["## 策略", "主图只讲一个卖点", "", "---", "如果需要，我可以继续细化详情页。"].join("\n");
    expect(cleanPlanText(plan)).toBe(["## 策略", "主图只讲一个卖点"].join("\n"));
    expect(cleanPlanText("方案正文\n- Would you like me to add more?")).toBe("方案正文");
  });

  it("leaves an offer-like line alone when it is not among the last ten lines", () => {
    const lines = ["我可以先说明定位", ...Array.from({ length: 10 }, (_, i) => `第${i}行`)];
    expect(cleanPlanText(lines.join("\n"))).toBe(lines.join("\n"));
  });

  it("collapses blank runs, removes a closing rule line, and falls back to the trimmed text", () => {
    expect(cleanPlanText("甲\n\n\n\n乙\n***")).toBe("甲\n\n乙");
    expect(cleanPlanText("  ## 总风格词\n只剩风格词  ")).toBe("## 总风格词\n只剩风格词");
  });
});

describe("readPlanJson", () => {
  it.each([
    ["a fence marked json", '```json\n{"a":1}\n```', { a: 1 }],
    ["a fence marked JSON", '```JSON {"a":2}```', { a: 2 }],
    ["a bare fence", '```\n{"a":3}\n```', { a: 3 }],
    ["prose around one object", '好的，方案如下：\n{"a":{"b":[1]}}\n以上。', { a: { b: [1] } }],
  ])("reads %s", (_name, reply, expected) => {
    expect(readPlanJson(reply)).toEqual(expected);
  });

  it.each([
    ["a JSON array", '[{"a":1}]'],
    ["garbage", "这不是 JSON {oops"],
    ["a number", "42"],
    ["a broken span", "前 {\"a\": } 后"],
  ])("refuses %s", (_name, reply) => {
    expect(readPlanJson(reply)).toBeUndefined();
  });
});

describe("concreteness", () => {
  it.each([
    ["办公室桌面上的近景", true],
    ["提升点击", false],
    ["突出卖点和质感", false],
    ["厨房", false],
    ["第2张：场景引入", false],
    ["45度俯视角度拍摄", true],
    [42, false],
  ])("%j is concrete: %s", (text, expected) => {
    expect(isConcrete(text)).toBe(expected);
  });

  it("removes internal storyboard markers", () => {
    expect(removeInternalMarkers("详情页第一张：本图角色：开场。画面 第 3 屏 核心卖点 干净").replace(/\s+/g, " ").trim()).toBe("： 。画面 干净");
  });
});
