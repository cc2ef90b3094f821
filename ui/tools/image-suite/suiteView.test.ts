import { describe, expect, it } from "vitest";
import type { SuiteSlot, SuiteSlotStatus } from "./suiteInputs";
import { parseExecutionText, planSummary, previewKeyAction, recipeExecutionText, statusLine, thumbSize, typeStatus } from "./suiteView";
import type { SuiteOutputRow } from "./types";

function slot(status: SuiteSlotStatus, progress = 0, outputType: SuiteSlot["outputType"] = "main"): SuiteSlot {
  return { id: `${outputType}-${Math.random()}`, outputType, index: 0, size: "1:1", status, progress };
}

const rows: SuiteOutputRow[] = [
  { outputType: "main", count: 4, size: "1:1" },
  { outputType: "detail", count: 2, size: "3:4" },
];

describe("status line", () => {
  it.each<[string, { optimizing?: boolean; running?: boolean; slots: SuiteSlot[] }, string, string]>([
    ["optimising", { optimizing: true, slots: [slot("polling", 40)] }, "AI 正在优化套图方案", "active"],
    ["a run", { running: true, slots: [slot("succeeded", 100), slot("polling", 40), slot("uploading", 8)] }, "套图生成中：1/6 张完成，2 张运行中", "active"],
    ["running slots outside a run", { slots: [slot("downloading", 82)] }, "任务运行中：0/6 张完成，1 张运行中", "active"],
    ["two failed", { slots: [slot("failed", 100), slot("failed", 100), slot("succeeded", 100)] }, "本次有 2 张失败，可单独重试对应类型", "warning"],
    ["some succeeded", { slots: [slot("succeeded", 100), slot("idle")] }, "已生成 1/6 张", "ok"],
    ["nothing yet", { slots: [slot("idle")] }, "等待输入商品信息并生成出图策略", "ok"],
  ])("%s", (_name, input, text, tone) => {
    expect(statusLine({ optimizing: false, running: false, rows, ...input })).toEqual({ text, tone });
  });
});

describe("type status", () => {
  it.each<[string, SuiteSlot[], string]>([
    ["no slot", [], "0% 等待生成"],
    ["all idle", [slot("idle"), slot("idle")], "0% 等待生成"],
    ["40 and 82", [slot("polling", 40), slot("downloading", 82)], "61% 生成中"],
    ["a failure beats running", [slot("failed", 100), slot("polling", 40)], "1 张失败"],
    ["part done", [slot("succeeded", 100), slot("idle")], "1/2 已完成"],
  ])("%s", (_name, slots, text) => {
    expect(typeStatus(slots)).toBe(text);
  });
});

describe("plan summary", () => {
  it("clips 200 characters to 96 and an ellipsis after removing marks", () => {
    const text = `## 策略\n- ${"轻".repeat(200)}`;
    expect(planSummary(text, "不套模板")).toBe(`策略 ${"轻".repeat(93)}...`);
    const plain = "防".repeat(200);
    expect(planSummary(plain, "不套模板")).toBe(`${"防".repeat(96)}...`);
  });

  it("names the template when there is no plan", () => {
    expect(planSummary(" # - ", "极简高级")).toBe("点击智能优化后生成出图策略。当前排版为 极简高级。");
  });
});

describe("thumbnail size", () => {
  it.each([
    [0, "82px"],
    [3, "82px"],
    [4, "72px"],
    [6, "72px"],
    [7, "60px"],
    [10, "60px"],
    [11, "50px"],
    [17, "50px"],
  ])("%i tiles → %s", (tiles, size) => {
    expect(thumbSize(tiles)).toBe(size);
  });
});

describe("recipe execution text", () => {
  const recipe = {
    scene: "清晨通勤街头",
    composition: "三分构图，人物半身",
    keyElements: ["防晒衣", "自行车"],
    visualFocus: "袖口面料",
    visualTask: "展示轻薄透气",
  };

  it("writes the present lines and reads them back unchanged", () => {
    const text = recipeExecutionText(recipe);
    expect(text).toBe("场景：清晨通勤街头\n构图：三分构图，人物半身\n元素：防晒衣、自行车\n焦点：袖口面料\n任务：展示轻薄透气");
    expect(parseExecutionText(text)).toEqual(recipe);
    expect(recipeExecutionText({ visualTask: "只有任务" })).toBe("任务：只有任务");
  });

  it("reads edited text: list marks, both colons, element separators and free lines joining the task", () => {
    const edited = "- 场景: 海边\n* 元素：帽子,墨镜/水瓶|毛巾，防晒霜、沙滩椅、遮阳伞\n\n 强调清凉 \n任务：突出防晒";
    expect(parseExecutionText(edited)).toEqual({
      scene: "海边",
      keyElements: ["帽子", "墨镜", "水瓶", "毛巾", "防晒霜", "沙滩椅"],
      visualTask: "强调清凉；突出防晒",
    });
    // Without any task part the whole text is the task.
    expect(parseExecutionText(" 构图：居中 ")).toEqual({ composition: "居中", visualTask: "构图：居中" });
  });
});

describe("preview keys", () => {
  it.each<[string, number, ReturnType<typeof previewKeyAction>]>([
    ["Escape", 1, "close"],
    ["ArrowLeft", 3, -1],
    ["ArrowRight", 3, 1],
    ["ArrowRight", 1, null],
    ["Enter", 3, null],
  ])("%s with %i items", (key, count, action) => {
    expect(previewKeyAction(key, count)).toBe(action);
  });
});
