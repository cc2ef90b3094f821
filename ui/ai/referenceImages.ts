// Reference pictures: a picked file or a gallery picture made into a
// ReferenceImage, and when an earlier upload may be sent again.
import { browserSessionPrefix, saveFileToAppData } from "../shell/desktopBridge";
import { createId } from "../shell/logs";
import type { AssetRecord } from "../shell/records";
import { cleanFileNamePart, type ReferenceImage } from "./imageGenerationKit";

export const referenceImageTypes = ["image/jpeg", "image/png", "image/webp", "image/gif"] as const;
/** Our own ceiling, whatever the model would accept. */
export const referenceImageMaxBytes = 20 * 1024 * 1024;
/** An upload closer than this to its expiry is sent again. */
export const referenceReuseMarginMs = 300_000;

async function measureImage(file: Blob): Promise<{ width: number; height: number } | undefined> {
  try {
    if (typeof createImageBitmap === "function") {
      const bitmap = await createImageBitmap(file);
      const size = { width: bitmap.width, height: bitmap.height };
      bitmap.close?.();
      return size;
    }
  } catch {
    return undefined;
  }
  return undefined;
}

function objectUrl(file: Blob): string {
  try {
    return typeof URL.createObjectURL === "function" ? URL.createObjectURL(file) : "";
  } catch {
    return "";
  }
}

export async function prepareReferenceImage(file: File): Promise<ReferenceImage> {
  if (!(referenceImageTypes as readonly string[]).includes(file.type)) {
    throw new Error("仅支持 JPEG、PNG、WebP、GIF 图片。");
  }
  if (file.size > referenceImageMaxBytes) throw new Error("参考图上传最大支持 20MB，请压缩或更换图片。");
  const measured = await measureImage(file);
  const saved = await saveFileToAppData(file, `${Date.now()}-${cleanFileNamePart(file.name)}`, "references");
  const reference: ReferenceImage = {
    id: createId("ref"),
    name: file.name,
    mime: file.type,
    size: file.size,
    localPath: saved.filePath,
    previewUrl: objectUrl(file),
    file,
  };
  if (measured) {
    reference.width = measured.width;
    reference.height = measured.height;
  }
  return reference;
}

const extensionTypes: Record<string, string> = { jpg: "image/jpeg", jpeg: "image/jpeg", webp: "image/webp", gif: "image/gif" };

/** An extension word ("png", "JPG") or, for pictures saved by the batch runner, the download's content type. */
function mimeOfFormat(format: unknown): string {
  const value = typeof format === "string" ? format.trim().toLowerCase() : "";
  if (value.startsWith("image/")) {
    const type = value.split(";")[0].trim();
    return type === "image/jpg" || type === "image/pjpeg" ? "image/jpeg" : type;
  }
  return Object.prototype.hasOwnProperty.call(extensionTypes, value) ? extensionTypes[value] : "image/png";
}

function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? "";
}

export function galleryAssetToReference(asset: AssetRecord): ReferenceImage {
  const filePath = typeof asset.filePath === "string" ? asset.filePath : "";
  const title = typeof asset.title === "string" ? asset.title.trim() : "";
  const bytes = asset.metadata?.bytes;
  const reference: ReferenceImage = {
    id: createId("gallery_ref"),
    name: title || lastSegment(filePath) || "gallery-image",
    mime: mimeOfFormat(asset.format),
    size: typeof bytes === "number" && Number.isFinite(bytes) ? bytes : 0,
    localPath: filePath,
    previewUrl: typeof asset.uri === "string" ? asset.uri : "",
  };
  if (typeof asset.width === "number") reference.width = asset.width;
  if (typeof asset.height === "number") reference.height = asset.height;
  return reference;
}

export function isReusableGalleryImage(asset: AssetRecord): boolean {
  const filePath = typeof asset?.filePath === "string" ? asset.filePath : "";
  return (
    asset?.type === "image" &&
    filePath.trim() !== "" &&
    !filePath.startsWith(browserSessionPrefix) &&
    asset.galleryVisible !== false &&
    asset.reusable !== false &&
    asset.assetRole !== "temp" &&
    asset.assetRole !== "draft"
  );
}

/**
 * Whether an earlier upload may be sent again instead of uploading anew: same
 * provider, and no expiry or one more than five minutes away. An expiry that
 * cannot be read counts as expired.
 */
export function canReuseRemoteReference(
  reference: Pick<ReferenceImage, "remoteUrl" | "remoteProvider" | "remoteExpiresAt">,
  providerId: string,
  now: number | Date = Date.now(),
): boolean {
  if (typeof reference.remoteUrl !== "string" || reference.remoteUrl.trim() === "") return false;
  if (reference.remoteProvider !== providerId) return false;
  const expiry = reference.remoteExpiresAt;
  if (expiry === undefined || expiry === null || (typeof expiry === "string" && expiry.trim() === "")) return true;
  const expiresMs = typeof expiry === "string" ? Date.parse(expiry) : NaN;
  if (Number.isNaN(expiresMs)) return false;
  const nowMs = now instanceof Date ? now.getTime() : now;
  return expiresMs - nowMs > referenceReuseMarginMs;
}
