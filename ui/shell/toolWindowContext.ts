// The tool's context in a standalone tool window: the selected platform and
// provider, the records through the window's store, gallery and task pages.
import { providerPresets } from "../domain/providers";
import { getPlatformProfile, platformProfiles } from "../domain/platforms";
import * as bridge from "./desktopBridge";
import type { AssetRecord, TaskRecord } from "./records";
import type { RuntimeStore } from "./runtimeStore";
import { createSandboxToolContext, createToolRuntimeContext, type ToolRuntimeContext } from "./toolContext";
import type { ToolDefinition } from "./toolRegistry";
import { toolWindowIdFor } from "./toolWindows";
import type { RuntimeWindowState } from "./windowState";

export interface ToolWindowContextDeps {
  tool: ToolDefinition | undefined;
  setPlatformId: (id: string) => void;
  setToolAgentBinding: (toolId: string, agentId: string) => void;
  store: RuntimeStore;
}

export function createToolWindowContextBuilder({ tool, setPlatformId, setToolAgentBinding, store }: ToolWindowContextDeps) {
  const loadGalleryAssets = async (options: { limit?: number; offset?: number; createdAfter?: string } = {}) =>
    (
      await bridge.queryRuntimeRecords<AssetRecord>("asset", {
        limit: options.limit ?? 200,
        offset: options.offset ?? 0,
        createdAfter: options.createdAfter,
      })
    ).map((a) => bridge.withAssetUri(a));

  const loadTaskRecords = (options: { limit?: number; offset?: number; createdAfter?: string } = {}) =>
    bridge.queryRuntimeRecords<TaskRecord>("task", {
      limit: options.limit ?? 100,
      offset: options.offset ?? 0,
      createdAfter: options.createdAfter,
    });

  /** The tool's context for the given state; only depends on the values it reads. */
  function buildContext(s: RuntimeWindowState): ToolRuntimeContext | null {
    if (!tool) return null;
    const platform = getPlatformProfile(s.selectedPlatformId);
    const provider = s.providers.find((p) => p.id === s.selectedProviderId) ?? s.providers[0] ?? providerPresets[0];
    const base = createToolRuntimeContext({
      platform,
      setPlatformId,
      provider,
      providers: s.providers,
      providerKeyPresence: s.keyPresence,
      providerKeyProblems: s.keyProblems,
      selectedProviderId: s.selectedProviderId,
      storageInfo: s.storageInfo ?? undefined,
      preferences: s.preferences,
      assets: s.assets,
      loadGalleryAssets,
      setToolAgentBinding,
      log: store.addLogs,
      enqueueTask: store.enqueueTask,
      loadTaskRecords,
      updateTask: store.updateTask,
      recordAsset: store.recordAsset,
      recordExportedAsset: store.recordExportedAsset,
      saveToolRun: store.saveToolRun,
      updateToolRun: store.updateToolRun,
      roiHistory: s.roiHistory,
      saveRoiHistory: store.saveRoiHistory,
      updateRoiHistory: store.updateRoiHistory,
      deleteRoiHistory: store.deleteRoiHistory,
      recordsWritten: store.recordsWritten,
    });
    return createSandboxToolContext({
      base,
      tool,
      instanceId: toolWindowIdFor(tool.id),
      platforms: platformProfiles,
      window: { platformId: s.selectedPlatformId, providerId: s.selectedProviderId },
      patchWindow: (patch) => {
        if (patch.platformId) setPlatformId(patch.platformId);
      },
    });
  }

  return buildContext;
}
