// The competitor-template tool's rows and view state, and the draft kept of
// them (version 2, with the older single-row draft read once when no
// version-2 draft exists).
import { DEFAULT_AGENT_ID } from "../../../domain/agents";
import type { ReferenceImage } from "../../../ai/imageGenerationKit";
import { createId } from "../../../shell/logs";
import { hasDraftVersion, readImageToolDraft, restoredPreviewUrl, type ToolDraftSpec } from "../common";
import type { PreviewList } from "../common/preview";
import type { ImageToolSlot } from "../common/slots";

export const templateToolId = "competitor-template";
export const templateToolName = "竞品图套版";
export const templatePlatformId = "competitor-template";
export const templateProductName = "竞品图套版";
export const referenceOrder = ["image_urls[0]=图一素材", "image_urls[1]=图二竞品图"];
export const sourceRole = "图一素材";
export const templateRole = "图二竞品图";
export const templateRatios = ["1:1", "3:4", "4:3", "9:16", "16:9"] as const;
export const templateResolution = "1k";
export const defaultSourceRowId = "default-source";
export const lastRowText = "至少保留 1 行任务。";
export const removeRunningRowText = "该任务行正在生成，请等待结束后再删除。";
export const clearWhileRunningText = "有任务行正在生成，请等待结束后再清空。";

export type TemplateSlot = "source" | "template";

export const slotLabels: Readonly<Record<TemplateSlot, string>> = { source: "图一素材", template: "图二竞品图" };

export interface TemplateReference extends ReferenceImage {
  rowId: string;
  slot: TemplateSlot;
}

export interface TemplateResult extends ImageToolSlot {
  taskId?: string;
  runId?: string;
}

export interface CompetitorTemplateRow {
  id: string;
  requirement: string;
  source?: TemplateReference;
  template?: TemplateReference;
  result: TemplateResult;
}

export interface GalleryTarget {
  rowId: string;
  slot: TemplateSlot;
}

export interface CompetitorTemplateState {
  outputRatio: string;
  globalRequirement: string;
  defaultSource?: TemplateReference;
  rows: CompetitorTemplateRow[];
  agentId: string;
  notice: string;
  preview: PreviewList | null;
  gallery: GalleryTarget | null;
  dragTarget: string | null;
}

export const draftSpec: ToolDraftSpec = {
  toolId: templateToolId,
  scope: "default",
  version: 2,
  legacyKeys: ["qavo-competitor-template-draft-v2"],
};
export const v1DraftKey = "qavo-competitor-template-draft-v1";

export function resultTitle(n: number): string {
  return `套版结果 ${n}`;
}

export function emptyResult(n: number): TemplateResult {
  return { id: createId("template_result"), title: resultTitle(n), state: "empty", outputType: "main", size: "" };
}

export function newRow(n: number, defaultSource?: TemplateReference): CompetitorTemplateRow {
  const id = createId("template_row");
  const row: CompetitorTemplateRow = { id, requirement: "", result: emptyResult(n) };
  if (defaultSource) row.source = copyReference(defaultSource, id, "source");
  return row;
}

/** A picture placed somewhere else in the table: a new id, the same file and upload. */
export function copyReference(reference: ReferenceImage, rowId: string, slot: TemplateSlot): TemplateReference {
  return { ...reference, id: createId("template_ref"), rowId, slot };
}

export function initialState(): CompetitorTemplateState {
  return {
    outputRatio: "1:1",
    globalRequirement: "",
    rows: [newRow(1)],
    agentId: DEFAULT_AGENT_ID,
    notice: "",
    preview: null,
    gallery: null,
    dragTarget: null,
  };
}

/** The last 8 characters of an id longer than 10, else the whole id. */
export function shortTaskId(id: string | undefined): string {
  if (!id) return "";
  return id.length > 10 ? id.slice(-8) : id;
}

// ---------------------------------------------------------------------------
// Drafts

type StoredPicture = Omit<TemplateReference, "previewUrl" | "file">;

export interface CompetitorTemplateDraft {
  version: 2;
  outputRatio: string;
  agentId: string;
  globalRequirement: string;
  defaultSource?: StoredPicture;
  rows: Array<{ id: string; requirement: string; source?: StoredPicture; template?: StoredPicture; result: TemplateResult }>;
  updatedAt?: string;
}

/** What a stored draft (either version) brings back, before the rows are checked. */
export interface RestoredDraft {
  outputRatio: string;
  agentId: string;
  globalRequirement: string;
  defaultSource: unknown;
  rows: unknown[];
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const validRatio = (v: unknown): string => ((templateRatios as readonly string[]).includes(text(v)) ? text(v) : "1:1");

export function parseDraftV2(value: unknown): RestoredDraft | null {
  if (!hasDraftVersion(value, 2)) return null;
  return {
    outputRatio: validRatio(value.outputRatio),
    agentId: typeof value.agentId === "string" ? value.agentId : DEFAULT_AGENT_ID,
    globalRequirement: text(value.globalRequirement),
    defaultSource: value.defaultSource,
    rows: Array.isArray(value.rows) ? value.rows : [],
  };
}

const v1Slots: Record<string, TemplateSlot> = { "source-product": "source", "competitor-template": "template" };

/** The older single-row draft: its one row, the default picture 1 and the requirement as both texts. */
export function migrateDraftV1(value: unknown): RestoredDraft | null {
  if (!isObj(value)) return null;
  const references = Array.isArray(value.references) ? value.references.filter(isObj) : [];
  const find = (slot: string) => references.find((r) => r.slot === slot && text(r.localPath).trim() !== "");
  const rowId = createId("template_row");
  const source = find("source-product");
  const template = find("competitor-template");
  const requirement = text(value.extraPrompt);
  const results = Array.isArray(value.results) ? value.results : [];
  const row: Obj = { id: rowId, requirement };
  if (source) row.source = { ...source, id: createId("template_ref"), rowId, slot: v1Slots["source-product"] };
  if (template) row.template = { ...template, rowId, slot: v1Slots["competitor-template"] };
  if (results[0] !== undefined) row.result = results[0];
  return {
    outputRatio: validRatio(value.outputRatio),
    agentId: DEFAULT_AGENT_ID,
    globalRequirement: requirement,
    defaultSource: source ? { ...source, rowId: defaultSourceRowId, slot: "source" } : undefined,
    rows: [row],
  };
}

function readV1Draft(): RestoredDraft | null {
  try {
    const stored = typeof window !== "undefined" ? window.localStorage?.getItem(v1DraftKey) : null;
    return stored ? migrateDraftV1(JSON.parse(stored)) : null;
  } catch {
    return null;
  }
}

export function readCompetitorDraft(): RestoredDraft | null {
  return readImageToolDraft(draftSpec, parseDraftV2) ?? readV1Draft();
}

/** A stored picture with a local path and a row id, with its preview address; otherwise none. */
function restorePicture(value: unknown, slot: TemplateSlot, rowId?: string): TemplateReference | undefined {
  if (!isObj(value)) return undefined;
  const localPath = text(value.localPath).trim();
  const owner = rowId ?? text(value.rowId);
  if (localPath === "" || text(value.rowId).trim() === "") return undefined;
  const picture: TemplateReference = {
    id: text(value.id).trim() || createId("template_ref"),
    name: text(value.name).trim() || slotLabels[slot],
    mime: text(value.mime).trim() || "image/*",
    size: typeof value.size === "number" && Number.isFinite(value.size) ? value.size : 0,
    localPath,
    previewUrl: restoredPreviewUrl(localPath),
    rowId: owner,
    slot,
  };
  if (typeof value.width === "number" && Number.isFinite(value.width)) picture.width = value.width;
  if (typeof value.height === "number" && Number.isFinite(value.height)) picture.height = value.height;
  for (const key of ["remoteUrl", "remoteProvider", "remoteExpiresAt"] as const) {
    const v = text(value[key]).trim();
    if (v !== "") picture[key] = v;
  }
  return picture;
}

function restoreResult(value: unknown, n: number): TemplateResult {
  if (!isObj(value) || text(value.id).trim() === "" || text(value.title).trim() === "") return emptyResult(n);
  const state = value.state === "ready" || value.state === "failed" ? value.state : "empty";
  const result: TemplateResult = { id: text(value.id), title: text(value.title), state, outputType: "main", size: text(value.size) };
  for (const key of ["sourceUrl", "remoteUrl", "assetId", "taskId", "runId", "providerTaskId", "errorSummary"] as const) {
    if (typeof value[key] === "string" && value[key] !== "") result[key] = value[key] as string;
  }
  return result;
}

/** The state at mount: the draft (if any) over the defaults, rows checked one by one. */
export function restoreState(draft: RestoredDraft | null): CompetitorTemplateState {
  const base = initialState();
  if (!draft) return base;
  const rows = draft.rows.filter(isObj).map((stored, i): CompetitorTemplateRow => {
    const id = text(stored.id).trim() || createId("template_row");
    const row: CompetitorTemplateRow = { id, requirement: text(stored.requirement), result: restoreResult(stored.result, i + 1) };
    const source = restorePicture(stored.source, "source", id);
    const template = restorePicture(stored.template, "template", id);
    if (source) row.source = source;
    if (template) row.template = template;
    return row;
  });
  const state: CompetitorTemplateState = {
    ...base,
    outputRatio: draft.outputRatio,
    agentId: draft.agentId,
    globalRequirement: draft.globalRequirement,
    rows: rows.length > 0 ? rows : base.rows,
  };
  const defaultSource = restorePicture(draft.defaultSource, "source", defaultSourceRowId);
  if (defaultSource) state.defaultSource = defaultSource;
  return state;
}

function storedPicture(picture: TemplateReference | undefined): StoredPicture | undefined {
  if (!picture) return undefined;
  const { previewUrl: _p, file: _f, ...rest } = picture;
  return rest;
}

export function draftOf(state: CompetitorTemplateState): CompetitorTemplateDraft {
  return {
    version: 2,
    outputRatio: state.outputRatio,
    agentId: state.agentId,
    globalRequirement: state.globalRequirement,
    defaultSource: storedPicture(state.defaultSource),
    rows: state.rows.map((row) => ({
      id: row.id,
      requirement: row.requirement,
      source: storedPicture(row.source),
      template: storedPicture(row.template),
      result: { ...row.result },
    })),
  };
}

export const draftedFields: ReadonlyArray<keyof CompetitorTemplateState> = ["outputRatio", "agentId", "globalRequirement", "defaultSource", "rows"];

/** Every picture of the table: the default picture 1, then each row's two. */
export function tablePictures(state: Pick<CompetitorTemplateState, "defaultSource" | "rows">): TemplateReference[] {
  const out: TemplateReference[] = [];
  if (state.defaultSource) out.push(state.defaultSource);
  for (const row of state.rows) {
    if (row.source) out.push(row.source);
    if (row.template) out.push(row.template);
  }
  return out;
}

/** Lays `patch` onto every picture of the table with this local path. */
export function sharePictureUpload(
  state: Pick<CompetitorTemplateState, "defaultSource" | "rows">,
  localPath: string,
  patch: Pick<ReferenceImage, "remoteUrl" | "remoteProvider" | "remoteExpiresAt">,
): Pick<CompetitorTemplateState, "defaultSource" | "rows"> {
  const apply = <R extends TemplateReference | undefined>(r: R): R => {
    if (!r || r.localPath !== localPath) return r;
    const next = { ...r, remoteUrl: patch.remoteUrl, remoteProvider: patch.remoteProvider } as TemplateReference;
    if (patch.remoteExpiresAt) next.remoteExpiresAt = patch.remoteExpiresAt;
    else delete next.remoteExpiresAt;
    return next as R;
  };
  return {
    defaultSource: apply(state.defaultSource),
    rows: state.rows.map((row) => {
      const source = apply(row.source);
      const template = apply(row.template);
      return source === row.source && template === row.template ? row : { ...row, source, template };
    }),
  };
}
