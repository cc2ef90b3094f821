// Shared inputs for the image-kit and batch-runner tests.
import type { ImageGenerationRequest } from "../imageGenerationKit";
import type { ProviderConfig } from "../../domain/providers";

export function imageProvider(id: string, baseURL = "https://api.example.invalid/v1", extra: Partial<ProviderConfig> = {}): ProviderConfig {
  return {
    id,
    name: `${id} 服务`,
    providerType: "openai-compatible",
    baseURL,
    apiKeyRef: `provider:${id}`,
    models: ["gpt-image-2"],
    capabilities: ["image", "taskStatus"],
    ...extra,
  };
}

export function imageRequest(overrides: Partial<ImageGenerationRequest> = {}): ImageGenerationRequest {
  return {
    provider: imageProvider("apimart"),
    model: "gpt-image-2",
    outputType: "main",
    count: 1,
    size: "3:4",
    resolution: "2k",
    productName: "保温杯",
    platform: { name: "淘宝", mainImageGuidelines: ["主体清晰", "白底"], promptSnippets: ["简约"] },
    language: "简体中文",
    consistencyRules: ["同一颜色"],
    ...overrides,
  };
}
