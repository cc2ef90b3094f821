// What the calculator needs from outside its own folder, as one object: the
// store takes it whole, so tests can hand in fakes.
import type { AgentProfile } from "../../domain/agents";
import type { ProviderErrorLogInput, ProviderRoute, ToolLogInput } from "../../ai/providerRouter";
import type { ProviderConfig } from "../../domain/providers";
import type { LogRecord } from "../../shell/logs";
import type { ToolRuntimeContext } from "../../shell/toolContext";
import type { RoiResult } from "./calculate";
import type { CardCanvasFactory, RenderedCard } from "./card";
import type { RoiCalculatorDraft } from "./calculatorState";
import type { MultiSkuSummary, SkuRowResult } from "./diagnose";
import type { FeeTemplate } from "../../domain/feeTemplates";
import type { PlatformProfile, RoiInputValues } from "../../domain/platforms";
import type { RoiReportInput } from "./report";

export type ToolLogArgs = ToolLogInput;
export type ProviderErrorLogArgs = ProviderErrorLogInput;

export interface RoiAnalysisRequest {
  provider: ProviderConfig;
  agent?: AgentProfile;
  mode?: "single" | "multi";
  productName: string;
  platform: PlatformProfile;
  roiTemplate: FeeTemplate;
  values: RoiInputValues | MultiSkuSummary;
  result: RoiResult;
  batchRows?: SkuRowResult[];
}

/** The text route the analysis uses: a provider with chat, a key and a text model. */
export type RoiTextRoute = Pick<ProviderRoute, "provider" | "model">;

export interface SavedCopy {
  filePath: string;
  uri: string;
}

export interface RoiServices {
  firstTextRoute(context: ToolRuntimeContext): RoiTextRoute | undefined;
  /** The model `generateAnalysis` sends to for this provider. */
  analysisModel(provider: ProviderConfig): string | undefined;
  generateAnalysis(request: RoiAnalysisRequest): Promise<string>;
  readDraft(): RoiCalculatorDraft | null;
  writeDraft(draft: RoiCalculatorDraft): boolean;
  clearDraft(): boolean;
  makeToolLog(args: ToolLogArgs): LogRecord;
  makeProviderErrorLog(args: ProviderErrorLogArgs): LogRecord;
  isDesktop(): boolean;
  saveDataUrlWithDialog(defaultFilename: string, dataUrl: string, extension: string, description: string): Promise<string | undefined>;
  saveFileToAppData(blob: Blob, defaultFilename: string, subdir: string): Promise<SavedCopy>;
  revealPath(path: string): Promise<boolean>;
  writeClipboard(text: string): Promise<void>;
  renderCard(input: RoiReportInput, formatId: string, createCanvas?: CardCanvasFactory): RenderedCard;
  confirm(message: string): boolean;
  nowIso(): string;
  nowMs(): number;
}
