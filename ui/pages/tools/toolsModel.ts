// What the tools page shows of each tool: tags, the button, and the strip of
// running tools. The page itself only renders these and asks for windows.
import type { ToolAgentBindingIndex } from "../../domain/agents";
import type { ToolWindowEntry } from "../../shell/mainModel";
import type { ToolDefinition } from "../../shell/toolRegistry";

export type ToolTagTone = "blue" | "green" | "yellow" | "gray" | "red";

export interface ToolTag {
  label: string;
  tone: ToolTagTone;
  title: string;
}

export interface ToolCardView {
  className: string;
  tags: ToolTag[];
  button: { label: string; title: string; disabled: boolean; className: string };
}

const shortNames: Readonly<Record<string, string>> = {
  "ROI 投放诊断 Agent": "ROI 诊断 Agent",
  "商品图提示词 Agent": "商品图 Agent",
  "竞品图套版 Agent": "套版 Agent",
  "定制品生图专用 Agent": "定制品 Agent",
};

export function shortAgentName(name: string): string {
  const known = Object.hasOwn(shortNames, name) ? shortNames[name] : name;
  const chars = Array.from(known);
  return chars.length > 12 ? `${chars.slice(0, 12).join("")}...` : known;
}

const toolKindTags: Readonly<Record<string, ReadonlyArray<[string, ToolTagTone]>>> = {
  "roi-calculator": [
    ["计算工具", "blue"],
    ["多平台 ROI", "green"],
  ],
  "main-image": [
    ["图片工具", "blue"],
    ["多平台套图", "green"],
  ],
  "custom-product-image": [
    ["图片工具", "blue"],
    ["定制商品", "green"],
  ],
  "competitor-template": [
    ["图片工具", "blue"],
    ["竞品套版", "green"],
  ],
  "text-to-image": [
    ["图片工具", "blue"],
    ["营销生图", "green"],
  ],
};

function kindTags(tool: ToolDefinition): ReadonlyArray<[string, ToolTagTone]> {
  if (Object.hasOwn(toolKindTags, tool.id)) return toolKindTags[tool.id];
  if (tool.category === "video") {
    return [
      ["视频工具", "blue"],
      ["长任务预留", "gray"],
    ];
  }
  return [["电商工具", "blue"]];
}

const tag = (label: string, tone: ToolTagTone, title?: string): ToolTag => ({ label, tone, title: title || label });

export function toolTags(tool: ToolDefinition, open: boolean, agents: ToolAgentBindingIndex): ToolTag[] {
  const tags = kindTags(tool).map(([label, tone]) => tag(label, tone));
  tags.push(tool.supportsBatch ? tag("批量", tool.enabled ? "green" : "gray") : tag("单任务", "gray"));

  const defaultAgent = agents.defaultAgentByTool.get(tool.id);
  if (defaultAgent?.enabled) {
    const count = agents.agentsByTool.get(tool.id)?.length ?? 0;
    const label = count > 1 ? `${count} 个 Agent` : shortAgentName(defaultAgent.name);
    const title = `默认 Agent：${defaultAgent.name}` + (count > 1 ? `，共 ${count} 个可选` : "");
    tags.push(tag(label, tool.enabled ? "green" : "gray", title));
  } else if (tool.enabled) {
    tags.push(tag("未绑定 Agent", "yellow"));
  }

  if (open) tags.push(tag("运行中", "green"));
  if (!tool.enabled) tags.push(tag("功能预留", "gray"));
  return tags;
}

export function toolCardView(tool: ToolDefinition, open: boolean, agents: ToolAgentBindingIndex): ToolCardView {
  const className = ["tool-card", tool.enabled ? "" : "disabled", open ? "active" : ""].filter(Boolean).join(" ");
  const buttonClass = open ? "secondary-action running-action" : "secondary-action";
  let button: ToolCardView["button"];
  if (!tool.enabled) button = { label: "功能预留", title: "功能预留", disabled: true, className: buttonClass };
  else if (open) button = { label: "聚焦窗口", title: "工具窗口运行中，点击聚焦", disabled: false, className: buttonClass };
  else button = { label: "打开工具", title: "打开工具", disabled: false, className: buttonClass };
  return { className, tags: toolTags(tool, open, agents), button };
}

/** Tools of the open windows in window order; ids the registry does not know are left out. */
export function runningTools<T extends ToolDefinition>(windows: readonly ToolWindowEntry[], tools: readonly T[]): T[] {
  return windows.flatMap((entry) => tools.find((tool) => tool.id === entry.toolId) ?? []);
}

export function runningStrip(running: readonly ToolDefinition[]): { title: string; detail: string } {
  if (running.length === 0) {
    return { title: "当前没有运行中的工具", detail: "点击工具卡片后会打开独立桌面窗口，并在这里显示运行状态。" };
  }
  return { title: `当前运行 ${running.length} 个工具`, detail: running.map((tool) => tool.name).join(" / ") };
}
