// The marketing tool's fixed choices: platforms, its one purpose, scenarios,
// styles, ratios, resolutions and languages.

export const marketingToolId = "text-to-image";
export const marketingToolName = "营销生图";
export const marketingScope = "营销生图";

export const marketingCountMin = 1;
export const marketingCountMax = 500;
export const marketingReferenceLimit = 8;

export const marketingRatios = ["1:1", "3:4", "4:3", "4:5", "9:16", "16:9", "1.91:1"] as const;
export const marketingResolutions = ["1k", "2k", "4k"] as const;
export const marketingLanguages = [
  "简体中文 / Chinese Simplified / 中国大陆",
  "英语 / English / 全球",
  "中英双语 / Bilingual / CN+EN",
] as const;

export type MarketingMode = "text" | "image";
export type MarketingPlatformId = "xiaohongshu" | "douyin" | "wechat" | "tiktok" | "instagram" | "facebook";

export interface MarketingPlatformChoice {
  id: MarketingPlatformId;
  label: string;
  /** Recorded as the platform of tasks, runs, assets and logs. */
  platformId: string;
  defaultLanguage: string;
  defaultRatio: string;
  tone: string;
  textRole: string;
}

const [zh, en] = marketingLanguages;

export const marketingPlatforms: readonly MarketingPlatformChoice[] = [
  { id: "xiaohongshu", label: "小红书", platformId: "小红书", defaultLanguage: zh, defaultRatio: "3:4", tone: "种草、真实体验、标题钩子明确", textRole: "种草标题、短副标题、话题标签" },
  { id: "douyin", label: "抖音", platformId: "抖音电商", defaultLanguage: zh, defaultRatio: "9:16", tone: "强钩子、短句、首屏停留", textRole: "短视频封面标题、利益点、行动提示" },
  { id: "wechat", label: "公众号", platformId: "公众号", defaultLanguage: zh, defaultRatio: "16:9", tone: "稳重、可信、品牌表达清晰", textRole: "文章主标题、栏目副标题、品牌署名" },
  { id: "tiktok", label: "TikTok", platformId: "TikTok", defaultLanguage: en, defaultRatio: "9:16", tone: "short hook, creator-style, conversion-focused", textRole: "short hook, benefit line, CTA" },
  { id: "instagram", label: "Instagram", platformId: "Instagram", defaultLanguage: en, defaultRatio: "4:5", tone: "visual-first, polished social caption, hashtags", textRole: "minimal headline, caption hook, hashtag set" },
  { id: "facebook", label: "Facebook", platformId: "Facebook", defaultLanguage: en, defaultRatio: "1.91:1", tone: "clear benefit, trust, direct CTA", textRole: "offer headline, short body copy, CTA" },
];

export interface MarketingPurpose {
  id: "marketing";
  label: string;
  defaultRatio: string;
  objective: string;
  layout: string;
  textRole: string;
  promptHint: string;
}

export const marketingPurpose: MarketingPurpose = {
  id: "marketing",
  label: "营销图片",
  defaultRatio: "3:4",
  objective: "根据卖点与画面要求生成可用于平台发布、封面、活动或配图的卖货图片。",
  layout: "社媒营销图片构图，主体清晰，信息层级克制，给标题或卖点留出必要空间。",
  textRole: "平台适配的短标题、卖点短句或发布配文",
  promptHint: "例：夏季通勤防晒霜，主打清爽不油腻，画面干净高级，适合社媒卖货发布，避免夸大功效。",
};

export interface MarketingScenario {
  id: string;
  label: string;
  platformLabel: string;
  platformId: string;
  purposeId: "marketing";
  layout: string;
  promptHint: string;
  textRole: string;
}

export function marketingPlatform(id: string | undefined): MarketingPlatformChoice {
  return marketingPlatforms.find((p) => p.id === id) ?? marketingPlatforms[0];
}

export function marketingScenario(platformChoiceId: string): MarketingScenario {
  const platform = marketingPlatform(platformChoiceId);
  return {
    id: `${platform.id}-${marketingPurpose.id}`,
    label: `${platform.label}${marketingPurpose.label}`,
    platformLabel: platform.label,
    platformId: platform.platformId,
    purposeId: marketingPurpose.id,
    layout: marketingPurpose.layout,
    promptHint: marketingPurpose.promptHint,
    textRole: `${marketingPurpose.textRole}；${platform.textRole}`,
  };
}

export interface MarketingStyle {
  id: string;
  label: string;
  prompt: string;
}

export const marketingStyles: readonly MarketingStyle[] = [
  { id: "clean", label: "干净测评", prompt: "clean editorial ecommerce visual, bright neutral background, organized selling points, trustworthy review tone" },
  { id: "premium", label: "高级质感", prompt: "premium commercial photography, refined lighting, restrained colors, subtle brand feeling, high quality product texture" },
  { id: "bold", label: "强转化", prompt: "conversion-focused advertising visual, high contrast hierarchy, clear benefit badges, strong product emphasis" },
  { id: "life", label: "生活方式", prompt: "realistic lifestyle scene, natural props, authentic usage moment, warm but commercial composition" },
  { id: "festival", label: "节日活动", prompt: "seasonal promotion visual, festive but restrained decoration, clear promotion area, ecommerce campaign style" },
  { id: "ugc", label: "真实种草", prompt: "UGC-style social commerce image, casual composition, relatable daily scene, authentic content platform feeling" },
];

export function marketingStyle(id: string | undefined): MarketingStyle {
  return marketingStyles.find((s) => s.id === id) ?? marketingStyles[0];
}

/** Rounds and clamps; anything not numeric becomes 2. */
export function clampMarketingCount(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(n)) return 2;
  return Math.min(marketingCountMax, Math.max(marketingCountMin, Math.round(n)));
}

export const runningBlockedText = "当前任务正在生成中，请等待结束后再修改参数或素材。";
export const defaultNotice = "结果会写入任务记录和本地画廊，可继续作为其它图片工具参考图。";
export const assistDroppedText = "卖点与画面要求已修改，进行中的 AI 结果已忽略，可重新生成。";
