// What the view shows that is worked out from the state: the status line,
// each type's status, the plan summary, the thumbnail size, the recipes'
// execution text (and reading it back) and the preview keys.
import { imageOutputTypes } from "../../ai/imageGenerationKit";
import type { SuiteSlot, SuiteSlotStatus } from "./suiteInputs";
import type { SuiteState } from "./suiteState";
import type { SuiteTool } from "./suiteTool";
import type { ImageRecipe, SuiteOutputRow, SuiteOutputType } from "./types";

const runningStatuses: ReadonlySet<SuiteSlotStatus> = new Set(["uploading", "submitted", "polling", "downloading"]);

export function isRunningSlot(slot: Pick<SuiteSlot, "status">): boolean {
  return runningStatuses.has(slot.status);
}

export type StatusTone = "active" | "warning" | "ok";

export interface StatusLine {
  text: string;
  tone: StatusTone;
}

export function statusLine(state: Pick<SuiteState, "optimizing" | "running" | "slots" | "rows">): StatusLine {
  const total = state.rows.reduce((sum, row) => sum + row.count, 0);
  const succeeded = state.slots.filter((slot) => slot.status === "succeeded").length;
  const running = state.slots.filter(isRunningSlot).length;
  const failed = state.slots.filter((slot) => slot.status === "failed").length;
  const counts = `${succeeded}/${total} 张完成，${running} 张运行中`;
  const tone: StatusTone = state.optimizing || state.running || running > 0 ? "active" : failed > 0 ? "warning" : "ok";
  if (state.optimizing) return { text: "AI 正在优化套图方案", tone };
  if (state.running) return { text: `套图生成中：${counts}`, tone };
  if (running > 0) return { text: `任务运行中：${counts}`, tone };
  if (failed > 0) return { text: `本次有 ${failed} 张失败，可单独重试对应类型`, tone };
  if (succeeded > 0) return { text: `已生成 ${succeeded}/${total} 张`, tone };
  return { text: "等待输入商品信息并生成出图策略", tone };
}

/** "沙盒实例 " and the id's last six characters, or the plain window label. */
export function sandboxLabel(instanceId: string | undefined): string {
  return instanceId ? `沙盒实例 ${instanceId.slice(-6)}` : "独立工具窗口";
}

export function typeStatus(slots: readonly SuiteSlot[]): string {
  if (slots.length === 0) return "0% 等待生成";
  const failed = slots.filter((slot) => slot.status === "failed").length;
  if (failed > 0) return `${failed} 张失败`;
  if (slots.some(isRunningSlot)) {
    const mean = slots.reduce((sum, slot) => sum + slot.progress, 0) / slots.length;
    return `${Math.round(mean)}% 生成中`;
  }
  const succeeded = slots.filter((slot) => slot.status === "succeeded").length;
  if (succeeded > 0) return `${succeeded}/${slots.length} 已完成`;
  return "0% 等待生成";
}

export function planSummary(planText: string, templateLabel: string): string {
  const plain = planText.replace(/[#*_`>~-]/g, "").replace(/\s+/g, " ").trim();
  if (plain === "") return `点击智能优化后生成出图策略。当前排版为 ${templateLabel}。`;
  const chars = Array.from(plain);
  return chars.length > 96 ? `${chars.slice(0, 96).join("")}...` : plain;
}

/** The strip's tile size for pictures plus the add tile. */
export function thumbSize(tiles: number): string {
  const n = Math.min(16, Math.max(1, tiles));
  if (n <= 3) return "82px";
  if (n <= 6) return "72px";
  if (n <= 10) return "60px";
  return "50px";
}

export function slotOrderLabel(slot: Pick<SuiteSlot, "outputType" | "index">): string {
  return `${imageOutputTypes[slot.outputType].shortLabel} ${slot.index + 1}`;
}

export function slotsOfType(slots: readonly SuiteSlot[], type: SuiteOutputType): SuiteSlot[] {
  return slots.filter((slot) => slot.outputType === type);
}

export function rowTotal(rows: readonly SuiteOutputRow[]): number {
  return rows.reduce((sum, row) => sum + row.count, 0);
}

// ---- Recipe execution text ----

type SceneFields = Pick<ImageRecipe, "scene" | "composition" | "keyElements" | "visualFocus" | "visualTask">;

export function recipeExecutionText(recipe: SceneFields): string {
  const lines: string[] = [];
  if (recipe.scene) lines.push(`场景：${recipe.scene}`);
  if (recipe.composition) lines.push(`构图：${recipe.composition}`);
  if (recipe.keyElements && recipe.keyElements.length > 0) lines.push(`元素：${recipe.keyElements.join("、")}`);
  if (recipe.visualFocus) lines.push(`焦点：${recipe.visualFocus}`);
  lines.push(`任务：${recipe.visualTask}`);
  return lines.join("\n");
}

/** The fields an edited execution text sets; the visual task always changes. */
export function parseExecutionText(text: string): Partial<SceneFields> & { visualTask: string } {
  const lines = text
    .split(/\r?\n/)
    .map((line) => line.trim().replace(/^[-*]\s*/, "").trim())
    .filter((line) => line !== "");
  const change: Partial<SceneFields> = {};
  const task: string[] = [];
  const field = (line: string, name: string): string | undefined => {
    const match = new RegExp(`^${name}\\s*[：:]\\s*(.*)$`).exec(line);
    return match ? match[1].trim() : undefined;
  };
  for (const line of lines) {
    const scene = field(line, "场景");
    const composition = field(line, "构图");
    const elements = field(line, "元素");
    const focus = field(line, "焦点");
    const taskPart = field(line, "任务");
    if (scene !== undefined) change.scene = scene;
    else if (composition !== undefined) change.composition = composition;
    else if (elements !== undefined)
      change.keyElements = elements
        .split(/[、,，/|]/)
        .map((item) => item.trim())
        .filter((item) => item !== "")
        .slice(0, 6);
    else if (focus !== undefined) change.visualFocus = focus;
    else if (taskPart !== undefined) {
      if (taskPart !== "") task.push(taskPart);
    } else task.push(line);
  }
  return { ...change, visualTask: task.length > 0 ? task.join("；") : text.trim() };
}

/** Edits one recipe in place of the plan; the other recipes and the slots stay. */
export function editRecipe(tool: Pick<SuiteTool, "update">, id: string, change: Partial<ImageRecipe>): void {
  tool.update((state) => ({ imageRecipes: state.imageRecipes.map((recipe) => (recipe.id === id ? { ...recipe, ...change } : recipe)) }));
}

// ---- Preview keys ----

export type PreviewKeyAction = "close" | 1 | -1 | null;

export function previewKeyAction(key: string, itemCount: number): PreviewKeyAction {
  if (key === "Escape") return "close";
  if (itemCount > 1 && key === "ArrowLeft") return -1;
  if (itemCount > 1 && key === "ArrowRight") return 1;
  return null;
}
