// Provider commands: API keys kept by the host, and provider requests and
// uploads sent through the host, answered as standard fetch responses.
import type { ProviderConfig } from "../domain/providers";
import { classifyProviderTransportError, errorMessageOf, type ProviderErrorCode } from "./errors";
import type { ProviderHttpResponse } from "./hostTypes";
import { desktopOnlyInvoke, invoke, isDesktopRuntime, isPlainObject } from "./bridgeHost";
import { blobBytes, isAbsentPath } from "./bridgeFiles";

// ---------------------------------------------------------------------------
// Provider keys

export async function saveProviderKey(provider: ProviderConfig, keyText: string): Promise<boolean> {
  // An API key never holds surrounding white space; a pasted line break would
  // make every request's header invalid.
  const apiKey = typeof keyText === "string" ? keyText.trim() : "";
  if (apiKey === "") return false;
  const saved = await desktopOnlyInvoke<unknown>("save_provider_key", { keyRef: provider.apiKeyRef, apiKey });
  if (saved !== true) throw new Error(`Provider API Key 写入失败：${provider.name} 未返回保存成功状态。`);
  const readBack = await invoke<unknown>("has_provider_key", { keyRef: provider.apiKeyRef });
  if (readBack !== true) {
    throw new Error(`Provider API Key 写入后读取验证失败：${provider.name}。请检查系统钥匙串或 Windows 凭据管理器权限。`);
  }
  return true;
}

export async function hasProviderKey(provider: ProviderConfig): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  return (await invoke<unknown>("has_provider_key", { keyRef: provider.apiKeyRef })) === true;
}

export function clearFallbackProviderSecretsForPublishedRuntime(): number {
  if (!isDesktopRuntime()) return 0;
  const storage = globalThis.localStorage;
  if (!storage) return 0;
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i);
    if (key && key.startsWith("secret:provider:")) keys.push(key);
  }
  for (const key of keys) storage.removeItem(key);
  return keys.length;
}

// ---------------------------------------------------------------------------
// Providers

export class ProviderTransportError extends Error {
  providerTransportCommand: string;
  providerErrorCode: ProviderErrorCode;
  retryable: boolean;

  constructor(command: string, hostMessage: string) {
    super(hostMessage || "Provider 调用失败。");
    this.name = "ProviderTransportError";
    this.providerTransportCommand = command;
    this.providerErrorCode = classifyProviderTransportError(this.message);
    this.retryable = !(this.providerErrorCode === "provider_key_missing" || this.providerErrorCode === "provider_auth_failed");
  }
}

function joinUrl(base: string, path: string): string {
  const b = String(base ?? "").replace(/\/$/, "");
  const p = String(path ?? "").replace(/^\//, "");
  return `${b}/${p}`;
}

const nullBodyStatuses = new Set([101, 103, 204, 205, 304]);

/** A provider reply as a standard fetch response, whatever its status. */
export function toFetchResponse(reply: ProviderHttpResponse): Response {
  const status = typeof reply?.status === "number" ? Math.trunc(reply.status) : 0;
  const headers = new Headers({ "Content-Type": "application/json" });
  const src = isPlainObject(reply?.headers) ? reply.headers : {};
  for (const [name, value] of Object.entries(src)) {
    if (typeof value === "string" && value !== "") {
      try {
        headers.set(name, value);
      } catch {
        // A header the platform refuses is dropped, not fatal.
      }
    }
  }
  const body = nullBodyStatuses.has(status) ? null : typeof reply?.body === "string" ? reply.body : "";
  if (status >= 200 && status <= 599) return new Response(body, { status, headers });
  // The constructor only takes 200–599: build a 200 and report the real status.
  const response = new Response(body, { status: 200, headers });
  Object.defineProperty(response, "status", { value: status });
  Object.defineProperty(response, "ok", { value: false });
  return response;
}

async function providerInvoke(command: string, args: Record<string, unknown>): Promise<Response> {
  let reply: ProviderHttpResponse;
  try {
    reply = await invoke<ProviderHttpResponse>(command, args);
  } catch (error) {
    throw new ProviderTransportError(command, errorMessageOf(error));
  }
  return toFetchResponse(reply);
}

function missingKeyError(provider: ProviderConfig): Error {
  return new Error(`请先保存 ${provider.name} 的 API Key。`);
}

export async function requestProvider(
  provider: ProviderConfig,
  path: string,
  method = "GET",
  body?: unknown,
): Promise<Response> {
  if (!isDesktopRuntime()) throw missingKeyError(provider);
  const args: Record<string, unknown> = { keyRef: provider.apiKeyRef, url: joinUrl(provider.baseURL, path), method };
  if (body !== undefined) args.body = body;
  return providerInvoke("provider_request", args);
}

function uploadUrl(provider: ProviderConfig, defaultPath: string): string {
  const base = provider.fileUploadBaseURL || provider.baseURL;
  const path = provider.fileUploadPath || defaultPath;
  return joinUrl(base, path);
}

export async function uploadProviderImage(
  provider: ProviderConfig,
  file: Blob & { name?: string },
  defaultPath = "/uploads/images",
): Promise<Response> {
  if (!isDesktopRuntime()) throw missingKeyError(provider);
  return providerInvoke("provider_upload_image", {
    keyRef: provider.apiKeyRef,
    url: uploadUrl(provider, defaultPath),
    fileName: typeof file.name === "string" ? file.name : "",
    contentType: file.type || "application/octet-stream",
    bytes: await blobBytes(file),
  });
}

export async function uploadProviderImageFromPath(
  provider: ProviderConfig,
  filePath: string,
  fileName: string,
  contentType: string,
  defaultPath = "/uploads/images",
): Promise<Response | undefined> {
  if (!isDesktopRuntime() || isAbsentPath(filePath)) return undefined;
  return providerInvoke("provider_upload_image_from_path", {
    keyRef: provider.apiKeyRef,
    url: uploadUrl(provider, defaultPath),
    filePath,
    fileName,
    contentType: contentType || "application/octet-stream",
  });
}
