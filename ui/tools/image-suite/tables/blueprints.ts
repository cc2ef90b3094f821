// Visual blueprints: every picture of a set gets a role (a name, the type's
// objective and what it must show). A platform has its own blueprint; the
// ten universal styles cover the positions it leaves open.
import type { PlatformProfile } from "../../../domain/platforms";
import type { SuiteOutputType } from "../types";

export type BlueprintObjective = "click" | "conversion" | "selection" | "compliance";

export interface BlueprintRole {
  role: string;
  objective: BlueprintObjective;
  mustInclude: string[];
}

export interface VisualBlueprint {
  id: string;
  name: string;
  scope: "platform-default" | "universal";
  platformIds: string[];
  weight: number;
  roles: Record<SuiteOutputType, BlueprintRole[]>;
}

export const blueprintObjectives: Readonly<Record<SuiteOutputType, BlueprintObjective>> = {
  main: "click",
  detail: "conversion",
  sku: "selection",
  whiteBackground: "compliance",
};

export const blueprintObjectiveLabels: Readonly<Record<BlueprintObjective, string>> = {
  click: "提升点击率和首屏识别",
  conversion: "加强信任、解释功能并提升转化",
  selection: "降低 SKU 选择成本",
  compliance: "平台合规基础素材",
};

type RoleRow = [role: string, mustInclude: string[]];

function roles(type: SuiteOutputType, rows: RoleRow[]): BlueprintRole[] {
  return rows.map(([role, mustInclude]) => ({ role, objective: blueprintObjectives[type], mustInclude: [...mustInclude] }));
}

const amazonMainRoles: RoleRow[] = [
  ["合规白底主图", ["商品完整主体", "高主体占比", "清晰边缘"]],
  ["功能信息辅图", ["商品主体", "一个核心卖点", "清爽留白"]],
  ["生活方式辅图", ["使用场景", "商品主体", "目标人群暗示"]],
  ["尺寸/比例辅图", ["尺寸感", "商品完整", "简洁背景"]],
];

const socialMainRoles: RoleRow[] = [
  ["强点击封面图", ["商品主体", "强对比背景", "核心利益点"]],
  ["场景种草主图", ["真实场景", "目标人群", "商品主体"]],
  ["卖点冲击主图", ["单一卖点", "视觉焦点", "商品细节"]],
  ["货架识别主图", ["品类识别", "清晰轮廓", "干净背景"]],
];

const otherMainRoles: RoleRow[] = [
  ["平台安全主视觉", ["商品主体", "品类识别", "核心卖点"]],
  ["核心卖点主图", ["核心卖点", "商品细节", "移动端可读"]],
  ["场景使用主图", ["使用场景", "商品主体", "目标人群"]],
  ["差异化利益主图", ["差异化利益", "商品主体", "清晰层级"]],
];

const detailRoles: RoleRow[] = [
  ["需求痛点承接图", ["使用需求", "痛点场景", "商品出现"]],
  ["解决方案说明图", ["商品解决方案", "核心功能", "清晰画面层级"]],
  ["材质细节信任图", ["细节特写", "材质质感", "真实光影"]],
  ["真实使用/效果图", ["使用动作", "商品在场", "场景可信"]],
  ["规格保障决策图", ["规格/包装/保障", "购买安心", "清晰布局"]],
];

const platformSkuRole: RoleRow = ["SKU 规格选择图", ["SKU 差异", "统一构图", "清晰标签空间"]];
const sharedWhiteRole: RoleRow = ["平台合规白底商品图", ["商品完整主体", "纯白背景", "真实比例", "清晰轮廓"]];

// Short-video and social platforms get the click-driven main set.
const socialPlatformIds = new Set(["抖音电商", "快手电商", "小红书", "tiktok-shop"]);

function mainRolesFor(platformId: string): RoleRow[] {
  if (platformId === "amazon") return amazonMainRoles;
  if (socialPlatformIds.has(platformId)) return socialMainRoles;
  return otherMainRoles;
}

/** The platform's own blueprint; cross-border platforms open the detail pages with the solution. */
export function platformBlueprint(platform: Pick<PlatformProfile, "id" | "name" | "region">): VisualBlueprint {
  const details = platform.region === "Global" ? [...detailRoles.slice(1), detailRoles[0]] : detailRoles;
  return {
    id: `platform-default-${platform.id}`,
    name: `${platform.name} 保底转化结构`,
    scope: "platform-default",
    platformIds: [platform.id],
    weight: 10,
    roles: {
      main: roles("main", mainRolesFor(platform.id)),
      detail: roles("detail", details),
      sku: roles("sku", [platformSkuRole]),
      whiteBackground: roles("whiteBackground", [sharedWhiteRole]),
    },
  };
}

const universalStyles: ReadonlyArray<[id: string, name: string]> = [
  ["benefit-impact", "卖点爆发型"],
  ["lifestyle-seeding", "场景种草型"],
  ["pain-solution", "痛点解决型"],
  ["quality-trust", "品质信任型"],
  ["comparison-choice", "对比转化型"],
  ["seasonal-gift", "节日礼品型"],
  ["function-explainer", "功能说明型"],
  ["sku-focus", "SKU 强化型"],
  ["cross-border-clean", "跨境简洁型"],
  ["premium-brand", "高端品牌型"],
];

function universalBlueprint(id: string, name: string): VisualBlueprint {
  return {
    id,
    name,
    scope: "universal",
    platformIds: [],
    weight: 1,
    roles: {
      main: roles("main", [
        [`${name}主图 A`, ["商品主体", "单一视觉焦点", "差异化画面"]],
        [`${name}主图 B`, ["商品主体", "不同镜头/背景", "移动端识别"]],
      ]),
      detail: roles("detail", [
        [`${name}详情 A`, ["转化信息", "商品证据", "清晰层级"]],
        [`${name}详情 B`, ["新的转化角度", "商品主体", "可信细节"]],
      ]),
      sku: roles("sku", [[`${name}SKU 图`, ["SKU 差异", "统一视觉", "选择信息"]]]),
      whiteBackground: roles("whiteBackground", [sharedWhiteRole]),
    },
  };
}

/** The ten universal suite styles, in their fixed order (the hash picks by position). */
export const universalBlueprints: readonly VisualBlueprint[] = universalStyles.map(([id, name]) => universalBlueprint(id, name));
