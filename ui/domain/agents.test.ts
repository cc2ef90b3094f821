import { describe, expect, it } from "vitest";
import {
  applyToolAgentBinding,
  createDefaultToolAgentBindings,
  createPresetAgentProfiles,
  dedupeToolAgentBindings,
  expectedAgentKindLabel,
  formerRoiAgentPrompt,
  indexToolAgentBindings,
  isAgentCompatibleWithTool,
  mergeAgentProfiles,
  mergeToolAgentBindings,
  repairToolAgentBindings,
  resolveToolAgents,
  type AgentKind,
  type AgentProfile,
  type ToolAgentBinding,
} from "./agents";
import { roiAnalystAgentDocument } from "./roiAnalystDocument";
import { toolAgentCatalog, type AgentToolTarget } from "./toolAgentCatalog";

function agent(id: string, kind: AgentKind, fields: Partial<AgentProfile> = {}): AgentProfile {
  return {
    id,
    name: `Agent ${id}`,
    description: "",
    kind,
    source: "user",
    version: 1,
    toolScope: [],
    platformScope: [],
    scenarioTags: [],
    createdAt: "2026-07-01T00:00:00.000Z",
    updatedAt: "2026-07-01T00:00:00.000Z",
    systemPrompt: "prompt",
    enabled: true,
    ...fields,
  };
}

function bind(toolId: string, agentId: string, isDefault = false): ToolAgentBinding {
  return { toolId, agentId, isDefault };
}

function tool(id: string): AgentToolTarget {
  const found = toolAgentCatalog.find((entry) => entry.id === id);
  if (!found) throw new Error(`unknown tool ${id}`);
  return found;
}

const pairs = (bindings: ToolAgentBinding[]) => bindings.map((b) => `${b.toolId}>${b.agentId}${b.isDefault ? "*" : ""}`);

describe("preset agents and default bindings", () => {
  // id, name, kind, toolScope, scenarioTags, defaultPlatformId (undefined = absent)
  const table: [string, string, AgentKind, string[], string[], string | undefined][] = [
    ["roi-diagnosis-agent", "ROI 投放诊断 Agent", "analysis", ["roi-calculator"], ["roi", "profit", "ads"], undefined],
    ["image-prompt-agent", "商品图提示词 Agent", "prompt", ["main-image", "custom-product-image"], ["image", "prompt", "product-image"], ""],
    ["marketing-image-agent", "营销生图 Agent", "prompt", ["text-to-image"], ["image", "prompt", "marketing-image", "social-commerce"], ""],
    ["competitor-template-agent", "竞品图套版 Agent", "image", ["competitor-template"], ["image", "template", "competitor"], ""],
    ["video-planning-agent", "商品视频脚本 Agent", "video", ["text-to-video", "image-to-video"], ["video", "script"], undefined],
  ];
  const presets = createPresetAgentProfiles();

  it("are the five presets in order, with their fields in declared order", () => {
    expect(presets.map((p) => p.id)).toEqual(table.map(([id]) => id));
    expect(Object.keys(presets[1])).toEqual([
      "id", "name", "description", "kind", "source", "version", "toolScope", "platformScope", "scenarioTags",
      "createdAt", "updatedAt", "defaultPlatformId", "systemPrompt", "enabled",
    ]);
  });

  it.each(table)("%s", (id, name, kind, toolScope, scenarioTags, defaultPlatformId) => {
    const preset = presets.find((p) => p.id === id);
    expect(preset).toMatchObject({
      name, kind, toolScope, scenarioTags, source: "preset", version: 1, platformScope: [], enabled: true,
      createdAt: "2026-06-01T00:00:00.000Z", updatedAt: "2026-06-01T00:00:00.000Z",
    });
    expect(preset?.defaultPlatformId).toBe(defaultPlatformId);
    expect("defaultPlatformId" in (preset ?? {})).toBe(defaultPlatformId !== undefined);
  });

  it("give the ROI agent the analyst document and the marketing agent its six-line prompt", () => {
    expect(presets[0].systemPrompt).toBe(roiAnalystAgentDocument);
    const marketing = presets.find((p) => p.id === "marketing-image-agent")?.systemPrompt ?? "";
    expect(marketing.split("\n")).toHaveLength(6);
    expect(marketing).not.toMatch(/\r/);
  });

  it("bind every tool to its default agent", () => {
    expect(pairs(createDefaultToolAgentBindings())).toEqual([
      "roi-calculator>roi-diagnosis-agent*",
      "main-image>image-prompt-agent*",
      "custom-product-image>image-prompt-agent*",
      "competitor-template>competitor-template-agent*",
      "text-to-image>marketing-image-agent*",
      "text-to-video>video-planning-agent*",
      "image-to-video>video-planning-agent*",
    ]);
  });
});

describe("dedupeToolAgentBindings", () => {
  it.each([
    {
      name: "keeps one binding per pair and one default per tool",
      input: [bind("main-image", "A", true), bind("main-image", "B", true), bind("main-image", "A")],
      output: ["main-image>A*", "main-image>B"],
    },
    {
      name: "makes the first binding the default when none is",
      input: [bind("main-image", "A"), bind("main-image", "B")],
      output: ["main-image>A*", "main-image>B"],
    },
    {
      name: "keeps a later default when it is the only one",
      input: [bind("main-image", "A"), bind("main-image", "B", true)],
      output: ["main-image>A", "main-image>B*"],
    },
    {
      name: "groups by tool in order of each tool's first binding",
      input: [bind("t1", "A"), bind("t2", "B", true), bind("t1", "C", true)],
      output: ["t1>A", "t1>C*", "t2>B*"],
    },
    {
      name: "drops bindings without a tool or an agent",
      input: [bind("", "A", true), bind("t1", ""), { agentId: "A" } as ToolAgentBinding, bind("t1", "B")],
      output: ["t1>B*"],
    },
  ])("$name", ({ input, output }) => {
    expect(pairs(dedupeToolAgentBindings(input))).toEqual(output);
  });
});

describe("agent and tool compatibility", () => {
  const otherTool: AgentToolTarget = { id: "copywriter", category: "calculator", requiredCapabilities: [] };
  it.each([
    ["roi-calculator", "analysis", [], true],
    ["roi-calculator", "prompt", [], false],
    ["main-image", "prompt", [], true],
    ["main-image", "image", [], true],
    ["main-image", "video", [], false],
    ["main-image", "analysis", [], false],
    ["text-to-video", "video", [], true],
    ["image-to-video", "image", [], false],
    ["competitor-template", "image", ["main-image"], false],
    ["competitor-template", "image", ["competitor-template"], true],
    ["copywriter", "analysis", [], true],
    ["copywriter", "prompt", [], true],
    ["copywriter", "image", [], false],
  ] as const)("%s with a %s agent scoped to %j: %s", (toolId, kind, scope, compatible) => {
    const target = toolId === "copywriter" ? otherTool : tool(toolId);
    expect(isAgentCompatibleWithTool(agent("x", kind, { toolScope: [...scope] }), target)).toBe(compatible);
  });

  it("treats a tool that requires images as an image tool whatever its category", () => {
    const hybrid: AgentToolTarget = { id: "poster", category: "calculator", requiredCapabilities: ["image"] };
    expect(isAgentCompatibleWithTool(agent("x", "image"), hybrid)).toBe(true);
    expect(expectedAgentKindLabel(hybrid)).toBe("提示词优化 / 图片生成策略 Agent");
  });

  it.each([
    ["roi-calculator", "分析诊断 Agent"],
    ["text-to-image", "提示词优化 / 图片生成策略 Agent"],
    ["text-to-video", "提示词优化 / 视频生成策略 Agent"],
  ])("names the kinds %s expects", (toolId, label) => {
    expect(expectedAgentKindLabel(tool(toolId))).toBe(label);
  });

  it("binds every default pair to a compatible preset agent", () => {
    const preferences = { agentProfiles: createPresetAgentProfiles(), toolAgentBindings: createDefaultToolAgentBindings() };
    const repaired = repairToolAgentBindings(preferences, toolAgentCatalog);
    expect(repaired.toolAgentBindings).toEqual(preferences.toolAgentBindings);
    expect(indexToolAgentBindings(preferences, toolAgentCatalog)).toMatchObject({
      invalidBindingCount: 0,
      mappedToolCount: 7,
    });
  });
});

describe("applyToolAgentBinding", () => {
  const profiles = [...createPresetAgentProfiles(), agent("roi-helper", "analysis"), agent("scoped", "image", { toolScope: ["main-image"] })];
  const preferences = { language: "zh-CN", agentProfiles: profiles, toolAgentBindings: createDefaultToolAgentBindings() };

  it.each([
    ["roi-calculator", "image-prompt-agent"],
    ["competitor-template", "scoped"],
  ])("refuses to bind %s to %s and changes nothing", (toolId, agentId) => {
    const result = applyToolAgentBinding({ preferences, tool: tool(toolId), toolId, agentId });
    expect(result.rejected).toBe(true);
    expect(result.preferences).toBe(preferences);
  });

  it("makes the chosen agent the tool's only default, adding the pair once", () => {
    const first = applyToolAgentBinding({ preferences, tool: tool("roi-calculator"), toolId: "roi-calculator", agentId: "roi-helper" });
    expect(first.rejected).toBe(false);
    const roi = first.preferences.toolAgentBindings.filter((b) => b.toolId === "roi-calculator");
    expect(pairs(roi)).toEqual(["roi-calculator>roi-diagnosis-agent", "roi-calculator>roi-helper*"]);
    const back = applyToolAgentBinding({ preferences: first.preferences, toolId: "roi-calculator", agentId: "roi-diagnosis-agent" });
    expect(pairs(back.preferences.toolAgentBindings.filter((b) => b.toolId === "roi-calculator"))).toEqual([
      "roi-calculator>roi-diagnosis-agent*",
      "roi-calculator>roi-helper",
    ]);
    expect(back.preferences.language).toBe("zh-CN");
  });

  it("clears every binding of the tool for an empty agent id", () => {
    const result = applyToolAgentBinding({ preferences, toolId: "main-image", agentId: "" });
    expect(result.preferences.toolAgentBindings.some((b) => b.toolId === "main-image")).toBe(false);
    expect(result.preferences.toolAgentBindings).toHaveLength(6);
  });
});

describe("mergeAgentProfiles", () => {
  const presets = createPresetAgentProfiles();
  const roiPreset = presets[0];

  it("gives the presets when nothing is stored", () => {
    expect(mergeAgentProfiles(presets, undefined)).toEqual(presets);
    expect(mergeAgentProfiles(presets, [])).toEqual(presets);
  });

  it.each([
    ["the former one-line prompt", formerRoiAgentPrompt],
    ["the former prompt with stray spaces", `  ${formerRoiAgentPrompt}\n`],
    ["a blank prompt", "   "],
  ])("replaces %s of the ROI agent by the analyst document", (_label, systemPrompt) => {
    const [roi] = mergeAgentProfiles(presets, [{ ...roiPreset, systemPrompt, name: "我的 ROI" }]);
    expect(roi.systemPrompt).toBe(roiAnalystAgentDocument);
    expect(roi.name).toBe("我的 ROI");
  });

  it("keeps a prompt the user wrote, also for the ROI agent", () => {
    const [roi] = mergeAgentProfiles(presets, [{ ...roiPreset, systemPrompt: "只看毛利。" }]);
    expect(roi.systemPrompt).toBe("只看毛利。");
  });

  it("overlays stored fields on their preset, drops modelKind and brings deleted presets back", () => {
    const storedRoi = { id: "roi-diagnosis-agent", enabled: false, modelKind: "text", toolScope: null } as unknown as AgentProfile;
    const user = { id: "agent_1", name: "标题优化", kind: "prompt", updatedAt: "2026-07-02T00:00:00.000Z" } as AgentProfile;
    const merged = mergeAgentProfiles(presets, [user, storedRoi]);
    expect(merged.map((p) => p.id)).toEqual([
      "agent_1",
      "roi-diagnosis-agent",
      "image-prompt-agent",
      "marketing-image-agent",
      "competitor-template-agent",
      "video-planning-agent",
    ]);
    expect(merged[1]).toEqual({ ...roiPreset, enabled: false });
    expect("modelKind" in merged[1]).toBe(false);
    expect(merged[0]).toMatchObject({
      source: "user",
      version: 1,
      toolScope: [],
      platformScope: [],
      scenarioTags: [],
      createdAt: "2026-07-02T00:00:00.000Z",
      updatedAt: "2026-07-02T00:00:00.000Z",
    });
  });
});

describe("mergeToolAgentBindings", () => {
  const defaults = createDefaultToolAgentBindings();

  it("gives the defaults when nothing is stored", () => {
    expect(mergeToolAgentBindings(defaults, [])).toEqual(defaults);
  });

  it("forces the marketing agent as the marketing tool's default", () => {
    const merged = mergeToolAgentBindings(defaults, [
      bind("roi-calculator", "roi-diagnosis-agent", true),
      bind("text-to-image", "image-prompt-agent", true),
      bind("text-to-image", "agent_poster", true),
      bind("competitor-template", "image-prompt-agent", true),
      bind("competitor-template", "competitor-template-agent"),
    ]);
    expect(pairs(merged)).toEqual([
      "text-to-image>marketing-image-agent*",
      "text-to-image>agent_poster",
      "roi-calculator>roi-diagnosis-agent*",
      "competitor-template>competitor-template-agent*",
    ]);
  });
});

describe("repairToolAgentBindings and indexToolAgentBindings", () => {
  const profiles = [
    ...createPresetAgentProfiles(),
    { ...agent("copy", "prompt", { toolScope: ["text-to-image"] }), modelKind: "text" } as AgentProfile,
    agent("analyst", "analysis"),
  ];
  const preferences = {
    agentProfiles: profiles,
    toolAgentBindings: [
      bind("roi-calculator", "roi-diagnosis-agent", true),
      bind("roi-calculator", "analyst"),
      bind("main-image", "copy", true), // outside its scope
      bind("main-image", "analyst"), // wrong kind
      bind("removed-tool", "analyst", true),
      bind("text-to-image", "deleted-agent", true),
      bind("text-to-image", "copy"),
      bind("custom-product-image", "image-prompt-agent", true),
    ],
  };

  it("drops missing and incompatible bindings and narrows scopes to the bound tools", () => {
    const repaired = repairToolAgentBindings(preferences, toolAgentCatalog);
    expect(pairs(repaired.toolAgentBindings)).toEqual([
      "roi-calculator>roi-diagnosis-agent*",
      "roi-calculator>analyst",
      "text-to-image>copy*",
      "custom-product-image>image-prompt-agent*",
    ]);
    const scopes = Object.fromEntries(repaired.agentProfiles.map((p) => [p.id, p.toolScope]));
    expect(scopes).toMatchObject({
      analyst: ["roi-calculator"],
      copy: ["text-to-image"],
      "image-prompt-agent": ["custom-product-image"],
      "video-planning-agent": ["text-to-video", "image-to-video"],
    });
    expect(repaired.agentProfiles.some((p) => "modelKind" in p)).toBe(false);
    expect(repairToolAgentBindings(repaired, toolAgentCatalog)).toEqual(repaired);
  });

  it("counts invalid bindings and indexes the valid ones", () => {
    const index = indexToolAgentBindings(preferences, toolAgentCatalog);
    expect(index.invalidBindingCount).toBe(4);
    expect(index.mappedToolCount).toBe(3);
    expect(index.agentsByTool.get("roi-calculator")?.map((a) => a.id)).toEqual(["roi-diagnosis-agent", "analyst"]);
    expect(index.defaultAgentByTool.get("text-to-image")?.id).toBe("copy");
    expect(index.boundToolsByAgentId.get("analyst")).toEqual(["roi-calculator"]);
    expect(index.bindingsByTool.has("main-image")).toBe(false);
  });
});

describe("resolveToolAgents", () => {
  const profiles = [
    agent("A", "prompt"),
    agent("B", "image"),
    agent("off", "image", { enabled: false }),
    agent("video", "video"),
  ];
  const withBindings = (bindings: ToolAgentBinding[]) => ({ agentProfiles: profiles, toolAgentBindings: bindings });

  it.each([
    {
      name: "the enabled default for __default",
      bindings: [bind("main-image", "A", true), bind("main-image", "B")],
      selected: "__default",
      agent: "A",
      reason: undefined,
    },
    {
      name: "a bound enabled agent chosen by id",
      bindings: [bind("main-image", "A", true), bind("main-image", "B")],
      selected: "B",
      agent: "B",
      reason: undefined,
    },
    {
      name: "nothing when the default is disabled",
      bindings: [bind("main-image", "off", true), bind("main-image", "B")],
      selected: "__default",
      agent: undefined,
      reason: "default-unavailable",
    },
    {
      name: "nothing for a disabled selection",
      bindings: [bind("main-image", "off", true), bind("main-image", "B")],
      selected: "off",
      agent: undefined,
      reason: "selected-unavailable",
    },
    {
      name: "nothing for an agent bound to another tool",
      bindings: [bind("main-image", "A", true), bind("text-to-image", "B", true)],
      selected: "B",
      agent: undefined,
      reason: "selected-unavailable",
    },
    {
      name: "nothing for an empty selection",
      bindings: [bind("main-image", "A", true)],
      selected: "",
      agent: undefined,
      reason: "selected-unavailable",
    },
    {
      name: "no agents when every bound agent is disabled or deleted",
      bindings: [bind("main-image", "off", true), bind("main-image", "ghost")],
      selected: "__default",
      agent: undefined,
      reason: "no-agents",
    },
    {
      name: "no agents for an unbound tool",
      bindings: [],
      selected: "A",
      agent: undefined,
      reason: "no-agents",
    },
  ])("$name", ({ bindings, selected, agent: expected, reason }) => {
    const resolved = resolveToolAgents("main-image", selected, withBindings(bindings));
    expect(resolved.agent?.id).toBe(expected);
    expect(resolved.missingReason).toBe(reason);
    expect(resolved.selectedAgentId).toBe(selected);
  });

  it("lists the enabled bound agents and reports a disabled default", () => {
    const resolved = resolveToolAgents(
      "main-image",
      "__default",
      withBindings([bind("main-image", "off", true), bind("main-image", "B"), bind("main-image", "A")]),
    );
    expect(resolved.agents.map((a) => a.id)).toEqual(["B", "A"]);
    expect(resolved.defaultAgent?.id).toBe("off");
  });

  it("passes over incompatible agents only when the tool definition is given", () => {
    const preferences = withBindings([bind("main-image", "video", true), bind("main-image", "A")]);
    expect(resolveToolAgents("main-image", "__default", preferences).agent?.id).toBe("video");
    const checked = resolveToolAgents("main-image", "__default", preferences, { tools: toolAgentCatalog });
    expect(checked.agent?.id).toBe("A");
    expect(checked.agents.map((a) => a.id)).toEqual(["A"]);
  });
});

describe("roiAnalystAgentDocument", () => {
  const lines = roiAnalystAgentDocument.split("\r\n");

  it("ends every line with CR LF and starts with its front matter", () => {
    expect(roiAnalystAgentDocument.endsWith("\r\n")).toBe(true);
    expect(roiAnalystAgentDocument.replace(/\r\n/g, "")).not.toMatch(/[\r\n]/);
    expect(lines.slice(0, 8)).toEqual([
      "---",
      "id: ecommerce-roi-analyst",
      "name: 电商投放 ROI 分析师",
      "version: 0.1.0",
      "language: zh-CN",
      "scope: roi-calculator",
      "description: 用于 QAVO verar ROI 计算器的 AI 经营诊断、内容投放判断与投放红线分析。",
      "---",
    ]);
  });

  it("has its sections in order, with the eight output headings under the output format", () => {
    const headings = lines.filter((line) => /^#{1,2} /.test(line));
    const top = headings.filter((line) => line.startsWith("# "));
    expect(top).toEqual([
      "# 角色定位",
      "# 分析边界",
      "# 核心判断逻辑",
      "# 内容与素材投放判断",
      "# 平台分析重点",
      "# 单 SKU 分析要求",
      "# 多 SKU 分析要求",
      "# 输出格式",
      "# 风格要求",
    ]);
    const output = headings.slice(headings.indexOf("# 输出格式") + 1, headings.indexOf("# 风格要求"));
    expect(output).toEqual([
      "## 1. 一句话结论",
      "## 2. 关键指标判断",
      "## 3. 保本投放线",
      "## 4. 内容投放判断",
      "## 5. 主要风险",
      "## 6. 优化建议",
      "## 7. 需要补充的数据",
      "## 8. 口径提醒",
    ]);
  });
});
