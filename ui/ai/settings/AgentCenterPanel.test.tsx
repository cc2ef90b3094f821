// The agent centre as a user drives it; AI optimise goes through the fake host
// to the loopback fake provider.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { LogRecord } from "../../shell/logs";
import { defaultAppPreferences, type AppPreferences } from "../../shell/preferences";
import { installFakeHost, useFakeProvider, type FakeHost } from "../../shell/testing/fakeHost";
import { startFakeProvider, type FakeProviderServer } from "../../shell/testing/fakeProviderProcess.mjs";
import { agentDocumentHeadings } from "../aiPrompts";
import { providerPresets } from "../../domain/providers";
import { AgentCenterPanel } from "./AgentCenterPanel";


let server: FakeProviderServer;
let fake: FakeHost;
let logs: LogRecord[];
let preferences: AppPreferences;
let confirmTexts: string[];
let confirmAnswer: boolean;

beforeAll(async () => {
  server = await startFakeProvider();
});
afterAll(async () => {
  await server?.stop();
});
beforeEach(async () => {
  await server.reset();
  fake = installFakeHost();
  useFakeProvider(fake, server.origin, { timeoutMs: 5000 });
  fake.keys.set("provider:apimart", server.key);
  logs = [];
  confirmTexts = [];
  confirmAnswer = true;
});
afterEach(() => {
  cleanup();
  fake.uninstall();
});

const apimart = structuredClone(providerPresets.find((p) => p.id === "apimart")!);

function Harness({ keyReady }: { keyReady: boolean }) {
  const [prefs, setPrefs] = useState(defaultAppPreferences);
  preferences = prefs;
  return (
    <AgentCenterPanel
      preferences={prefs}
      provider={apimart}
      providerKeyReady={keyReady}
      onPreferencesChange={setPrefs}
      onLog={(entries) => logs.push(...entries)}
      confirm={(text) => {
        confirmTexts.push(text);
        return confirmAnswer;
      }}
    />
  );
}

const dialog = () => within(screen.getByRole("dialog"));
const bindableNames = () => [...document.querySelectorAll(".agent-tool-checkbox strong")].map((n) => n.textContent);
const notice = () => document.querySelector(".agent-editor-notice")?.textContent;
const logOf = (event: string) => logs.filter((l) => l.event === event);

function openNew(keyReady = true) {
  render(<Harness keyReady={keyReady} />);
  fireEvent.click(screen.getByRole("button", { name: "新增 Agent" }));
}

async function chatRequests() {
  return (await server.requests())
    .filter((r) => r.path === "/v1/chat/completions")
    .map((r) => JSON.parse(JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(r.bodyBase64), (c) => c.charCodeAt(0)))).messages[1].content));
}

function answerWith(profile: Record<string, unknown>, delayMs = 0) {
  return server.script([
    { path: "/v1/chat/completions", delayMs, json: { choices: [{ message: { role: "assistant", content: JSON.stringify(profile) } }] } },
  ]);
}

describe("editor", () => {
  it("a new analysis agent offers the ROI calculator only; as an image agent the four image tools", () => {
    openNew();
    expect(bindableNames()).toEqual(["ROI / 利润计算器"]);
    fireEvent.click(dialog().getByRole("checkbox", { name: /ROI/ }));
    expect(dialog().getByText("已选择 1 个工具")).toBeTruthy();
    fireEvent.change(dialog().getByLabelText("Agent 用途"), { target: { value: "image" } });
    expect(bindableNames()).toEqual(["电商套图生成", "定制类产品生图", "竞品图套版", "营销生图"]);
    expect(dialog().getByText("已选择 0 个工具")).toBeTruthy();
    expect(document.querySelector('.agent-tool-checkbox[data-tool-id="main-image"] small')?.textContent).toBe("当前 1 个 Agent · 默认：商品图提示词 Agent");
  });

  it("saving binds the agent and shows it in the library and the overview", () => {
    openNew();
    fireEvent.change(dialog().getByLabelText("Agent 用途"), { target: { value: "image" } });
    fireEvent.change(dialog().getByLabelText("Agent 名称"), { target: { value: "  乐天主图 " } });
    fireEvent.click(dialog().getByRole("checkbox", { name: /电商套图生成/ }));
    fireEvent.change(dialog().getByLabelText("结构化 Agent Prompt"), { target: { value: "只写一句话" } });
    fireEvent.click(dialog().getByRole("button", { name: "保存" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    const saved = preferences.agentProfiles.at(-1)!;
    expect(saved.name).toBe("乐天主图");
    expect(agentDocumentHeadings.every((h) => saved.systemPrompt.includes(h))).toBe(true);
    expect(logOf("agent.profile.created")).toHaveLength(1);
    const row = document.querySelector('.agent-binding-row[data-tool-id="main-image"]') as HTMLElement;
    expect([...row.querySelectorAll(".agent-binding-chip")].map((c) => c.textContent)).toEqual(["商品图提示词 Agent · 默认", "乐天主图"]);
    expect(document.querySelector(`.agent-library-card[data-agent-id="${saved.id}"]`)?.textContent).toContain("AGENT · 图片生成策略 · 用户");
  });
});

describe("AI optimise", () => {
  const generated = { name: "主图策略 Agent", description: "主图策略", kind: "image", systemPrompt: "自由文本" };

  it.each([
    ["an image agent without tools targets the image-set tool with its six requirements", "image", "main-image", 11],
    ["an analysis agent targets the ROI calculator with five requirements", "analysis", "roi-calculator", 5],
  ])("%s", async (_why, kind, target, requirementCount) => {
    await answerWith(generated);
    openNew();
    fireEvent.change(dialog().getByLabelText("Agent 用途"), { target: { value: kind } });
    fireEvent.change(dialog().getByLabelText("关键词"), { target: { value: "乐天主图优化" } });
    fireEvent.click(dialog().getByRole("button", { name: "AI 优化" }));
    await waitFor(() => expect(notice()).toMatch(/^AI 优化完成/));
    const [request] = await chatRequests();
    expect(request.selectedTools.map((t: { id: string }) => t.id)).toEqual([target]);
    expect(request.requirements).toHaveLength(requirementCount);
    expect(request.requirements.includes("主图默认无文字；详情图只允许少量商品化标题、规格、材质、使用场景短标签。")).toBe(kind === "image");
    expect(request.tools.filter((t: { selected: boolean }) => t.selected).map((t: { id: string }) => t.id)).toEqual([target]);
    expect(request.keyword).toBe("乐天主图优化");
    const toolName = target === "main-image" ? "电商套图生成" : "ROI / 利润计算器";
    expect(notice()).toBe(`AI 优化完成，已按 ${toolName} 的使用场景生成，请检查后保存。`);
    expect((dialog().getByLabelText("Agent 名称") as HTMLInputElement).value).toBe("主图策略 Agent");
    expect(logOf("agent.profile.optimized")[0].metadata).toMatchObject({ keyword: "乐天主图优化", model: "gpt-5.4-mini", selectedToolIds: [target] });
  });

  it("an empty keyword is blocked before anything is sent", async () => {
    openNew();
    fireEvent.change(dialog().getByLabelText("关键词"), { target: { value: "   " } });
    fireEvent.click(dialog().getByRole("button", { name: "AI 优化" }));
    await waitFor(() => expect(notice()).toBe("请先输入关键词，例如：小红书标题优化、亚马逊 Listing 诊断。"));
    expect(logOf("agent.profile_optimize.blocked")[0]).toMatchObject({ level: "warning", category: "ui", message: "Agent AI 优化被阻止：关键词为空" });
    expect(fake.callsOf("provider_request")).toHaveLength(0);
  });

  it("without a key the button is disabled and says why", () => {
    openNew(false);
    const button = dialog().getByRole("button", { name: "AI 优化" }) as HTMLButtonElement;
    expect([button.disabled, button.title]).toEqual([true, "请先在模型与 API 设置保存当前 Provider 的 API Key"]);
  });

  it("a failed optimise shows the provider's message", async () => {
    await server.script([{ path: "/v1/chat/completions", status: 429, json: { error: { message: "Rate limit reached", type: "rate_limit" } } }]);
    openNew();
    fireEvent.change(dialog().getByLabelText("关键词"), { target: { value: "小红书标题" } });
    fireEvent.click(dialog().getByRole("button", { name: "AI 优化" }));
    await waitFor(() => expect(notice()).toMatch(/^Agent 优化失败：HTTP 429，Rate limit reached/));
    expect(logOf("agent.profile_optimize.failed")[0]).toMatchObject({ level: "error", category: "provider", source: "AgentCenterPanel.optimizeEditingAgent" });
    expect((dialog().getByLabelText("Agent 名称") as HTMLInputElement).value).toBe("新建 Agent");
  });
});

describe("AI optimise answering late", () => {
  const generated = { name: "主图策略 Agent", description: "主图策略", kind: "image", systemPrompt: "自由文本" };
  const toggle = () => dialog().getByRole("button", { pressed: true, name: "启用" }) as HTMLButtonElement;
  const sent = () => waitFor(async () => expect(await chatRequests()).toHaveLength(1));

  it("what the user changed while 优化中 showed stays; only the generated fields arrive", async () => {
    await answerWith(generated, 400);
    openNew();
    fireEvent.change(dialog().getByLabelText("Agent 用途"), { target: { value: "image" } });
    fireEvent.change(dialog().getByLabelText("关键词"), { target: { value: "乐天主图优化" } });
    fireEvent.click(dialog().getByRole("button", { name: "AI 优化" }));
    await sent();
    fireEvent.click(toggle());
    fireEvent.change(dialog().getByLabelText("默认平台"), { target: { value: "amazon" } });
    await waitFor(() => expect(notice()).toMatch(/^AI 优化完成/));
    expect((dialog().getByLabelText("Agent 名称") as HTMLInputElement).value).toBe("主图策略 Agent");
    expect(dialog().getByRole("button", { name: "停用" }).getAttribute("aria-pressed")).toBe("false");
    expect((dialog().getByLabelText("默认平台") as HTMLSelectElement).value).toBe("amazon");
  });

  it("an answer for an editor closed meanwhile does not land when the same agent is opened again", async () => {
    await answerWith(generated, 400);
    render(<Harness keyReady />);
    const card = () => document.querySelector(".agent-library-card") as HTMLElement;
    fireEvent.click(card());
    const name = (dialog().getByLabelText("Agent 名称") as HTMLInputElement).value;
    fireEvent.click(dialog().getByRole("button", { name: "AI 优化" }));
    await sent();
    fireEvent.click(dialog().getByRole("button", { name: "取消" }));
    fireEvent.click(card());
    await waitFor(() => expect(logOf("agent.profile.optimized")).toHaveLength(1));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect((dialog().getByLabelText("Agent 名称") as HTMLInputElement).value).toBe(name);
    expect((dialog().getByRole("button", { name: "AI 优化" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("library actions", () => {
  it("delete asks with the tool count; a refusal keeps the agent", () => {
    render(<Harness keyReady />);
    fireEvent.click(document.querySelector('.agent-library-card[data-agent-id="video-planning-agent"]') as HTMLElement);
    confirmAnswer = false;
    fireEvent.click(dialog().getByRole("button", { name: "删除" }));
    expect(confirmTexts).toEqual(["删除「商品视频脚本 Agent」后，2 个工具的 Agent 映射会被清空。是否继续？"]);
    expect(preferences.agentProfiles.some((a) => a.id === "video-planning-agent")).toBe(true);
    confirmAnswer = true;
    fireEvent.click(dialog().getByRole("button", { name: "删除" }));
    expect(preferences.agentProfiles.some((a) => a.id === "video-planning-agent")).toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();
    const summary = [...document.querySelectorAll(".agent-summary-strip .system-item strong")].map((n) => n.textContent);
    expect(summary).toEqual(["4 个", "5/7", "0 个", "模型由工具设置决定"]);
  });

  it("delete on a new agent that was never saved discards it without asking or logging", () => {
    render(<Harness keyReady />);
    const before = preferences;
    fireEvent.click(screen.getByRole("button", { name: "新增 Agent" }));
    fireEvent.click(dialog().getByRole("button", { name: "删除" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(confirmTexts).toEqual([]);
    expect(logs).toEqual([]);
    expect(preferences).toBe(before);
  });

  it("rebuild asks first and logs what it kept", () => {
    render(<Harness keyReady />);
    confirmAnswer = false;
    fireEvent.click(screen.getByRole("button", { name: "重建预设" }));
    expect(logOf("agent.bindings.rebuilt")).toHaveLength(0);
    confirmAnswer = true;
    fireEvent.click(screen.getByRole("button", { name: "重建预设" }));
    expect(confirmTexts[1]).toBe("将恢复内置预设 Agent 的默认工具绑定，并保留用户自建 Agent 的有效绑定。是否继续？");
    expect(logOf("agent.bindings.rebuilt")[0].metadata).toEqual({ presetBindingCount: 7, preservedCustomBindingCount: 0, afterBindingCount: 7 });
  });
});
