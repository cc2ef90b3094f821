// Content modules: short themes the set can draw on, read from the model's
// reply or derived locally from the product text and the readable plan.
import type { PlatformProfile } from "../../domain/platforms";
import { clip, isJsonObject } from "./planText";
import { isSuiteOutputType, type ContentModule, type SuiteOutputRow, type SuiteOutputType } from "./types";

const maxModules = 18;

export function textList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((item) => typeof item === "string" || (typeof item === "number" && Number.isFinite(item)))
    .map((item) => String(item));
}

export function firstText(source: Record<string, unknown>, keys: readonly string[]): string | undefined {
  for (const key of keys) {
    const value = source[key];
    if (typeof value === "string" && value.trim() !== "") return value;
  }
  return undefined;
}

function finiteNumber(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

function normalizeContentModule(entry: Record<string, unknown>): ContentModule | undefined {
  const id = typeof entry.id === "string" ? clip(entry.id, 64) : "";
  const title = typeof entry.title === "string" ? clip(entry.title, 16) : "";
  if (id === "" || title === "") return undefined;
  const targets = textList(entry.targets).filter(isSuiteOutputType) as SuiteOutputType[];
  return {
    id,
    title,
    description: clip(typeof entry.description === "string" ? entry.description : "", 28),
    targets: targets.length > 0 ? [...new Set(targets)] : ["main", "detail"],
    points: textList(entry.points)
      .map((point) => clip(point, 16))
      .filter((point) => point !== "")
      .slice(0, 3),
    selected: entry.selected === true,
    priority: finiteNumber(entry.priority) ?? 50,
  };
}

/** Drops entries without id or title, normalises each and keeps the first 18. */
export function normalizeContentModules(value: unknown): ContentModule[] {
  if (!Array.isArray(value)) return [];
  const modules: ContentModule[] = [];
  for (const entry of value) {
    if (!isJsonObject(entry)) continue;
    const module = normalizeContentModule(entry);
    if (module) modules.push(module);
    if (modules.length === maxModules) break;
  }
  return modules;
}

/** One module entry of the model's reply, at position i, in the stored shape. */
export function mapReplyContentModule(raw: unknown, i: number): Record<string, unknown> {
  const entry = isJsonObject(raw) ? raw : {};
  const targets = Array.isArray(entry.targets) ? textList(entry.targets) : entry.target !== undefined && entry.target !== null ? [String(entry.target)] : [];
  const title = typeof entry.title === "string" && entry.title.trim() !== "" ? entry.title.trim() : `呈现内容 ${i + 1}`;
  const id = typeof entry.id === "string" && entry.id.trim() !== "" ? entry.id.trim() : `ai-module-${i + 1}`;
  const points = Array.isArray(entry.points)
    ? textList(entry.points)
    : ["shortIntent", "intent", "keyword"].map((key) => entry[key]).filter((value): value is string => typeof value === "string" && value.trim() !== "");
  return {
    id,
    title,
    description: firstText(entry, ["description", "summary"]) ?? title,
    targets: targets.filter(isSuiteOutputType),
    points,
    selected: typeof entry.selected === "boolean" ? entry.selected : i < 8,
    priority: finiteNumber(entry.priority) ?? Math.max(1, 100 - i),
  };
}

type Condition = "yes" | "no" | SuiteOutputType;

interface LocalModuleRow {
  id: string;
  title: string;
  description: string;
  targets: SuiteOutputType[];
  words: string[] | "first-two";
  selected: Condition;
  priority: number;
}

// "SKU" is matched case-sensitively like every other word here.
export const localContentModuleTable: readonly LocalModuleRow[] = [
  { id: "main-visual", title: "主视觉图", description: "商品主体清晰，品类一眼识别", targets: ["main"], words: "first-two", selected: "yes", priority: 98 },
  { id: "main-benefit", title: "核心卖点", description: "主图只打一个最强利益点", targets: ["main"], words: ["卖点", "优势", "防晒", "轻薄", "透气", "降噪", "续航", "便携", "容量", "耐用", "舒适", "高清", "智能"], selected: "yes", priority: 96 },
  { id: "main-use-scene", title: "使用场景", description: "快速说明适合什么场景", targets: ["main"], words: ["场景", "通勤", "户外", "办公室", "骑行", "旅行", "居家", "运动", "学习", "工作", "收纳"], selected: "yes", priority: 90 },
  { id: "main-audience", title: "人群定位", description: "突出目标人群和购买动机", targets: ["main"], words: ["人群", "学生", "宝妈", "通勤", "户外", "办公", "老人", "儿童", "女性", "男性", "家庭"], selected: "main", priority: 84 },
  { id: "main-difference", title: "差异化利益", description: "与同类区分的选择理由", targets: ["main"], words: ["差异", "升级", "更", "轻", "薄", "大", "小", "快", "耐用", "便携", "高端", "专业"], selected: "yes", priority: 82 },
  { id: "main-mood", title: "情绪氛围", description: "高级、清爽、专业或礼品感", targets: ["main"], words: ["生活", "情绪", "高级", "清爽", "礼物", "质感", "专业", "治愈", "简约", "科技"], selected: "main", priority: 72 },
  { id: "main-angle", title: "多角度外观", description: "正面、侧面、背面或局部外观", targets: ["main"], words: ["正面", "背面", "侧面", "外观", "角度", "轮廓"], selected: "no", priority: 64 },
  { id: "detail-pain", title: "痛点/需求", description: "为什么用户需要这个产品", targets: ["detail"], words: ["痛点", "需求", "困扰", "问题", "担心", "不便", "需要", "解决"], selected: "detail", priority: 96 },
  { id: "detail-function", title: "功能解释", description: "产品解决什么问题", targets: ["detail"], words: ["功能", "解决", "防晒", "降噪", "保温", "收纳", "清洁", "防水", "透气", "支撑", "保护"], selected: "detail", priority: 94 },
  { id: "detail-material", title: "材质/工艺", description: "面料、结构、做工和细节", targets: ["detail"], words: ["材质", "面料", "工艺", "纹理", "细节", "结构", "拉链", "接口", "涂层", "成分"], selected: "detail", priority: 92 },
  { id: "detail-usage", title: "使用方式", description: "怎么使用，最多少量呈现", targets: ["detail"], words: ["使用", "步骤", "安装", "清洗", "维护", "注意", "佩戴", "操作"], selected: "detail", priority: 78 },
  { id: "detail-spec", title: "规格参数", description: "尺寸、重量、容量或尺码", targets: ["detail", "sku"], words: ["尺寸", "规格", "参数", "重量", "容量", "尺码", "长度", "功率", "电池", "型号"], selected: "detail", priority: 88 },
  { id: "detail-sku", title: "SKU 选择", description: "颜色、型号、套装或版本差异", targets: ["detail", "sku"], words: ["颜色", "色", "SKU", "尺码", "型号", "套装", "组合", "容量", "版本"], selected: "sku", priority: 86 },
  { id: "detail-trust", title: "安心保障", description: "售后、保修、认证或质检", targets: ["detail"], words: ["保障", "保修", "退换", "售后", "正品", "认证", "安全", "质检"], selected: "detail", priority: 76 },
  { id: "detail-package", title: "包装/配件", description: "包装清单、礼盒或配件", targets: ["detail", "sku"], words: ["配件", "包装", "礼盒", "赠品", "套装", "清单", "包含"], selected: "no", priority: 66 },
  { id: "detail-comparison", title: "对比说明", description: "差异化选择理由，避免直接竞品对比", targets: ["detail"], words: ["对比", "升级", "差异", "传统", "普通", "之前", "之后", "更"], selected: "no", priority: 62 },
];

const phraseStopWords = new Set(["ai", "json", "prompt", "平台", "图片任务", "目标", "禁止", "合规"]);

/** Short phrases of the product text and plan, product name first, at most 24. */
export function localPhrases(sourceText: string, productName: string): string[] {
  const phrases: string[] = [];
  const name = productName.trim();
  if (name !== "") phrases.push(name);
  for (const piece of sourceText.split(/[\n，。；、:：|]/)) {
    const phrase = piece.trim().replace(/^#+/, "").trim().replace(/^[-*]/, "").trim();
    const length = Array.from(phrase).length;
    if (length >= 2 && length <= 32 && !phraseStopWords.has(phrase.toLowerCase())) phrases.push(phrase);
  }
  return [...new Set(phrases)].slice(0, 24);
}

export interface LocalContentInput {
  planText: string;
  productName: string;
  productBrief: string;
  platform: Pick<PlatformProfile, "promptSnippets">;
  rows: readonly SuiteOutputRow[];
}

/** The sixteen local modules with points taken from the product text and the readable plan. */
export function buildLocalContentModules(input: LocalContentInput): ContentModule[] {
  const source = [input.productName, input.productBrief, input.planText, ...input.platform.promptSnippets].join("\n");
  const phrases = localPhrases(source, input.productName);
  const countOf = (type: SuiteOutputType) => input.rows.find((row) => row.outputType === type)?.count ?? 0;
  const entries = localContentModuleTable.map((row) => {
    let points: string[];
    if (row.words === "first-two") points = phrases.slice(0, 2);
    else {
      const words = row.words;
      const matching = phrases.filter((phrase) => words.some((word) => phrase.includes(word)));
      points = (matching.length > 0 ? matching : phrases).slice(0, 3);
    }
    const selected = row.selected === "yes" ? true : row.selected === "no" ? false : countOf(row.selected) > 0;
    return { id: row.id, title: row.title, description: row.description, targets: [...row.targets], points, selected, priority: row.priority };
  });
  return normalizeContentModules(entries).sort((a, b) => b.priority - a.priority);
}
