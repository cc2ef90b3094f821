import { StrictMode } from "react";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { providerPresets } from "../domain/providers";
import { platformProfiles } from "../domain/platforms";
import type { LogRecord } from "./logs";
import { defaultAppPreferences } from "./preferences";
import type { TaskRecord } from "./records";
import type { EnqueueTaskInput } from "./runtimeStore";
import { createSandboxToolContext, createToolRuntimeContext, ToolSandboxBoundary, type ToolRuntimeContext } from "./toolContext";

afterEach(cleanup);

function baseContext(overrides: Partial<Parameters<typeof createToolRuntimeContext>[0]> = {}) {
  const enqueued: EnqueueTaskInput[] = [];
  const logged: Array<Partial<LogRecord>> = [];
  const context = createToolRuntimeContext({
    platform: platformProfiles[0],
    setPlatformId: () => undefined,
    provider: providerPresets[0],
    providers: [...providerPresets],
    providerKeyPresence: { apimart: true, deepseek: false },
    selectedProviderId: "apimart",
    preferences: defaultAppPreferences(),
    assets: [],
    loadGalleryAssets: async () => [],
    setToolAgentBinding: () => undefined,
    log: (entries) => logged.push(...entries),
    enqueueTask: (input) => {
      enqueued.push(input);
      return { id: "task_1", ...input } as unknown as TaskRecord;
    },
    loadTaskRecords: async () => [],
    updateTask: () => undefined,
    recordAsset: (a) => a,
    recordExportedAsset: () => undefined,
    saveToolRun: () => undefined,
    updateToolRun: () => undefined,
    roiHistory: [],
    saveRoiHistory: async () => ({ status: "saved" }),
    updateRoiHistory: () => undefined,
    deleteRoiHistory: () => undefined,
    recordsWritten: async () => ({ status: "saved" }),
    ...overrides,
  });
  return { context, enqueued, logged };
}

const otherPlatform = platformProfiles.find((p) => p.id !== platformProfiles[0].id)!;
const tool = { id: "main-image", name: "电商套图生成" };

describe("createToolRuntimeContext", () => {
  it("reads key presence for the selected provider and any other, missing entries as false", () => {
    const { context } = baseContext();
    expect(context.providerKeyReady).toBe(true);
    expect(context.resolveProviderKeyReady("deepseek")).toBe(false);
    expect(context.resolveProviderKeyReady("not-there")).toBe(false);
    expect(baseContext({ selectedProviderId: "openai" }).context.providerKeyReady).toBe(false);
  });
});

describe("createSandboxToolContext", () => {
  it.each([
    ["window platform wins", { platformId: otherPlatform.id }, otherPlatform.id],
    ["no window platform falls back to the base", {}, platformProfiles[0].id],
    ["unknown platform id keeps the base platform", { platformId: "nowhere" }, platformProfiles[0].id],
  ])("%s", (_name, win, expected) => {
    const { context } = baseContext();
    const sandbox = createSandboxToolContext({
      base: context,
      tool,
      instanceId: "native-main-image",
      platforms: platformProfiles,
      window: win,
      patchWindow: () => undefined,
    });
    expect(sandbox.platform.id).toBe(expected);
  });

  it("enqueueTask fills a missing platform and provider but keeps explicit ones", () => {
    const { context, enqueued } = baseContext();
    const sandbox = createSandboxToolContext({
      base: context,
      tool,
      instanceId: "native-main-image",
      platforms: platformProfiles,
      window: { platformId: otherPlatform.id, providerId: "deepseek" },
      patchWindow: () => undefined,
    });
    sandbox.enqueueTask({ toolId: tool.id, toolName: tool.name, prompt: "p", inputSummary: "s" });
    sandbox.enqueueTask({ toolId: tool.id, toolName: tool.name, prompt: "p", inputSummary: "s", platformId: "amazon", providerId: "openai" });
    expect(enqueued.map((t) => [t.platformId, t.providerId])).toEqual([
      [otherPlatform.id, "deepseek"],
      ["amazon", "openai"],
    ]);
  });

  it("takes the window's provider with its key presence, names the sandbox and patches the window on a platform switch", () => {
    const { context } = baseContext();
    const patches: unknown[] = [];
    const sandbox = createSandboxToolContext({
      base: context,
      tool,
      instanceId: "native-main-image",
      platforms: platformProfiles,
      window: { providerId: "deepseek" },
      patchWindow: (patch) => patches.push(patch),
    });
    expect(sandbox.provider.id).toBe("deepseek");
    expect(sandbox.providerKeyReady).toBe(false);
    expect(sandbox.sandbox).toEqual({ instanceId: "native-main-image", toolId: "main-image", toolName: "电商套图生成" });
    sandbox.setPlatformId(otherPlatform.id);
    expect(patches).toEqual([{ platformId: otherPlatform.id }]);
  });
});

describe("ToolSandboxBoundary", () => {
  let failing = true;
  let renders = 0;
  function FlakyTool() {
    renders += 1;
    if (failing) throw new Error("画布初始化失败");
    return <p>工具已就绪</p>;
  }

  function sandboxFor(context: ToolRuntimeContext) {
    return createSandboxToolContext({
      base: context,
      tool,
      instanceId: "native-main-image",
      platforms: platformProfiles,
      patchWindow: () => undefined,
    });
  }

  beforeEach(() => {
    failing = true;
    renders = 0;
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["plain", false],
    ["strict mode", true],
  ])("isolates a crash, logs it once and reloads the tool (%s)", (_name, strict) => {
    const { context, logged } = baseContext();
    const sandbox = sandboxFor(context);
    const tree = (
      <div>
        <span>窗口其余部分</span>
        <ToolSandboxBoundary context={sandbox}>
          <FlakyTool />
        </ToolSandboxBoundary>
      </div>
    );
    render(strict ? <StrictMode>{tree}</StrictMode> : tree);

    expect(screen.getByText("当前工具窗口出现错误，已隔离到本窗口。")).toBeTruthy();
    expect(screen.getByText("画布初始化失败")).toBeTruthy();
    expect(screen.getByText("窗口其余部分")).toBeTruthy();
    // The notice's grid is icon, text, action.
    const notice = document.querySelector(".panel.tool-sandbox-error")!;
    expect(Array.from(notice.children).map((c) => c.tagName.toLowerCase())).toEqual(["svg", "div", "button"]);
    expect(logged).toHaveLength(1);
    expect(logged[0]).toMatchObject({
      level: "error",
      category: "ui",
      scope: "电商套图生成",
      event: "tool.sandbox.crashed",
      message: "工具沙盒渲染失败",
      detail: "画布初始化失败",
      source: "ToolSandboxBoundary",
      recoverable: true,
      metadata: { toolId: "main-image", instanceId: "native-main-image" },
    });
    expect(String(logged[0].stack)).toContain("FlakyTool");

    failing = false;
    const before = renders;
    act(() => {
      fireEvent.click(screen.getByText("重新加载工具"));
    });
    expect(screen.getByText("工具已就绪")).toBeTruthy();
    expect(renders).toBeGreaterThan(before);
    expect(logged).toHaveLength(1);
  });
});
