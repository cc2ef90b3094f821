// The tool's inputs and what follows from them: rows and their ratios, the
// selected modules, the slots of a set and the identity of product pictures.
import type { ReferenceImage } from "../../ai/imageGenerationKit";
import { browserSessionPrefix } from "../../shell/desktopBridge";
import { createId } from "../../shell/logs";
import type { AssetRecord } from "../../shell/records";
import type { PlatformProfile } from "../../domain/platforms";
import { defaultSuiteModuleIds, findSuiteModule, sortedSuiteModules, suiteModuleCatalog } from "./tables/modules";
import { isSuiteOutputType, suiteOutputTypeOrder, type SuiteOutputRow, type SuiteOutputType } from "./types";

export const maxRowCount = 12;
export const maxProductImages = 16;

/** Every count entering a row: not finite → 0, else floored and kept within 0..12. */
export function clampCount(value: unknown): number {
  const number = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(number)) return 0;
  return Math.min(maxRowCount, Math.max(0, Math.floor(number)));
}

const tallDetailPlatforms = new Set(["抖音电商", "快手电商", "tiktok-shop"]);

export function defaultRatio(platformId: string, outputType: SuiteOutputType): string {
  if (outputType !== "detail") return "1:1";
  return tallDetailPlatforms.has(platformId) ? "9:16" : "3:4";
}

/** The platform's own ratios first, then the common ones, each once. */
export function ratioChoices(platform: Pick<PlatformProfile, "imageRatios">): string[] {
  return [...new Set([...platform.imageRatios, "1:1", "3:4", "4:5", "16:9", "9:16", "auto"])];
}

/** Catalogue ids only, first occurrence kept. */
export function cleanModuleIds(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const ids: string[] = [];
  for (const entry of value) {
    const id = typeof entry === "string" ? entry : typeof entry === "number" ? String(entry) : undefined;
    if (id !== undefined && findSuiteModule(id) && !ids.includes(id)) ids.push(id);
  }
  return ids;
}

export function countOf(rows: readonly SuiteOutputRow[], type: SuiteOutputType): number {
  return rows.find((row) => row.outputType === type)?.count ?? 0;
}

/** One row per type; each counts its selected modules and keeps its current ratio. */
export function rowsFromModules(moduleIds: readonly string[], currentRows: readonly SuiteOutputRow[], platformId: string): SuiteOutputRow[] {
  const modules = sortedSuiteModules(moduleIds);
  return suiteOutputTypeOrder.map((outputType) => ({
    outputType,
    count: clampCount(modules.filter((module) => module.outputType === outputType).length),
    size: currentRows.find((row) => row.outputType === outputType)?.size || defaultRatio(platformId, outputType),
  }));
}

/** Modules for stored rows that came without a module list. */
export function modulesFromRows(rows: readonly SuiteOutputRow[]): string[] {
  const ids: string[] = [];
  for (const type of suiteOutputTypeOrder) {
    const n = countOf(rows, type);
    ids.push(
      ...suiteModuleCatalog
        .filter((module) => module.outputType === type)
        .slice(0, n)
        .map((module) => module.id),
    );
  }
  return ids.length > 0 ? ids : [...defaultSuiteModuleIds];
}

/** After a count edit: keep the type's chosen modules up to the count, then add the next ones of the catalogue. */
export function modulesAfterCountEdit(rows: readonly SuiteOutputRow[], selected: readonly string[]): string[] {
  const chosen = new Set(selected);
  const ids: string[] = [];
  for (const type of suiteOutputTypeOrder) {
    const n = clampCount(countOf(rows, type));
    const ofType = suiteModuleCatalog.filter((module) => module.outputType === type);
    const kept = ofType.filter((module) => chosen.has(module.id)).slice(0, n);
    const added = ofType.filter((module) => !chosen.has(module.id)).slice(0, Math.max(0, n - kept.length));
    ids.push(...kept.map((module) => module.id), ...added.map((module) => module.id));
  }
  return cleanModuleIds(ids);
}

/** Stored rows as four rows in type order; nothing usable → undefined. */
export function readStoredRows(value: unknown, platformId: string): SuiteOutputRow[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const found = new Map<SuiteOutputType, SuiteOutputRow>();
  for (const entry of value) {
    if (typeof entry !== "object" || entry === null) continue;
    const raw = entry as Record<string, unknown>;
    if (!isSuiteOutputType(raw.outputType) || found.has(raw.outputType)) continue;
    const size = typeof raw.size === "string" && raw.size.trim() !== "" ? raw.size : defaultRatio(platformId, raw.outputType);
    found.set(raw.outputType, { outputType: raw.outputType, count: clampCount(raw.count), size });
  }
  if (found.size === 0) return undefined;
  return suiteOutputTypeOrder.map((type) => found.get(type) ?? { outputType: type, count: 0, size: defaultRatio(platformId, type) });
}

// ---- Slots ----

export type SuiteSlotStatus = "idle" | "uploading" | "submitted" | "polling" | "downloading" | "succeeded" | "failed";

export const suiteSlotStatusLabels: Readonly<Record<SuiteSlotStatus, string>> = {
  idle: "等待生成",
  uploading: "上传图片",
  submitted: "已提交",
  polling: "生成中",
  downloading: "下载中",
  succeeded: "完成",
  failed: "失败",
};

/** One placeholder per requested picture. */
export interface SuiteSlot {
  id: string;
  outputType: SuiteOutputType;
  index: number;
  size: string;
  status: SuiteSlotStatus;
  progress: number;
  taskId?: string;
  providerTaskId?: string;
  asset?: AssetRecord;
  errorSummary?: string;
}

function newSlot(outputType: SuiteOutputType, index: number, size: string): SuiteSlot {
  return { id: `${outputType}-${index}-${createId("slot")}`, outputType, index, size, status: "idle", progress: 0 };
}

/** Slots for the rows; existing slots at the same type and index are kept, with their ratio refreshed. */
export function buildSlots(rows: readonly SuiteOutputRow[], existing: readonly SuiteSlot[] = []): SuiteSlot[] {
  const slots: SuiteSlot[] = [];
  for (const type of suiteOutputTypeOrder) {
    const row = rows.find((candidate) => candidate.outputType === type);
    if (!row) continue;
    for (let index = 0; index < row.count; index += 1) {
      const kept = existing.find((slot) => slot.outputType === type && slot.index === index);
      slots.push(kept ? { ...kept, index, size: row.size } : newSlot(type, index, row.size));
    }
  }
  return slots;
}

// ---- Product pictures ----

export function isSamePicture(a: Pick<ReferenceImage, "name" | "size" | "mime">, b: Pick<ReferenceImage, "name" | "size" | "mime">): boolean {
  return a.name === b.name && a.size === b.size && a.mime === b.mime;
}

/** A chosen file compared with the pictures: its type stands for the MIME type. */
export function fileIdentity(file: Pick<File, "name" | "size" | "type">): Pick<ReferenceImage, "name" | "size" | "mime"> {
  return { name: file.name, size: file.size, mime: file.type };
}

/** Restored outside the desktop: neither the file nor an upload survived, so it cannot be sent. */
export function isRestoredWebPicture(picture: Pick<ReferenceImage, "localPath" | "file" | "remoteUrl">): boolean {
  return picture.localPath.startsWith(browserSessionPrefix) && !picture.file && !picture.remoteUrl;
}
