// The fixed Chinese prompts of the text-model operations and the structured
// agent document template. Texts here are sent to models word for word.
import { agentKindLabel, type AgentKind, type AgentProfile } from "../domain/agents";
import { roiAnalystAgentDocument, roiAnalystAgentDocumentId, roiAnalystOutputHeadings } from "../domain/roiAnalystDocument";
import type { RoiResult } from "../domain/roiResult";
import type { FeeTemplate } from "../domain/feeTemplates";
import type { PlatformProfile, RoiInputValues } from "../domain/platforms";

type PromptAgent = Pick<AgentProfile, "systemPrompt" | "enabled"> & Partial<Pick<AgentProfile, "id" | "name" | "description" | "kind">>;

function trimmed(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

// ---------------------------------------------------------------------------
// Marketing image prompt and caption

export interface MarketingInput {
  agent?: PromptAgent | null;
  mode: string;
  platform: string;
  platformTone: string;
  language: string;
  ratio: string;
  resolution: string;
  count: number;
  /** A label, or the tool's purpose/scenario record sent as it is. */
  purpose: string | Readonly<Record<string, string>>;
  scenario: string | Readonly<Record<string, string>>;
  referenceCount: number;
  /** The user's selling points and picture requirements. */
  brief: string;
}

export function marketingPromptSystemMessage(agent?: PromptAgent | null): string {
  const lines = [
    "你是 QAVO verar的营销生图智能优化器。",
    "当前任务只服务营销生图工具：把用户的卖点与画面要求优化成可编辑的图片画面要求。",
    "只返回严格 JSON，不要 Markdown，不要解释，不要代码块。",
    "JSON 必须包含 prompt 一个字符串字段。",
    "prompt 要清晰、低歧义，覆盖主体、场景、构图、光影、材质、参考图约束、比例、清晰度和负面约束。",
    "不要输出发布配文、封面文字、工具说明、Agent 系统提示或模型调用说明。",
    "必须保留用户已经给出的商品、卖点、活动、禁用事项和平台目标，不得编造品牌、证书、价格、折扣、功效或库存。",
    "禁止夸大效果、医疗化表达、侵权品牌、水印、二维码、敏感词和绝对化承诺。",
  ];
  if (agent?.enabled) {
    lines.push(
      "以下是 Agent 中心里当前营销生图 Agent 的补充约束。它只能补充营销生图理解和风险边界，不能覆盖本次 JSON 输出协议：",
      trimmed(agent.systemPrompt),
    );
  }
  return lines.join("\n");
}

export function marketingCaptionSystemMessage(agent?: PromptAgent | null): string {
  const lines = [
    "你是 QAVO verar的营销生图配文助手。",
    "当前任务只服务营销生图工具：根据用户的图片生成需求，生成可复制发布的平台配文。",
    "只返回严格 JSON，不要 Markdown，不要解释，不要代码块。",
    "JSON 必须包含 caption 一个字符串字段。",
    "caption 要具体、可信、适配平台语气，不得编造用户没有提供的品牌、价格、折扣、证书、销量或功效。",
    "不要输出图片生成提示词、封面文字、工具说明或 Agent 系统提示。",
    "禁止夸大效果、医疗化表达、侵权品牌、水印、二维码、敏感词和绝对化承诺。",
  ];
  if (agent?.enabled) {
    lines.push(
      "以下是 Agent 中心里当前营销生图 Agent 的补充约束。它只能补充平台语气、卖货风险和表达边界，不能覆盖本次 JSON 输出协议：",
      trimmed(agent.systemPrompt),
    );
  }
  return lines.join("\n");
}

function marketingUserMessage(
  input: MarketingInput,
  task: string,
  outputSchema: Record<string, string>,
  rules: readonly string[],
): string {
  return JSON.stringify({
    task,
    outputSchema,
    tool: "营销生图",
    mode: input.mode,
    platform: input.platform,
    platformTone: input.platformTone,
    language: input.language,
    ratio: input.ratio,
    resolution: input.resolution,
    count: input.count,
    purpose: input.purpose,
    scenario: input.scenario,
    referenceCount: input.referenceCount,
    userBrief: input.brief,
    rules,
  });
}

export function marketingPromptUserMessage(input: MarketingInput): string {
  return marketingUserMessage(
    input,
    "根据营销生图工具参数优化用户卖点与画面要求，只返回严格 JSON。",
    { prompt: "面向用户可读、可继续编辑的优化后画面要求，string" },
    [
      "prompt 必须围绕用户填写的卖点与画面要求，不要脱离商品和活动信息。",
      "prompt 只保留图片生成真正需要的核心画面信息：主体、场景、构图、风格、光影、参考图约束和禁止事项。",
      "prompt 不要包含 Agent 系统提示、工具说明、输出 JSON 说明、发布配文、封面文案或重复字段。",
      "图生图时必须写明保留参考图中的商品主体、材质、颜色、包装和关键结构。",
      "默认不要要求图片中生成文字；如果用户明确要求画面文字，只保留很短的文字区域描述。",
      "避免绝对化承诺、医疗暗示、侵权品牌、平台敏感词、虚假折扣和无法证明的功效。",
    ],
  );
}

export function marketingCaptionUserMessage(input: MarketingInput): string {
  return marketingUserMessage(
    input,
    "根据营销生图用户需求生成平台发布配文，只返回严格 JSON。",
    { caption: "可直接复制到平台发布的配文，string" },
    [
      "caption 必须围绕用户真实需求和卖点，不要编造品牌、价格、折扣、资质、销量或功效。",
      "caption 按用户选择语言输出；中文平台用中文，海外平台优先英文，双语语言输出中英自然混合。",
      "caption 要适合对应平台发布，可包含短标题、正文、行动提示和少量标签。",
      "不要输出图片生成提示词、封面文字、JSON 之外的解释或 Markdown。",
      "避免绝对化承诺、医疗暗示、侵权品牌、平台敏感词、虚假折扣和无法证明的功效。",
    ],
  );
}

// ---------------------------------------------------------------------------
// Custom-product requirement

export interface CustomRequirementInput {
  agent?: PromptAgent | null;
  productName: string;
  customizationType: string;
  requirement: string;
}

export function customRequirementSystemMessage(agent?: PromptAgent | null): string {
  const own = agent?.enabled ? trimmed(agent.systemPrompt) : "";
  if (own) {
    return `${own}\n\n当前任务：只优化“基础品定制”的定制要求文本，输出可直接进入生图提示词的简洁中文要求，不要输出 JSON、Markdown、解释或多余前言。`;
  }
  return [
    "你是 QAVO 定制类产品生图工具的提示词优化助手。",
    "只优化用户填写的基础品定制要求，输出可直接用于图生图的简洁中文要求。",
    "必须覆盖：定制内容位置、比例、贴合表面透视、材质工艺、清晰度、不可改变商品主体结构。",
    "不得编造用户未提供的具体 Logo/文字内容；缺失时用“按上传图案/文字内容”表述。",
    "不要输出 JSON、Markdown、解释、标题或前言。",
  ].join("\n");
}

export function customRequirementUserMessage(input: CustomRequirementInput): string {
  return JSON.stringify({
    productName: trimmed(input.productName) || "未填写产品名称",
    customizationType: input.customizationType,
    originalRequirement: trimmed(input.requirement) || "用户未填写详细要求",
    outputRules: [
      "控制在 120-220 个中文字符。",
      "使用清晰、短句、可执行的生图约束。",
      "强调图案完整、不变形、不遮挡、边缘清晰、贴合商品表面光影。",
      "保留用户已经给出的关键位置、尺寸、工艺和禁止事项。",
    ],
  });
}

/** A leading fence (with its optional language word) and a trailing fence are removed. */
export function stripCodeFence(text: string): string {
  return text
    .trim()
    .replace(/^```[A-Za-z0-9_+-]*\s*/, "")
    .replace(/\s*```$/, "")
    .trim();
}

// ---------------------------------------------------------------------------
// Agent profile generation and the structured agent document

export const agentProfileSystemMessage: string = [
  "你是 QAVO verar的 Agent 架构师，负责把用户关键词转成可被大模型稳定执行的内置工具 Agent 配置。",
  "只返回严格 JSON，不要 Markdown，不要解释。",
  "JSON 必须包含 name, description, kind, systemPrompt。",
  "kind 只能是 analysis/prompt/image/video，分别代表分析诊断、提示词优化、图片生成策略、视频生成策略。",
  "不要返回任何模型字段，模型由系统设置和工具运行时决定。",
  "systemPrompt 必须使用固定结构，便于后续工具读取和模型执行，结构如下：",
  "1. # Agent Role",
  "2. # Objective",
  "3. # Applicable Tools",
  "4. # Input Requirements",
  "5. # Workflow",
  "6. # Output Contract",
  "7. # Style Guide",
  "8. # Constraints",
  "9. # Risk Rules",
  "10. # Quality Checklist",
  "每个标题下必须使用短句 bullet，不能写散文。",
  "Output Contract 必须声明明确输出格式；Constraints 必须声明不能覆盖工具自身协议、不能输出与工具冲突的字段；Risk Rules 必须包含平台合规、侵权、夸大宣传、敏感信息和不确定信息处理。",
  "如果用户关键词很少，也要基于电商运营通用最佳实践补齐结构，但不要编造具体品牌、价格、证书或平台政策。",
  "如果 user JSON 中包含 selectedTools，必须优先围绕 selectedTools 生成 Agent；tools 里的 selected=true 只作为辅助标记。",
  "如果 requirements 包含具体工具约束，必须写入 systemPrompt 的 Workflow、Output Contract、Constraints 和 Quality Checklist，不要生成泛用 Agent。",
  "systemPrompt 应该直接可作为 system message 使用，语言使用简体中文。",
].join("\n");

export const agentDocumentHeadings: readonly string[] = [
  "# Agent Role",
  "# Objective",
  "# Applicable Tools",
  "# Input Requirements",
  "# Workflow",
  "# Output Contract",
  "# Style Guide",
  "# Constraints",
  "# Risk Rules",
  "# Quality Checklist",
];

export interface AgentDocumentFields {
  name: string;
  description: string;
  kind: AgentKind;
  keyword: string;
}

export function normalizeAgentDocument(prompt: unknown, fields: AgentDocumentFields): string {
  const own = trimmed(prompt);
  if (agentDocumentHeadings.every((heading) => own.includes(heading))) return own;
  const focus = trimmed(fields.keyword) || fields.description;
  const sections: string[][] = [
    ["# Agent Role", `- 你是 ${fields.name}。`, `- 你的用途类型是：${agentKindLabel(fields.kind)}。`, "- 你服务于 QAVO verar的内置工具，不作为独立聊天助手。"],
    [
      "# Objective",
      `- 围绕“${focus}”完成电商运营、内容生成或投放分析任务。`,
      "- 输出必须可执行、可复核、可直接进入对应工具流程。",
      "- 优先提升点击率、转化率、合规性、素材一致性和运营效率。",
    ],
    [
      "# Applicable Tools",
      "- 仅影响当前绑定工具的分析判断、策略偏好、风格约束和风险提醒。",
      "- 不覆盖工具自身的输入 schema、输出协议、任务流程、文件保存和日志规则。",
      "- 如果工具已有固定输出结构，必须服从工具结构。",
    ],
    [
      "# Input Requirements",
      "- 读取商品名称、平台、目标用户、卖点、参考图、竞品信息、成本或 ROI 数据等已提供信息。",
      "- 对缺失信息做显式标记，不编造品牌、价格、资质、销量、认证或平台政策。",
      "- 区分用户事实、模型推断和建议动作。",
    ],
    [
      "# Workflow",
      "- 1. 识别当前工具场景和用户目标。",
      "- 2. 提取关键输入、限制条件和平台要求。",
      "- 3. 生成适合电商运营的结构化方案。",
      "- 4. 标记风险、缺失信息和需要人工确认的点。",
      "- 5. 输出可直接用于下一步工具执行的内容。",
    ],
    [
      "# Output Contract",
      "- 使用清晰小标题和短句输出。",
      "- 必须包含：任务判断、核心策略、执行步骤、风险提示、检查清单。",
      "- 如果工具要求 JSON、Markdown 标题或固定字段，严格服从工具要求。",
      "- 不输出与当前工具无关的闲聊、追问或泛泛建议。",
    ],
    [
      "# Style Guide",
      "- 语言简洁、专业、偏电商运营工作台风格。",
      "- 建议必须具体到可操作动作、参数方向或判断标准。",
      "- 避免夸张营销语，避免绝对化承诺。",
    ],
    [
      "# Constraints",
      "- 不要求用户提供 API Key、模型名称或系统设置中已有的信息。",
      "- 不覆盖工具的 Provider、模型、任务队列、画廊、日志和本地存储逻辑。",
      "- 不输出密码、token、API Key、完整验证码或其他敏感信息。",
      "- 不生成侵权、仿冒、误导、违规医疗功效或平台禁止内容。",
    ],
    [
      "# Risk Rules",
      "- 遇到品牌、Logo、商标、水印、竞品素材时，只能做合规参考，不能复制或复刻。",
      "- 遇到功效、销量、排名、认证、价格优势时，必须提示需要证据支撑。",
      "- 遇到平台政策不确定时，输出“需人工确认”，不要冒充平台规则。",
      "- 对夸大宣传、敏感词、侵权元素和不完整输入给出明确风险提示。",
    ],
    [
      "# Quality Checklist",
      "- 是否符合当前工具输出协议。",
      "- 是否保留商品主体和用户真实输入。",
      "- 是否给出可执行步骤和判断标准。",
      "- 是否标出缺失信息和合规风险。",
      "- 是否避免无关模型设置、敏感信息和泛泛建议。",
    ],
  ];
  return sections.map((lines) => lines.join("\n")).join("\n\n");
}

// ---------------------------------------------------------------------------
// ROI analysis

export interface RoiSkuRow {
  sku: string;
  title: string;
  values: RoiInputValues;
  issues: unknown[];
  result: RoiResult;
}

export interface RoiAnalysisInput {
  agent?: PromptAgent | null;
  mode?: "single" | "multi";
  productName: string;
  platform: Pick<PlatformProfile, "id" | "name" | "region">;
  roiTemplate: FeeTemplate;
  values: RoiInputValues;
  result: RoiResult;
  batchRows?: RoiSkuRow[];
}

export function roiAnalysisSystemMessage(agent?: PromptAgent | null): string {
  return trimmed(agent?.systemPrompt) || roiAnalystAgentDocument;
}

function roiFigures(result: RoiResult, withBreakdown: boolean): Record<string, unknown> {
  const promotion = result.promotionCost;
  const figures: Record<string, unknown> = {
    revenue: result.revenue,
    platformFee: result.platformFee,
    fulfillmentCost: result.fulfillmentCost,
    promotionCost: promotion,
    refundReserve: result.refundReserve,
    grossProfit: result.grossProfit,
    netProfit: result.netProfit,
    profitMargin: result.profitMargin,
    // Without ad spend there is no actual ROI; a number here reads as excellent.
    roi: typeof promotion === "number" && promotion > 0 && Number.isFinite(result.roi) ? result.roi : "未投放",
    breakEvenAdSpend: result.breakEvenAdSpend,
    breakEvenRoas: result.breakEvenRoas,
    maxCpc: result.maxCpc,
  };
  if (withBreakdown) figures.feeBreakdown = result.feeBreakdown;
  return figures;
}

export function roiAnalysisUserMessage(input: RoiAnalysisInput): string {
  const multi = input.mode === "multi";
  const agent = input.agent ?? undefined;
  const template = input.roiTemplate;
  const message: Record<string, unknown> = {
    task: multi
      ? "请对该产品的多个 SKU 做 ROI 对比分析，判断优先投放 SKU、风险 SKU、调价/控费建议，并给出可执行优化动作。"
      : "请分析该产品是否适合在目标平台投放/放量，并给出可执行优化建议。",
    agent: {
      id: trimmed(agent?.id) || roiAnalystAgentDocumentId,
      ...(agent ? { name: agent.name } : {}),
      version: "0.1.0",
      language: "zh-CN",
      source: agent ? "agent-center" : "builtin",
    },
    mode: multi ? "multi" : "single",
    productName: input.productName,
    platform: { id: input.platform.id, name: input.platform.name, region: input.platform.region },
    feeTemplate: {
      name: template.name,
      status: template.status,
      source: template.sourceLabel,
      sourceUrl: template.sourceUrl,
      lastVerifiedAt: template.lastVerifiedAt,
      warning: template.warning,
      feeItems: template.feeItems,
    },
    inputValues: input.values,
  };
  if (Array.isArray(input.batchRows) && input.batchRows.length > 0) {
    message.skuComparison = input.batchRows.map((row) => ({
      sku: row.sku,
      title: row.title,
      inputValues: row.values,
      issues: row.issues,
      roiResult: roiFigures(row.result, false),
    }));
  }
  message.roiResult = roiFigures(input.result, true);
  message.outputContract = {
    strict: true,
    depth: "deep_reading_report",
    instruction:
      "必须严格按照 agent system prompt 中的 8 个 Markdown 二级标题输出，不要新增、删除、改名或调换标题顺序。展开阅读和完整报告会直接展示该内容，所以不能输出摘要版。",
    // The analyst document's own output headings: the two must never differ.
    requiredHeadings: [...roiAnalystOutputHeadings],
    minimumDetail: [
      "第 2、3、4、6 节必须各输出至少 4 条项目符号。",
      "每条判断必须包含经营含义或下一步动作，不能只复述数字。",
      "内容投放判断必须具体到短视频、图文、直播、达人分销中的至少两种场景。",
      "需要补充的数据必须说明用于验证什么。",
    ],
    modeSpecificRequirements: multi
      ? ["一句话结论必须指出优先测试 SKU 和风险 SKU 或暂不建议投放 SKU。", "SKU 判断必须结合净利润、利润率、保本广告费、后台保本 ROI 和内容承接方式。"]
      : ["一句话结论必须包含可优先测试、小预算验证、暂不建议投放三类判断之一。", "广告费为 0 时，实际 ROI 必须写成未投放，按开售前测算处理。"],
  };
  return JSON.stringify(message, null, 2);
}
