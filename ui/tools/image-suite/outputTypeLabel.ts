// The output type's long label as the image kit names it.
import { imageOutputTypes } from "../../ai/imageGenerationKit";
import type { SuiteOutputType } from "./types";

export function outputTypeLabel(type: SuiteOutputType): string {
  return imageOutputTypes[type].label;
}
