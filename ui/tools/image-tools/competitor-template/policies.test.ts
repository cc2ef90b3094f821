import { createPresetAgentProfiles } from "../../../domain/agents";
import {
  agentConstraintSummary,
  apparelPolicy,
  buildTemplatePrompt,
  findAgentBlock,
  genericPolicy,
  hintsOfAgent,
  phoneCasePolicy,
  policyOfAgent,
  readPolicyBlock,
} from "./policies";

const preset = createPresetAgentProfiles().find((a) => a.id === "competitor-template-agent")!;
const agent = (name: string, systemPrompt: string) => ({ name, systemPrompt });

describe("blocks in the instruction text", () => {
  it.each([
    ["fenced with json", "说明\n```json\nREFERENCE_ROLE_POLICY\n{\"id\":\"a\"}\n```\n其它", { id: "a" }],
    ["fenced, any case, no json word", "```reference_role_policy {\"id\":\"b\"}```", { id: "b" }],
    ["inline up to a line break and #", "REFERENCE_ROLE_POLICY：{\"id\":\"c\",\"x\":{\"y\":1}}\n# 下一节", { id: "c", x: { y: 1 } }],
    ["inline at the end of the text", "前言\nREFERENCE_ROLE_POLICY: {\"id\":\"d\"}", { id: "d" }],
    ["inline followed by plain text: not a block", "REFERENCE_ROLE_POLICY: {\"id\":\"e\"}\n后面还有说明", null],
    ["bad JSON", "```json REFERENCE_ROLE_POLICY {id: 'f'}```", null],
    ["empty fence", "```json REFERENCE_ROLE_POLICY ```", null],
    ["no block at all", "你是套版 Agent。", null],
  ])("%s", (_name, text, expected) => {
    expect(findAgentBlock(text, "REFERENCE_ROLE_POLICY")).toEqual(expected);
  });

  it("a block with only a label gets every other field from the defaults", () => {
    expect(readPolicyBlock({ label: " 我的策略 " })).toEqual({
      id: "custom-agent-policy",
      label: "我的策略",
      mode: "custom_reference_policy",
      productSubject: "image_1",
      image1Role: "商品主体",
      image2Role: "构图或场景参考",
      preserveFromImage1: [],
      preserveFromImage2: [],
      extractFromImage1: [],
      extractFromImage2: [],
      forbidFromImage1: [],
      forbidFromImage2: [],
      defaultRequirement: "将图一商品主体自然套入图二竞品图语境中。",
      priorityRules: [],
      negativeRules: [],
    });
  });

  it("lists keep trimmed non-blank items; alternative role names are read", () => {
    const read = readPolicyBlock({ preserveFromImage1: [" 颜色 ", "", 3, null], negativeRules: "不是数组", sourceImageRole: "源", templateImageRole: "模板" });
    expect(read.preserveFromImage1).toEqual(["颜色", "3"]);
    expect(read.negativeRules).toEqual([]);
    expect([read.image1Role, read.image2Role]).toEqual(["源", "模板"]);
  });
});

describe("policy, hints and summary of an agent", () => {
  it("the preset agent gets the apparel policy and a summary that starts with the apparel sentence, without the bag sentence", () => {
    expect(policyOfAgent(preset)).toBe(apparelPolicy);
    const summary = agentConstraintSummary(preset);
    expect(summary.startsWith("服装类主体需自然穿到图二人物身上")).toBe(true);
    expect(summary).not.toContain("包类主体");
    expect(hintsOfAgent(preset).sourceHint).toBe("上传服装商品图，保留颜色、版型、材质、纹理和图案。");
  });

  it("an agent named 手机壳套版 gets the phone-case policy and hints", () => {
    const phone = agent("手机壳套版", "把图一放进图二。");
    expect(policyOfAgent(phone)).toBe(phoneCasePolicy);
    expect(hintsOfAgent(phone)).toEqual({ sourceHint: "上传手机壳商品图，保留颜色、材质、边框、厚度、纹理和图案。", templateHint: "上传目标手机/机型图，只参考摄像头、按键、孔位和机型比例。" });
  });

  it.each([
    ["no agent", null, genericPolicy.id],
    ["an agent's own block wins over its keywords", agent("服装套版", "```json REFERENCE_ROLE_POLICY {\"id\":\"mine\"}```"), "mine"],
    ["a block taking the product from picture 2 is ignored", agent("服装套版", "REFERENCE_ROLE_POLICY: {\"id\":\"x\",\"productSubject\":\"image_2\"}"), apparelPolicy.id],
    ["nothing matches", agent("家居套版", "把沙发放进客厅"), genericPolicy.id],
  ])("%s", (_name, a, id) => {
    expect(policyOfAgent(a).id).toBe(id);
  });

  it("hints from a block are cut to 96 characters; a block missing one hint is not used", () => {
    const long = "长".repeat(100);
    const withHints = agent("a", `UPLOAD_HINTS: {"image1Hint":"${long}","templateUploadHint":" 图二 "}`);
    expect(hintsOfAgent(withHints)).toEqual({ sourceHint: `${"长".repeat(96)}...`, templateHint: "图二" });
    expect(hintsOfAgent(agent("a", 'UPLOAD_HINTS: {"sourceHint":"只有图一"}')).sourceHint).toBe("上传需要保留和生成的商品主体。");
  });

  it("a text under the ten standard headings adds no lines; other sections and the lines before the first heading do", () => {
    const headings = ["Agent Role", "Objective", "Applicable Tools", "Input Requirements", "Workflow", "Output Contract", "Style Guide", "Constraints", "Risk Rules", "Quality Checklist"];
    const standard = headings.map((h) => `## ${h}\n- 保留商品主体颜色和材质\n- 替换背景场景`).join("\n");
    expect(agentConstraintSummary(agent("鞋子套版", standard))).toBe("鞋类主体需保留鞋型、鞋底、鞋面材质、走线、配色和左右脚透视关系。");
    const mixed = `1. 图一主体保持原比例\n${standard}\n# 额外要求\n- 主体边缘干净\n- 输出必须分点，含商品\n- 与图片无关的一句话\n* 主体边缘干净`;
    expect(agentConstraintSummary(agent("通用", mixed))).toBe("图一主体保持原比例；主体边缘干净");
  });

  it("at most six parts, cut to 420 characters", () => {
    const lines = Array.from({ length: 8 }, (_, i) => `第${i}条商品主体${"长".repeat(100)}`).join("\n");
    const summary = agentConstraintSummary(agent("x", lines));
    expect(summary).toHaveLength(423);
    expect(summary.endsWith("...")).toBe(true);
  });
});

describe("the picture prompt", () => {
  it("generic policy with a blank requirement: the whole prompt", () => {
    const prompt = buildTemplatePrompt({ outputRatio: "3:4", requirement: "  ", agent: agent("家居套版", "把沙发放进客厅"), policy: genericPolicy });
    expect(prompt).toBe(
      [
        "任务：基于两张参考图生成一张竞品图套版结果。",
        "参考图顺序：image_urls[0] / 第 1 张参考图 = 图一素材；image_urls[1] / 第 2 张参考图 = 图二竞品图。",
        "必须严格按照以上顺序理解两张参考图，不得交换图一和图二的角色。",
        "当前套版策略 Agent：家居套版。",
        "参考图角色策略：通用图一主体套入图二模板（source_subject_to_template_scene）。商品主体来自：图一素材。",
        "图一角色：商品主体来源，提供需要迁移、替换、穿戴或放入图二语境的主体。",
        "图二角色：竞品图模板来源，提供场景、构图、机位、光影、人物姿态、背景空间和商业摄影语境。",
        "必须保留图一：主体关键外观；颜色；材质；结构；真实比例。",
        "必须保留图二：构图；机位；光影；背景空间；场景关系。",
        "仅从图一提取：商品主体。",
        "仅从图二提取：视觉语境；空间关系；透视；阴影。",
        "禁止从图一带入：背景广告文字；价格条；促销信息；无关 Logo 或水印。",
        "禁止从图二带入：竞品品牌；Logo；水印；可识别文字；商标；二维码。",
        "优先级：图一主体外观优先；图二场景关系优先；接触面、阴影、反射、透视和尺度一致。",
        "用户补充要求：将图一中的主体自然替换、迁移或套入图二的场景中，保持图二构图、光影、角度和空间关系。",
        "输出尺寸比例为 3:4，主体边缘完整，不裁切，不变形，不改变关键结构。",
        "禁止复制竞品图中的品牌、Logo、水印、可识别文字、商标、包装文字、二维码、人物身份特征或侵权元素；如有文字需移除或改为无意义安全占位。",
        "负面约束：不要复制竞品品牌或文字；不要改变图一主体关键结构；不要错误透视或主体变形。",
        "不要生成前后对比图，不要拼贴，不要多宫格，不要添加说明文字。",
      ].join("\n"),
    );
  });

  it("the phone-case prompt has no 必须保留图二 line, and carries the row's requirement and the summary", () => {
    const phone = agent("手机壳套版", "镜头孔位要对齐");
    const prompt = buildTemplatePrompt({ outputRatio: "1:1", requirement: " 适配新机型 ", agent: phone, policy: policyOfAgent(phone) });
    expect(prompt).not.toContain("必须保留图二");
    expect(prompt).toContain("\n用户补充要求：适配新机型\n");
    expect(prompt).toContain("\nAgent 约束摘要：手机壳类主体需保留孔位、镜头圈、按键、边框厚度、材质纹理、透明度和 MagSafe 磁吸圈等关键结构。；镜头孔位要对齐\n");
  });
});
