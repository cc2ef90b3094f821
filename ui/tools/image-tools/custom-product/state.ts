// The custom-product tool's view state, its slots and the draft it keeps.
import { DEFAULT_AGENT_ID } from "../../../domain/agents";
import type { ReferenceImage } from "../../../ai/imageGenerationKit";
import { createId } from "../../../shell/logs";
import { hasDraftVersion, parseDraftReference, toDraftReference, type DraftReference, type PreviewList, type ToolDraftSpec } from "../common";
import type { ImageToolSlot, ImageToolSlotState } from "../common/slots";
import { customSize, customToolId, isCustomizationType, isReferenceKind, slotTitles, type CustomMode, type CustomizationType, type ReferenceKind } from "./constants";

export type CustomReference = ReferenceImage & { kind: ReferenceKind };

export interface CustomSlot extends ImageToolSlot {
  /** The run that last reset this slot; results of older runs do not land here. */
  runId?: string;
  /** The saved file, while known in this window. */
  filePath?: string;
}

export interface RequirementOptimization {
  before: string;
  after: string;
  changed: boolean;
}

export interface CustomState {
  mode: CustomMode;
  references: CustomReference[];
  printProductName: string;
  printPreview: CustomSlot;
  printHighRes: CustomSlot;
  printBackgroundResults: CustomSlot[];
  printPeopleResults: CustomSlot[];
  basicProductName: string;
  customizationType: CustomizationType;
  requirement: string;
  patternExtraction: CustomSlot;
  basicResults: CustomSlot[];
  selectedResultId: string | null;
  backgroundResults: CustomSlot[];
  peopleResults: CustomSlot[];
  optimization: RequirementOptimization | null;
  optimizing: boolean;
  agentId: string;
  notice: string;
  preview: PreviewList | null;
  /** The kind whose gallery picker is open. */
  galleryKind: ReferenceKind | null;
}

export const slotIdPrefix = "slot";
export const printPreviewId = "print-preview";
export const print4kId = "print-4k";
export const patternExtractionId = "pattern-extraction";

export function customSlot(id: string, title: string, state: ImageToolSlotState = "empty"): CustomSlot {
  return { id, title, state, outputType: "main", size: customSize };
}

export function emptyBasicViews(): CustomSlot[] {
  return slotTitles.basicViews.map((title, i) => customSlot(`basic-view-${i + 1}-${createId(slotIdPrefix)}`, title));
}

/** One scene slot: the title's first part, "-1-" and a fresh id. */
export function sceneSlot(title: string, state: ImageToolSlotState = "empty"): CustomSlot {
  const head = title.split(" · ")[0];
  return customSlot(`${head}-1-${createId(slotIdPrefix)}`, title, state);
}

export function initialCustomState(): CustomState {
  return {
    mode: "print",
    references: [],
    printProductName: "",
    printPreview: customSlot(printPreviewId, slotTitles.printPreview),
    printHighRes: customSlot(print4kId, slotTitles.print4k),
    printBackgroundResults: [],
    printPeopleResults: [],
    basicProductName: "",
    customizationType: "logo",
    requirement: "",
    patternExtraction: customSlot(patternExtractionId, slotTitles.patternExtraction),
    basicResults: emptyBasicViews(),
    selectedResultId: null,
    backgroundResults: [],
    peopleResults: [],
    optimization: null,
    optimizing: false,
    agentId: DEFAULT_AGENT_ID,
    notice: "",
    preview: null,
    galleryKind: null,
  };
}

export function referenceOf(state: Pick<CustomState, "references">, kind: ReferenceKind): CustomReference | undefined {
  return state.references.find((r) => r.kind === kind);
}

export function productNameOf(state: Pick<CustomState, "mode" | "printProductName" | "basicProductName">, mode: CustomMode = state.mode): string {
  return mode === "print" ? state.printProductName : state.basicProductName;
}

// ---------------------------------------------------------------------------
// Slots across the state

type SingleSlotKey = "printPreview" | "printHighRes" | "patternExtraction";
type SlotListKey = "printBackgroundResults" | "printPeopleResults" | "basicResults" | "backgroundResults" | "peopleResults";
const singleSlotKeys: readonly SingleSlotKey[] = ["printPreview", "printHighRes", "patternExtraction"];
const slotListKeys: readonly SlotListKey[] = ["printBackgroundResults", "printPeopleResults", "basicResults", "backgroundResults", "peopleResults"];

/** Every slot of the state, wherever it sits. */
export function allSlots(state: CustomState): CustomSlot[] {
  return [...singleSlotKeys.map((k) => state[k]), ...slotListKeys.flatMap((k) => state[k])];
}

/** The fields whose slots `change` altered (unchanged fields keep their identity). */
export function mapSlots(state: CustomState, change: (slot: CustomSlot) => CustomSlot): Partial<CustomState> {
  const patch: Partial<CustomState> = {};
  for (const key of singleSlotKeys) {
    const next = change(state[key]);
    if (next !== state[key]) patch[key] = next;
  }
  for (const key of slotListKeys) {
    const list = state[key];
    const next = list.map(change);
    if (next.some((s, i) => s !== list[i])) patch[key] = next;
  }
  return patch;
}

// ---------------------------------------------------------------------------
// Draft

/** A slot as the draft stores it. */
export type DraftSlot = Pick<ImageToolSlot, "id" | "title" | "state" | "sourceUrl" | "remoteUrl" | "assetId" | "providerTaskId" | "errorSummary">;

export type CustomDraftReference = DraftReference & { kind: ReferenceKind };

export interface CustomProductDraft {
  version: 1;
  mode: CustomMode;
  references: CustomDraftReference[];
  printProductName: string;
  printPreview: DraftSlot;
  printHighRes: DraftSlot;
  printBackgroundResults: DraftSlot[];
  printPeopleResults: DraftSlot[];
  basicProductName: string;
  customizationType: CustomizationType;
  requirement: string;
  patternExtraction: DraftSlot;
  basicResults: DraftSlot[];
  selectedResultId: string | null;
  backgroundResults: DraftSlot[];
  peopleResults: DraftSlot[];
  updatedAt?: string;
}

export const customDraftSpec: ToolDraftSpec = {
  toolId: customToolId,
  scope: "default",
  version: 1,
  legacyKeys: ["qavo-custom-product-image-draft-v1"],
};

/** The fields whose change writes the draft again. */
export const draftedFields: ReadonlyArray<keyof CustomState> = [
  "mode", "references", "printProductName", "printPreview", "printHighRes", "printBackgroundResults", "printPeopleResults",
  "basicProductName", "customizationType", "requirement", "patternExtraction", "basicResults", "selectedResultId",
  "backgroundResults", "peopleResults",
];

const slotTextFields = ["sourceUrl", "remoteUrl", "assetId", "providerTaskId", "errorSummary"] as const;

function toDraftSlot(slot: CustomSlot): DraftSlot {
  const out: DraftSlot = { id: slot.id, title: slot.title, state: slot.state };
  for (const key of slotTextFields) if (typeof slot[key] === "string" && slot[key] !== "") out[key] = slot[key];
  return out;
}

export function customDraftOf(state: CustomState): CustomProductDraft {
  const references: CustomDraftReference[] = [];
  for (const r of state.references) {
    const d = toDraftReference(r);
    if (d) references.push({ ...d, kind: r.kind });
  }
  return {
    version: 1,
    mode: state.mode,
    references,
    printProductName: state.printProductName,
    printPreview: toDraftSlot(state.printPreview),
    printHighRes: toDraftSlot(state.printHighRes),
    printBackgroundResults: state.printBackgroundResults.map(toDraftSlot),
    printPeopleResults: state.printPeopleResults.map(toDraftSlot),
    basicProductName: state.basicProductName,
    customizationType: state.customizationType,
    requirement: state.requirement,
    patternExtraction: toDraftSlot(state.patternExtraction),
    basicResults: state.basicResults.map(toDraftSlot),
    selectedResultId: state.selectedResultId,
    backgroundResults: state.backgroundResults.map(toDraftSlot),
    peopleResults: state.peopleResults.map(toDraftSlot),
  };
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** A stored slot; null without an id or a title. Anything but ready or failed restores empty. */
export function parseDraftSlot(value: unknown): CustomSlot | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const id = text(v.id).trim();
  const title = text(v.title).trim();
  if (id === "" || title === "") return null;
  const state: ImageToolSlotState = v.state === "ready" || v.state === "failed" ? v.state : "empty";
  const slot = customSlot(text(v.id), text(v.title), state);
  if (state === "empty") return slot;
  for (const key of slotTextFields) {
    const field = text(v[key]);
    if (field !== "") slot[key] = field;
  }
  return slot;
}

function slotList(value: unknown): CustomSlot[] {
  return Array.isArray(value) ? value.map(parseDraftSlot).filter((s): s is CustomSlot => s !== null) : [];
}

/** A stored draft read back as state fields; null for anything but a version-1 object. */
export function parseCustomDraft(value: unknown): Partial<CustomState> | null {
  if (!hasDraftVersion(value, 1)) return null;
  const defaults = initialCustomState();
  const references: CustomReference[] = [];
  for (const stored of Array.isArray(value.references) ? value.references : []) {
    if (typeof stored !== "object" || stored === null) continue;
    const s = stored as Record<string, unknown>;
    if (!isReferenceKind(s.kind) || text(s.localPath).trim() === "") continue;
    if (references.some((r) => r.kind === s.kind)) continue;
    const parsed = parseDraftReference(s, { idPrefix: "ref", makeId: createId });
    if (parsed) references.push({ ...parsed, kind: s.kind });
  }
  const basicResults = slotList(value.basicResults);
  return {
    mode: value.mode === "basic" ? "basic" : "print",
    references,
    printProductName: text(value.printProductName),
    printPreview: parseDraftSlot(value.printPreview) ?? defaults.printPreview,
    printHighRes: parseDraftSlot(value.printHighRes) ?? defaults.printHighRes,
    printBackgroundResults: slotList(value.printBackgroundResults),
    printPeopleResults: slotList(value.printPeopleResults),
    basicProductName: text(value.basicProductName),
    customizationType: isCustomizationType(value.customizationType) ? value.customizationType : "logo",
    requirement: text(value.requirement),
    patternExtraction: parseDraftSlot(value.patternExtraction) ?? defaults.patternExtraction,
    basicResults: basicResults.length > 0 ? basicResults : defaults.basicResults,
    selectedResultId: typeof value.selectedResultId === "string" ? value.selectedResultId : null,
    backgroundResults: slotList(value.backgroundResults),
    peopleResults: slotList(value.peopleResults),
  };
}

export function restoreCustomState(draft: Partial<CustomState> | null): CustomState {
  return { ...initialCustomState(), ...(draft ?? {}) };
}
