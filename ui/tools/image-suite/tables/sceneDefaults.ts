// Concrete scene material used to repair vague model output: the fixed
// scenes of the detail chain and the defaults chosen by category.
import type { SuiteOutputType } from "../types";

export interface SceneSpec {
  scene: string;
  composition: string;
  keyElements: string[];
  visualFocus: string;
}

export interface DetailSceneRecipe extends SceneSpec {
  prefix: string;
}

type DetailRow = [recipeId: string, scene: string, composition: string, keyElements: string[], visualFocus: string, prefix: string];

const detailRows: DetailRow[] = [
  ["detail-scene-open", "下午茶桌、办公休息区或家庭茶几中的完整真实使用环境", "中远景或中景，商品和环境关系清楚，商品占画面约55%-65%，保留生活/工作动线",
    ["商品主体", "真实环境", "使用前动作", "空间关系", "自然光"], "让用户看到商品适合日常零食、下午茶或休息补给场景", "用一个完整生活场景建立食用联想，画面轻松自然。"],
  ["detail-pain", "一个具体问题正在发生的使用现场，例如不方便、选择困难、空间杂乱、口感需求或效率问题", "问题画面和商品解决方案形成前后或左右关系，商品占画面约50%-60%",
    ["真实痛点", "商品主体", "使用动作", "问题证据", "解决线索"], "让用户看到自己为什么需要这个商品", "围绕一个真实购买需求展开画面，例如随手补给、分享方便或口感期待。"],
  ["detail-solution", "商品正在解决问题的核心使用场景", "商品占画面约65%-75%，使用动作或局部放大直接指向一个核心功能",
    ["商品主体", "核心功能", "使用动作", "结果状态", "卖点证据"], "让用户理解商品如何解决上一张提出的问题", "用商品和使用动作呈现一个清楚的解决画面。"],
  ["detail-material-proof", "材质、结构或工艺的近景证明场景", "近景或微距，商品局部占画面约70%-85%，背景尽量弱化",
    ["材质纹理", "结构细节", "边缘做工", "真实光影", "商品局部"], "突出材质、结构、切面或做工证据", "镜头靠近商品细节，用局部证据增强质感。"],
  ["detail-experience", "用户已经开始使用或消费商品后的真实状态", "中景或近景，人物手部/局部动作和商品同时清楚，商品占画面约50%-65%",
    ["商品主体", "使用动作", "表情或手部状态", "体验结果", "生活细节"], "让用户看到买回去后的实际体验", "表现用户正在拿取、分享、食用或使用后的真实状态。"],
  ["detail-scenario-grid", "两到三个不同使用场所的分区场景，例如办公室、宿舍、家庭", "分区式详情页画面，每个分区空间明显不同，商品在每个场景中占画面约35%-45%",
    ["不同场所", "同一商品", "场景差异", "使用动作", "短场景标签"], "证明商品能覆盖哪些使用场所", "用清晰分区展示不同使用场所和商品出现方式。"],
  ["detail-audience", "同一类商品在不同目标人群生活状态中的使用瞬间", "人群分区或连续生活片段，人物局部动作更明确，商品保持共同视觉中心",
    ["目标人群", "局部人物", "使用动作", "购买理由", "商品主体"], "说明不同人群各自的购买理由", "用不同目标人群的动作和短标签表达各自购买理由。"],
  ["detail-sku-spec", "规格、尺寸、容量、颜色或版本选择的清晰信息版式", "商品和规格信息分区明确，商品占画面约55%-65%，参数文字区域克制",
    ["规格差异", "版本选项", "商品主体", "尺寸参照", "短标签"], "降低用户选择成本", "用清楚的信息分区展示规格、版本或选择信息。"],
  ["detail-trust", "包装、质检、售后或可信购买理由的详情页说明场景", "商品、包装或服务承诺分区展示，版式干净，避免密集文字",
    ["商品主体", "包装细节", "质检感", "服务保障", "可信证据"], "降低下单顾虑", "用包装、质检感、服务标签或可信细节降低下单顾虑。"],
  ["detail-closing", "收束型购买理由画面，商品回到视觉中心", "商品占画面约65%-75%，背景简洁，留出一句购买理由的视觉空间",
    ["商品主体", "核心利益", "适用场景暗示", "信任感", "收束画面"], "把前面场景、卖点和信任收束成下单理由", "用简洁画面收束核心购买理由，商品回到视觉中心。"],
];

const detailScenes = new Map<string, DetailSceneRecipe>(
  detailRows.map(([recipeId, scene, composition, keyElements, visualFocus, prefix]) => [recipeId, { scene, composition, keyElements, visualFocus, prefix }]),
);

/** The fixed scene of a detail-chain recipe id (compared lower-cased). */
export function detailSceneRecipe(recipeId: string): DetailSceneRecipe | undefined {
  const found = detailScenes.get(recipeId.toLowerCase());
  return found ? { ...found, keyElements: [...found.keyElements] } : undefined;
}

export const detailSceneRecipeIds: readonly string[] = detailRows.map(([recipeId]) => recipeId);

function spec(scene: string, composition: string, keyElements: string[], visualFocus: string): SceneSpec {
  return { scene, composition, keyElements, visualFocus };
}

const defaults = {
  peopleFood: spec("办公室下午茶、学生宿舍桌或家庭茶几的真实零食分享场景", "商品占画面约55%-65%，45度微俯视，手部拿取或分享动作位于画面边缘，商品包装和食物主体清晰",
    ["商品主体", "手部拿取动作", "下午茶饮品", "分享桌面", "切面口感"], "让用户看到商品被真实拿取、分享和食用的生活化场景"),
  peopleOffice: spec("有人正在办公、会议或居家办公的真实空间", "商品占画面约60%-70%，人物局部或使用动作在画面边缘，45度或平视视角展示商品和空间关系",
    ["商品主体", "人物使用动作", "办公场景", "桌面物品", "空间关系"], "让用户看到商品在真实办公或居家场景中的使用价值"),
  peopleApparel: spec("通勤、户外或室内穿搭使用场景", "商品或上身效果占画面约65%-75%，平视或轻微低角度，人物动作自然，背景干净不抢主体",
    ["商品主体", "人物穿搭状态", "使用动作", "面料细节", "自然光"], "让用户看到商品被真实穿着、携带或使用后的效果"),
  peopleOther: spec("目标用户正在使用、拿取、分享或选择商品的真实生活场景", "商品占画面约60%-70%，人物局部动作作为辅助，商品主体清晰居中或三分法构图",
    ["商品主体", "手部或局部人物", "使用动作", "真实场景", "卖点证据"], "让用户理解谁会在什么场景下使用这个商品"),
  white: spec("纯白背景商品棚拍场景", "商品居中完整展示，占画面约75%，正面或45度视角，边缘清晰",
    ["商品完整主体", "纯白背景", "清晰轮廓", "真实比例"], "平台合规、主体完整和轮廓识别"),
  sku: spec("干净电商规格展示版式", "同屏排列多个规格或版本，商品占画面约65%，信息区留白清楚",
    ["商品主体", "规格差异", "颜色版本", "清晰标签"], "让用户快速理解可选规格和版本差异"),
  food: spec("明亮家庭餐桌或下午茶场景", "商品居中偏下，占画面约70%，45度微俯视，背景有浅色餐桌和柔和自然光",
    ["商品主体", "切面纹理", "浅色餐桌", "饮品杯", "柔和自然光"], "突出可食欲、切面层次和真实口感联想"),
  office: spec("现代办公室或居家办公空间", "商品占画面约65%-75%，45度侧前方视角，背景包含克制办公陈设",
    ["商品主体", "空间关系", "材质细节", "办公道具", "柔和商业光"], "突出空间适配、材质质感和成套使用价值"),
  apparel: spec("通勤、户外或室内穿搭场景", "商品或上身效果占画面约70%，平视或轻微低角度，背景干净不抢主体",
    ["商品主体", "上身轮廓", "面料细节", "使用场景", "自然光"], "突出版型、面料质感和真实穿搭效果"),
  detail: spec("真实电商详情页使用场景", "商品占画面约60%-70%，可用局部放大、分区或对比构图，信息层级清楚",
    ["商品主体", "使用场景", "卖点证据", "局部细节", "短标签区域"], "把本模块的购买理由转化为用户一眼能看懂的画面证据"),
  other: spec("干净商业摄影场景", "商品居中或三分法构图，占画面约70%，45度视角，背景克制留白",
    ["商品完整主体", "真实材质纹理", "干净背景", "柔和商业光"], "第一眼识别商品主体、品类和核心卖点"),
};

const peopleWords = ["lifestyle", "audience", "pain", "experience", "scenario", "scene-open", "use-scene", "人群", "适用", "使用", "场景", "痛点", "体验", "开场", "分享", "消费"];
const foodWords = ["food", "snack", "食品", "零食", "餐", "沙琪玛", "甜点", "糕点"];
const officeWords = ["office", "desk", "chair", "家具", "办公", "桌", "椅", "沙发", "柜"];
const apparelWords = ["clothes", "wear", "服", "鞋", "包", "面料", "穿"];
const skuWords = ["sku", "spec", "size", "bundle", "series", "selection"];

const hasAny = (text: string, words: readonly string[]) => words.some((word) => text.includes(word));

export interface SceneDefaultInput {
  outputType: SuiteOutputType;
  recipeId: string;
  title: string;
  baseVisualTask: string;
}

/** The concrete default that stands in for vague scene fields; first matching case wins. */
export function concreteSceneDefault(input: SceneDefaultInput): SceneSpec {
  const people = hasAny(`${input.recipeId} ${input.title} ${input.baseVisualTask}`.toLowerCase(), peopleWords);
  // Category words are tested case-sensitively on the title and the base task.
  const category = `${input.title}${input.baseVisualTask}`;
  const food = hasAny(category, foodWords);
  const office = hasAny(category, officeWords);
  const apparel = hasAny(category, apparelWords);
  let chosen: SceneSpec;
  if (people && food) chosen = defaults.peopleFood;
  else if (people && office) chosen = defaults.peopleOffice;
  else if (people && apparel) chosen = defaults.peopleApparel;
  else if (people) chosen = defaults.peopleOther;
  else if (input.outputType === "whiteBackground") chosen = defaults.white;
  else if (input.outputType === "sku" || hasAny(input.recipeId.toLowerCase(), skuWords)) chosen = defaults.sku;
  else if (food) chosen = defaults.food;
  else if (office) chosen = defaults.office;
  else if (apparel) chosen = defaults.apparel;
  else if (input.outputType === "detail") chosen = defaults.detail;
  else chosen = defaults.other;
  return { ...chosen, keyElements: [...chosen.keyElements] };
}
