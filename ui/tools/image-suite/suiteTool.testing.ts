// Test support: a tool window around the image-set tool, whose platform
// switches come back as a new context the way the real window does.
import type { ReferenceImage } from "../../ai/imageGenerationKit";
import type { ProviderConfig } from "../../domain/providers";
import type { LogRecord } from "../../shell/logs";
import { defaultAppPreferences, type AppPreferences } from "../../shell/preferences";
import { createToolRuntimeContext, type ToolRuntimeContext } from "../../shell/toolContext";
import { getPlatformProfile } from "../../domain/platforms";
import { createSuiteTool, type SuiteTool, type SuiteToolDeps } from "./suiteTool";

export function imageProvider(id: string, imageModel = "gpt-image-2", extra: Partial<ProviderConfig> = {}): ProviderConfig {
  return {
    id,
    name: id === "apimart" ? "APIMart" : id,
    providerType: "openai-compatible",
    baseURL: "http://127.0.0.1:9",
    apiKeyRef: `provider:${id}`,
    models: [imageModel, "gpt-4o-mini"],
    imageModel,
    llmModel: "gpt-4o-mini",
    capabilities: ["chat", "image"],
    ...extra,
  };
}

export interface WindowOptions {
  platformId?: string;
  providers?: ProviderConfig[];
  keys?: Record<string, boolean>;
  preferences?: AppPreferences;
  deps?: SuiteToolDeps;
}

export interface FakeToolWindow {
  tool: SuiteTool;
  logs: LogRecord[];
  platformRequests: string[];
  context(): ToolRuntimeContext;
  /** The window's keys change (the settings page saved one). */
  setKeys(keys: Record<string, boolean>): void;
  events(name: string): LogRecord[];
}

export function openToolWindow(options: WindowOptions = {}): FakeToolWindow {
  const logs: LogRecord[] = [];
  const platformRequests: string[] = [];
  const providers = options.providers ?? [imageProvider("apimart")];
  let keys = options.keys ?? { apimart: true };
  let platformId = options.platformId ?? "淘宝-天猫";
  let tool: SuiteTool | undefined;
  let current: ToolRuntimeContext;

  const build = (): ToolRuntimeContext =>
    createToolRuntimeContext({
      platform: getPlatformProfile(platformId),
      setPlatformId(next) {
        platformRequests.push(next);
        platformId = next;
        current = build();
        tool?.setContext(current);
      },
      provider: providers[0],
      providers,
      providerKeyPresence: keys,
      selectedProviderId: providers[0].id,
      preferences: options.preferences ?? defaultAppPreferences(),
      assets: [],
      loadGalleryAssets: async () => [],
      setToolAgentBinding: () => undefined,
      log: (entries) => void logs.push(...(entries as LogRecord[])),
      enqueueTask: () => {
        throw new Error("not used");
      },
      loadTaskRecords: async () => [],
      updateTask: () => undefined,
      recordAsset: (asset) => asset,
      recordExportedAsset: () => undefined,
      saveToolRun: () => undefined,
      updateToolRun: () => undefined,
      roiHistory: [],
      saveRoiHistory: async () => ({ status: "saved" }),
      updateRoiHistory: () => undefined,
      deleteRoiHistory: () => undefined,
      recordsWritten: async () => ({ status: "saved" }),
      sandbox: { instanceId: "native-main-image", toolId: "main-image", toolName: "电商套图生成" },
    });

  current = build();
  tool = createSuiteTool(current, options.deps);
  const created = tool;
  return {
    tool: created,
    logs,
    platformRequests,
    context: () => current,
    setKeys(next) {
      keys = next;
      current = build();
      created.setContext(current);
    },
    events: (name) => logs.filter((log) => log.event === name),
  };
}

/** A desktop picture already in the workspace. */
export function workspacePicture(name: string, extra: Partial<ReferenceImage> = {}): ReferenceImage {
  return { id: `ref_${name}`, name, mime: "image/png", size: 100, localPath: `/data/app/assets/references/${name}`, previewUrl: "", ...extra };
}

export function pngFile(name: string, size = 100): File {
  return new File([new Uint8Array(size)], name, { type: "image/png" });
}
