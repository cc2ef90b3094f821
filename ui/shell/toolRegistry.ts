// Static rows of the tool registry: every tool with its description, kept
// free of React so preferences and agent bindings can read them. The render
// side (lazy modules, preloading, the reserved placeholder) is toolModules.tsx.

export type ToolCategory = "calculator" | "image" | "video";
export type ToolTheme = "roi" | "video" | "image" | "tools";

export interface ToolDefinition {
  id: string;
  name: string;
  category: ToolCategory;
  description: string;
  requiredCapabilities: string[];
  supportsBatch: boolean;
  enabled: boolean;
  defaultConcurrency: number;
}

export const toolDefinitions: ToolDefinition[] = [
  {
    id: "roi-calculator",
    name: "ROI / 利润计算器",
    category: "calculator",
    description: "用少量核心参数计算毛利、净利、ROI、后台保本 ROI 和预估 CPC 红线。",
    requiredCapabilities: [],
    supportsBatch: true,
    enabled: true,
    defaultConcurrency: 1,
  },
  {
    id: "main-image",
    name: "电商套图生成",
    category: "image",
    description: "通过图生图批量生成主图、详情图、SKU 图和白底图，保持商品主体一致。",
    requiredCapabilities: ["image"],
    supportsBatch: true,
    enabled: true,
    defaultConcurrency: 2,
  },
  {
    id: "custom-product-image",
    name: "定制类产品生图",
    category: "image",
    description: "为 Logo、文字、图案、铭牌和包装定制商品生成效果图、场景图和下单预览图。",
    requiredCapabilities: ["image"],
    supportsBatch: true,
    enabled: true,
    defaultConcurrency: 2,
  },
  {
    id: "competitor-template",
    name: "竞品图套版",
    category: "image",
    description: "上传原图商品和竞品图模板，按竞品构图、光影和角度生成自有商品套版图。",
    requiredCapabilities: ["image"],
    supportsBatch: true,
    enabled: true,
    defaultConcurrency: 2,
  },
  {
    id: "text-to-image",
    name: "营销生图",
    category: "image",
    description: "结合文生图和图生图，按小红书、抖音、公众号、海报等卖货场景生成营销图片。",
    requiredCapabilities: ["image"],
    supportsBatch: true,
    enabled: true,
    defaultConcurrency: 3,
  },
  {
    id: "text-to-video",
    name: "文生视频",
    category: "video",
    description: "已预留长任务能力，后续接入视频模型。",
    requiredCapabilities: ["video", "taskStatus"],
    supportsBatch: true,
    enabled: false,
    defaultConcurrency: 1,
  },
  {
    id: "image-to-video",
    name: "图生视频",
    category: "video",
    description: "已预留素材入参和异步任务追踪。",
    requiredCapabilities: ["video", "taskStatus"],
    supportsBatch: true,
    enabled: false,
    defaultConcurrency: 1,
  },
];

export function getToolDefinition(toolId: string | null | undefined): ToolDefinition | undefined {
  return toolDefinitions.find((t) => t.id === toolId);
}

export function toolThemeFor(toolId: string | null | undefined): ToolTheme {
  if (!toolId) return "tools";
  if (toolId === "roi-calculator") return "roi";
  if (toolId === "text-to-video" || toolId === "image-to-video") return "video";
  return "image";
}

export function enabledToolCount(): number {
  return toolDefinitions.filter((t) => t.enabled).length;
}
