import type { ProviderCapability } from "./providers";

/**
 * What the agent rules need to know of a tool. The tool registry's full
 * definitions satisfy this shape, so they can be passed in directly.
 */
export interface AgentToolTarget {
  id: string;
  name?: string;
  category: string;
  requiredCapabilities?: readonly string[];
}

export interface ToolAgentCatalogEntry extends AgentToolTarget {
  name: string;
  category: "calculator" | "image" | "video";
  requiredCapabilities: readonly ProviderCapability[];
}

// The toolbox's tools as the agent rules see them, in registry order; kept here
// so the agent layer does not depend on the shell.
export const toolAgentCatalog: readonly ToolAgentCatalogEntry[] = [
  { id: "roi-calculator", name: "ROI / 利润计算器", category: "calculator", requiredCapabilities: [] },
  { id: "main-image", name: "电商套图生成", category: "image", requiredCapabilities: ["image"] },
  { id: "custom-product-image", name: "定制类产品生图", category: "image", requiredCapabilities: ["image"] },
  { id: "competitor-template", name: "竞品图套版", category: "image", requiredCapabilities: ["image"] },
  { id: "text-to-image", name: "营销生图", category: "image", requiredCapabilities: ["image"] },
  { id: "text-to-video", name: "文生视频", category: "video", requiredCapabilities: ["video", "taskStatus"] },
  { id: "image-to-video", name: "图生视频", category: "video", requiredCapabilities: ["video", "taskStatus"] },
];
