// The picture modules a seller picks from; the choice fixes how many
// pictures of each type the set has.
import { outputTypeRank, type SuiteOutputType } from "../types";

export type SuiteModuleGroupId = "main" | "detail" | "support";

export interface SuiteModule {
  id: string;
  label: string;
  description: string;
  outputType: SuiteOutputType;
  recipeId: string;
  group: SuiteModuleGroupId;
  defaultSelected: boolean;
  priority: number;
}

type ModuleRow = [id: string, label: string, description: string, outputType: SuiteOutputType, recipeId: string, group: SuiteModuleGroupId, defaultSelected: boolean, priority: number];

const rows: ModuleRow[] = [
  ["hero-cover", "首屏主视觉", "传递核心价值", "main", "main-shelf-hero", "main", true, 100],
  ["click-cover", "强点击封面图", "强化信息流点击", "main", "main-click-cover", "main", false, 98],
  ["benefit-main", "核心卖点图", "突出差点优势", "main", "main-difference-benefit", "main", true, 96],
  ["usage-main", "使用场景图", "呈现真实使用场景", "main", "main-lifestyle-scene", "main", true, 92],
  ["multi-angle", "多角度图", "多角度呈现外观", "main", "main-multi-angle", "main", true, 90],
  ["size-scale-main", "尺寸比例主图", "体现大小和空间关系", "main", "main-size-scale", "main", false, 89],
  ["material-main", "材质质感主图", "突出材质纹理细节", "main", "main-material-detail", "main", false, 88],
  ["bundle-main", "组合套装主图", "展示整套包含内容", "main", "main-bundle-spec", "main", false, 86],
  ["sku-main", "SKU 选择主图", "展示颜色版本差异", "main", "main-sku-choice", "main", false, 84],
  ["campaign-main", "节日/活动主图", "适配促销上新场景", "main", "main-seasonal-campaign", "main", false, 82],
  ["audience-main", "人群定位主图", "贴合目标购买人群", "main", "main-audience-positioning", "main", false, 80],
  ["mood-scene", "场景氛围图", "展示使用氛围", "detail", "detail-scene-open", "detail", true, 88],
  ["pain-detail", "痛点引入图", "说明用户当前问题", "detail", "detail-pain", "detail", false, 87],
  ["solution-detail", "解决方案图", "说明商品如何解决", "detail", "detail-solution", "detail", false, 86],
  ["benefit-detail", "卖点解释图", "一个图讲清一个卖点", "detail", "detail-solution", "detail", false, 85],
  ["product-detail", "商品细节图", "放大材质与工艺", "detail", "detail-material-proof", "detail", true, 86],
  ["experience-detail", "使用体验图", "展示买回后的状态", "detail", "detail-experience", "detail", false, 84],
  ["scene-grid-detail", "适用场景图", "展示多个使用场景", "detail", "detail-scenario-grid", "detail", false, 82],
  ["audience-detail", "适用人群图", "展示不同购买理由", "detail", "detail-audience", "detail", false, 80],
  ["brand-story", "品牌故事图", "传达品牌理念", "detail", "detail-brand-story", "detail", false, 70],
  ["size-spec", "尺寸/容量/尺码图", "展示规格信息", "detail", "detail-sku-spec", "detail", false, 78],
  ["comparison", "效果对比图", "使用前后效果对比", "detail", "detail-comparison", "detail", false, 74],
  ["spec-table", "详细规格/参数表", "展示详细商品数据", "detail", "detail-spec-table", "detail", false, 72],
  ["process", "工艺制作图", "展示工艺制作过程", "detail", "detail-process", "detail", false, 68],
  ["accessory", "配件/赠品图", "明确收货所有物品", "detail", "detail-accessory", "detail", false, 66],
  ["ingredient", "商品成分图", "展示配方/材质/成分", "detail", "detail-ingredient", "detail", false, 62],
  ["usage-advice", "使用建议图", "商品使用注意事项", "detail", "detail-usage-advice", "detail", false, 58],
  ["faq-detail", "FAQ 答疑图", "解决常见购买顾虑", "detail", "detail-faq", "detail", false, 56],
  ["closing-detail", "下单理由图", "收束购买理由", "detail", "detail-closing", "detail", false, 54],
  ["series", "系列展示图", "多色或多 SKU 展示", "sku", "sku-selection", "support", false, 64],
  ["white-compliance", "平台白底图", "白底合规基础素材", "whiteBackground", "white-compliance", "support", false, 62],
  ["after-sale", "售后保障图", "说明质保退换政策", "detail", "detail-trust", "support", false, 60],
];

export const suiteModuleCatalog: readonly SuiteModule[] = rows.map(
  ([id, label, description, outputType, recipeId, group, defaultSelected, priority]) =>
    Object.freeze({ id, label, description, outputType, recipeId, group, defaultSelected, priority }),
);

const catalogById = new Map(suiteModuleCatalog.map((module) => [module.id, module]));

export function findSuiteModule(id: string): SuiteModule | undefined {
  return catalogById.get(id);
}

export const defaultSuiteModuleIds: readonly string[] = suiteModuleCatalog
  .filter((module) => module.defaultSelected)
  .map((module) => module.id);

export interface SuiteModuleGroup {
  id: SuiteModuleGroupId;
  title: string;
  description: string;
}

export const suiteModuleGroups: readonly SuiteModuleGroup[] = [
  { id: "main", title: "主图模块", description: "服务点击率、首屏识别和主图差异化" },
  { id: "detail", title: "详情页模块", description: "服务卖点解释、信任建立和转化承接" },
  { id: "support", title: "SKU / 合规模块", description: "服务规格选择、售后保障和平台基础素材" },
];

// Detail pictures follow the sales chain: scene, need, answer, proof, then
// the decision helpers and the closing reason.
const detailSalesChain: readonly string[] = [
  "mood-scene",
  "pain-detail",
  "solution-detail",
  "benefit-detail",
  "product-detail",
  "experience-detail",
  "scene-grid-detail",
  "audience-detail",
  "size-spec",
  "comparison",
  "spec-table",
  "process",
  "accessory",
  "ingredient",
  "brand-story",
  "usage-advice",
  "faq-detail",
  "after-sale",
  "closing-detail",
];

function chainRank(module: SuiteModule): number {
  if (module.outputType !== "detail") return 0;
  const at = detailSalesChain.indexOf(module.id);
  return at < 0 ? detailSalesChain.length : at;
}

/** Module order: type order, the detail sales chain, then priority (highest first). */
export function compareSuiteModules(a: SuiteModule, b: SuiteModule): number {
  return (
    outputTypeRank(a.outputType) - outputTypeRank(b.outputType) ||
    chainRank(a) - chainRank(b) ||
    b.priority - a.priority
  );
}

/** The known modules among the ids, in module order. */
export function sortedSuiteModules(ids: readonly string[]): SuiteModule[] {
  const seen = new Set<string>();
  const modules: SuiteModule[] = [];
  for (const id of ids) {
    const module = catalogById.get(id);
    if (module && !seen.has(id)) {
      seen.add(id);
      modules.push(module);
    }
  }
  return modules.sort(compareSuiteModules);
}
