// Text helpers of the suite plan: clipping, internal markers, cleaning the
// model's readable plan and reading its reply as JSON.

/** Collapses white space, trims, and cuts to n characters ending in "…". */
export function clip(value: unknown, n: number): string {
  const text = typeof value === "string" ? value : value === undefined || value === null ? "" : String(value);
  const chars = Array.from(text.replace(/\s+/g, " ").trim());
  if (chars.length <= n) return chars.join("");
  return `${chars.slice(0, Math.max(0, n - 1)).join("")}…`;
}

export function charLength(text: string): number {
  return Array.from(text).length;
}

const numberPattern = "[0-9一二三四五六七八九十百两]+";
const chainTitles = ["场景引入", "痛点需求", "核心卖点", "材质工艺", "使用体验", "规格选择", "信任保障", "下单理由"];

const markerPatterns: RegExp[] = [
  new RegExp(`详情页第\\s*${numberPattern}\\s*[张屏]?`, "g"),
  new RegExp(`第\\s*${numberPattern}\\s*[张屏]`, "g"),
  /(?:分镜标题|本图角色|内部分镜控制)[:：]?[^。；\n]*/g,
  /本屏解决[^。；\n]*/g,
  new RegExp(chainTitles.join("|"), "g"),
];

/** Removes the storyboard's own bookkeeping words ("第2张", chain titles...) from a text. */
export function removeInternalMarkers(text: string): string {
  return markerPatterns.reduce((current, pattern) => current.replace(pattern, " "), text);
}

const vagueTexts = new Set([
  "提升点击", "增强信任", "突出卖点", "建立氛围", "解释功能", "提升转化", "强化质感",
  "服务转化", "展示商品", "呈现商品", "符合平台", "吸引用户", "增加购买欲",
]);

const concreteWords = [
  "场景", "背景", "桌", "地面", "空间", "办公室", "厨房", "餐桌", "户外", "家庭", "货架", "棚拍", "光", "角度",
  "镜头", "近景", "远景", "俯视", "平视", "侧面", "占画面", "居中", "留白", "纹理", "材质", "结构", "配件",
  "包装", "人物", "手", "标签", "分区", "对比", "清单", "参数",
];

/** A text names something a camera can show, not just a marketing aim. */
export function isConcrete(value: unknown): boolean {
  if (typeof value !== "string") return false;
  const text = removeInternalMarkers(value).trim();
  if (charLength(text) < 6 || vagueTexts.has(text)) return false;
  return concreteWords.some((word) => text.includes(word));
}

// ---- Cleaning the readable plan ----

const headingPattern = /^(?:#{1,6} |(?:[一二三四五六七八九十]+|\d+)[、.．])/;
const droppedOpeners = /^(?:可直接复用|总控风格词|总风格词|总负面词|负面提示词|负面词|负面\s*prompt|最终\s*prompt|可投喂\s*prompt|后续点击生成|用于生成器)/i;
const droppedHeadingWords = /可直接复用|总控风格词|总风格词|总负面词|负面提示词|负面\s*prompt|最终\s*prompt|可投喂\s*prompt|批量出图|后续点击生成|用于生成器/i;
const offerOpeners = /^(?:如果你愿意|如果需要|如需|需要的话|如果你想|下一步|我可以|我还能|我也可以|是否需要我|你可以告诉我)/i;
const offerPhrases = /我可以继续|继续帮你|下一步可以|直接用于生成器批量|would you like me to|if you want|i can also|next, i can/i;
const ruleLine = /^\s*(?:-{3,}|\*{3,}|_{3,})\s*$/;

function isHeading(line: string): boolean {
  return headingPattern.test(line.trimStart());
}

function opensDroppedSection(line: string): boolean {
  const bare = line
    .trim()
    .replaceAll("**", "")
    .replace(/^#{1,6}\s*/, "")
    .replace(/^[-*]\s*/, "")
    .replace(/^(?:[一二三四五六七八九十]+|\d+)[、.．]\s*/, "")
    .trim();
  if (droppedOpeners.test(bare)) return true;
  return isHeading(line) && droppedHeadingWords.test(line);
}

function isOffer(line: string): boolean {
  const text = line.trim().replace(/^[-*]\s*/, "").trim();
  return offerOpeners.test(text) || offerPhrases.test(text);
}

/**
 * The model's readable plan without the sections it was told not to write
 * (style words, negative words, final prompts) and without a closing offer
 * to do more; an empty result keeps the trimmed original.
 */
export function cleanPlanText(raw: string): string {
  const fallback = raw.replace(/\r\n?/g, "\n").trim();
  const kept: string[] = [];
  let dropping = false;
  for (const line of fallback.split("\n")) {
    if (opensDroppedSection(line)) {
      dropping = true;
      continue;
    }
    if (dropping) {
      if (!isHeading(line)) continue;
      dropping = false;
    }
    kept.push(line);
  }
  const tailStart = Math.max(0, kept.length - 10);
  for (let i = tailStart; i < kept.length; i += 1) {
    if (isOffer(kept[i])) {
      kept.length = i;
      while (kept.length > 0 && (ruleLine.test(kept[kept.length - 1]) || kept[kept.length - 1].trim() === "")) kept.pop();
      break;
    }
  }
  let text = kept.join("\n").replace(/\n{3,}/g, "\n\n").trim();
  text = text.replace(/(?:^|\n)[ \t]*(?:-{3,}|\*{3,}|_{3,})[ \t]*$/, "").trim();
  return text === "" ? fallback : text;
}

// ---- Reading the reply as JSON ----

export type JsonObject = Record<string, unknown>;

export function isJsonObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function parseOrUndefined(text: string): { value: unknown } | undefined {
  try {
    return { value: JSON.parse(text) };
  } catch {
    return undefined;
  }
}

/** The reply's plan object: fenced, bare or wrapped in prose. Anything else is not JSON. */
export function readPlanJson(reply: string): JsonObject | undefined {
  const text = reply
    .trim()
    .replace(/^```(?:json)?\s*/i, "")
    .replace(/\s*```$/, "")
    .trim();
  let parsed = parseOrUndefined(text);
  if (!parsed) {
    const start = text.indexOf("{");
    const end = text.lastIndexOf("}");
    if (start >= 0 && end > start) parsed = parseOrUndefined(text.slice(start, end + 1));
  }
  return parsed && isJsonObject(parsed.value) ? parsed.value : undefined;
}
