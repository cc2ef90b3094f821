// Fixed values of the custom-product tool: ids, its two flows, the
// customisation types, reference kinds, slot titles and step task types.
import type { ImageOutputType } from "../../../ai/imageGenerationKit";

export const customToolId = "custom-product-image";
export const customToolName = "定制类产品生图";
export const customPlatformId = "custom-product";
export const customAgentLabel = "定制品生图 Agent";
export const customSource = "CustomProductImageTool";
export const customLogPrefix = "custom_product_image";

export type CustomMode = "print" | "basic";

export const customModes: ReadonlyArray<{ id: CustomMode; label: string }> = [
  { id: "print", label: "印刷品定制" },
  { id: "basic", label: "基础品定制" },
];

export type CustomizationType = "logo" | "text" | "pattern" | "patternExtract" | "engrave" | "packaging";

export const customizationTypes: ReadonlyArray<{ id: CustomizationType; label: string; title: string }> = [
  { id: "logo", label: "Logo 定制", title: "Logo 定制" },
  { id: "text", label: "文字定制", title: "文字定制" },
  { id: "pattern", label: "图案印花", title: "图案印花" },
  { id: "patternExtract", label: "图案提取", title: "从参考成品图中先提取表面图案，再合成到商品主体" },
  { id: "engrave", label: "雕刻/铭牌", title: "雕刻/铭牌" },
  { id: "packaging", label: "包装定制", title: "包装定制" },
];

export function isCustomizationType(value: unknown): value is CustomizationType {
  return customizationTypes.some((t) => t.id === value);
}

export function customizationTypeLabel(type: CustomizationType): string {
  return customizationTypes.find((t) => t.id === type)?.label ?? type;
}

export type ReferenceKind = "print-product" | "basic-product" | "pattern";

export const referenceKindLabels: Readonly<Record<ReferenceKind, string>> = {
  "print-product": "产品图片",
  "basic-product": "商品主体图",
  pattern: "定制图案",
};

export function isReferenceKind(value: unknown): value is ReferenceKind {
  return typeof value === "string" && Object.prototype.hasOwnProperty.call(referenceKindLabels, value);
}

export const slotTitles = {
  printPreview: "白底正视图预览",
  print4k: "4K 高清图",
  printBackground: "印刷品带背景图 · 随机背景效果",
  printPeople: "印刷品人物使用图 · 人物使用效果",
  patternExtraction: "提取图案预览",
  basicViews: ["正面定制效果", "侧面定制效果", "背面定制效果"],
  basicBackground: "带背景图 · 随机背景效果",
  basicPeople: "人物使用图 · 人物使用效果",
} as const;

export type CustomTaskType =
  | "print_preview"
  | "print_4k"
  | "print_background_extend"
  | "print_people_scene_extend"
  | "pattern_extract"
  | "basic_custom"
  | "background_extend"
  | "people_scene_extend";

export interface TaskTypeInfo {
  mode: CustomMode;
  outputType: ImageOutputType;
  resolution: "1k" | "4k";
}

export const taskTypes: Readonly<Record<CustomTaskType, TaskTypeInfo>> = {
  print_preview: { mode: "print", outputType: "whiteBackground", resolution: "1k" },
  print_4k: { mode: "print", outputType: "whiteBackground", resolution: "4k" },
  print_background_extend: { mode: "print", outputType: "main", resolution: "1k" },
  print_people_scene_extend: { mode: "print", outputType: "detail", resolution: "1k" },
  pattern_extract: { mode: "basic", outputType: "sku", resolution: "1k" },
  basic_custom: { mode: "basic", outputType: "main", resolution: "1k" },
  background_extend: { mode: "basic", outputType: "main", resolution: "1k" },
  people_scene_extend: { mode: "basic", outputType: "detail", resolution: "1k" },
};

/** Every request of this tool is one square picture. */
export const customSize = "1:1";

export const configNotReadyText = "请在系统设置中完成图片模型和 API Key 配置";
export const textRouteMissingText = "请在系统设置中完成文字模型和 API Key 配置";
export const requirementChangedText = "定制要求已修改，进行中的 AI 优化结果已忽略，可重新优化。";
export const stepFallbackText = "定制品生图失败。";
export const noImageUrlText = "没有可用于生成的图片 URL。";
