// The calculator's state: its initial form, the stored draft, the figures
// derived from it and the analysis agent of the tool.
import { resolveToolAgents, DEFAULT_AGENT_ID, type AgentProfile, type AgentPreferences } from "../../domain/agents";
import { toolAgentCatalog } from "../../domain/toolAgentCatalog";
import { calculatePlatformRoi, type RoiResult } from "./calculate";
import {
  averageRoiResults,
  buildSkuRowResults,
  createDefaultSkuRows,
  diagnoseMultiSku,
  diagnoseSingleSku,
  multiSkuHeaderFigures,
  normalizeSkuRows,
  summarizeSkuRows,
  validateRoiInputs,
  type MultiSkuHeaderFigures,
  type MultiSkuSummary,
  type RoiDiagnosis,
  type RoiInputIssue,
  type SkuRow,
  type SkuRowResult,
} from "./diagnose";
import { getPlatformFeeTemplate, type FeeTemplate } from "../../domain/feeTemplates";
import { emptyHistoryFilters, roiToolId, type RoiHistoryFilters, type RoiMode } from "./history";
import { getPlatformDefaults, type PlatformProfile, type RoiInputValues } from "../../domain/platforms";
import type { RoiCardFormatId, RoiExportLayout } from "./report";
import { mergeRoiValues } from "./values";

export const defaultProductName = "夏季防晒衣";

export interface ModeAnalysis {
  text: string;
  error: string;
  running: boolean;
  requestedAt?: string;
  activeRecordId?: string;
}

export interface RoiCalculatorState {
  platformId: string;
  providerId: string;
  productName: string;
  values: RoiInputValues;
  skuRows: SkuRow[];
  mode: RoiMode;
  single: ModeAnalysis;
  multi: ModeAnalysis;
  notice: string;
  cardFormat: RoiCardFormatId;
  layout: RoiExportLayout;
  readerOpen: boolean;
  selectedHistoryId?: string;
  highlightedHistoryId?: string;
  pendingDeleteId?: string;
  filters: RoiHistoryFilters;
  selectedAgentId: string;
}

const emptyAnalysis = (): ModeAnalysis => ({ text: "", error: "", running: false });

export function initialCalculatorState(platform: PlatformProfile, providerId: string): RoiCalculatorState {
  return {
    platformId: platform.id,
    providerId,
    productName: defaultProductName,
    values: getPlatformDefaults(platform),
    skuRows: createDefaultSkuRows(platform),
    mode: "single",
    single: emptyAnalysis(),
    multi: emptyAnalysis(),
    notice: "",
    cardFormat: "png-portrait",
    layout: "business",
    readerOpen: false,
    filters: { ...emptyHistoryFilters },
    selectedAgentId: DEFAULT_AGENT_ID,
  };
}

/** What a platform change resets: the inputs, rows and both analyses. */
export function platformChangedState(state: RoiCalculatorState, platform: PlatformProfile): RoiCalculatorState {
  return {
    ...state,
    platformId: platform.id,
    values: getPlatformDefaults(platform),
    skuRows: createDefaultSkuRows(platform),
    // An analysis still running was for the old platform; its answer is dropped.
    single: emptyAnalysis(),
    multi: emptyAnalysis(),
  };
}

// ---------------------------------------------------------------------------
// Draft

export interface RoiCalculatorDraft {
  version: 1;
  platformId: string;
  providerId: string;
  productName: string;
  skuMode: RoiMode;
  values: RoiInputValues;
  skuRows: SkuRow[];
  aiAnalysis: string;
  multiAiAnalysis: string;
  analysisRequestedAt?: string;
  multiAnalysisRequestedAt?: string;
  activeRoiHistoryId?: string;
  activeMultiRoiHistoryId?: string;
  updatedAt: string;
}

export const roiDraftSpec = { toolId: roiToolId, version: 1, legacyKeys: ["qavo-roi-calculator-draft"] };

/** The stored value as a draft of this version, else null. */
export function parseRoiDraft(value: unknown): RoiCalculatorDraft | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const draft = value as Record<string, unknown>;
  return draft.version === 1 ? (draft as unknown as RoiCalculatorDraft) : null;
}

export function buildRoiDraft(state: RoiCalculatorState, updatedAt: string): RoiCalculatorDraft {
  return {
    version: 1,
    platformId: state.platformId,
    providerId: state.providerId,
    productName: state.productName,
    skuMode: state.mode,
    values: state.values,
    skuRows: state.skuRows,
    aiAnalysis: state.single.text,
    multiAiAnalysis: state.multi.text,
    analysisRequestedAt: state.single.requestedAt,
    multiAnalysisRequestedAt: state.multi.requestedAt,
    activeRoiHistoryId: state.single.activeRecordId,
    activeMultiRoiHistoryId: state.multi.activeRecordId,
    updatedAt,
  };
}

/** The fields whose change rewrites the draft. */
export function draftTrackedFields(state: RoiCalculatorState): unknown[] {
  return [
    state.platformId, state.providerId, state.productName, state.mode, state.values, state.skuRows, state.single.text,
    state.multi.text, state.single.requestedAt, state.multi.requestedAt, state.single.activeRecordId, state.multi.activeRecordId,
  ];
}

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

/**
 * The state a stored draft gives. Inputs come back when the platform matches;
 * analyses and active records only when the provider matches too, so a first
 * key save (which can change the provider) does not throw the form away.
 */
export function applyRoiDraft(
  state: RoiCalculatorState,
  draft: RoiCalculatorDraft | null,
  platform: PlatformProfile,
): { state: RoiCalculatorState; accepted: boolean } {
  if (!draft || draft.version !== 1 || draft.platformId !== platform.id) return { state, accepted: false };
  const next: RoiCalculatorState = { ...state, single: { ...state.single }, multi: { ...state.multi } };
  const name = text(draft.productName);
  if (name !== undefined) next.productName = name;
  if (draft.skuMode === "single" || draft.skuMode === "multi") next.mode = draft.skuMode;
  if (draft.values !== undefined) next.values = mergeRoiValues(platform, draft.values);
  if (draft.skuRows !== undefined) next.skuRows = normalizeSkuRows(platform, draft.skuRows);
  if (draft.providerId === state.providerId) {
    const fill = (target: ModeAnalysis, analysis: unknown, requestedAt: unknown, active: unknown) => {
      if (text(analysis) !== undefined) target.text = text(analysis)!;
      if (text(requestedAt) !== undefined) target.requestedAt = text(requestedAt);
      if (text(active) !== undefined) target.activeRecordId = text(active);
    };
    fill(next.single, draft.aiAnalysis, draft.analysisRequestedAt, draft.activeRoiHistoryId);
    fill(next.multi, draft.multiAiAnalysis, draft.multiAnalysisRequestedAt, draft.activeMultiRoiHistoryId);
  }
  return { state: next, accepted: true };
}

// ---------------------------------------------------------------------------
// Derived figures

export interface RoiDerived {
  result: RoiResult;
  issues: RoiInputIssue[];
  template: FeeTemplate;
  diagnosis: RoiDiagnosis;
  skuResults: SkuRowResult[];
  averaged: RoiResult;
  summary: MultiSkuSummary;
  multiDiagnosis: RoiDiagnosis;
  figures: MultiSkuHeaderFigures;
}

export function deriveRoi(platform: PlatformProfile, productName: string, values: RoiInputValues, skuRows: SkuRow[]): RoiDerived {
  const result = calculatePlatformRoi(platform, values);
  const issues = validateRoiInputs(values);
  const skuResults = buildSkuRowResults(platform, skuRows);
  const averaged = averageRoiResults(skuResults);
  return {
    result,
    issues,
    template: getPlatformFeeTemplate(platform),
    diagnosis: diagnoseSingleSku(productName, platform, values, result, issues),
    skuResults,
    averaged,
    summary: summarizeSkuRows(averaged, skuResults),
    multiDiagnosis: diagnoseMultiSku(productName, platform, skuResults),
    figures: multiSkuHeaderFigures(skuResults),
  };
}

// ---------------------------------------------------------------------------
// Agent

export interface RoiAgentChoice {
  /** The enabled analysis agent the analysis is sent with, if any. */
  agent?: AgentProfile;
  options: AgentProfile[];
  selectValue: string;
  name: string;
  trace: Record<string, unknown>;
}

export function resolveRoiAgent(preferences: AgentPreferences, selectedAgentId: string): RoiAgentChoice {
  const resolved = resolveToolAgents(roiToolId, selectedAgentId, preferences, { tools: toolAgentCatalog });
  const candidate = resolved.agent && resolved.agent.kind === "analysis" ? resolved.agent : undefined;
  const agent = candidate && candidate.enabled ? candidate : undefined;
  const options = resolved.agents.filter((entry) => entry.enabled && entry.kind === "analysis");
  return {
    agent,
    options,
    selectValue: agent ? agent.id : DEFAULT_AGENT_ID,
    name: agent ? agent.name : "未启用 ROI Agent",
    trace: {
      selectedAgentId,
      defaultAgentId: resolved.defaultAgent?.id,
      selectedAgentName: agent?.name,
      availableAgentCount: options.length,
      agentMissingReason: resolved.missingReason,
      agentResolvedFromFallback: selectedAgentId === DEFAULT_AGENT_ID || candidate?.id !== selectedAgentId,
    },
  };
}
