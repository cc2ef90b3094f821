// The picture prompt of the marketing tool and the texts it is made from.
import { marketingPlatform, marketingScenario, marketingStyle } from "./constants";
import type { MarketingState } from "./state";

/** First line of the brief without a leading "商品/" or "商品:" label, at most 24 characters. */
export function marketingProductName(sellingPoints: string): string {
  const first = (sellingPoints.split(/\r?\n/)[0] ?? "").trim();
  const name = Array.from(first.replace(/^商品[/:：]\s*/, "")).slice(0, 24).join("").trim();
  return name || "营销图";
}

/** The optimised text, else the adopted prompt, else the brief. */
export function marketingBrief(state: Pick<MarketingState, "optimization" | "adoptedPrompt" | "sellingPoints">): string {
  const optimized = state.optimization?.prompt.trim() ?? "";
  if (optimized) return optimized;
  const adopted = state.adoptedPrompt.trim();
  return adopted || state.sellingPoints.trim();
}

const textWanted = /文字|标题|文案|标语|字幕|headline|text/i;

export function buildMarketingImagePrompt(
  state: Pick<MarketingState, "mode" | "platformChoiceId" | "styleId" | "ratio" | "language" | "optimization" | "adoptedPrompt" | "sellingPoints">,
): string {
  const platform = marketingPlatform(state.platformChoiceId);
  const scenario = marketingScenario(platform.id);
  const style = marketingStyle(state.styleId);
  const product = marketingProductName(state.sellingPoints);
  const core = marketingBrief(state) || product || "根据营销需求生成清晰可信的商业图片。";
  const lines = [
    `生成一张${platform.label}可用的${scenario.label}。`,
    `核心画面：${core}`,
    product.trim() !== "" && product !== core ? `主体：${product}` : "",
    `生成模式：${
      state.mode === "image"
        ? "图生图，参考图只用于主体、风格、构图或场景约束；保持关键可识别特征，不复制无授权品牌元素。"
        : "文生图，根据核心画面补全真实商业场景。"
    }`,
    `构图：${scenario.layout}`,
    `视觉风格：${style.label}，${style.prompt}`,
    `画面比例：${state.ratio}`,
    `语言环境：${state.language}`,
    textWanted.test(core)
      ? "画面文字：仅保留用户明确要求的少量文字，文字区域清晰，不遮挡主体。"
      : "画面文字：默认不生成可读文字或大段文案，只预留干净留白。",
    "质量要求：主体完整、比例正确、边缘不裁切、不变形，画面真实可信。",
    "禁止：水印、二维码、无关 Logo、侵权品牌、夸大功效、医疗化表达、绝对化承诺、乱码文字、密集小字。",
  ];
  return lines.filter((l) => l !== "").join("\n");
}
