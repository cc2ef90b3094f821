// What the model takes from each of the two pictures: the agent's own policy
// and upload hints (JSON blocks in its instruction text), else a built-in
// policy chosen by keywords; the agent constraint summary and the prompt.
import type { AgentProfile } from "../../../domain/agents";

export interface ReferenceRolePolicy {
  id: string;
  label: string;
  mode: string;
  productSubject: "image_1" | "image_2";
  image1Role: string;
  image2Role: string;
  preserveFromImage1: string[];
  preserveFromImage2: string[];
  extractFromImage1: string[];
  extractFromImage2: string[];
  forbidFromImage1: string[];
  forbidFromImage2: string[];
  defaultRequirement: string;
  priorityRules: string[];
  negativeRules: string[];
}

export interface UploadHints {
  sourceHint: string;
  templateHint: string;
}

type PolicyAgent = Pick<AgentProfile, "name" | "systemPrompt"> | null | undefined;

const list = (text: string) => text.split(", ");

export const genericPolicy: ReferenceRolePolicy = {
  id: "generic-source-subject-template-scene",
  label: "通用图一主体套入图二模板",
  mode: "source_subject_to_template_scene",
  productSubject: "image_1",
  image1Role: "商品主体来源，提供需要迁移、替换、穿戴或放入图二语境的主体。",
  image2Role: "竞品图模板来源，提供场景、构图、机位、光影、人物姿态、背景空间和商业摄影语境。",
  preserveFromImage1: list("主体关键外观, 颜色, 材质, 结构, 真实比例"),
  preserveFromImage2: list("构图, 机位, 光影, 背景空间, 场景关系"),
  extractFromImage1: ["商品主体"],
  extractFromImage2: list("视觉语境, 空间关系, 透视, 阴影"),
  forbidFromImage1: list("背景广告文字, 价格条, 促销信息, 无关 Logo 或水印"),
  forbidFromImage2: list("竞品品牌, Logo, 水印, 可识别文字, 商标, 二维码"),
  defaultRequirement: "将图一中的主体自然替换、迁移或套入图二的场景中，保持图二构图、光影、角度和空间关系。",
  priorityRules: list("图一主体外观优先, 图二场景关系优先, 接触面、阴影、反射、透视和尺度一致"),
  negativeRules: list("不要复制竞品品牌或文字, 不要改变图一主体关键结构, 不要错误透视或主体变形"),
};

export const phoneCasePolicy: ReferenceRolePolicy = {
  id: "phone-case-source-subject-structure-adaptation",
  label: "手机壳主体保持与目标机型适配",
  mode: "source_product_subject_structure_adaptation",
  productSubject: "image_1",
  image1Role: "手机壳商品主体，提供必须保留的手机壳颜色、材质、外轮廓、厚度、边框、纹理、透明度、图案和商品质感。",
  image2Role: "目标手机/机型结构参考，只提供摄像头排列、镜头区域、按键位置、开孔关系和机型比例。",
  preserveFromImage1: list("手机壳颜色, 手机壳材质, 外轮廓, 厚度, 边框, 纹理, 透明度, 装饰图案, 商品质感"),
  preserveFromImage2: [],
  extractFromImage1: list("手机壳主体外观, 手机壳颜色, 手机壳材质, 手机壳边框与开孔承载关系"),
  extractFromImage2: list("摄像头数量, 摄像头排列, 镜头区域结构, 镜头圈位置, 闪光灯位置, 按键位置, 孔位关系, 机型比例"),
  forbidFromImage1: list("价格条, 促销文字, Logo, 水印, 广告元素"),
  forbidFromImage2: list("手机背板颜色, 机身颜色, 手机背板材质, 背景, 价格条, 促销文字, Logo, 水印, 广告元素"),
  defaultRequirement:
    "保持图一手机壳颜色、材质、外轮廓、厚度、边框、纹理、透明度、装饰图案和商品质感不变；仅参考图二目标手机的摄像头排列、镜头区域、按键位置、开孔关系和机型比例完成适配。",
  priorityRules: list("图一手机壳是商品主体, 图一手机壳颜色和材质优先级最高, 图二只作为目标机型结构参考, 只允许改变摄像头开孔、镜头区域、按键孔位和必要机型适配结构"),
  negativeRules: list("不要改变图一手机壳颜色, 不要把图二手机颜色迁移到图一手机壳, 不要把图二整台手机贴到结果中, 不要复制图二价格条、促销文字或广告元素, 不要让开孔错位、漂浮、变形或透视错误"),
};

export const apparelPolicy: ReferenceRolePolicy = {
  id: "apparel-source-subject-wearing-adaptation",
  label: "服装主体穿搭适配",
  mode: "source_product_subject_wearing_adaptation",
  productSubject: "image_1",
  image1Role: "服装商品主体，提供需要保留的版型、颜色、面料、纹理、图案和结构。",
  image2Role: "穿着或人物模板，提供人体姿态、穿着位置、遮挡关系和空间参考。",
  preserveFromImage1: list("服装颜色, 版型, 面料, 纹理, 图案, 领口, 袖口, 裤脚, 关键结构"),
  preserveFromImage2: list("人体姿态, 遮挡关系, 穿着位置, 空间关系"),
  extractFromImage1: ["服装主体"],
  extractFromImage2: list("人物身体结构, 姿态, 受力方向, 遮挡关系"),
  forbidFromImage1: list("背景, 价格条, 促销文字, Logo, 水印"),
  forbidFromImage2: list("竞品服装图案, 品牌 Logo, 可识别文字"),
  defaultRequirement: "将图一服装自然穿到图二人物或场景中，保留图一服装颜色、版型、材质、图案和关键结构。",
  priorityRules: list("图一服装商品主体优先, 服装需符合图二人物姿态和遮挡关系, 褶皱、受力、领口袖口裤脚结构合理"),
  negativeRules: list("不要改变图一服装颜色和图案, 不要复制竞品品牌或文字, 不要肢体畸形或衣物穿帮"),
};

export const builtInPolicies: readonly ReferenceRolePolicy[] = [genericPolicy, phoneCasePolicy, apparelPolicy];

// ---------------------------------------------------------------------------
// Blocks in the agent's instruction text

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** The JSON object of the block named `name`, fenced or inline; null when absent or unreadable. */
export function findAgentBlock(text: string, name: string): Record<string, unknown> | null {
  if (typeof text !== "string" || text === "") return null;
  const n = escapeRegExp(name);
  const fenced = new RegExp("```(?:json)?\\s*" + n + "\\s*([\\s\\S]*?)```", "i").exec(text);
  const inline = fenced ? null : new RegExp(n + "[ \\t]*[:：][ \\t]*(\\{[\\s\\S]*?\\})(?=\\r?\\n#|\\s*$)", "i").exec(text);
  const taken = (fenced ?? inline)?.[1]?.trim() ?? "";
  if (taken === "") return null;
  try {
    const value: unknown = JSON.parse(taken);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function blockText(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

function blockList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.map((item) => (item === null || item === undefined ? "" : String(item).trim())).filter((item) => item !== "");
}

/** A policy block read with its defaults. */
export function readPolicyBlock(block: Record<string, unknown>): ReferenceRolePolicy {
  const or = (value: string, fallback: string) => (value !== "" ? value : fallback);
  return {
    id: or(blockText(block.id), "custom-agent-policy"),
    label: or(blockText(block.label), "Agent 自定义参考图策略"),
    mode: or(blockText(block.mode), "custom_reference_policy"),
    productSubject: blockText(block.productSubject) === "image_2" ? "image_2" : "image_1",
    image1Role: or(blockText(block.image1Role) || blockText(block.sourceImageRole), "商品主体"),
    image2Role: or(blockText(block.image2Role) || blockText(block.templateImageRole), "构图或场景参考"),
    preserveFromImage1: blockList(block.preserveFromImage1),
    preserveFromImage2: blockList(block.preserveFromImage2),
    extractFromImage1: blockList(block.extractFromImage1),
    extractFromImage2: blockList(block.extractFromImage2),
    forbidFromImage1: blockList(block.forbidFromImage1),
    forbidFromImage2: blockList(block.forbidFromImage2),
    defaultRequirement: or(blockText(block.defaultRequirement), "将图一商品主体自然套入图二竞品图语境中。"),
    priorityRules: blockList(block.priorityRules),
    negativeRules: blockList(block.negativeRules),
  };
}

// ---------------------------------------------------------------------------
// Keyword choice

const phoneCaseWords = ["手机壳", "phone case", "case"];
const apparelWords = ["服装", "衣服", "上衣", "裤", "裙", "外套", "穿搭", "fashion", "clothing"];
const shoeWords = ["鞋", "鞋子", "sneaker", "shoe"];
// Not the single character 包: it also sits in 包含 and 包装.
const bagWords = ["箱包", "手袋", "背包", "包包", "bag"];
const jewelryWords = ["饰品", "首饰", "耳环", "项链", "戒指", "jewelry", "accessory"];

function agentText(agent: PolicyAgent): string {
  if (!agent) return "";
  return `${agent.name ?? ""}\n${agent.systemPrompt ?? ""}`.toLowerCase();
}

const containsAny = (text: string, words: readonly string[]) => words.some((w) => text.includes(w.toLowerCase()));

export function keywordPolicy(agent: PolicyAgent): ReferenceRolePolicy {
  const text = agentText(agent);
  if (containsAny(text, phoneCaseWords)) return phoneCasePolicy;
  if (containsAny(text, apparelWords)) return apparelPolicy;
  return genericPolicy;
}

/** The agent's own block (unless it takes the product from picture 2), else the keyword choice; no agent → generic. */
export function policyOfAgent(agent: PolicyAgent): ReferenceRolePolicy {
  if (!agent) return genericPolicy;
  const block = findAgentBlock(agent.systemPrompt ?? "", "REFERENCE_ROLE_POLICY");
  if (block) {
    const policy = readPolicyBlock(block);
    if (policy.productSubject === "image_1") return policy;
  }
  return keywordPolicy(agent);
}

// ---------------------------------------------------------------------------
// Upload hints

const hintLimit = 96;

function cutHint(text: string): string {
  const chars = Array.from(text);
  return chars.length > hintLimit ? `${chars.slice(0, hintLimit).join("")}...` : text;
}

export function policyHints(policy: Pick<ReferenceRolePolicy, "id">): UploadHints {
  if (policy.id.includes("phone-case")) {
    return { sourceHint: "上传手机壳商品图，保留颜色、材质、边框、厚度、纹理和图案。", templateHint: "上传目标手机/机型图，只参考摄像头、按键、孔位和机型比例。" };
  }
  if (policy.id.includes("apparel")) {
    return { sourceHint: "上传服装商品图，保留颜色、版型、材质、纹理和图案。", templateHint: "上传人物/模特图，只参考穿着姿态、身体结构和遮挡关系。" };
  }
  return { sourceHint: "上传需要保留和生成的商品主体。", templateHint: "上传参考结构、目标载体、场景或构图的图片。" };
}

export function hintsOfAgent(agent: PolicyAgent, policy: ReferenceRolePolicy = policyOfAgent(agent)): UploadHints {
  const block = agent ? findAgentBlock(agent.systemPrompt ?? "", "UPLOAD_HINTS") : null;
  if (block) {
    const source = blockText(block.sourceHint) || blockText(block.image1Hint) || blockText(block.sourceUploadHint);
    const template = blockText(block.templateHint) || blockText(block.image2Hint) || blockText(block.templateUploadHint);
    if (source !== "" && template !== "") return { sourceHint: cutHint(source), templateHint: cutHint(template) };
  }
  return policyHints(policy);
}

// ---------------------------------------------------------------------------
// Agent constraint summary

const categorySentences: ReadonlyArray<[readonly string[], string]> = [
  [phoneCaseWords, "手机壳类主体需保留孔位、镜头圈、按键、边框厚度、材质纹理、透明度和 MagSafe 磁吸圈等关键结构。"],
  [apparelWords, "服装类主体需自然穿到图二人物身上，保留版型、面料、颜色、纹理、领口袖口裤脚和受力褶皱。"],
  [shoeWords, "鞋类主体需保留鞋型、鞋底、鞋面材质、走线、配色和左右脚透视关系。"],
  [bagWords, "包类主体需保留轮廓、五金、肩带、纹理、材质反光和真实比例。"],
  [jewelryWords, "饰品类主体需保留金属质感、宝石颜色、结构细节和佩戴位置的光影反射。"],
];

const standardHeadings = new Set([
  "Agent Role", "Objective", "Applicable Tools", "Input Requirements", "Workflow",
  "Output Contract", "Style Guide", "Constraints", "Risk Rules", "Quality Checklist",
]);

const retainedWords = [
  "手机壳", "服装", "衣服", "鞋", "鞋子", "包", "饰品", "首饰", "家居", "家具", "商品", "主体", "材质", "颜色", "纹理", "结构",
  "比例", "孔位", "镜头", "按键", "透明", "图案", "MagSafe", "边缘", "光影", "构图", "背景", "场景", "替换", "穿戴", "摆放", "迁移", "套版",
];
const droppedWords = ["输出必须", "使用清晰小标题", "检查清单", "执行步骤", "任务判断", "核心策略", "不作为独立聊天助手", "服务于 QAVO", "API Key", "token", "密码"];

const summaryLimit = 420;

/** Lines of the instruction text that speak about the subject, outside the standard sections. */
function retainedLines(prompt: string): string[] {
  const out: string[] = [];
  let taking = true;
  for (const raw of prompt.split(/\r?\n/)) {
    const line = raw.replace(/^[-*0-9.\s]+/, "").trim();
    if (line === "") continue;
    if (line.startsWith("#")) {
      const heading = line.replace(/#/g, "").trim();
      taking = !standardHeadings.has(heading);
      continue;
    }
    if (!taking) continue;
    const lower = line.toLowerCase();
    if (containsAny(lower, retainedWords) && !containsAny(lower, droppedWords)) out.push(line);
  }
  return out;
}

export function agentConstraintSummary(agent: PolicyAgent): string {
  if (!agent) return "";
  const text = agentText(agent);
  const parts: string[] = [];
  for (const [words, sentence] of categorySentences) if (containsAny(text, words)) parts.push(sentence);
  parts.push(...retainedLines(agent.systemPrompt ?? ""));
  const joined = [...new Set(parts)].slice(0, 6).join("；");
  const chars = Array.from(joined);
  return chars.length > summaryLimit ? `${chars.slice(0, summaryLimit).join("")}...` : joined;
}

// ---------------------------------------------------------------------------
// The picture prompt

function listLine(title: string, items: readonly string[]): string {
  const kept = items.map((i) => i.trim()).filter((i) => i !== "");
  return kept.length > 0 ? `${title}：${kept.join("；")}。` : "";
}

export interface TemplatePromptInput {
  outputRatio: string;
  requirement: string;
  agent: PolicyAgent;
  policy: ReferenceRolePolicy;
}

export function buildTemplatePrompt({ outputRatio, requirement, agent, policy }: TemplatePromptInput): string {
  const summary = agentConstraintSummary(agent);
  const wanted = requirement.trim() || policy.defaultRequirement;
  return [
    "任务：基于两张参考图生成一张竞品图套版结果。",
    "参考图顺序：image_urls[0] / 第 1 张参考图 = 图一素材；image_urls[1] / 第 2 张参考图 = 图二竞品图。",
    "必须严格按照以上顺序理解两张参考图，不得交换图一和图二的角色。",
    `当前套版策略 Agent：${agent?.name ?? ""}。`,
    `参考图角色策略：${policy.label}（${policy.mode}）。商品主体来自：图一素材。`,
    `图一角色：${policy.image1Role}`,
    `图二角色：${policy.image2Role}`,
    listLine("必须保留图一", policy.preserveFromImage1),
    listLine("必须保留图二", policy.preserveFromImage2),
    listLine("仅从图一提取", policy.extractFromImage1),
    listLine("仅从图二提取", policy.extractFromImage2),
    listLine("禁止从图一带入", policy.forbidFromImage1),
    listLine("禁止从图二带入", policy.forbidFromImage2),
    listLine("优先级", policy.priorityRules),
    summary !== "" ? `Agent 约束摘要：${summary}` : "",
    `用户补充要求：${wanted}`,
    `输出尺寸比例为 ${outputRatio}，主体边缘完整，不裁切，不变形，不改变关键结构。`,
    "禁止复制竞品图中的品牌、Logo、水印、可识别文字、商标、包装文字、二维码、人物身份特征或侵权元素；如有文字需移除或改为无意义安全占位。",
    listLine("负面约束", policy.negativeRules),
    "不要生成前后对比图，不要拼贴，不要多宫格，不要添加说明文字。",
  ]
    .filter((line) => line !== "")
    .join("\n");
}
