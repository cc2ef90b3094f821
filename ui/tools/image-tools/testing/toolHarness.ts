// A tool runtime context over a real record store with in-memory lists, for
// the image tools' tests: records written through the bridge reach whatever
// host is installed (the fake host in these tests).
import { providerPresets, type ProviderConfig } from "../../../domain/providers";
import type { AppStorageInfo } from "../../../shell/hostTypes";
import type { LogRecord } from "../../../shell/logs";
import { defaultAppPreferences, type AppPreferences } from "../../../shell/preferences";
import type { AssetRecord, RoiHistoryRecord, TaskRecord, ToolRunRecord } from "../../../shell/records";
import { createRuntimeStore } from "../../../shell/runtimeStore";
import type { ListRef } from "../../../shell/runtimeSync";
import { makeStorageInfo } from "../../../shell/testing/fakeHost";
import { createToolRuntimeContext, type ToolRuntimeContext } from "../../../shell/toolContext";
import { platformProfiles } from "../../../domain/platforms";

function listRef<T>(): ListRef<T> & { items: T[] } {
  const ref = {
    items: [] as T[],
    get: () => ref.items,
    set: (next: T[]) => {
      ref.items = next;
    },
  };
  return ref;
}

export interface ToolHarnessOptions {
  providers?: ProviderConfig[];
  keyed?: string[];
  defaultProviderId?: string;
  storage?: boolean;
  preferences?: Partial<AppPreferences>;
  /** Replaces single context operations (e.g. a failing updateTask). */
  override?: Partial<ToolRuntimeContext>;
}

export function createToolHarness(options: ToolHarnessOptions = {}) {
  const tasks = listRef<TaskRecord>();
  const assets = listRef<AssetRecord>();
  const logs = listRef<LogRecord>();
  const toolRuns = listRef<ToolRunRecord>();
  const roiHistory = listRef<RoiHistoryRecord>();
  const providers = options.providers ?? providerPresets.map((p) => ({ ...p }));
  const provider = providers.find((p) => p.id === (options.defaultProviderId ?? "apimart")) ?? providers[0];
  const store = createRuntimeStore({
    getPlatformId: () => "taobao",
    getProviderId: () => provider.id,
    tasks,
    assets,
    logs,
    toolRuns,
    roiHistory,
  });
  const bindings: Array<[string, string]> = [];
  const preferences = { ...defaultAppPreferences(), defaultProviderId: provider.id, ...(options.preferences ?? {}) };
  const context: ToolRuntimeContext = {
    ...createToolRuntimeContext({
      platform: platformProfiles[0],
      setPlatformId: () => undefined,
      provider,
      providers,
      providerKeyPresence: Object.fromEntries((options.keyed ?? ["apimart"]).map((id) => [id, true])),
      selectedProviderId: provider.id,
      storageInfo: options.storage === false ? undefined : (makeStorageInfo() as unknown as AppStorageInfo),
      preferences,
      assets: [],
      loadGalleryAssets: async () => [],
      setToolAgentBinding: (toolId, agentId) => void bindings.push([toolId, agentId]),
      log: store.addLogs,
      enqueueTask: store.enqueueTask,
      loadTaskRecords: async () => tasks.items,
      updateTask: store.updateTask,
      recordAsset: store.recordAsset,
      recordExportedAsset: store.recordExportedAsset,
      saveToolRun: store.saveToolRun,
      updateToolRun: store.updateToolRun,
      roiHistory: [],
      saveRoiHistory: store.saveRoiHistory,
      updateRoiHistory: store.updateRoiHistory,
      deleteRoiHistory: store.deleteRoiHistory,
      recordsWritten: store.recordsWritten,
      sandbox: { instanceId: "native-text-to-image", toolId: "text-to-image", toolName: "营销生图" },
    }),
    ...(options.override ?? {}),
  };
  return {
    context,
    tasks,
    assets,
    toolRuns,
    bindings,
    logs: () => logs.items,
    events: () => logs.items.map((l) => l.event),
    logOf: (event: string) => logs.items.find((l) => l.event === event),
  };
}
