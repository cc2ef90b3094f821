import { slotTitles, type CustomTaskType } from "./constants";
import { extractedPatternNote, outputRequirement, requestPrompt, stepPrompt, viewCorrection, whiteFraming } from "./prompts";

const input = { name: " 定制地垫 ", type: "图案提取", requirement: "图案铺满正面", patternExtract: true };

describe("step prompts", () => {
  it.each<[CustomTaskType, string, (p: string) => void]>([
    ["print_preview", "任务模式：print_preview。产品名称： 定制地垫 。", (p) => expect(p.endsWith(whiteFraming + viewCorrection("正面") + "不要重新创作商品外形，不要根据画布重新估算主体比例。")).toBe(true)],
    ["print_4k", "任务模式：print_4k。", (p) => expect(p.endsWith(whiteFraming)).toBe(true)],
    ["pattern_extract", "任务模式：pattern_extract。", (p) => expect(p).not.toContain("白底构图要求")],
    ["basic_custom", "任务模式：basic_custom。产品名称： 定制地垫 。定制类型：图案提取。定制要求：图案铺满正面。图案输入来自已提取的平面花纹素材", (p) => expect(p).toContain("将用户上传图案自然叠加到商品主体")],
    ["print_background_extend", "任务模式：background_extend。", (p) => expect(p).toContain("不要生成多张图、拼图、白底棚拍图或无关背景。")],
    ["background_extend", "任务模式：background_extend。", () => undefined],
    ["print_people_scene_extend", "任务模式：people_scene_extend。", (p) => expect(p).toContain("手机壳展示手持手机使用")],
    ["people_scene_extend", "任务模式：people_scene_extend。", () => undefined],
  ])("%s", (taskType, start, more) => {
    const prompt = stepPrompt(taskType, input);
    expect(prompt.startsWith(start)).toBe(true);
    expect(prompt).not.toContain("\n");
    more(prompt);
  });

  it("the print scene steps say the same as the basic ones", () => {
    expect(stepPrompt("print_background_extend", input)).toBe(stepPrompt("background_extend", input));
    expect(stepPrompt("print_people_scene_extend", input)).toBe(stepPrompt("people_scene_extend", input));
  });

  it("the extracted-pattern note appears only with that type", () => {
    const other = stepPrompt("basic_custom", { ...input, type: "Logo 定制", patternExtract: false });
    expect(other).toContain("定制要求：图案铺满正面。将用户上传图案");
    expect(other).not.toContain(extractedPatternNote(true));
    expect(extractedPatternNote(false)).toBe("");
  });
});

describe("output requirement by slot title", () => {
  const generic = (title: string) => `输出要求：只生成“${title}”对应的一张单主体图片，不要做多视角拼图，不要添加标题或说明文字。`;
  it.each<[string, (r: string) => void]>([
    [slotTitles.printPreview, (r) => expect(r).toBe(generic("白底正视图预览"))],
    [slotTitles.print4k, (r) => expect(r).toBe(generic("4K 高清图"))],
    [slotTitles.patternExtraction, (r) => expect(r).toBe(generic("提取图案预览"))],
    [slotTitles.basicViews[0], (r) => expect(r.startsWith("视角要求：只生成商品正面视角单张图") && r.endsWith(viewCorrection("正面"))).toBe(true)],
    [slotTitles.basicViews[1], (r) => expect(r.startsWith("视角要求：只生成商品侧面视角单张图") && r.endsWith(viewCorrection("侧面"))).toBe(true)],
    [slotTitles.basicViews[2], (r) => expect(r.endsWith(viewCorrection("背面"))).toBe(true)],
    [slotTitles.printBackground, (r) => expect(r.startsWith("输出要求：只生成一张带随机背景的效果图。")).toBe(true)],
    [slotTitles.basicPeople, (r) => expect(r.startsWith("输出要求：只生成一张人物使用效果图。")).toBe(true)],
    // The first matching rule wins: the scene key comes before the view keys.
    ["侧面 · 随机背景效果", (r) => expect(r.startsWith("输出要求：只生成一张带随机背景的效果图。")).toBe(true)],
  ])("%s", (title, check) => check(outputRequirement(title)));

  it("a request is the step prompt, a line break and the slot's requirement", () => {
    const step = stepPrompt("print_4k", input);
    expect(requestPrompt(step, "4K 高清图")).toBe(`${step}\n${generic("4K 高清图")}`);
  });
});
