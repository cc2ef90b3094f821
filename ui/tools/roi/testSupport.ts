// Test doubles of the calculator's surroundings: a tool context that keeps
// what the calculator writes in order, and services with switchable fakes.
import { providerPresets, type ProviderConfig } from "../../domain/providers";
import { makeLog, type LogRecord } from "../../shell/logs";
import { defaultAppPreferences } from "../../shell/preferences";
import type { AssetRecord, RoiHistoryRecord as StoredRoiHistory, TaskRecord, ToolRunRecord } from "../../shell/records";
import type { WriteOutcome } from "../../shell/recordWriter";
import { createToolRuntimeContext, type ToolRuntimeContext } from "../../shell/toolContext";
import type { RoiCalculatorDraft } from "./calculatorState";
import { renderRoiDiagnosisCard } from "./card";
import { calculatePlatformRoi } from "./calculate";
import { diagnoseSingleSku, validateRoiInputs } from "./diagnose";
import { getPlatformFeeTemplate } from "../../domain/feeTemplates";
import { getPlatformDefaults, getPlatformProfile } from "../../domain/platforms";
import type { RoiReportInput } from "./report";
import type { RoiServices } from "./services";

export interface ContextLog {
  /** Every context write in call order, e.g. ["saveRoiHistory", id]. */
  writes: Array<[string, unknown]>;
  logs: LogRecord[];
  history: StoredRoiHistory[];
  toolRuns: ToolRunRecord[];
  exported: Array<{ asset: AssetRecord; task: TaskRecord }>;
}

export const testProvider: ProviderConfig = {
  ...providerPresets[0],
  id: "fake",
  name: "Fake 文本",
  models: ["fake-chat", "fake-image"],
  llmModel: "fake-chat",
  capabilities: ["chat"],
};

export function makeTestContext(
  options: {
    platformId?: string;
    provider?: ProviderConfig;
    keyReady?: boolean;
    history?: StoredRoiHistory[];
    /** The database's answer to a history write (saved at once when not given). */
    answerHistoryWrite?: (entry: StoredRoiHistory) => Promise<WriteOutcome>;
  } = {},
): { context: ToolRuntimeContext; record: ContextLog } {
  const record: ContextLog = { writes: [], logs: [], history: [...(options.history ?? [])], toolRuns: [], exported: [] };
  const provider = options.provider ?? testProvider;
  const context = createToolRuntimeContext({
    platform: getPlatformProfile(options.platformId ?? "amazon"),
    setPlatformId: () => undefined,
    provider,
    providers: [provider],
    providerKeyPresence: { [provider.id]: options.keyReady ?? true },
    selectedProviderId: provider.id,
    preferences: defaultAppPreferences(),
    assets: [],
    loadGalleryAssets: async () => [],
    setToolAgentBinding: () => undefined,
    log: (entries) => record.logs.push(...entries.map((entry) => makeLog(entry))),
    enqueueTask: () => {
      throw new Error("not used");
    },
    loadTaskRecords: async () => [],
    updateTask: () => undefined,
    recordAsset: (asset) => asset,
    recordExportedAsset: (asset, task) => {
      record.writes.push(["recordExportedAsset", asset.id]);
      record.exported.push({ asset, task });
    },
    saveToolRun: (run) => {
      record.writes.push(["saveToolRun", run.id]);
      record.toolRuns.push(run);
    },
    updateToolRun: () => undefined,
    roiHistory: [],
    saveRoiHistory: async (entry) => {
      record.writes.push(["saveRoiHistory", entry.id]);
      const outcome: WriteOutcome = options.answerHistoryWrite ? await options.answerHistoryWrite(entry) : { status: "saved" };
      // As the store: the list takes the record once the write answered that it is saved.
      // What another window or the database gets: JSON, where +∞ is null.
      if (outcome.status === "saved") record.history = [JSON.parse(JSON.stringify(entry)), ...record.history.filter((r) => r.id !== entry.id)];
      return outcome;
    },
    updateRoiHistory: (id, patch) => {
      record.writes.push(["updateRoiHistory", { id, ...patch }]);
      record.history = record.history.map((r) => (r.id === id ? { ...r, ...patch } : r));
    },
    deleteRoiHistory: (id) => {
      record.writes.push(["deleteRoiHistory", id]);
      record.history = record.history.filter((r) => r.id !== id);
    },
    recordsWritten: async () => ({ status: "saved" }),
  });
  // The shell hands a new context with the new list on every change; here one context reads the live list.
  Object.defineProperty(context, "roiHistory", { get: () => record.history });
  return { context, record };
}

export interface FakeServices extends RoiServices {
  drafts: { stored: RoiCalculatorDraft | null; writes: number; cleared: number };
  clipboard: string[];
  dialogs: Array<{ name: string; extension: string; description: string }>;
  copies: Array<{ name: string; subdir: string; type: string }>;
  downloads: string[];
  /** What the next analyses answer: a text, or an error to throw. */
  answers: Array<string | Error>;
  dialogAnswer: string | undefined;
  desktop: boolean;
  clipboardError?: Error;
  confirmAnswer: boolean;
  revealAnswer: boolean | Error;
  clock: number;
}

export function makeFakeServices(overrides: Partial<FakeServices> = {}): FakeServices {
  const services: FakeServices = {
    drafts: { stored: null, writes: 0, cleared: 0 },
    clipboard: [],
    dialogs: [],
    copies: [],
    downloads: [],
    answers: [],
    dialogAnswer: "/home/user/card.png",
    desktop: true,
    confirmAnswer: true,
    revealAnswer: true,
    clock: Date.parse("2026-06-01T08:00:00.000Z"),
    firstTextRoute: (context) =>
      context.resolveProviderKeyReady(context.provider.id) ? { provider: context.provider, model: context.provider.llmModel ?? "" } : undefined,
    analysisModel: (provider) => provider.llmModel,
    generateAnalysis: async () => {
      const next = services.answers.shift();
      if (next === undefined) throw new Error("no scripted answer");
      if (next instanceof Error) throw next;
      return next;
    },
    readDraft: () => services.drafts.stored,
    writeDraft: (draft) => {
      services.drafts.stored = JSON.parse(JSON.stringify(draft));
      services.drafts.writes += 1;
      return true;
    },
    clearDraft: () => {
      services.drafts.stored = null;
      services.drafts.cleared += 1;
      return true;
    },
    makeToolLog: (args) =>
      makeLog({
        level: args.level ?? "info",
        category: args.category ?? "ui",
        scope: args.toolName,
        event: args.event,
        message: args.message,
        providerId: args.providerId,
        platformId: args.platformId,
        source: args.source,
        metadata: { toolId: args.toolId, toolName: args.toolName, ...args.metadata },
      }),
    makeProviderErrorLog: (args) =>
      makeLog({ level: "error", category: "provider", scope: args.toolName, event: args.event, message: args.message, metadata: args.metadata }),
    isDesktop: () => services.desktop,
    saveDataUrlWithDialog: async (name, _dataUrl, extension, description) => {
      // Outside the desktop the wrapper downloads the file and answers no path.
      if (!services.desktop) {
        services.downloads.push(name);
        return undefined;
      }
      services.dialogs.push({ name, extension, description });
      return services.dialogAnswer;
    },
    saveFileToAppData: async (blob, name, subdir) => {
      services.copies.push({ name, subdir, type: blob.type });
      return { filePath: `/data/app/assets/${subdir}/${name}`, uri: `asset://localhost/${name}` };
    },
    revealPath: async () => {
      if (services.revealAnswer instanceof Error) throw services.revealAnswer;
      return services.revealAnswer;
    },
    writeClipboard: async (text) => {
      if (services.clipboardError) throw services.clipboardError;
      services.clipboard.push(text);
    },
    renderCard: (input, formatId) =>
      renderRoiDiagnosisCard(input, formatId, () => ({
        width: 0,
        height: 0,
        getContext: () => recordingContext().ctx,
        toDataURL: (type?: string) => `data:${type ?? "image/png"};base64,AAAA`,
      })),
    confirm: () => services.confirmAnswer,
    nowIso: () => new Date(services.clock).toISOString(),
    nowMs: () => (services.clock += 1000),
    ...overrides,
  };
  return services;
}

export interface DrawnText {
  text: string;
  x: number;
  y: number;
  font: string;
}

export interface FilledBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
  fillStyle: string;
}

/**
 * A 2D context that draws nothing and records the text it was asked to draw
 * and the box of every filled path. Glyphs are `size × 0.6` wide, CJK and
 * other wide characters `size` wide.
 */
export function recordingContext(): { ctx: CanvasRenderingContext2D; texts: DrawnText[]; fills: FilledBox[] } {
  const texts: DrawnText[] = [];
  const fills: FilledBox[] = [];
  const state = { font: "10px sans-serif", fillStyle: "" as unknown, points: [] as Array<[number, number]> };
  const sizeOf = () => Number(/(\d+)px/.exec(state.font)?.[1] ?? 10);
  const width = (text: string) => Array.from(text).reduce((sum, ch) => sum + (ch.codePointAt(0)! >= 0x2e80 ? 1 : 0.6), 0) * sizeOf();
  const point = (x: number, y: number) => void state.points.push([x, y]);
  const noop = () => undefined;
  const ctx = {
    get font() {
      return state.font;
    },
    set font(value: string) {
      state.font = value;
    },
    get fillStyle() {
      return state.fillStyle;
    },
    set fillStyle(value: unknown) {
      state.fillStyle = value;
    },
    strokeStyle: "",
    lineWidth: 1,
    globalAlpha: 1,
    textBaseline: "alphabetic",
    measureText: (text: string) => ({ width: width(text) }),
    fillText: (text: string, x: number, y: number) => texts.push({ text, x, y, font: state.font }),
    createLinearGradient: () => ({ addColorStop: noop }),
    fillRect: noop,
    beginPath: () => void (state.points = []),
    moveTo: point,
    lineTo: point,
    arcTo: (x1: number, y1: number, x2: number, y2: number) => {
      point(x1, y1);
      point(x2, y2);
    },
    arc: (x: number, y: number, r: number) => {
      point(x - r, y - r);
      point(x + r, y + r);
    },
    closePath: noop,
    fill: () => {
      if (state.points.length === 0) return;
      const xs = state.points.map(([x]) => x);
      const ys = state.points.map(([, y]) => y);
      const style = typeof state.fillStyle === "string" ? state.fillStyle : "";
      fills.push({ left: Math.min(...xs), top: Math.min(...ys), right: Math.max(...xs), bottom: Math.max(...ys), fillStyle: style });
    },
    stroke: noop,
    save: noop,
    restore: noop,
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, texts, fills };
}

/** A single-SKU report input of a small Amazon calculation. */
export function reportInput(overrides: Partial<RoiReportInput> = {}): RoiReportInput {
  const amazon = getPlatformProfile("amazon");
  const values = { ...getPlatformDefaults(amazon), price: 30, cost: 8, adSpend: 4 };
  const result = calculatePlatformRoi(amazon, values);
  return {
    productName: "保温杯",
    platform: amazon,
    values,
    result,
    aiDiagnosis: diagnoseSingleSku("保温杯", amazon, values, result, validateRoiInputs(values)),
    aiAnalysis: "## 1. 一句话结论\n- 建议先用小预算验证主图点击率和转化\n- 控制广告费在保本线以内并跟踪退款",
    roiTemplate: getPlatformFeeTemplate(amazon),
    batchRows: [],
    layout: "business",
    ...overrides,
  };
}

