// The recipe layer: one recipe per picture, the only layer the prompt
// compiler reads. Built from the tables, with the model's items laid over
// after they have been checked and made concrete.
import { firstText, textList } from "./contentModules";
import { clip, isConcrete, isJsonObject } from "./planText";
import { readItemIndex, readItemType, rewrittenVisualGoal, rowsInTypeOrder } from "./storyboard";
import { sortedSuiteModules } from "./tables/modules";
import { findRecipeRow, imageRecipeTable, type ImageRecipeRow } from "./tables/recipes";
import { concreteSceneDefault, detailSceneRecipe } from "./tables/sceneDefaults";
import { outputTypeRank, type ImageRecipe, type StoryboardItem, type SuiteOutputRow, type SuiteOutputType } from "./types";

/** The type's row at an index (a fractional or too large index gives the last row). */
function rowAt(type: SuiteOutputType, index: number): ImageRecipeRow {
  const list = imageRecipeTable[type];
  return list[index] ?? list[list.length - 1];
}

function fromRow(row: ImageRecipeRow, type: SuiteOutputType, index: number, visualTask: string): ImageRecipe {
  return {
    id: `${type}-recipe-${index + 1}`,
    outputType: type,
    index,
    recipeId: row.recipeId,
    title: row.title,
    businessGoal: row.businessGoal,
    visualTask,
    subjectTreatment: row.subjectTreatment,
    sceneTreatment: row.sceneTreatment,
    textPolicy: row.textPolicy,
    negativeRules: [...row.negativeRules],
    priority: row.priority,
  };
}

function byTypeAndIndex(a: ImageRecipe, b: ImageRecipe): number {
  return outputTypeRank(a.outputType) - outputTypeRank(b.outputType) || a.index - b.index;
}

/** One recipe per picture from the tables; selected modules claim the first pictures of their type. */
export function buildRecipes(rows: readonly SuiteOutputRow[], storyboard: readonly StoryboardItem[], selectedModuleIds: readonly string[]): ImageRecipe[] {
  const ordered = rowsInTypeOrder(rows);
  const countOf = (type: SuiteOutputType) => ordered.find((row) => row.outputType === type)?.count ?? 0;
  const taskFor = (type: SuiteOutputType, index: number, row: ImageRecipeRow) => rewrittenVisualGoal(storyboard, type, index) ?? row.visualTask;

  const moduleRecipes: ImageRecipe[] = [];
  const positions = new Map<SuiteOutputType, number>();
  for (const module of sortedSuiteModules(selectedModuleIds)) {
    const type = module.outputType;
    const d = positions.get(type) ?? 0;
    positions.set(type, d + 1);
    if (d >= countOf(type)) continue;
    const row = findRecipeRow(type, module.recipeId) ?? rowAt(type, d);
    moduleRecipes.push({
      ...fromRow(row, type, d, taskFor(type, d, row)),
      recipeId: module.recipeId,
      title: module.label,
      businessGoal: row.businessGoal || module.description,
      priority: module.priority,
    });
  }

  const tableRecipes: ImageRecipe[] = [];
  for (const { outputType: type, count } of ordered) {
    for (let index = 0; index < count; index += 1) {
      const row = rowAt(type, index);
      tableRecipes.push(fromRow(row, type, index, taskFor(type, index, row)));
    }
  }
  if (moduleRecipes.length === 0) return tableRecipes;
  const covered = new Set(moduleRecipes.map((recipe) => `${recipe.outputType}:${recipe.index}`));
  return [...moduleRecipes, ...tableRecipes.filter((recipe) => !covered.has(`${recipe.outputType}:${recipe.index}`))].sort(byTypeAndIndex);
}

function clippedList(value: unknown, n: number, max: number): string[] {
  return textList(value)
    .map((item) => clip(item, n))
    .filter((item) => item !== "")
    .slice(0, max);
}

/**
 * One recipe item of a reply (or a stored plan) at position i, made usable:
 * missing fields come from the table, vague scene fields are replaced by
 * concrete defaults, and the detail chain keeps its fixed scenes.
 */
export function normalizeRecipe(raw: unknown, i: number): ImageRecipe | undefined {
  if (!isJsonObject(raw)) return undefined;
  const outputType = readItemType(raw);
  if (!outputType) return undefined;
  const index = readItemIndex(raw, i);
  const givenRecipeId = firstText(raw, ["recipeId", "kind"]);
  const base = (givenRecipeId !== undefined ? findRecipeRow(outputType, givenRecipeId) : undefined) ?? rowAt(outputType, index);

  const negatives = clippedList(Array.isArray(raw.negativeRules) ? raw.negativeRules : raw.mustAvoid, 40, 6);
  const recipeId = clip(givenRecipeId ?? base.recipeId, 48);
  const title = clip(firstText(raw, ["title"]) ?? base.title, 18);

  const defaults = concreteSceneDefault({ outputType, recipeId, title, baseVisualTask: base.visualTask });
  const rawScene = firstText(raw, ["scene", "environment"]);
  const rawComposition = firstText(raw, ["composition", "cameraComposition"]);
  const rawFocus = firstText(raw, ["visualFocus", "focus"]);
  const rawElements = clippedList(Array.isArray(raw.keyElements) ? raw.keyElements : raw.visibleElements, 18, 6);
  const rawTask = clip(firstText(raw, ["visualTask", "visualGoal", "intent"]) ?? base.visualTask, 520);

  let scene = isConcrete(rawScene) ? clip(rawScene, 160) : defaults.scene;
  let composition = isConcrete(rawComposition) ? clip(rawComposition, 180) : defaults.composition;
  const concreteElements = rawElements.filter((element) => isConcrete(element));
  let keyElements = concreteElements.length >= 3 ? concreteElements.slice(0, 6) : defaults.keyElements;
  let visualFocus = isConcrete(rawFocus) ? clip(rawFocus, 180) : defaults.visualFocus;
  let visualTask = isConcrete(rawTask)
    ? rawTask
    : clip(`在${scene}中呈现商品；${composition}；画面可见元素包括${keyElements.join("、")}；视觉重点是${visualFocus}。`, 520);

  const fixedScene = outputType === "detail" ? detailSceneRecipe(recipeId) : undefined;
  if (fixedScene) {
    scene = fixedScene.scene;
    composition = fixedScene.composition;
    keyElements = fixedScene.keyElements;
    visualFocus = fixedScene.visualFocus;
    // A recipe merged again (rows changed, draft restored) already carries the prefix.
    if (!visualTask.startsWith(fixedScene.prefix)) visualTask = clip(fixedScene.prefix + visualTask, 620);
  }

  return {
    id: firstText(raw, ["id"]) ?? `${outputType}-recipe-${index + 1}`,
    outputType,
    index,
    recipeId,
    title,
    businessGoal: clip(firstText(raw, ["businessGoal", "goal"]) ?? base.businessGoal, 120),
    visualTask,
    scene,
    composition,
    keyElements,
    visualFocus,
    subjectTreatment: clip(firstText(raw, ["subjectTreatment"]) ?? base.subjectTreatment, 180),
    sceneTreatment: clip(firstText(raw, ["sceneTreatment"]) ?? base.sceneTreatment, 180),
    textPolicy: clip(firstText(raw, ["textPolicy"]) ?? base.textPolicy, 180),
    negativeRules: negatives.length > 0 ? negatives : [...base.negativeRules],
    priority: typeof raw.priority === "number" && Number.isFinite(raw.priority) ? raw.priority : base.priority,
  };
}

export interface MergedRecipes {
  recipes: ImageRecipe[];
  /** How many pictures took a model item. */
  matched: number;
}

/** The rows and modules the items were made for, when they have changed since. */
export interface RecipeLayout {
  rows: readonly SuiteOutputRow[];
  selectedModuleIds: readonly string[];
}

/**
 * Picks the item a picture takes: same type, index and recipe id, else same
 * type and index. A position whose recipe changed with the layout (a module
 * came in ahead of it) takes only an item of its new recipe, so a count edit
 * cannot leave two pictures on one recipe and the new module's on none.
 */
export function recipeItemPicker(
  base: readonly ImageRecipe[],
  previous: RecipeLayout | undefined,
): <T extends { outputType?: unknown; index?: unknown; recipeId?: unknown }>(items: readonly T[], recipe: ImageRecipe) => T | undefined {
  const before = previous ? buildRecipes(previous.rows, [], previous.selectedModuleIds) : undefined;
  const moved = new Set(
    before === undefined
      ? []
      : base
          .filter((recipe) => before.find((old) => old.outputType === recipe.outputType && old.index === recipe.index)?.recipeId !== recipe.recipeId)
          .map((recipe) => `${recipe.outputType}:${recipe.index}`),
  );
  return (items, recipe) => {
    const sameSlot = items.filter((item) => item.outputType === recipe.outputType && item.index === recipe.index);
    const sameRecipe = sameSlot.find((candidate) => candidate.recipeId === recipe.recipeId);
    return sameRecipe ?? (moved.has(`${recipe.outputType}:${recipe.index}`) ? undefined : sameSlot[0]);
  };
}

/** `mergeRecipes` with the number of pictures that took an item (the plan source needs it). */
export function mergeRecipesCounted(
  rows: readonly SuiteOutputRow[],
  items: unknown,
  storyboard: readonly StoryboardItem[],
  selectedModuleIds: readonly string[],
  previous?: RecipeLayout,
): MergedRecipes {
  const base = buildRecipes(rows, storyboard, selectedModuleIds);
  const valid = Array.isArray(items) ? items.map(normalizeRecipe).filter((item): item is ImageRecipe => item !== undefined) : [];
  if (valid.length === 0) return { recipes: base, matched: 0 };
  const pick = recipeItemPicker(base, previous);
  let matched = 0;
  const recipes = base.map((recipe) => {
    const item = pick(valid, recipe);
    if (!item) return recipe;
    matched += 1;
    return { ...recipe, ...item, id: recipe.id, outputType: recipe.outputType, index: recipe.index };
  });
  return { recipes, matched };
}

/** The table recipes with the matching items laid over; items that match no picture are dropped. */
export function mergeRecipes(
  rows: readonly SuiteOutputRow[],
  items: unknown,
  storyboard: readonly StoryboardItem[],
  selectedModuleIds: readonly string[],
  previous?: RecipeLayout,
): ImageRecipe[] {
  return mergeRecipesCounted(rows, items, storyboard, selectedModuleIds, previous).recipes;
}
