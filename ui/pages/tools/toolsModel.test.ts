import { describe, expect, it } from "vitest";
import { createDefaultToolAgentBindings, createPresetAgentProfiles, indexToolAgentBindings, type AgentProfile } from "../../domain/agents";
import type { ToolWindowEntry } from "../../shell/mainModel";
import { toolDefinitions } from "../../shell/toolRegistry";
import { runningStrip, runningTools, shortAgentName, toolCardView } from "./toolsModel";

const presets = createPresetAgentProfiles();
const defaultIndex = indexToolAgentBindings({ agentProfiles: presets, toolAgentBindings: createDefaultToolAgentBindings() }, toolDefinitions);
const tool = (id: string) => toolDefinitions.find((t) => t.id === id)!;
const tags = (view: ReturnType<typeof toolCardView>) => view.tags.map((t) => `${t.label}/${t.tone}`);

function windowOf(toolId: string): ToolWindowEntry {
  return { id: `native-${toolId}`, toolId, platformId: "amazon", providerId: "p", minimized: false, maximized: false, zIndex: 1 };
}

describe("tool cards", () => {
  it.each(["text-to-video", "image-to-video"])("%s is a reserved video tool: gray batch tag, 功能预留, disabled button, no missing-agent tag", (id) => {
    const view = toolCardView(tool(id), false, defaultIndex);
    expect(tags(view)).toEqual(["视频工具/blue", "长任务预留/gray", "批量/gray", "商品视频脚本 Agent/gray", "功能预留/gray"]);
    expect(view.className).toBe("tool-card disabled");
    expect(view.button).toEqual({ label: "功能预留", title: "功能预留", disabled: true, className: "secondary-action" });
    // Without any agent it still gets no 未绑定 Agent tag.
    const bare = toolCardView(tool(id), false, indexToolAgentBindings({ agentProfiles: [], toolAgentBindings: [] }, toolDefinitions));
    expect(tags(bare)).toEqual(["视频工具/blue", "长任务预留/gray", "批量/gray", "功能预留/gray"]);
  });

  it.each([
    ["roi-calculator", ["计算工具/blue", "多平台 ROI/green", "批量/green", "ROI 诊断 Agent/green"]],
    ["main-image", ["图片工具/blue", "多平台套图/green", "批量/green", "商品图 Agent/green"]],
    ["custom-product-image", ["图片工具/blue", "定制商品/green", "批量/green", "商品图 Agent/green"]],
    ["competitor-template", ["图片工具/blue", "竞品套版/green", "批量/green", "套版 Agent/green"]],
    ["text-to-image", ["图片工具/blue", "营销生图/green", "批量/green", "营销生图 Agent/green"]],
  ])("%s shows its kind, batch and default agent tags", (id, expected) => {
    const view = toolCardView(tool(id), false, defaultIndex);
    expect(tags(view)).toEqual(expected);
    expect(view.button).toEqual({ label: "打开工具", title: "打开工具", disabled: false, className: "secondary-action" });
  });

  it("a tool with three bound agents shows the count, titled with the default agent and 共 3 个可选", () => {
    const extra = (id: string, name: string): AgentProfile => ({ ...presets[1], id, name, source: "user" });
    const preferences = {
      agentProfiles: [...presets, extra("a2", "主图风格 Agent"), extra("a3", "白底图 Agent")],
      toolAgentBindings: [
        ...createDefaultToolAgentBindings(),
        { toolId: "main-image", agentId: "a2", isDefault: false },
        { toolId: "main-image", agentId: "a3", isDefault: false },
      ],
    };
    const view = toolCardView(tool("main-image"), false, indexToolAgentBindings(preferences, toolDefinitions));
    expect(view.tags[3]).toEqual({ label: "3 个 Agent", tone: "green", title: "默认 Agent：商品图提示词 Agent，共 3 个可选" });
  });

  it("an enabled tool whose default agent is off or missing shows 未绑定 Agent; a generic tool is 电商工具, 单任务", () => {
    const disabled = presets.map((p) => (p.id === "roi-diagnosis-agent" ? { ...p, enabled: false } : p));
    const index = indexToolAgentBindings({ agentProfiles: disabled, toolAgentBindings: createDefaultToolAgentBindings() }, toolDefinitions);
    expect(tags(toolCardView(tool("roi-calculator"), false, index))).toEqual(["计算工具/blue", "多平台 ROI/green", "批量/green", "未绑定 Agent/yellow"]);
    const generic = { ...tool("roi-calculator"), id: "listing-checker", category: "calculator" as const, supportsBatch: false };
    expect(toolCardView(generic, false, index).tags.map((t) => [t.label, t.tone, t.title])).toEqual([
      ["电商工具", "blue", "电商工具"],
      ["单任务", "gray", "单任务"],
      ["未绑定 Agent", "yellow", "未绑定 Agent"],
    ]);
  });

  it("an open tool is active, tagged 运行中 and offers to focus its window", () => {
    const view = toolCardView(tool("roi-calculator"), true, defaultIndex);
    expect(view.className).toBe("tool-card active");
    expect(tags(view).at(-1)).toBe("运行中/green");
    expect(view.button).toEqual({ label: "聚焦窗口", title: "工具窗口运行中，点击聚焦", disabled: false, className: "secondary-action running-action" });
  });

  it.each([
    ["ROI 投放诊断 Agent", "ROI 诊断 Agent"],
    ["商品图提示词 Agent", "商品图 Agent"],
    ["竞品图套版 Agent", "套版 Agent"],
    ["定制品生图专用 Agent", "定制品 Agent"],
    ["商品视频脚本 Agent", "商品视频脚本 Agent"], // exactly 12 characters
    ["营销生图与配文专用 Agent", "营销生图与配文专用 Ag..."],
    ["ROI 投放诊断 Agent v2", "ROI 投放诊断 Age..."],
  ])("short name of %s is %s", (name, short) => {
    expect(shortAgentName(name)).toBe(short);
  });
});

describe("running strip", () => {
  it("names the running tools and leaves out windows of unknown tools", () => {
    const running = runningTools([windowOf("main-image"), windowOf("retired-tool"), windowOf("roi-calculator")], toolDefinitions);
    expect(runningStrip(running)).toEqual({ title: "当前运行 2 个工具", detail: "电商套图生成 / ROI / 利润计算器" });
  });

  it("with nothing running says so", () => {
    expect(runningStrip(runningTools([windowOf("retired-tool")], toolDefinitions))).toEqual({
      title: "当前没有运行中的工具",
      detail: "点击工具卡片后会打开独立桌面窗口，并在这里显示运行状态。",
    });
  });
});
