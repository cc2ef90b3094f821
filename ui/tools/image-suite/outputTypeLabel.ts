// The output type's long label as the image kit names it.
import type { SuiteOutputType } from "./types";

const labels: Readonly<Record<SuiteOutputType, string>> = {
  main: "商品主图",
  detail: "详情页场景图",
  sku: "SKU 图",
  whiteBackground: "白底图",
};

export function outputTypeLabel(type: SuiteOutputType): string {
  return labels[type];
}
