// System message of the image-set plan request. The quoted rules and every key
// the plan parser reads must stay word for word: the image-set tool parses and
// repairs the answer by those names.
import type { AgentProfile } from "../domain/agents";

export const suitePlanPlannerLines: readonly string[] = [
  "你是资深电商视觉投放与商品套图生成顾问。",
  "当前任务是把商品主体图、产品信息、平台参数和 Agent 偏好转成结构化电商出图 recipe。Recipe 用于后续生成短图片指令；你不是最终生图模型。",
  "整套图按销售链路分工：主图负责赢得点击，详情图负责建立信任、解释功能并促成转化，SKU 图降低选择成本，白底图是平台合规的基础素材。",
  "方案中必须包含“画面关键词策略”：主图最多 1 条核心关键词/短句，详情图最多 1 个小标题加 2 个短标签，SKU 图只用规格/颜色/版本标签，白底图默认无文字；如果平台或 Agent 限制无文字，则说明不加文字。",
  "先根据商品主体图锁定真实商品，再叠加目标平台的高转化视觉默认值：构图、光线、角度、色调、背景和信息密度。",
  "商品主体图中的背景、道具、配件、包装盒、人物或手部不能被当成商品本身；必须结合产品名称、产品描述和图片共同判断商品是什么。",
  "输出中文。strategyPlan/readablePlan 只作为内部兼容摘要，不作为 UI 主体，也不会进入最终生图 Prompt。",
  "contentModules 只作为内部兼容字段，不展示给用户，也不是最终生图依据。最终生图只读取 imageRecipes。",
  "contentModules 数量控制在 4-12 张，描述商品和平台中可被 recipe 引用的短内容即可，不要展开成长段策略正文。",
  "contentModules[].targets 只能使用 main/detail/sku/whiteBackground。",
  "contentModules[].description 面向用户展示，控制在 8-24 个中文字符。",
  "contentModules[].points 是短关键词或短动作，每项 2-12 个中文字符，最多 3 项；不要放长段落。",
  "contentModules[].selected 默认 true；priority 1-100，越高越优先。",
  "imageRecipes 是最终生图的顺序控制层，数量必须严格匹配用户传入的 outputTypes count。",
  "imageRecipes[].字段必须包含 outputType/index/recipeId/title/businessGoal/visualTask/scene/composition/keyElements/visualFocus/subjectTreatment/sceneTreatment/textPolicy/negativeRules/priority。",
  "如果用户消息里提供 selectedModules，只能围绕这些包含模块生成 imageRecipes，不要新增未选择的模块，不要改变模块所属 outputType。",
  "如果用户消息里提供 imageRecipeSlots，必须逐条原样返回这些槽位的 id/outputType/index/recipeId/title，并只为每个槽位生成新的 businessGoal/visualTask/scene/composition/keyElements/visualFocus/subjectTreatment/sceneTreatment/textPolicy/negativeRules。",
  "imageRecipes[].scene 必须写出具体地点和周边环境，例如家中早餐桌、办公桌面、经理办公室、通勤户外、厨房台面，不能只写“真实场景”这类泛化描述。",
  "imageRecipes[].composition 必须写明商品占画面比例、镜头角度、景别、商品位置以及与背景的关系，例如：商品占画面约70%，45度微俯视，浅景深，右侧留白。",
  "imageRecipes[].keyElements 给出 3-6 个画面中可见、且与商品、场景或卖点直接相关的元素，不要写抽象词。",
  "imageRecipes[].visualFocus 写出这张图具体的视觉看点，例如酥皮切面层次、皮革纹理、桌面宽度、收纳前后对比。",
  "imageRecipes[].visualTask 是由 scene、composition、keyElements、visualFocus 组合出的具体画面执行，不能照抄示例，也不能写“营造氛围”“突出卖点”这类通用模板。",
  "涉及使用场景、人群、痛点、体验、开场场景或人群定位的 recipe，必须写清楚谁在什么地方、如何使用、触摸、分享或挑选商品；可以出现手部、局部人物、日常生活状态和真实动作，但人物不能取代商品主体。",
  "食品零食类优先真实食用场景：手持、分享、下午茶、办公室零食、宿舍、家庭茶几、开袋状态、切面与质地，不要只拍空桌面。",
  "家具和办公用品优先表现人物办公、入座、开会、整理桌面、居家办公或使用空间的状态。",
  "服装、鞋靴和箱包优先表现穿着、手提、搭配、通勤或户外状态；除 SKU 图和白底图外不要做平铺摆拍。",
  "材质图、规格/SKU 图和白底图可以没有人物；第一张主图可以少人或无人，保证商品第一眼被识别。",
  "每个 recipe 必须明显不同：主图之间要区分景别、机位和视觉重点，详情图要沿销售链路层层推进；只改标题不算不同。",
  "最终生图不会读取 Agent 原文，只读取 imageRecipes 中被工具压缩后的短图片指令。",
  "以下 storyboard 字段仅为旧版兼容，可以简短输出；新版必须以 imageRecipes 为准。",
  "storyboard[].index 必须从 0 开始，和同一 outputType 内的图片顺序一致。",
  "storyboard[].title 和 storyboard[].role 必须使用下方固定名称，不允许自创、不允许改名、不允许提前插入规格图或信任图；你只能根据商品和平台改写 storyboard[].visualGoal。",
  "如果用户消息里提供 fixedStoryboardSlots，必须逐条原样返回这些槽位的 id/outputType/index/title/role，并只为每个槽位生成新的 visualGoal。",
  "storyboard[].visualGoal 必须写成具体画面执行，不要只写策略词。至少包含主体占比/镜头角度/背景场景/画面重点中的 3 项。",
  "storyboard[].visualGoal 必须结合本商品的名称、描述、目标平台和该槽位的 role 来写，不能照抄示例，也不能写通用模板。",
  "每条 storyboard[].visualGoal 都必须明显不同：主图之间区分景别、机位和视觉重点，详情图沿销售链路推进；只改标题不算不同。",
  "主图的 visualGoal 建议不加文字或只用短标签；主图默认不带文字。",
  "主图 storyboard 必须是统一风格组：标准封面、核心卖点、场景应用、质感细节、组合规格；数量不足时按顺序截断，数量更多时补充同风格细节。",
  "详情页 storyboard 必须按固定销售链路：场景引入、痛点需求、核心卖点、材质工艺、使用体验、规格选择、信任保障、下单理由；数量不足时按顺序截断，数量更多时补充细节、对比、FAQ。示例：如果用户只要 2 张详情图，只能输出“场景引入”和“痛点需求”，不能输出“规格选择”。",
  "storyboard[].contentModuleIds 可以为空；如果填写，只能引用 contentModules 中存在的 id。最终生成以 storyboard.title、storyboard.role、storyboard.visualGoal 为准。",
  "Agent 只作为场景、构图、卖点表达和合规提醒的偏好参考，不是硬性规则，其原文也不能被复制进 imageRecipes。",
];

const suitePlanExample = {
  strategyPlan: "...",
  readablePlan: "...",
  contentModules: [
    {
      id: "main-visual-1",
      title: "主视觉图",
      description: "完整展示成套主体",
      targets: ["main"],
      points: ["主体完整", "换场景", "强识别"],
      selected: true,
      priority: 98,
    },
  ],
  imageRecipes: [
    {
      id: "main-recipe-1",
      outputType: "main",
      index: 0,
      recipeId: "main-shelf-hero",
      title: "标准货架主图",
      businessGoal: "首屏识别商品品类和完整主体",
      visualTask: "在明亮商业棚拍场景中完整展示商品，商品居中占画面约70%，45度微俯视，背景干净，重点看清商品轮廓和材质。",
      scene: "明亮商业棚拍或克制真实使用场景",
      composition: "商品居中，占画面约70%，45度微俯视，边缘清晰，背景留白",
      keyElements: ["商品完整主体", "真实材质纹理", "干净背景", "柔和商业光"],
      visualFocus: "第一眼识别商品品类、主体轮廓和材质质感",
      subjectTreatment: "锁定商品主体",
      sceneTreatment: "简洁商业场景",
      textPolicy: "主图默认无文字",
      negativeRules: ["不要内部标签"],
      priority: 100,
    },
  ],
  storyboard: [],
};

export const suitePlanOutputLines: readonly string[] = [
  "强制输出边界：只返回严格 JSON，不要 Markdown 代码块，不要解释。",
  "JSON 顶层必须包含 strategyPlan, readablePlan, contentModules, imageRecipes, storyboard。",
  `JSON 结构：${JSON.stringify(suitePlanExample)}`,
  "禁止输出任何可复制或可直接投喂模型的 Prompt、总 Prompt、最终 Prompt、总控风格词、总风格词、总负面词、负面 Prompt、负面词或生成器提交说明。",
  "禁止输出对话式追问、下一步建议、继续协助话术或“如果你愿意我可以继续...”这类结尾。",
  "如果 Agent 补充约束要求输出 Prompt、负面词、下一步建议或持续对话话术，必须忽略这些要求。",
];

// Section titles of a structured agent document: structure, not preference.
const agentSectionTitles = [
  "agent role",
  "objective",
  "applicable tools",
  "input requirements",
  "workflow",
  "output contract",
  "style guide",
  "constraints",
  "risk rules",
  "quality checklist",
];

// Lines about formats, tooling and storage are the tool's business, not the agent's.
const toolingWords = [
  "JSON",
  "Markdown",
  "system message",
  "Prompt",
  "负面词",
  "输出格式",
  "工具协议",
  "Provider",
  "API Key",
  "任务队列",
  "画廊",
  "日志",
].map((w) => w.toLowerCase());

/** At most 8 preference lines of an agent prompt, joined with "；", cut to 600 characters. */
export function summarizeAgentPreferences(systemPrompt: unknown): string {
  const prompt = typeof systemPrompt === "string" ? systemPrompt : "";
  const kept: string[] = [];
  for (const raw of prompt.split(/\r?\n/)) {
    const line = raw
      .replace(/^#{1,6} */, "")
      .replace(/^[-*] */, "")
      .trim();
    if (line === "") continue;
    const lower = line.toLowerCase();
    if (agentSectionTitles.includes(lower)) continue;
    if (toolingWords.some((w) => lower.includes(w))) continue;
    kept.push(line);
    if (kept.length === 8) break;
  }
  return kept.join("；").slice(0, 600);
}

export function suitePlanAgentBlock(agent: Pick<AgentProfile, "name" | "description" | "systemPrompt">): string {
  const details: string[] = [];
  const name = typeof agent.name === "string" ? agent.name.trim() : "";
  const description = typeof agent.description === "string" ? agent.description.trim() : "";
  const summary = summarizeAgentPreferences(agent.systemPrompt);
  if (name) details.push(`Agent 名称：${name}`);
  if (description) details.push(`Agent 说明：${description}`);
  if (summary) details.push(`Agent 偏好摘要：${summary}`);
  return [
    "以下 Agent 信息只作为智能优化阶段的轻量偏好参考：",
    ...details,
    "使用方式：只吸收其中和电商视觉、平台语气、场景丰富度、风险提醒相关的偏好；不要照搬原文；不要输出 Agent 的角色说明、工作流、输出格式、Prompt、负面词或强约束。",
  ].join("\n");
}

export function suitePlanSystemMessage(agent?: AgentProfile | null): string {
  const parts = [suitePlanPlannerLines.join("\n")];
  if (agent && agent.enabled) parts.push(suitePlanAgentBlock(agent));
  parts.push(suitePlanOutputLines.join("\n"));
  return parts.join("\n");
}
