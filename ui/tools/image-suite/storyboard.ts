// The storyboard layer: one fixed sales-chain slot per picture, whose visual
// goal the text model may rewrite when it keeps to the slot's purpose.
import { firstText, textList } from "./contentModules";
import { outputTypeLabel } from "./outputTypeLabel";
import { clip, isJsonObject } from "./planText";
import { storyboardSlotAt } from "./tables/storyboardSlots";
import {
  isSuiteOutputType,
  outputTypeRank,
  type ContentModule,
  type StoryboardItem,
  type SuiteOutputRow,
  type SuiteOutputType,
} from "./types";

/** Rows in type order with their counts as given. */
export function rowsInTypeOrder(rows: readonly SuiteOutputRow[]): SuiteOutputRow[] {
  return [...rows].sort((a, b) => outputTypeRank(a.outputType) - outputTypeRank(b.outputType));
}

function fallbackModuleIds(type: SuiteOutputType, modules: readonly ContentModule[]): string[] {
  const serves = (module: ContentModule) => module.targets.includes(type) || (type === "sku" && module.targets.includes("detail"));
  return [...modules]
    .filter(serves)
    .sort((a, b) => b.priority - a.priority)
    .slice(0, type === "detail" ? 3 : 2)
    .map((module) => module.id);
}

/** The fixed storyboard for the rows, linked to the content modules that exist. */
export function buildStoryboard(rows: readonly SuiteOutputRow[], modules: readonly ContentModule[]): StoryboardItem[] {
  const present = new Set(modules.map((module) => module.id));
  const items: StoryboardItem[] = [];
  for (const row of rowsInTypeOrder(rows)) {
    for (let index = 0; index < row.count; index += 1) {
      const slot = storyboardSlotAt(row.outputType, index);
      const preferred = slot.preferredModuleIds.filter((id) => present.has(id)).slice(0, 3);
      items.push({
        id: `${row.outputType}-${index + 1}`,
        outputType: row.outputType,
        index,
        title: slot.title,
        role: slot.role,
        visualGoal: slot.visualGoal,
        contentModuleIds: preferred.length > 0 ? preferred : fallbackModuleIds(row.outputType, modules),
        priority: slot.priority,
      });
    }
  }
  return items;
}

/** Index of a reply item: index, else slotIndex, else its position; negative → 0. */
export function readItemIndex(entry: Record<string, unknown>, position: number): number {
  const raw = entry.index ?? entry.slotIndex;
  const value = raw === undefined || raw === null || raw === "" ? position : Number(raw);
  if (!Number.isFinite(value)) return position;
  return value < 0 ? 0 : value;
}

export function readItemType(entry: Record<string, unknown>): SuiteOutputType | undefined {
  const type = entry.outputType ?? entry.type;
  return isSuiteOutputType(type) ? type : undefined;
}

/** Storyboard items of a reply (or a stored plan), normalised; invalid entries dropped. */
export function readStoryboardItems(value: unknown): StoryboardItem[] {
  if (!Array.isArray(value)) return [];
  const items: StoryboardItem[] = [];
  value.forEach((raw, i) => {
    if (!isJsonObject(raw)) return;
    const outputType = readItemType(raw);
    if (!outputType) return;
    const index = readItemIndex(raw, i);
    const title = clip(firstText(raw, ["title"]) ?? `${outputTypeLabel(outputType)} ${index + 1}`, 18);
    const priority = typeof raw.priority === "number" && Number.isFinite(raw.priority) ? raw.priority : Math.max(1, 100 - i);
    const ids = Array.isArray(raw.contentModuleIds) ? raw.contentModuleIds : raw.moduleIds;
    items.push({
      id: firstText(raw, ["id"]) ?? `${outputType}-${index + 1}`,
      outputType,
      index,
      title,
      role: clip(firstText(raw, ["role", "description"]) ?? title, 48),
      visualGoal: clip(firstText(raw, ["visualGoal", "goal", "intent"]) ?? title, 520),
      contentModuleIds: textList(ids)
        .filter((id) => id !== "")
        .slice(0, 4),
      priority,
    });
  });
  return items;
}

/** Comparison key: Han characters, Latin letters and digits only, lower-cased. */
export function matchKey(text: string): string {
  return text.replace(/[^\p{Script=Han}A-Za-z0-9]/gu, "").toLowerCase();
}

export function textsMatch(a: string, b: string): boolean {
  const x = matchKey(a);
  const y = matchKey(b);
  return x !== "" && y !== "" && (x.includes(y) || y.includes(x));
}

function itemAt(items: readonly StoryboardItem[], type: SuiteOutputType, index: number): StoryboardItem | undefined {
  return items.find((item) => item.outputType === type && item.index === index);
}

function keepsSlotPurpose(item: StoryboardItem, slot: StoryboardItem): boolean {
  return textsMatch(item.title, slot.title) || textsMatch(item.role, slot.role);
}

/** How many fixed slots the reply's items fill with a purposeful, new visual goal. */
export function countAcceptedSlots(rows: readonly SuiteOutputRow[], items: readonly StoryboardItem[]): { accepted: number; expected: number } {
  const fixed = buildStoryboard(rows, []);
  let accepted = 0;
  for (const slot of fixed) {
    const ok = items.some((item) => {
      if (item.outputType !== slot.outputType || item.index !== slot.index || !keepsSlotPurpose(item, slot)) return false;
      const goal = item.visualGoal.trim();
      return Array.from(goal).length >= 18 && matchKey(goal) !== matchKey(slot.visualGoal);
    });
    if (ok) accepted += 1;
  }
  return { accepted, expected: fixed.length };
}

/** The fixed storyboard with the items' rewritten goals, module links and priorities laid over. */
export function mergeStoryboard(rows: readonly SuiteOutputRow[], items: unknown, modules: readonly ContentModule[]): StoryboardItem[] {
  const valid = readStoryboardItems(items);
  const fixed = buildStoryboard(rows, modules);
  if (valid.length === 0) return fixed;
  return fixed.map((slot) => {
    const item = itemAt(valid, slot.outputType, slot.index);
    if (!item) return slot;
    return {
      ...slot,
      visualGoal: keepsSlotPurpose(item, slot) && item.visualGoal.trim() !== "" ? item.visualGoal : slot.visualGoal,
      contentModuleIds: item.contentModuleIds.length > 0 ? item.contentModuleIds : slot.contentModuleIds,
      priority: item.priority,
    };
  });
}

const fixedGoalOpenings = ["统一", "保持", "详情页", "聚焦", "只讲", "展示", "呈现", "用清晰", "纯白背景", "作为额外"];

/**
 * The storyboard's goal for a picture when the model rewrote it: not blank,
 * not the slot's own fixed goal and not opening like one of the fixed goals.
 */
export function rewrittenVisualGoal(storyboard: readonly StoryboardItem[], type: SuiteOutputType, index: number): string | undefined {
  const item = itemAt(storyboard, type, index);
  if (!item) return undefined;
  const goal = item.visualGoal.trim();
  if (goal === "" || fixedGoalOpenings.some((opening) => goal.startsWith(opening))) return undefined;
  if (matchKey(goal) === matchKey(storyboardSlotAt(type, index).visualGoal)) return undefined;
  return item.visualGoal;
}
