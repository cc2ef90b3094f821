// @vitest-environment node
import { describe, expect, it } from "vitest";
import { withFakeProvider } from "../../shell/testing/fakeProviderSuite";
import { imageProvider, openToolWindow, pngFile, workspacePicture } from "./suiteTool.testing";

const suite = withFakeProvider({ keyRef: "provider:apimart" });

const jsonPlan = JSON.stringify({
  strategyPlan: "## 策略\n主图讲轻薄透气",
  imageRecipes: [{ outputType: "detail", index: 0, recipeId: "detail-scene-open", title: "通勤开场" }],
});

function toolWindow(keys: Record<string, boolean> = { apimart: true }) {
  const window = openToolWindow({ providers: [imageProvider("apimart", "gpt-image-2", { baseURL: suite.server.baseUrl })], keys });
  window.tool.setProductName("防晒衣");
  window.tool.update(() => ({ productImages: [workspacePicture("front.png", { file: pngFile("front.png") })] }));
  const busy: boolean[] = [];
  let last = window.tool.getState().optimizing;
  window.tool.subscribe(() => {
    const now = window.tool.getState().optimizing;
    if (now !== last) busy.push(now);
    last = now;
  });
  return { window, busy };
}

const chatRequests = async () => (await suite.server.requests()).filter((request) => request.path === "/v1/chat/completions");

describe("the tool's optimisation", () => {
  it("holds the busy flag for the call, takes the plan over and opens the plan dialog", async () => {
    const { window, busy } = toolWindow();
    await suite.server.script([{ path: "/v1/chat/completions", json: { choices: [{ message: { content: jsonPlan } }] } }]);
    await Promise.all([window.tool.optimizePrompt(), window.tool.optimizePrompt()]);

    expect(await chatRequests()).toHaveLength(1);
    expect(busy).toEqual([true, false]);
    const state = window.tool.getState();
    expect(state).toMatchObject({ planSource: "provider_storyboard", planOpen: true, generationPlanText: "## 策略\n主图讲轻薄透气" });
    expect(state.notice).toBe("AI 模型策略已生成，可检查每张图的 recipe 后生成图片。");
    expect(state.imageRecipes.find((recipe) => recipe.outputType === "detail" && recipe.index === 0)?.title).toBe("通勤开场");
    // The upload's address stays with the picture for the run and the draft.
    expect(state.productImages[0]).toMatchObject({ remoteProvider: "apimart" });
    expect(state.productImages[0].remoteUrl).toMatch(/^http/);
    expect(state.suiteStrategy?.readablePlan).toBe("## 策略\n主图讲轻薄透气");
  });

  it("is blocked without a text route", async () => {
    const { window, busy } = toolWindow({});
    await window.tool.optimizePrompt();
    expect(window.tool.getState().notice).toBe("请在系统设置中完成文字模型和 API Key 配置。");
    expect(busy).toEqual([]);
    expect(window.events("image_suite.plan_optimize_blocked")).toHaveLength(1);
    expect(await chatRequests()).toHaveLength(0);
  });

  it("keeps the previous plan when the call fails and shows why", async () => {
    const { window, busy } = toolWindow();
    const before = window.tool.getState().imageRecipes;
    await suite.server.script([{ path: "/v1/chat/completions", status: 500, times: 3, json: { error: { message: "upstream exploded" } } }]);
    await window.tool.optimizePrompt();
    const state = window.tool.getState();
    expect(state.imageRecipes).toBe(before);
    expect(state.planOpen).toBe(false);
    expect(state.notice).toMatch(/upstream exploded/);
    expect(busy).toEqual([true, false]);
    expect(window.events("image_suite.plan_optimize_failed")).toHaveLength(1);
  });
});
