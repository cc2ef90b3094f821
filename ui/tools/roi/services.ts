// What the calculator needs from outside its own folder, as one object: the
// store takes it whole, so tests can hand in fakes.
import type { AgentProfile } from "../../ai/agents";
import type { ProviderConfig } from "../../ai/providers";
import type { LogRecord } from "../../shell/logs";
import type { ToolRuntimeContext } from "../../shell/toolContext";
import type { RoiResult } from "./calculate";
import type { CardCanvasFactory, RenderedCard } from "./card";
import type { RoiCalculatorDraft } from "./calculatorState";
import type { MultiSkuSummary, SkuRowResult } from "./diagnose";
import type { FeeTemplate } from "./feeTemplates";
import type { PlatformProfile, RoiInputValues } from "./platforms";
import type { RoiReportInput } from "./report";

export interface ToolLogArgs {
  toolId: string;
  toolName: string;
  event: string;
  message: string;
  level?: string;
  category?: string;
  detail?: string;
  statusCode?: number;
  providerId?: string;
  platformId?: string;
  source?: string;
  recoverable?: boolean;
  durationMs?: number;
  metadata?: Record<string, unknown>;
  context?: ToolRuntimeContext;
}

export interface ProviderErrorLogArgs extends ToolLogArgs {
  error: unknown;
  fallbackMessage?: string;
}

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
export interface RoiTextRoute {
  provider: ProviderConfig;
  model: string;
}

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
  /** Outside the desktop: hands a file to the browser as a download. */
  downloadFile(defaultFilename: string, blob: Blob): void;
  revealPath(path: string): Promise<boolean>;
  writeClipboard(text: string): Promise<void>;
  renderCard(input: RoiReportInput, formatId: string, createCanvas?: CardCanvasFactory): RenderedCard;
  confirm(message: string): boolean;
  nowIso(): string;
  nowMs(): number;
}
