// What the gallery derives from asset records: visibility, tool and provider
// labels, file state, search text, the local filter and the query options.
import type { ProviderConfig } from "../../domain/providers";
import { compareZh } from "../../domain/locale";
import { withAssetUri } from "../../shell/desktopBridge";
import type { RuntimeQueryOptions } from "../../shell/hostTypes";
import { displayAspectRatio, displayProviderTaskId, displayResolution, type AssetRecord } from "../../shell/records";
import { getToolDefinition, toolDefinitions } from "../../shell/toolRegistry";
import { platformProfiles } from "../../domain/platforms";
import { jsonPart, joinSearchParts, searchTextCache, spaceJoined } from "../records/searchText";

export const galleryScope = "画廊";
export const gallerySource = "GalleryPage";

export type GalleryCategory = "all" | "image" | "video" | "export";
export type GallerySort = "newest" | "oldest" | "title";

export interface GalleryFilters {
  category: GalleryCategory;
  toolId: string;
  days: string;
  createdAfter: string;
}

export const galleryDayOptions = [
  ["7", "最近 7 天"],
  ["15", "最近 15 天"],
  ["30", "最近 30 天"],
] as const;

export const gallerySortOptions = [
  ["newest", "最新优先"],
  ["oldest", "最早优先"],
  ["title", "标题排序"],
] as const;

function text(value: unknown): string | undefined {
  return typeof value === "string" && value.trim() !== "" ? value : undefined;
}

function metaText(asset: AssetRecord, key: string): string | undefined {
  const m = asset.metadata;
  return m && typeof m === "object" ? text((m as Record<string, unknown>)[key]) : undefined;
}

export function isGalleryVisibleAsset(asset: AssetRecord): boolean {
  if (asset.galleryVisible === false || asset.reusable === false) return false;
  if (asset.assetRole === "temp" || asset.assetRole === "draft") return false;
  if (asset.source === "export" || asset.assetRole === "export" || asset.assetRole === "final" || asset.reusable === true) return true;
  return asset.source === "generated" && typeof asset.filePath === "string" && asset.filePath !== "";
}

export function isExportAsset(asset: AssetRecord): boolean {
  return asset.source === "export" || asset.assetRole === "export";
}

export function galleryToolId(asset: AssetRecord): string {
  return text(asset.toolId) ?? metaText(asset, "toolId") ?? (isExportAsset(asset) ? "local-export" : "unknown-tool");
}

export function galleryToolName(asset: AssetRecord): string {
  return (
    text(asset.toolName) ??
    metaText(asset, "toolName") ??
    getToolDefinition(galleryToolId(asset))?.name ??
    (isExportAsset(asset) ? "本地导出" : "未知工具")
  );
}

export function hasRealFile(record: { filePath?: unknown }): boolean {
  return typeof record.filePath === "string" && record.filePath !== "" && !record.filePath.startsWith("browser-session:");
}

export function gallerySpec(asset: AssetRecord): string {
  return [displayAspectRatio(asset), displayResolution(asset)].filter(Boolean).join(" / ");
}

export function providerLabel(id: string | undefined, providers: ProviderConfig[]): string {
  const provider = id ? providers.find((p) => p.id === id) : undefined;
  return text(provider?.name) ?? text(id) ?? "本地";
}

export function platformLabel(id: string | undefined): string {
  return platformProfiles.find((p) => p.id === id)?.name ?? text(id) ?? "未记录";
}

export function kindLabel(asset: AssetRecord): string {
  return isExportAsset(asset) ? "导出" : asset.type === "video" ? "视频" : "图片";
}

export type FileState = "missing" | "real" | "session" | "none";

export function fileState(asset: { filePath?: unknown }, markedMissing: boolean): FileState {
  if (markedMissing) return "missing";
  if (hasRealFile(asset)) return "real";
  return typeof asset.filePath === "string" && asset.filePath.startsWith("browser-session:") ? "session" : "none";
}

export const fileStateLabels: Record<FileState, string> = {
  missing: "文件缺失",
  real: "本地文件",
  session: "临时路径",
  none: "缺失路径",
};

export const gallerySearchText = searchTextCache<AssetRecord>((a) =>
  joinSearchParts([
    a.title,
    a.productName,
    galleryToolName(a),
    galleryToolId(a),
    a.modelName,
    a.providerId,
    a.filePath,
    a.prompt,
    a.format,
    displayAspectRatio(a),
    displayResolution(a),
    displayProviderTaskId(a),
    spaceJoined(a.providerTaskIds),
    a.remoteUrl,
    spaceJoined(a.tags),
    a.notes,
    jsonPart(a.generationParams),
    jsonPart(a.metadata),
  ]),
);

export function createdAfterFor(days: string, now: number): string {
  return new Date(now - Number(days) * 24 * 60 * 60 * 1000).toISOString();
}

function timeOf(asset: AssetRecord): number {
  return typeof asset.createdAt === "string" ? Date.parse(asset.createdAt) : NaN;
}

function inCategory(asset: AssetRecord, category: GalleryCategory): boolean {
  if (category === "export") return isExportAsset(asset);
  if (category === "image" || category === "video") return asset.type === category && asset.source !== "export";
  return true;
}

export function compareAssets(sort: string): (a: AssetRecord, b: AssetRecord) => number {
  if (sort === "title") return (a, b) => compareZh(String(a.title ?? ""), String(b.title ?? ""));
  const t = (a: AssetRecord) => {
    const v = timeOf(a);
    return Number.isNaN(v) ? 0 : v;
  };
  return sort === "oldest" ? (a, b) => t(a) - t(b) : (a, b) => t(b) - t(a);
}

/** The local filter over the loaded visible assets, sorted. */
export function filterGalleryAssets(visible: AssetRecord[], filters: GalleryFilters, search: string, sort: string): AssetRecord[] {
  const after = Date.parse(filters.createdAfter);
  const needle = search.trim().toLowerCase();
  return visible
    .filter((a) => {
      const t = timeOf(a);
      if (Number.isNaN(t) || !(t >= after)) return false;
      if (!inCategory(a, filters.category)) return false;
      if (filters.toolId !== "all" && galleryToolId(a) !== filters.toolId) return false;
      return needle === "" || gallerySearchText(a).includes(needle);
    })
    .sort(compareAssets(sort));
}

export function categoryCounts(visible: AssetRecord[]): Record<GalleryCategory, number> {
  return {
    all: visible.length,
    image: visible.filter((a) => inCategory(a, "image")).length,
    video: visible.filter((a) => inCategory(a, "video")).length,
    export: visible.filter((a) => inCategory(a, "export")).length,
  };
}

/** The path warning's number: the marked assets, or, when none is marked, those without a real file. */
export function pathWarningCount(visible: AssetRecord[], missing: ReadonlySet<string>): number {
  const marked = visible.filter((a) => missing.has(a.id)).length;
  return marked > 0 ? marked : visible.filter((a) => !hasRealFile(a)).length;
}

/** Registry tools first, then any other tool id found among the visible assets. */
export function galleryToolOptions(visible: AssetRecord[]): Array<[string, string]> {
  const options: Array<[string, string]> = toolDefinitions.map((t) => [t.id, t.name]);
  const known = new Set(options.map(([id]) => id));
  for (const a of visible) {
    const id = galleryToolId(a);
    if (!known.has(id)) {
      known.add(id);
      options.push([id, galleryToolName(a)]);
    }
  }
  return options;
}

export function galleryCountOptions(search: string, f: GalleryFilters): RuntimeQueryOptions {
  return { query: search.trim(), toolId: f.toolId, assetCategory: f.category, createdAfter: f.createdAfter };
}

export function galleryPageOptions(search: string, f: GalleryFilters, sort: string): RuntimeQueryOptions {
  return { ...galleryCountOptions(search, f), sort };
}

/** Page and export results: address refreshed, only visible assets kept. */
export function visibleFromDatabase(records: unknown[]): AssetRecord[] {
  return (records as AssetRecord[])
    .filter((r) => r && typeof r === "object" && typeof r.id === "string")
    .map((r) => withAssetUri(r))
    .filter(isGalleryVisibleAsset);
}

/** The last path segment when it looks like a file name (has a "."), else nothing. */
export function relocatableFileName(path: unknown): string | undefined {
  if (typeof path !== "string") return undefined;
  const name = (path.split(/[/\\]/).pop() ?? "").trim();
  return name.includes(".") ? name : undefined;
}

/**
 * The page's one notice line. A notice belongs to the action that raised it:
 * the next action takes it away as it starts, and the outcome of an action
 * that another one overtook is not shown.
 */
export interface GalleryNotices {
  /** An action starts; the returned function shows its own notice (null: none). */
  begin(): (notice: string | null) => void;
}

export function createGalleryNotices(show: (notice: string | null) => void): GalleryNotices {
  let generation = 0;
  return {
    begin() {
      const mine = ++generation;
      show(null);
      return (notice) => {
        if (mine === generation) show(notice);
      };
    },
  };
}
