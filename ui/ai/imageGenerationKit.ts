// The one place that talks to the providers' image interfaces: request
// bodies, task creation and polling, reference uploads and saving results.
import {
  downloadRemoteAssetToAppData,
  ProviderTransportError,
  requestProvider,
  uploadProviderImage,
  uploadProviderImageFromPath,
} from "../shell/desktopBridge";
import type { SavedAsset } from "../shell/hostTypes";
import { createId } from "../shell/logs";
import type { PlatformProfile } from "../domain/platforms";
import { getImageModelCapability, type ImageModelCapability } from "./imageCapabilities";
import { parseImageTaskStatus, type ImageTaskStatus } from "./imageTaskStatus";
import { buildProviderHttpError, extractExpiresAt, extractImageUrl, firstTextAlong, requestIdFromHeaders } from "./providerResponse";
import type { ProviderConfig } from "../domain/providers";

export type { ImageTaskPhase, ImageTaskStatus } from "./imageTaskStatus";

export type ImageOutputType = "main" | "detail" | "sku" | "whiteBackground";

export interface ImageOutputTypeInfo {
  label: string;
  shortLabel: string;
  prompt: string;
}

export const imageOutputTypes: Readonly<Record<ImageOutputType, ImageOutputTypeInfo>> = {
  main: {
    label: "商品主图",
    shortLabel: "主图",
    prompt: "生成电商主图，商品主体清晰，占比明确，卖点层级适合移动端首屏浏览。",
  },
  detail: {
    label: "详情页场景图",
    shortLabel: "详情",
    prompt: "生成详情页展示图，突出材质、功能、使用场景和局部细节，适合商品详情页分屏展示。",
  },
  sku: {
    label: "SKU 图",
    shortLabel: "SKU",
    prompt: "生成 SKU 展示图，突出规格、颜色或组合差异，保持同一商品系列视觉一致。",
  },
  whiteBackground: {
    label: "白底图",
    shortLabel: "白底",
    prompt: "生成白底商品图，纯白背景，商品轮廓干净，不添加促销文字和复杂装饰。",
  },
};

export const imageTaskPollDefaults = { intervalMs: 5000, maxDurationMs: 1_800_000 } as const;

export interface ImagePromptUnit {
  id: string;
  prompt: string;
  blueprintId?: string;
  blueprintName?: string;
}

export type ImagePlatformProfile = Pick<PlatformProfile, "name" | "mainImageGuidelines" | "promptSnippets">;

/** What the kit reads of a tool's request; tools extend it with their own fields. */
export interface ImageGenerationRequest {
  provider: ProviderConfig;
  model: string;
  outputType: ImageOutputType;
  count: number;
  size: string;
  resolution: "1k" | "2k" | "4k" | string;
  promptUnit?: ImagePromptUnit;
  promptJson?: Record<string, unknown>;
  productName: string;
  brandName?: string;
  category?: string;
  /** One text, or a list (joined with "；"). */
  sellingPoints?: string | string[];
  platform: ImagePlatformProfile;
  language: string;
  consistencyRules: string[];
  extraPrompt?: string;
}

export interface ReferenceImage {
  /** A record id with prefix "ref" or "gallery_ref". */
  id: string;
  name: string;
  mime: string;
  size: number;
  width?: number;
  height?: number;
  /** Workspace file path, or a "browser-session:" path outside the desktop. */
  localPath: string;
  previewUrl: string;
  /** Only while the picked file is in memory. */
  file?: File;
  remoteUrl?: string;
  remoteProvider?: string;
  remoteExpiresAt?: string;
}

export interface ImageTaskPollOptions {
  intervalMs?: number;
  maxDurationMs?: number;
}

// ---------------------------------------------------------------------------
// Prompt and request bodies

function outputTypeInfo(outputType: string): ImageOutputTypeInfo | undefined {
  return Object.prototype.hasOwnProperty.call(imageOutputTypes, outputType)
    ? imageOutputTypes[outputType as ImageOutputType]
    : undefined;
}

function text(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string" && v.trim() !== "") : [];
}

export function buildImagePrompt(request: ImageGenerationRequest): string {
  if (request.promptUnit) return request.promptUnit.prompt;
  if (request.promptJson) return JSON.stringify(request.promptJson);
  const info = outputTypeInfo(request.outputType) ?? imageOutputTypes.main;
  const platform = request.platform;
  const lines: Array<[string, string, boolean]> = [
    ["任务：", info.prompt, false],
    ["商品名称：", text(request.productName), false],
    ["品牌：", text(request.brandName), true],
    ["类目：", text(request.category), true],
    ["核心卖点：", Array.isArray(request.sellingPoints) ? textList(request.sellingPoints).map(text).join("；") : text(request.sellingPoints), true],
    ["目标平台：", text(platform?.name), false],
    ["平台规范：", textList(platform?.mainImageGuidelines).join("；"), false],
    ["平台风格提示：", textList(platform?.promptSnippets).join("；"), false],
    ["目标语言：", text(request.language), false],
    ["一致性要求：", textList(request.consistencyRules).join("；"), false],
    ["严格参考上传图片中的商品主体，保持颜色、材质、结构、包装关键信息一致。", "", false],
    ["避免夸大功效、绝对化承诺、侵权品牌词和不合规宣传。", "", false],
    ["补充要求：", text(request.extraPrompt), true],
  ];
  return lines
    .filter(([, value, optional]) => !optional || value !== "")
    .map(([label, value]) => label + value)
    .join("\n");
}

const evolinkRatios: Record<string, string> = { "1:2": "2:3", "2:1": "3:2", "1:3": "1:4", "3:1": "4:1" };

export function buildStandardImageRequestBody(request: ImageGenerationRequest, imageUrls: string[]): Record<string, unknown> {
  const body: Record<string, unknown> = { model: request.model, prompt: buildImagePrompt(request) };
  if (imageUrls.length > 0) body.image_urls = [...imageUrls];
  body.size = text(request.size) || "auto";
  body.resolution = text(request.resolution).toUpperCase();
  body.n = request.count;
  return body;
}

export function buildEvolinkImageRequestBody(request: ImageGenerationRequest, imageUrls: string[]): Record<string, unknown> {
  const body: Record<string, unknown> = { model: request.model, prompt: buildImagePrompt(request) };
  if (imageUrls.length > 0) body.image_urls = [...imageUrls];
  const size = text(request.size);
  body.size = size === "" ? "auto" : Object.prototype.hasOwnProperty.call(evolinkRatios, size) ? evolinkRatios[size] : size;
  body.quality = text(request.resolution).toUpperCase();
  return body;
}

export function buildImageRequestBody(
  capability: ImageModelCapability,
  request: ImageGenerationRequest,
  imageUrls: string[],
): Record<string, unknown> {
  return capability.buildRequestBody === "evolink"
    ? buildEvolinkImageRequestBody(request, imageUrls)
    : buildStandardImageRequestBody(request, imageUrls);
}

/** Checks the model's limits; throws before anything is sent. */
export function checkImageRequestLimits(request: ImageGenerationRequest, imageUrls: string[]): ImageModelCapability {
  const row = getImageModelCapability(request.provider, request.model);
  if (request.count > row.maxN) throw new Error(`${row.id} 单次最多生成 ${row.maxN} 张，请拆分任务。`);
  if (imageUrls.length > row.maxReferenceImages) throw new Error(`${row.id} 单次最多支持 ${row.maxReferenceImages} 张参考图。`);
  return row;
}

// ---------------------------------------------------------------------------
// Names

/** Safe for a file name on every system: separators, wildcards and white space become one hyphen. */
export function cleanFileNamePart(value: string): string {
  const cleaned = String(value ?? "")
    .trim()
    .replace(/[\\/:*?"<>|\s]+/g, "-")
    .replace(/-+/g, "-")
    .replace(/^-|-$/g, "");
  return cleaned === "" ? "asset" : cleaned;
}

export interface GeneratedImageNameOptions {
  productName?: string;
  outputType: ImageOutputType | string;
  index: number;
}

export function generatedImageBaseName(options: GeneratedImageNameOptions): string {
  const product = text(options.productName);
  const label = outputTypeInfo(options.outputType)?.label ?? String(options.outputType ?? "");
  const index = Number.isFinite(options.index) ? Math.max(0, Math.trunc(options.index)) : 0;
  const number = String(index + 1).padStart(2, "0");
  return `${product === "" ? "未命名商品" : cleanFileNamePart(product)}-${cleanFileNamePart(label)}-${number}`;
}

export function createSuiteRunId(): string {
  return `suite_${new Date().toISOString().replace(/[:.]/g, "-")}_${createId("run")}`;
}

// ---------------------------------------------------------------------------
// Provider traffic

/** Parses an answer (empty → {}, not JSON → {raw}); a non-2xx status throws the provider error. */
async function readProviderAnswer(response: Response, fallback: string): Promise<unknown> {
  const bodyText = await response.text();
  let body: unknown = {};
  if (bodyText.trim() !== "") {
    try {
      body = JSON.parse(bodyText);
    } catch {
      body = { raw: bodyText };
    }
  }
  if (!response.ok) {
    throw buildProviderHttpError(body, { fallback, statusCode: response.status, requestId: requestIdFromHeaders(response.headers) });
  }
  return body;
}

const taskIdPaths = [
  ...["data.0.", "data.", "data.task.", "data.result.", "result.", "task.", ""].flatMap((p) => [`${p}task_id`, `${p}taskId`, `${p}id`]),
];

export async function createImageGenerationTask(request: ImageGenerationRequest, imageUrls: string[] = []): Promise<string> {
  const row = checkImageRequestLimits(request, imageUrls);
  const body = buildImageRequestBody(row, request, imageUrls);
  const response = await requestProvider(request.provider, "/images/generations", "POST", body);
  const answer = await readProviderAnswer(response, "图片生成任务创建失败");
  const taskId = firstTextAlong(answer, taskIdPaths);
  if (taskId === undefined) throw new Error("生成任务创建成功但响应中没有 task_id。");
  return taskId;
}

// A dropped connection, a failed name lookup or handshake, or a body cut off
// mid-read: the provider goes on generating (and charging), so ask again.
const transientTransportCodes = new Set(["provider_timeout", "provider_network_failed", "provider_dns_failed", "provider_tls_failed"]);
/** Consecutive transient failures that end polling. */
const pollFailureLimit = 3;

/** A 5xx or 429 answer, a host time-out or a connection failure: the task is still there, ask again. */
function isTransientPollFailure(error: unknown): boolean {
  if (error instanceof ProviderTransportError) {
    // The host's class for a cut body has no code of its own: read it from the text.
    return transientTransportCodes.has(error.providerErrorCode) || /provider_response_read_failed/i.test(error.message);
  }
  const status = (error as { statusCode?: unknown } | null)?.statusCode;
  return typeof status === "number" && (status === 429 || (status >= 500 && status <= 599));
}

function finiteAtLeast(value: unknown, floor: number, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) && value >= floor ? value : fallback;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function pollImageGenerationTask(
  provider: ProviderConfig,
  taskId: string,
  options: ImageTaskPollOptions = {},
): Promise<ImageTaskStatus> {
  // A zero or unreadable interval would poll without pause for ever.
  const interval = finiteAtLeast(options?.intervalMs, 1, imageTaskPollDefaults.intervalMs);
  const limit = finiteAtLeast(options?.maxDurationMs, 0, imageTaskPollDefaults.maxDurationMs);
  const attempts = Math.max(1, Math.ceil(limit / interval) + 1);
  const startedAt = Date.now();
  let failuresInRow = 0;
  for (let attempt = 0; attempt < attempts; attempt += 1) {
    if (attempt > 0) await wait(interval);
    try {
      const response = await requestProvider(provider, `/tasks/${encodeURIComponent(taskId)}?language=zh`, "GET");
      const body = await readProviderAnswer(response, "图片生成任务查询失败");
      failuresInRow = 0;
      const status = parseImageTaskStatus(body, taskId, startedAt);
      if (status.phase === "succeeded" && status.imageUrls.length === 0) {
        throw new Error("图片任务已完成，但响应中没有生成图片 URL。");
      }
      if (status.phase === "succeeded" || status.phase === "failed") return status;
    } catch (error) {
      if (!isTransientPollFailure(error)) throw error;
      failuresInRow += 1;
      if (failuresInRow >= pollFailureLimit) throw error;
    }
    if (Date.now() - startedAt >= limit) break;
  }
  return {
    taskId,
    status: "timeout",
    progress: 95,
    outputs: [],
    imageUrls: [],
    errorSummary: `图片生成任务轮询超时，已等待约 ${Math.round(limit / 1000)} 秒，请稍后在 ${provider.name} 后台核对任务状态。`,
    raw: {},
  };
}

export async function uploadReferenceImage(provider: ProviderConfig, reference: ReferenceImage): Promise<ReferenceImage> {
  const response = reference.file
    ? await uploadProviderImage(provider, reference.file)
    : await uploadProviderImageFromPath(provider, reference.localPath, reference.name, reference.mime);
  if (!response) throw new Error("当前环境无法读取已恢复的本地图片，请重新选择图片文件。");
  const body = await readProviderAnswer(response, "参考图上传失败");
  const remoteUrl = extractImageUrl(body);
  if (remoteUrl === undefined) throw new Error("参考图上传成功但响应中没有 URL。");
  const uploaded: ReferenceImage = { ...reference, remoteUrl, remoteProvider: provider.id };
  const expiresAt = extractExpiresAt(body);
  if (expiresAt !== undefined) uploaded.remoteExpiresAt = expiresAt;
  else delete uploaded.remoteExpiresAt;
  return uploaded;
}

export interface GeneratedImageSaveOptions {
  productName?: string;
  platformId?: string;
  outputType: ImageOutputType | string;
  index: number;
}

export async function saveGeneratedImageToLocal(url: string, options: GeneratedImageSaveOptions): Promise<SavedAsset> {
  const fileName = `${generatedImageBaseName(options)}.png`;
  const folder = `generated-${new Date().toISOString().slice(0, 10)}`;
  return downloadRemoteAssetToAppData(url, fileName, folder);
}

export interface ImageGenerationAdapter {
  id: string;
  mediaType: "image";
  uploadReferenceImage: typeof uploadReferenceImage;
  createImageGenerationTask: typeof createImageGenerationTask;
  pollImageGenerationTask: typeof pollImageGenerationTask;
  saveGeneratedImageToLocal: typeof saveGeneratedImageToLocal;
  uploadReference: typeof uploadReferenceImage;
  createTask: typeof createImageGenerationTask;
  pollTask: typeof pollImageGenerationTask;
  saveOutputToLocal: typeof saveGeneratedImageToLocal;
}

/** Serves every provider. */
export const defaultImageGenerationAdapter: ImageGenerationAdapter = {
  id: "apimart",
  mediaType: "image",
  uploadReferenceImage,
  createImageGenerationTask,
  pollImageGenerationTask,
  saveGeneratedImageToLocal,
  uploadReference: uploadReferenceImage,
  createTask: createImageGenerationTask,
  pollTask: pollImageGenerationTask,
  saveOutputToLocal: saveGeneratedImageToLocal,
};
