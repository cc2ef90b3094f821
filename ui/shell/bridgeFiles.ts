// Local files and assets: asset addresses for local paths, saving bytes and
// remote assets into the workspace, file dialogs, exports, reveal and open.
import type { SavedAsset, SavedFileResult } from "./hostTypes";
import { invoke, isDesktopRuntime, isPlainObject } from "./bridgeHost";
import { getDesktopHost } from "./hostInterface";
import { withActiveWorkspace } from "./bridgeWorkspace";

export const browserSessionPrefix = "browser-session:";

// ---------------------------------------------------------------------------
// Local-file addresses

export function filePathToAssetUri(path: string): string {
  const trimmed = typeof path === "string" ? path.trim() : "";
  if (!trimmed) return "";
  if (trimmed.startsWith(browserSessionPrefix) || /^data:/i.test(trimmed) || /^https?:\/\//i.test(trimmed)) return trimmed;
  const host = getDesktopHost();
  if (!host || typeof host.convertFileSrc !== "function") return trimmed;
  return host.convertFileSrc(trimmed, "asset");
}

export function withAssetUri<T extends { filePath?: unknown }>(asset: T): T {
  const path = asset?.filePath;
  if (typeof path !== "string" || path === "" || path.startsWith(browserSessionPrefix)) return asset;
  if (!isDesktopRuntime()) return asset;
  try {
    return { ...asset, uri: filePathToAssetUri(path) };
  } catch {
    return asset;
  }
}

// ---------------------------------------------------------------------------
// Local files and dialogs

export function isAbsentPath(path: unknown): boolean {
  return typeof path !== "string" || path.trim() === "" || path.startsWith(browserSessionPrefix);
}

export async function deleteLocalFile(path: string): Promise<boolean> {
  if (!isDesktopRuntime() || isAbsentPath(path)) return false;
  const reply = await invoke<unknown>("delete_local_file", withActiveWorkspace({ path }));
  return reply === true;
}

export async function localFileExists(path: string): Promise<boolean> {
  if (!isDesktopRuntime() || isAbsentPath(path)) return false;
  return (await invoke<unknown>("file_exists", { path })) === true;
}

export async function selectLocalFile(): Promise<string | undefined> {
  if (!isDesktopRuntime()) return undefined;
  const reply = await invoke<string | null>("select_local_file");
  return typeof reply === "string" ? reply : undefined;
}

export async function selectLocalDir(): Promise<string | undefined> {
  if (!isDesktopRuntime()) return undefined;
  const reply = await invoke<string | null>("select_local_dir");
  return typeof reply === "string" ? reply : undefined;
}

export async function findLocalFilesByNames(
  rootDir: string,
  fileNames: string[],
  maxDepth = 8,
): Promise<Record<string, string>> {
  if (typeof rootDir !== "string" || rootDir.trim() === "" || !Array.isArray(fileNames) || fileNames.length === 0) return {};
  if (!isDesktopRuntime()) return {};
  const reply = await invoke<Record<string, string> | null>("find_files_by_names", { rootDir, fileNames, maxDepth });
  return isPlainObject(reply) ? (reply as Record<string, string>) : {};
}

// Bytes travel to the host as a Uint8Array, not as an array of numbers: the
// host's channel carries typed arrays as they are.
export async function blobBytes(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

function sessionFile(blob: Blob, defaultFilename: string): SavedAsset {
  return {
    filePath: `${browserSessionPrefix}${defaultFilename}`,
    bytes: blob.size,
    contentType: blob.type || "application/octet-stream",
    uri: URL.createObjectURL(blob),
  };
}

function withUri(result: SavedFileResult): SavedAsset {
  return { ...result, uri: filePathToAssetUri(result.filePath) };
}

export async function saveFileToAppData(blob: Blob, defaultFilename: string, subdir: string): Promise<SavedAsset> {
  if (!isDesktopRuntime()) return sessionFile(blob, defaultFilename);
  const reply = await invoke<SavedFileResult>(
    "save_binary_asset",
    withActiveWorkspace({
      defaultFilename,
      subdir,
      contentType: blob.type || "application/octet-stream",
      bytes: await blobBytes(blob),
    }),
  );
  return withUri(reply);
}

export async function downloadRemoteAssetToAppData(url: string, defaultFilename: string, subdir: string): Promise<SavedAsset> {
  if (isDesktopRuntime()) {
    const reply = await invoke<SavedFileResult>("download_remote_asset", withActiveWorkspace({ url, defaultFilename, subdir }));
    return withUri(reply);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`远程图片下载失败：HTTP ${response.status}`);
  return sessionFile(await response.blob(), defaultFilename);
}

function browserDownload(defaultFilename: string, dataUrl: string): void {
  const comma = dataUrl.indexOf(",");
  const head = comma >= 0 ? dataUrl.slice(0, comma) : "";
  const data = comma >= 0 ? dataUrl.slice(comma + 1) : "";
  if (comma < 0 || !head || !data) throw new Error("无效导出数据。");
  const mimeMatch = /^data:([^;,]*)/i.exec(head);
  const mime = mimeMatch && mimeMatch[1] ? mimeMatch[1] : "application/octet-stream";
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  const url = URL.createObjectURL(new Blob([bytes], { type: mime }));
  const link = document.createElement("a");
  link.href = url;
  link.download = defaultFilename;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export async function saveDataUrlWithDialog(
  defaultFilename: string,
  dataUrl: string,
  extension: string,
  description: string,
  defaultDir?: string,
): Promise<string | undefined> {
  if (!isDesktopRuntime()) {
    browserDownload(defaultFilename, dataUrl);
    return undefined;
  }
  // The host opens the dialog in `defaultDir`, else in this window's workspace exports folder.
  const args: Record<string, unknown> = { defaultFilename, dataUrl, extension, description };
  if (defaultDir) args.defaultDir = defaultDir;
  const reply = await invoke<string | null>("save_data_url_dialog", withActiveWorkspace(args));
  return typeof reply === "string" ? reply : undefined;
}

function utf8Base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(binary);
}

export async function exportJson(defaultFilename: string, data: unknown, description: string): Promise<string | undefined> {
  const dataUrl = `data:application/json;base64,${utf8Base64(JSON.stringify(data, null, 2))}`;
  return saveDataUrlWithDialog(defaultFilename, dataUrl, "json", description);
}

export async function revealPath(path: string): Promise<boolean> {
  if (!isDesktopRuntime() || isAbsentPath(path)) return false;
  return (await invoke<unknown>("reveal_path", { path })) === true;
}

export async function openExternalUrl(url: string): Promise<unknown> {
  if (isDesktopRuntime()) return invoke<unknown>("open_external_url", { url });
  const trimmed = typeof url === "string" ? url.trim() : "";
  if (!/^https?:\/\//i.test(trimmed)) return false;
  return window.open(trimmed, "_blank", "noopener,noreferrer") !== null;
}
