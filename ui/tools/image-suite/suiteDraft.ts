// The unfinished set kept in browser storage, so that reopening the tool
// brings back the product, the pictures, the configuration and the plan.
import type { ReferenceImage } from "../../ai/imageGenerationKit";
import type { ToolDraftSpec } from "../../ai/providerRouter";
import { nowIso } from "../../shell/logs";
import { normalizeContentModules } from "./contentModules";
import { isJsonObject } from "./planText";
import { isPlanSource, type SuiteStrategy } from "./suitePlan";
import { cleanModuleIds } from "./suiteInputs";
import { normalizeSuiteLanguage } from "./tables/languages";
import { defaultSuiteTemplateId, suiteResolutions, suiteTemplates, type SuiteResolution } from "./tables/templates";
import type { ContentModule, ImageRecipe, PlanSource, StoryboardItem, SuiteOutputRow } from "./types";

export const suiteDraftSpec: ToolDraftSpec = {
  toolId: "main-image",
  version: 1,
  legacyKeys: ["qavo-image-suite-draft-v1"],
};

/** A picture as stored: never the in-memory file or its preview address. */
export type StoredPicture = Pick<
  ReferenceImage,
  "id" | "name" | "mime" | "size" | "width" | "height" | "localPath" | "remoteUrl" | "remoteProvider" | "remoteExpiresAt"
>;

/** The inputs and plan a draft carries as the tool holds them. */
export interface SuiteDraftBody {
  template: string;
  language: string;
  resolution: SuiteResolution;
  productName: string;
  brandName: string;
  productBrief: string;
  generationPlanText: string;
  suiteStrategy: SuiteStrategy | null;
  contentModules: ContentModule[];
  planSource: PlanSource;
}

interface DraftOwnerFields {
  platformId: string;
  providerId: string;
  agentId?: string;
}

export interface SuiteDraft extends DraftOwnerFields, SuiteDraftBody {
  version: 1;
  productImages: StoredPicture[];
  rows: SuiteOutputRow[];
  selectedModuleIds: string[];
  storyboard: StoryboardItem[];
  imageRecipes: ImageRecipe[];
  planOpen: false;
  updatedAt: string;
}

/** A stored draft as read: the rows, storyboard and recipes still to be checked against each other. */
export interface ParsedSuiteDraft extends DraftOwnerFields, SuiteDraftBody {
  productImages: StoredPicture[];
  /** As stored; start-up reads them against the platform. */
  rows: unknown;
  /** Present when the draft had a module list (possibly with nothing known in it). */
  selectedModuleIds?: string[];
  storyboard: unknown[];
  imageRecipes: unknown[];
  planOpen: false;
  updatedAt: string;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function optionalText(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

function finite(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

export function toStoredPicture(picture: ReferenceImage): StoredPicture {
  const stored: StoredPicture = {
    id: picture.id,
    name: picture.name,
    mime: picture.mime,
    size: picture.size,
    localPath: picture.localPath,
  };
  if (picture.width !== undefined) stored.width = picture.width;
  if (picture.height !== undefined) stored.height = picture.height;
  if (picture.remoteUrl !== undefined) stored.remoteUrl = picture.remoteUrl;
  if (picture.remoteProvider !== undefined) stored.remoteProvider = picture.remoteProvider;
  if (picture.remoteExpiresAt !== undefined) stored.remoteExpiresAt = picture.remoteExpiresAt;
  return stored;
}

function readPicture(value: unknown): StoredPicture | undefined {
  if (!isJsonObject(value)) return undefined;
  const id = optionalText(value.id);
  const name = optionalText(value.name);
  if (!id || !name) return undefined;
  const picture: StoredPicture = {
    id,
    name,
    mime: text(value.mime),
    size: finite(value.size) ?? 0,
    localPath: text(value.localPath),
  };
  const width = finite(value.width);
  const height = finite(value.height);
  if (width !== undefined) picture.width = width;
  if (height !== undefined) picture.height = height;
  const remoteUrl = optionalText(value.remoteUrl);
  if (remoteUrl) picture.remoteUrl = remoteUrl;
  const remoteProvider = optionalText(value.remoteProvider);
  if (remoteProvider) picture.remoteProvider = remoteProvider;
  const remoteExpiresAt = optionalText(value.remoteExpiresAt);
  if (remoteExpiresAt) picture.remoteExpiresAt = remoteExpiresAt;
  return picture;
}

/** The parse step of the draft store: another version, or something that is not a draft, is no draft. */
export function parseSuiteDraft(value: unknown): ParsedSuiteDraft | null {
  if (!isJsonObject(value) || value.version !== 1) return null;
  const template = typeof value.template === "string" && suiteTemplates.some((row) => row.id === value.template) ? value.template : defaultSuiteTemplateId;
  const resolution = (suiteResolutions as readonly unknown[]).includes(value.resolution) ? (value.resolution as SuiteResolution) : "1k";
  const parsed: ParsedSuiteDraft = {
    platformId: text(value.platformId),
    providerId: text(value.providerId),
    template,
    language: normalizeSuiteLanguage(value.language),
    resolution,
    productName: text(value.productName),
    brandName: text(value.brandName),
    productBrief: text(value.productBrief),
    productImages: Array.isArray(value.productImages)
      ? value.productImages.map(readPicture).filter((picture): picture is StoredPicture => picture !== undefined)
      : [],
    rows: value.rows,
    generationPlanText: text(value.generationPlanText),
    suiteStrategy: isJsonObject(value.suiteStrategy) ? (value.suiteStrategy as unknown as SuiteStrategy) : null,
    contentModules: normalizeContentModules(value.contentModules),
    storyboard: Array.isArray(value.storyboard) ? value.storyboard : [],
    imageRecipes: Array.isArray(value.imageRecipes) ? value.imageRecipes : [],
    planSource: isPlanSource(value.planSource) ? value.planSource : "local_default",
    planOpen: false,
    updatedAt: optionalText(value.updatedAt) ?? nowIso(),
  };
  const agentId = optionalText(value.agentId);
  if (agentId) parsed.agentId = agentId;
  if (Array.isArray(value.selectedModuleIds)) parsed.selectedModuleIds = cleanModuleIds(value.selectedModuleIds);
  return parsed;
}

/** The brief as restored: a brand the brief does not name yet is added on its own line. */
export function briefWithBrand(brief: string, brandName: string): string {
  const brand = brandName.trim();
  if (brand === "" || brief.includes(brand)) return brief;
  const line = `自有品牌/包装文字：${brand}`;
  return brief === "" ? line : `${brief}\n${line}`;
}
