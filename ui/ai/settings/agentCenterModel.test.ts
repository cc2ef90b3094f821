import { describe, expect, it, vi } from "vitest";
import { defaultAppPreferences, type AppPreferences } from "../../shell/preferences";
import { toolDefinitions } from "../../shell/toolRegistry";
import { agentDocumentHeadings } from "../aiPrompts";
import { providerPresets } from "../../domain/providers";
import { createPresetAgentProfiles, type AgentProfile, type ToolAgentBinding } from "../../domain/agents";
import {
  bindableTools,
  changeAgentKind,
  deleteAgent,
  deleteConfirmText,
  indexAgents,
  newAgentEditor,
  optimizeAgent,
  rebuildPresetBindings,
  repairBindings,
  saveAgent,
  toggleEditorTool,
  type AgentEditorState,
} from "./agentCenterModel";

const tools = toolDefinitions;
const now = "2026-03-01T00:00:00.000Z";

function editorFor(kind: AgentProfile["kind"], toolIds: string[], patch: Partial<AgentProfile> = {}): AgentEditorState {
  const fresh = newAgentEditor(now);
  const editor = changeAgentKind(fresh, kind, tools);
  return { ...editor, agent: { ...editor.agent, id: "agent_user", ...patch }, selectedToolIds: toolIds };
}

const defaultsOf = (prefs: Pick<AppPreferences, "toolAgentBindings">, toolId: string) =>
  prefs.toolAgentBindings.filter((b) => b.toolId === toolId).map((b) => [b.agentId, b.isDefault]);

describe("editor", () => {
  it("a new analysis agent may serve only the ROI calculator; as an image agent it drops it", () => {
    const editor = toggleEditorTool(newAgentEditor(now), "roi-calculator");
    expect(bindableTools(editor.agent, tools).map((t) => t.id)).toEqual(["roi-calculator"]);
    const image = changeAgentKind(editor, "image", tools);
    expect(image.selectedToolIds).toEqual([]);
    expect(bindableTools(image.agent, tools).map((t) => t.id)).toEqual(["main-image", "custom-product-image", "competitor-template", "text-to-image"]);
  });

  it("a new agent starts from the ten-section template", () => {
    const { agent, notice } = newAgentEditor(now);
    expect(agentDocumentHeadings.every((h) => agent.systemPrompt.includes(h))).toBe(true);
    expect(agent).toMatchObject({ name: "新建 Agent", kind: "analysis", source: "user", enabled: true, createdAt: now });
    expect(agent.id).toMatch(/^agent/);
    expect(notice).toBe("建议先绑定目标工具，再输入关键词使用 AI 优化，生成结果会更贴合工具流程。");
  });
});

describe("save", () => {
  it("a tool without agents gets the new agent as its default; a tool with a preset keeps the preset", () => {
    const prefs = defaultAppPreferences();
    prefs.toolAgentBindings = prefs.toolAgentBindings.filter((b) => b.toolId !== "competitor-template");
    const { preferences, log } = saveAgent(prefs, editorFor("image", ["main-image", "competitor-template"]), tools, now);
    expect(defaultsOf(preferences, "competitor-template")).toEqual([["agent_user", true]]);
    expect(defaultsOf(preferences, "main-image")).toEqual([
      ["image-prompt-agent", true],
      ["agent_user", false],
    ]);
    const saved = preferences.agentProfiles.find((a) => a.id === "agent_user")!;
    expect(saved.toolScope).toEqual(["main-image", "competitor-template"]);
    expect(log).toMatchObject({ event: "agent.profile.created", category: "ui", scope: "Agent 中心" });
    expect(log.metadata).toMatchObject({ agentKind: "image", boundToolIds: ["main-image", "competitor-template"] });
  });

  it("saving again keeps each binding's default mark and logs a save", () => {
    const first = saveAgent(defaultAppPreferences(), editorFor("image", ["main-image"]), tools, now).preferences;
    const again = saveAgent(first, editorFor("image", ["main-image", "text-to-image"]), tools, now);
    expect(defaultsOf(again.preferences, "main-image")).toEqual([
      ["image-prompt-agent", true],
      ["agent_user", false],
    ]);
    expect(again.log.event).toBe("agent.profile.saved");
  });

  it("a free-text prompt is replaced by the template; names and tools are cleaned", () => {
    const editor = editorFor("analysis", ["roi-calculator", "main-image"], {
      name: "   ",
      description: "  ",
      systemPrompt: "随便写几句，没有结构。",
      defaultPlatformId: "taobao",
    });
    const saved = saveAgent(defaultAppPreferences(), { ...editor, keyword: " 利润诊断 " }, tools, now).preferences.agentProfiles.at(-1)!;
    expect(saved.name).toBe("未命名 Agent");
    expect(saved.systemPrompt).not.toContain("随便写几句");
    expect(agentDocumentHeadings.every((h) => saved.systemPrompt.includes(h))).toBe(true);
    expect(saved.systemPrompt).toContain("围绕“利润诊断”");
    // main-image is not bindable for an analysis agent.
    expect(saved.toolScope).toEqual(["roi-calculator"]);
    expect(saved.platformScope).toEqual(["taobao"]);
  });
});

describe("delete, repair, rebuild", () => {
  it("delete asks with the number of tools and clears the agent's bindings", () => {
    const prefs = defaultAppPreferences();
    const images = prefs.agentProfiles.find((a) => a.id === "image-prompt-agent")!;
    expect(deleteConfirmText(prefs, images)).toBe("删除「商品图提示词 Agent」后，2 个工具的 Agent 映射会被清空。是否继续？");
    const lone = { ...images, id: "lonely", name: "孤立" };
    expect(deleteConfirmText(prefs, lone)).toBe("确认删除「孤立」？");
    const { preferences, log } = deleteAgent(prefs, images);
    expect(preferences.agentProfiles.some((a) => a.id === "image-prompt-agent")).toBe(false);
    expect(preferences.toolAgentBindings.some((b) => b.agentId === "image-prompt-agent")).toBe(false);
    expect(log).toMatchObject({ level: "warning", event: "agent.profile.deleted", metadata: { clearedToolIds: ["main-image", "custom-product-image"] } });
  });

  it("repair counts removed bindings and narrowed scopes", () => {
    const prefs = defaultAppPreferences();
    const broken: ToolAgentBinding[] = [
      ...prefs.toolAgentBindings,
      { toolId: "no-such-tool", agentId: "roi-diagnosis-agent", isDefault: true },
      { toolId: "main-image", agentId: "deleted-agent", isDefault: false },
      // Kind does not fit: an analysis agent on an image tool.
      { toolId: "main-image", agentId: "roi-diagnosis-agent", isDefault: false },
    ];
    const wide: AgentProfile[] = prefs.agentProfiles.map((a) => (a.id === "video-planning-agent" ? { ...a, toolScope: [] } : a));
    const repaired = repairBindings({ ...prefs, agentProfiles: wide, toolAgentBindings: broken }, tools);
    expect(repaired.log).toMatchObject({ level: "warning", message: "Agent 无效绑定已修复" });
    expect(repaired.log.metadata).toEqual({ removedBindingCount: 3, updatedScopeCount: 1, beforeBindingCount: 10, afterBindingCount: 7 });
    const clean = repairBindings(repaired.preferences, tools);
    expect(clean.log).toMatchObject({ level: "info", message: "Agent 绑定已检查，未发现异常" });
    expect(clean.log.metadata).toMatchObject({ removedBindingCount: 0, updatedScopeCount: 0 });
  });

  it("rebuild restores the preset bindings, keeps a user agent's binding and one default per tool", () => {
    const user: AgentProfile = { ...createPresetAgentProfiles()[3], id: "agent_mine", name: "我的套版", source: "user", toolScope: ["competitor-template"] };
    const prefs = defaultAppPreferences();
    prefs.agentProfiles = [...prefs.agentProfiles, user];
    // The user made their agent the only, default one; the preset binding was lost.
    prefs.toolAgentBindings = [
      ...prefs.toolAgentBindings.filter((b) => b.toolId !== "competitor-template"),
      { toolId: "competitor-template", agentId: "agent_mine", isDefault: true },
    ];
    const { preferences, log } = rebuildPresetBindings(prefs, tools);
    expect(defaultsOf(preferences, "competitor-template")).toEqual([
      ["competitor-template-agent", true],
      ["agent_mine", false],
    ]);
    expect(log.metadata).toEqual({ presetBindingCount: 7, preservedCustomBindingCount: 1, afterBindingCount: 8 });
    const index = indexAgents(preferences, tools);
    for (const tool of tools) {
      expect(preferences.toolAgentBindings.filter((b) => b.toolId === tool.id && b.isDefault)).toHaveLength(index.bindingsByTool.has(tool.id) ? 1 : 0);
    }
  });
});

describe("optimise without a key", () => {
  it.each([
    ["the text default", {}, "gpt-5.4-mini"],
    ["the first enabled model without one", { llmModel: "" }, "gpt-5.4-mini"],
    ["a placeholder without models", { llmModel: "", models: [] }, "未选择模型"],
  ])("names %s and sends nothing", async (_why, patch, model) => {
    const provider = { ...providerPresets[0], ...patch };
    const generate = vi.fn();
    const editor = { ...newAgentEditor(now), keyword: "小红书标题" };
    const outcome = await optimizeAgent(editor, provider, false, tools, { generate });
    expect(generate).not.toHaveBeenCalled();
    expect(outcome.editor.notice).toBe("当前 Provider（APIMart）未检测到 API Key，无法调用 AI 优化。");
    expect(outcome.logs).toHaveLength(1);
    expect(outcome.logs[0]).toMatchObject({
      level: "warning",
      category: "provider",
      event: "agent.profile_optimize.blocked",
      message: "Agent AI 优化被阻止：当前 Provider 未保存 API Key",
      providerId: "apimart",
      metadata: { keyword: "小红书标题", provider: "APIMart", model },
    });
  });
});
