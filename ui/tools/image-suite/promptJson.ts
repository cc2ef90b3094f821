// The prompt JSON recorded with a run's task, groups and pictures, and the
// request a group hands to the image kit.
import type { ImageGenerationRequest, ReferenceImage } from "../../ai/imageGenerationKit";
import type { ProviderConfig } from "../../domain/providers";
import type { PlatformProfile } from "../../domain/platforms";
import { outputTypeLabel } from "./outputTypeLabel";
import type { PromptUnit } from "./promptUnits";
import { findSuiteTemplate } from "./tables/templates";
import type { SuiteOutputType } from "./types";

export const suiteConsistencyRules: readonly string[] = [
  "商品主体以商品主体图为准",
  "保持商品颜色/材质/结构",
  "禁止改变包装关键信息",
  "禁止把背景、道具或配件当成商品主体",
];

export interface SuitePromptJsonInput {
  productName: string;
  productBrief: string;
  language: string;
  platform: Pick<PlatformProfile, "id" | "name" | "region" | "mainImageGuidelines" | "riskTerms">;
  templateId: string;
  productImageCount: number;
  /** The readable plan text of the last optimisation. */
  generationPlanText: string;
}

/** Tells the model which object in the reference photos is the product. */
export function subjectIdentificationRule(productName: string, productBrief: string): string {
  const name = productName.trim() || "用户填写的产品名称";
  const choose =
    productBrief.trim() !== ""
      ? "若画面中有多个物体，只选择与产品名称和说明匹配度最高的商品作为主体。"
      : "若画面中有多个物体，只选择与产品名称匹配度最高的商品作为主体。";
  return `以“${name}”和产品说明匹配商品主体图中的真实商品。${choose}模特、手部、背景、道具、配件和包装盒不得替代主体。`;
}

export type SuitePromptJson = {
  product: { name: string; brand: string; sellingPoints: string; language: string };
  platform: { id: string; name: string; region: string; guidelines: string[]; riskTerms: string[] };
  template: { id: string; name: string; style: string; composition: string; background: string };
  output: Record<string, unknown>;
  reference: Record<string, unknown>;
  compliance: { avoidAbsoluteClaims: boolean; avoidInfringingBrands: boolean; avoidMedicalOrIllegalClaims: boolean };
  extra: Record<string, unknown>;
};

/** The run's base prompt JSON (its `output` is filled per group). */
export function buildSuitePromptJson(input: SuitePromptJsonInput): SuitePromptJson {
  const template = findSuiteTemplate(input.templateId);
  return {
    product: { name: input.productName, brand: "", sellingPoints: input.productBrief, language: input.language },
    platform: {
      id: input.platform.id,
      name: input.platform.name,
      region: input.platform.region,
      guidelines: [...input.platform.mainImageGuidelines],
      riskTerms: [...input.platform.riskTerms],
    },
    template: { id: template.id, name: template.label, style: template.style, composition: template.composition, background: template.background },
    output: {},
    reference: {
      productImageCount: input.productImageCount,
      subjectIdentificationRule: subjectIdentificationRule(input.productName, input.productBrief),
      keepProductIdentity: true,
      keepColorMaterialStructure: true,
      doNotChangeLogoTextPackage: true,
      productIdentitySource: "商品主体图",
    },
    compliance: { avoidAbsoluteClaims: true, avoidInfringingBrands: true, avoidMedicalOrIllegalClaims: true },
    extra: { generationControl: "recipe", legacyPlanAvailable: input.generationPlanText.trim() !== "" },
  };
}

/** What the group builders read of a request group. */
export interface SuiteGroupShape {
  outputType: SuiteOutputType;
  size: string;
  slots: ReadonlyArray<{ index: number }>;
  promptUnit: PromptUnit;
}

export function buildGroupPromptJson(base: SuitePromptJson, group: SuiteGroupShape): SuitePromptJson {
  const unit = group.promptUnit;
  const output: Record<string, unknown> = { type: group.outputType, label: outputTypeLabel(group.outputType) };
  if (group.slots.length === 1) output.index = group.slots[0].index + 1;
  Object.assign(output, {
    count: group.slots.length,
    size: group.size,
    objective: unit.objective,
    blueprintId: unit.blueprintId,
    blueprintName: unit.blueprintName,
    role: unit.role,
    instruction: unit.prompt,
  });
  return {
    ...base,
    output,
    reference: {
      ...base.reference,
      productImageUrls: [...unit.productImageUrls],
      styleReferenceUrls: [...unit.styleReferenceUrls],
      referenceUsage: unit.referenceUsage,
    },
    extra: {
      ...base.extra,
      promptUnitId: unit.id,
      recipeId: unit.recipe.recipeId,
      recipeTitle: unit.recipe.title,
      storyboardId: unit.storyboard.id,
      storyboardTitle: unit.storyboard.title,
      negativePrompt: unit.negativePrompt,
    },
  };
}

export interface SuiteImageRequest extends ImageGenerationRequest {
  toolId: string;
  toolName: string;
  references: ReferenceImage[];
  slotIndex?: number;
  promptUnit: PromptUnit;
  promptJson: SuitePromptJson;
}

export interface SuiteImageRequestInput {
  group: SuiteGroupShape;
  provider: ProviderConfig;
  model: string;
  productName: string;
  productBrief: string;
  language: string;
  platform: PlatformProfile;
  resolution: string;
  references: readonly ReferenceImage[];
  promptJson: SuitePromptJson;
}

/** The request a group hands to the kit: the kit sends the unit's prompt unchanged. */
export function buildSuiteImageRequest(input: SuiteImageRequestInput): SuiteImageRequest {
  const { group } = input;
  const request: SuiteImageRequest = {
    toolId: "main-image",
    toolName: "电商套图生成",
    productName: input.productName,
    brandName: "",
    category: "",
    sellingPoints: input.productBrief,
    language: input.language,
    extraPrompt: group.promptUnit.prompt,
    platform: input.platform,
    provider: input.provider,
    model: input.model,
    size: group.size,
    resolution: input.resolution,
    references: [...input.references],
    outputType: group.outputType,
    count: group.slots.length,
    promptUnit: group.promptUnit,
    consistencyRules: [...suiteConsistencyRules],
    promptJson: input.promptJson,
  };
  if (group.slots.length === 1) request.slotIndex = group.slots[0].index;
  return request;
}
