// The fixed storyboard: one sales-chain slot per picture. Titles and roles
// never change; only the visual goal may be rewritten by the text model.
import type { SuiteOutputType } from "../types";

export interface StoryboardSlot {
  title: string;
  role: string;
  visualGoal: string;
  preferredModuleIds: string[];
  priority: number;
}

type SlotRow = [title: string, role: string, visualGoal: string, preferredModuleIds: string[], priority: number];

function slots(rows: SlotRow[]): StoryboardSlot[] {
  return rows.map(([title, role, visualGoal, preferredModuleIds, priority]) => ({ title, role, visualGoal, preferredModuleIds, priority }));
}

export const storyboardSlots: Readonly<Record<SuiteOutputType, readonly StoryboardSlot[]>> = {
  main: slots([
    ["标准封面", "完整展示商品主体，建立首屏品类识别", "统一商业摄影风格，主体完整、比例准确、背景干净，作为整套主图的视觉基准。", ["main-visual"], 100],
    ["核心卖点", "强调最主要购买理由", "保持同一光影和色调，只突出一个核心卖点，避免信息堆满。", ["main-benefit", "main-difference"], 96],
    ["场景应用", "展示真实使用场景", "延续统一风格，把商品放入目标人群可理解的真实场景。", ["main-use-scene", "main-audience"], 92],
    ["质感细节", "突出材质、结构、做工", "统一色调下使用近景或半近景展示材质和关键结构。", ["main-mood", "main-angle"], 88],
    ["组合规格", "展示套装、版本或选择信息", "保持统一版式，清楚表达组合关系、规格或版本差异。", ["detail-sku", "detail-spec", "detail-package"], 84],
  ]),
  detail: slots([
    ["场景引入", "让用户先理解商品适合什么场景", "详情页第一张建立使用环境和购买语境，承接主图视觉风格。", ["main-use-scene", "main-audience"], 100],
    ["痛点需求", "说明用户为什么需要这个商品", "聚焦一个真实购买顾虑或使用痛点，为后续卖点解释做铺垫。", ["detail-pain"], 96],
    ["核心卖点", "解释商品如何解决关键问题", "只讲一个核心解决方案，用画面让用户理解价值。", ["main-benefit", "detail-function"], 92],
    ["材质工艺", "证明商品为什么值得买", "展示材质、结构、做工或细节，增强质感和信任。", ["detail-material"], 88],
    ["使用体验", "展示买回去后的实际使用状态", "表现舒适、便利、省心或效率提升，承接上一张卖点证明。", ["detail-usage", "main-mood"], 84],
    ["规格选择", "降低规格、颜色、套装选择成本", "用清晰结构说明尺寸、版本、颜色或套装差异。", ["detail-spec", "detail-sku"], 80],
    ["信任保障", "降低用户下单顾虑", "呈现售后、保障、质检或可信购买理由，不夸大承诺。", ["detail-trust"], 76],
    ["下单理由", "总结整套购买价值", "把场景、卖点和信任收束成一个明确下单理由。", ["main-difference", "detail-comparison"], 72],
    ["细节补充", "补充一个尚未讲透的细节", "作为额外详情图，补充局部、对比或 FAQ 类信息。", ["detail-comparison", "detail-package"], 68],
  ]),
  sku: slots([["SKU 选择", "帮助用户理解颜色、尺寸、套装或版本差异", "用统一版式展示可选项，只保留规格和版本信息。", ["detail-sku", "detail-spec", "detail-package"], 90]]),
  whiteBackground: slots([["白底合规图", "满足平台审核和搜索基础素材", "纯白背景，商品主体完整清晰，不添加场景道具和促销文案。", [], 90]]),
};

/** The slot of a type at an index; beyond the list the type's last slot. */
export function storyboardSlotAt(type: SuiteOutputType, index: number): StoryboardSlot {
  const list = storyboardSlots[type];
  return list[Math.min(Math.max(0, index), list.length - 1)];
}
