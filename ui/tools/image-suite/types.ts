// Shared shapes of the image-set tool: output rows and the three plan layers.

export type SuiteOutputType = "main" | "detail" | "sku" | "whiteBackground";

/** Every list of the tool (rows, slots, plan layers, groups) runs in this order. */
export const suiteOutputTypeOrder: readonly SuiteOutputType[] = ["main", "detail", "sku", "whiteBackground"];

export function isSuiteOutputType(value: unknown): value is SuiteOutputType {
  return typeof value === "string" && (suiteOutputTypeOrder as readonly string[]).includes(value);
}

export function outputTypeRank(type: SuiteOutputType): number {
  return suiteOutputTypeOrder.indexOf(type);
}

export interface SuiteOutputRow {
  outputType: SuiteOutputType;
  count: number;
  size: string;
}

export interface ContentModule {
  id: string;
  title: string;
  description: string;
  targets: SuiteOutputType[];
  points: string[];
  selected: boolean;
  priority: number;
}

export interface StoryboardItem {
  id: string;
  outputType: SuiteOutputType;
  index: number;
  title: string;
  role: string;
  visualGoal: string;
  contentModuleIds: string[];
  priority: number;
}

export interface ImageRecipe {
  id: string;
  outputType: SuiteOutputType;
  index: number;
  recipeId: string;
  title: string;
  businessGoal: string;
  visualTask: string;
  scene?: string;
  composition?: string;
  keyElements?: string[];
  visualFocus?: string;
  subjectTreatment: string;
  sceneTreatment: string;
  textPolicy: string;
  negativeRules: string[];
  priority: number;
}

export type PlanSource =
  | "none"
  | "local_default"
  | "provider_storyboard"
  | "provider_storyboard_corrected"
  | "provider_invalid_fallback_storyboard"
  | "provider_json_fallback_storyboard"
  | "provider_text_fallback_storyboard";
