// Test support for runs: a tool window whose records go through the real
// record store to the fake host, with every task and tool-run change kept in
// order, and a clock driver for the kit's five-second polls.
import { expect, vi } from "vitest";
import type { ProviderConfig } from "../../domain/providers";
import type { LogRecord } from "../../shell/logs";
import { defaultAppPreferences } from "../../shell/preferences";
import type { AssetRecord, TaskRecord, ToolRunRecord } from "../../shell/records";
import { createRuntimeStore } from "../../shell/runtimeStore";
import type { ListRef } from "../../shell/runtimeSync";
import { createToolRuntimeContext, type ToolRuntimeContext } from "../../shell/toolContext";
import { getPlatformProfile } from "../../domain/platforms";
import type { SuiteSlot } from "./suiteInputs";
import { createSuiteTool, type SuiteTool } from "./suiteTool";
import { pngFile, workspacePicture } from "./suiteTool.testing";

// Taken before any test fakes the timers: the loopback provider answers in real time.
const realSetTimeout = globalThis.setTimeout;
const realSleep = (ms: number) => new Promise<void>((resolve) => realSetTimeout(resolve, ms));

function listRef<T>(): ListRef<T> & { value: T[] } {
  const ref = {
    value: [] as T[],
    get: () => ref.value,
    set: (next: T[]) => {
      ref.value = next;
    },
  };
  return ref;
}

export interface RunWindow {
  tool: SuiteTool;
  tasks: () => TaskRecord[];
  toolRuns: () => ToolRunRecord[];
  assets: () => AssetRecord[];
  logs: () => LogRecord[];
  events(name: string): LogRecord[];
  taskPatches: Array<Partial<TaskRecord>>;
  runPatches: Array<Partial<ToolRunRecord>>;
  /** The window's provider becomes this one (the settings changed). */
  selectProvider(id: string): void;
  context(): ToolRuntimeContext;
}

export function openRunWindow(providers: ProviderConfig[], platformId = "淘宝-天猫"): RunWindow {
  globalThis.localStorage?.clear();
  const tasks = listRef<TaskRecord>();
  const assets = listRef<AssetRecord>();
  const logs = listRef<LogRecord>();
  const toolRuns = listRef<ToolRunRecord>();
  const roiHistory = listRef<Record<string, unknown> & { id: string }>();
  let selected = providers[0];
  const store = createRuntimeStore({
    getPlatformId: () => platformId,
    getProviderId: () => selected.id,
    tasks,
    assets,
    logs,
    toolRuns,
    roiHistory,
  });
  const taskPatches: Array<Partial<TaskRecord>> = [];
  const runPatches: Array<Partial<ToolRunRecord>> = [];
  let tool: SuiteTool | undefined;
  let current: ToolRuntimeContext;
  const build = () =>
    createToolRuntimeContext({
      platform: getPlatformProfile(platformId),
      setPlatformId: () => undefined,
      provider: selected,
      providers,
      providerKeyPresence: Object.fromEntries(providers.map((provider) => [provider.id, true])),
      selectedProviderId: selected.id,
      preferences: { ...defaultAppPreferences(), defaultProviderId: "" },
      assets: assets.value,
      loadGalleryAssets: async () => assets.value,
      setToolAgentBinding: () => undefined,
      log: store.addLogs,
      enqueueTask: store.enqueueTask,
      loadTaskRecords: async () => tasks.value,
      updateTask: (id, patch) => {
        taskPatches.push(patch);
        store.updateTask(id, patch);
      },
      recordAsset: store.recordAsset,
      recordExportedAsset: store.recordExportedAsset,
      saveToolRun: store.saveToolRun,
      updateToolRun: (id, patch) => {
        runPatches.push(patch);
        store.updateToolRun(id, patch);
      },
      roiHistory: [],
      saveRoiHistory: async () => ({ status: "saved" }),
      updateRoiHistory: () => undefined,
      deleteRoiHistory: () => undefined,
      recordsWritten: store.recordsWritten,
      sandbox: { instanceId: "native-main-image", toolId: "main-image", toolName: "电商套图生成" },
    });
  current = build();
  tool = createSuiteTool(current);
  const created = tool;
  return {
    tool: created,
    tasks: () => tasks.value,
    toolRuns: () => toolRuns.value,
    assets: () => assets.value,
    logs: () => logs.value,
    events: (name) => logs.value.filter((log) => log.event === name),
    taskPatches,
    runPatches,
    selectProvider(id) {
      selected = providers.find((provider) => provider.id === id) ?? selected;
      current = build();
      created.setContext(current);
    },
    context: () => current,
  };
}

/** Name and one in-memory picture: everything a run needs besides the plan the tables give. */
export function fillInputs(tool: SuiteTool, pictures = [workspacePicture("front.png", { file: pngFile("front.png") })]): void {
  tool.setProductName("防晒衣");
  tool.setProductBrief("轻薄透气，适合通勤骑行");
  tool.update(() => ({ productImages: pictures }));
}

/**
 * Advances the fake clock in poll steps while the loopback provider answers
 * in real time, until the promise settles.
 */
export async function drive<T>(promise: Promise<T>, step = 5000, maxSteps = 400): Promise<T> {
  let settled = false;
  const watched = promise.finally(() => {
    settled = true;
  });
  for (let i = 0; i < maxSteps && !settled; i += 1) {
    await realSleep(15);
    await vi.advanceTimersByTimeAsync(step);
  }
  return watched;
}

/** Waits in real time (the fake answering meanwhile) until the slots satisfy the test. */
export async function until(tool: SuiteTool, test: (slots: SuiteSlot[]) => boolean): Promise<void> {
  for (let i = 0; i < 400 && !test(tool.getState().slots); i += 1) {
    await vi.advanceTimersByTimeAsync(0);
    await realSleep(5);
  }
  expect(test(tool.getState().slots)).toBe(true);
}
