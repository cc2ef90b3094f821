// Per provider and model: how many pictures one image task may produce, how
// many reference pictures it takes and which request body the provider wants.
import type { ProviderConfig } from "../domain/providers";

export type ImageRequestBodyKind = "standard" | "evolink";

export interface ImageModelCapability {
  id: string;
  providerId: string;
  modelPattern: RegExp;
  supportsBatchN: boolean;
  maxN: number;
  maxReferenceImages: number;
  maxReferenceImageSizeMb: number;
  buildRequestBody: ImageRequestBodyKind;
}

type Row = [providerId: string, model: string, pattern: RegExp, batchN: boolean, maxN: number, refs: number, sizeMb: number, body: ImageRequestBodyKind];

const gptImage2 = /^gpt-image-2$/i;
const gemini31 = /^gemini-3\.1-flash-image-preview$/i;

const rows: Row[] = [
  ["apimart", "gpt-image-2", gptImage2, true, 10, 16, 50, "standard"],
  ["apimart-mirror", "gpt-image-2", gptImage2, true, 10, 16, 50, "standard"],
  ["evolink", "gpt-image-2", gptImage2, true, 10, 16, 50, "standard"],
  ["apimart", "gemini-3.1-flash-image-preview", gemini31, true, 4, 14, 10, "standard"],
  ["apimart-mirror", "gemini-3.1-flash-image-preview", gemini31, true, 4, 14, 10, "standard"],
  // EvoLink serves the same model under its "nanobanana" aliases too.
  ["evolink", "gemini-3.1-flash-image-preview", /^gemini-3\.1-flash-image-preview$|nanobanana/i, false, 1, 14, 20, "evolink"],
];

/** Rows in lookup order. */
export const imageModelCapabilities: readonly ImageModelCapability[] = rows.map(
  ([providerId, model, modelPattern, supportsBatchN, maxN, maxReferenceImages, maxReferenceImageSizeMb, buildRequestBody]) => ({
    id: `${providerId}:${model}`,
    providerId,
    modelPattern,
    supportsBatchN,
    maxN,
    maxReferenceImages,
    maxReferenceImageSizeMb,
    buildRequestBody,
  }),
);

function fallbackCapability(providerId: string): ImageModelCapability {
  return {
    id: `${providerId}:openai-compatible-image`,
    providerId,
    modelPattern: /.*/,
    supportsBatchN: true,
    maxN: 1,
    maxReferenceImages: 8,
    maxReferenceImageSizeMb: 20,
    buildRequestBody: "standard",
  };
}

type ProviderLike = Pick<ProviderConfig, "id">;

export function getImageModelCapability(provider: ProviderLike, model: string): ImageModelCapability {
  const modelId = typeof model === "string" ? model : "";
  const row = imageModelCapabilities.find((r) => r.providerId === provider.id && r.modelPattern.test(modelId));
  return row ?? fallbackCapability(provider.id);
}

export function getReferenceImageLimits(provider: ProviderLike, model: string): { maxImages: number; maxImageSizeMb: number } {
  const row = getImageModelCapability(provider, model);
  return { maxImages: row.maxReferenceImages, maxImageSizeMb: row.maxReferenceImageSizeMb };
}

export function supportsImageBatchN(provider: ProviderLike, model: string): boolean {
  return getImageModelCapability(provider, model).supportsBatchN;
}

export function getImageModelMaxN(provider: ProviderLike, model: string): number {
  return getImageModelCapability(provider, model).maxN;
}
