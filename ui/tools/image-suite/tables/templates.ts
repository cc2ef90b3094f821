// Layout templates (sent with the plan request and the prompt JSON) and the
// resolutions the image models accept.

export interface SuiteTemplate {
  id: string;
  label: string;
  style: string;
  composition: string;
  background: string;
}

export const suiteTemplates: readonly SuiteTemplate[] = [
  { id: "none", label: "不套模板", style: "natural ecommerce product image", composition: "follow product reference", background: "clean commercial background" },
  { id: "platform", label: "平台标准", style: "marketplace compliant visual", composition: "clear product center composition", background: "platform-safe background" },
  { id: "minimal", label: "极简高级", style: "minimal premium commercial photography", composition: "balanced negative space", background: "soft neutral background" },
  { id: "lifestyle", label: "生活方式", style: "lifestyle ecommerce scene", composition: "product in realistic use case", background: "contextual lifestyle scene" },
  { id: "festival", label: "节日促销", style: "seasonal promotion ecommerce visual", composition: "product with festive selling point hierarchy", background: "festival themed background" },
  { id: "benefit", label: "卖点强化", style: "conversion-focused benefit image", composition: "product with readable benefit layout", background: "clean marketing background" },
];

export const defaultSuiteTemplateId = "none";

/** The template row of an id; an unknown id means no template. */
export function findSuiteTemplate(id: string): SuiteTemplate {
  return suiteTemplates.find((template) => template.id === id) ?? suiteTemplates[0];
}

export type SuiteResolution = "1k" | "2k" | "4k";

export const suiteResolutions: readonly SuiteResolution[] = ["1k", "2k", "4k"];
