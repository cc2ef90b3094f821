// Reference pictures of the image tools: intake from files and from the
// gallery, preview addresses, and the form a reference takes in a draft.
import type { ReferenceImage } from "../../../ai/imageGenerationKit";
import { galleryAssetToReference, isReusableGalleryImage, prepareReferenceImage } from "../../../ai/referenceImages";
import { browserSessionPrefix, deleteLocalFile, filePathToAssetUri } from "../../../shell/desktopBridge";
import type { AssetRecord } from "../../../shell/records";

export const noImageFilesText = "仅支持上传图片文件。";

/** Only files whose type begins "image/". */
export function imageFilesOf(files: Iterable<File> | ArrayLike<File> | null | undefined): File[] {
  if (!files) return [];
  return Array.from(files as ArrayLike<File>).filter((f) => typeof f?.type === "string" && f.type.startsWith("image/"));
}

/** Prepares the files together; the first failure rejects and the blob addresses made so far are released. */
export async function prepareReferenceFiles<R extends ReferenceImage = ReferenceImage>(
  files: File[],
  prepare: (file: File) => Promise<R> = prepareReferenceImage as (file: File) => Promise<R>,
): Promise<R[]> {
  const settled = await Promise.allSettled(files.map((f) => prepare(f)));
  const failed = settled.find((s): s is PromiseRejectedResult => s.status === "rejected");
  if (failed) {
    for (const s of settled) if (s.status === "fulfilled") releasePreviewUrl(s.value.previewUrl);
    throw failed.reason;
  }
  return settled.map((s) => (s as PromiseFulfilledResult<R>).value);
}

export interface GalleryImport {
  references: ReferenceImage[];
  /** Chosen assets that are not reusable pictures. */
  rejectedCount: number;
}

/** Reusable chosen assets become references, at most `room` of them. */
export function importGalleryAssets(assets: readonly AssetRecord[], room: number): GalleryImport {
  const reusable = assets.filter((a) => isReusableGalleryImage(a));
  const take = Math.max(0, Math.trunc(room));
  return {
    references: reusable.slice(0, take).map((a) => galleryAssetToReference(a)),
    rejectedCount: assets.length - reusable.length,
  };
}

// ---------------------------------------------------------------------------
// Preview addresses

export function isBlobUrl(url: unknown): url is string {
  return typeof url === "string" && url.startsWith("blob:");
}

export function releasePreviewUrl(url: unknown): void {
  if (!isBlobUrl(url)) return;
  try {
    URL.revokeObjectURL(url);
  } catch {
    // Nothing to release in an environment without object addresses.
  }
}

/** Releases the blob addresses of `before` that no reference of `after` still uses. */
export function releaseUnusedPreviews(before: readonly Pick<ReferenceImage, "previewUrl">[], after: readonly Pick<ReferenceImage, "previewUrl">[]): string[] {
  const kept = new Set(after.map((r) => r.previewUrl).filter(isBlobUrl));
  const released: string[] = [];
  for (const r of before) {
    if (isBlobUrl(r.previewUrl) && !kept.has(r.previewUrl) && !released.includes(r.previewUrl)) {
      releasePreviewUrl(r.previewUrl);
      released.push(r.previewUrl);
    }
  }
  return released;
}

/** Prepared copies a tool did not keep: previews released, workspace copies removed. */
export function discardReferences(references: readonly Pick<ReferenceImage, "previewUrl" | "localPath">[]): void {
  for (const r of references) {
    releasePreviewUrl(r.previewUrl);
    // An unused copy left behind is harmless; the removal is not worth a notice.
    if (hasLocalSource(r)) void deleteLocalFile(r.localPath).catch(() => false);
  }
}

export function hasLocalSource(reference: Pick<ReferenceImage, "localPath">): boolean {
  const path = typeof reference.localPath === "string" ? reference.localPath.trim() : "";
  return path !== "" && !path.startsWith(browserSessionPrefix);
}

/** The preview of a reference restored from a draft: its local file, if any. */
export function restoredPreviewUrl(localPath: unknown): string {
  const path = typeof localPath === "string" ? localPath.trim() : "";
  if (path === "" || path.startsWith(browserSessionPrefix)) return "";
  return filePathToAssetUri(path);
}

// ---------------------------------------------------------------------------
// Drafts

export type DraftReference = Omit<ReferenceImage, "previewUrl" | "file">;

const dataUrl = /^data:[^,]*;base64,/i;

function keptText(value: unknown): string | undefined {
  return typeof value === "string" && value.trim() !== "" && !dataUrl.test(value.trim()) ? value : undefined;
}

/**
 * A reference as a draft holds it: never its blob preview or in-memory file,
 * no base64 data addresses; null when nothing would let it be sent again.
 */
export function toDraftReference<R extends ReferenceImage>(reference: R): (Omit<R, "previewUrl" | "file">) | null {
  const { previewUrl: _preview, file: _file, ...rest } = reference;
  const out = { ...rest } as Record<string, unknown>;
  for (const key of ["localPath", "remoteUrl", "remoteProvider", "remoteExpiresAt"] as const) {
    const kept = keptText(out[key]);
    if (kept === undefined) delete out[key];
    else out[key] = kept;
  }
  if (out.localPath === undefined && out.remoteUrl === undefined) return null;
  if (out.localPath === undefined) out.localPath = "";
  return out as Omit<R, "previewUrl" | "file">;
}

export interface ParseDraftReferenceOptions {
  idPrefix: string;
  makeId: (prefix: string) => string;
}

/**
 * A stored reference read back; null when it has neither a local path nor a
 * remote address. A remote-only reference gets a "browser-session:" path.
 */
export function parseDraftReference(value: unknown, options: ParseDraftReferenceOptions): ReferenceImage | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const id = typeof v.id === "string" && v.id.trim() !== "" ? v.id : options.makeId(options.idPrefix);
  const remoteUrl = keptText(v.remoteUrl);
  const storedPath = keptText(v.localPath);
  const localPath = storedPath ?? (remoteUrl ? `${browserSessionPrefix}remote-reference:${id}` : "");
  if (localPath === "" && !remoteUrl) return null;
  const reference: ReferenceImage = {
    id,
    name: typeof v.name === "string" && v.name.trim() !== "" ? v.name : "恢复参考图",
    mime: typeof v.mime === "string" && v.mime.trim() !== "" ? v.mime : "image/*",
    size: typeof v.size === "number" && Number.isFinite(v.size) ? v.size : 0,
    localPath,
    previewUrl: restoredPreviewUrl(localPath),
  };
  if (typeof v.width === "number" && Number.isFinite(v.width)) reference.width = v.width;
  if (typeof v.height === "number" && Number.isFinite(v.height)) reference.height = v.height;
  if (remoteUrl) reference.remoteUrl = remoteUrl;
  const provider = keptText(v.remoteProvider);
  if (provider) reference.remoteProvider = provider;
  if (typeof v.remoteExpiresAt === "string" && v.remoteExpiresAt !== "") reference.remoteExpiresAt = v.remoteExpiresAt;
  return reference;
}
