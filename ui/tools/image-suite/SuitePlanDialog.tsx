// The plan dialog: module toggles on the left, the recipes (title and
// execution text, edited as typed) on the right.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Check, LoaderCircle, Sparkles, X } from "lucide-react";
import { useDialog } from "../../shell/dialogStack";
import { outputTypeLabel } from "./outputTypeLabel";
import { planDialogSourceClass, planSourceLabels } from "./suitePlan";
import type { SuiteTool } from "./suiteTool";
import { editRecipe, parseExecutionText, planSummary, recipeExecutionText } from "./suiteView";
import { suiteModuleCatalog, suiteModuleGroups } from "./tables/modules";
import { findSuiteTemplate } from "./tables/templates";
import { suiteOutputTypeOrder, type ImageRecipe } from "./types";

function growToContent(area: HTMLTextAreaElement | null): void {
  if (!area) return;
  area.style.height = "auto";
  area.style.height = `${area.scrollHeight + 2}px`;
}

function RecipeCard({ tool, recipe }: { tool: SuiteTool; recipe: ImageRecipe }) {
  const area = useRef<HTMLTextAreaElement>(null);
  const editing = useRef(false);
  // The typed text stays as typed; the recipe takes what it says at once.
  const [text, setText] = useState(() => recipeExecutionText(recipe));
  useEffect(() => {
    if (!editing.current) setText(recipeExecutionText(recipe));
  }, [recipe]);
  useLayoutEffect(() => growToContent(area.current), [text]);
  return (
    <article className="suite-storyboard-card">
      <div className="suite-storyboard-card-head">
        <span>{recipe.index + 1}</span>
        <input title="Recipe 标题" aria-label="Recipe 标题" value={recipe.title} onChange={(event) => editRecipe(tool, recipe.id, { title: event.target.value })} />
      </div>
      <p>{recipe.businessGoal}</p>
      <textarea
        ref={area}
        title="画面执行方案"
        aria-label="画面执行方案"
        value={text}
        onFocus={() => {
          editing.current = true;
        }}
        onBlur={() => {
          editing.current = false;
          setText(recipeExecutionText(tool.getState().imageRecipes.find((other) => other.id === recipe.id) ?? recipe));
        }}
        onChange={(event) => {
          setText(event.target.value);
          growToContent(event.target);
          editRecipe(tool, recipe.id, parseExecutionText(event.target.value));
        }}
      />
    </article>
  );
}

function ModulePanel({ tool }: { tool: SuiteTool }) {
  const selected = tool.getState().selectedModuleIds;
  return (
    <div className="suite-plan-module-panel">
      <div className="suite-content-head">
        <strong>包含模块</strong>
        <span>{`${selected.length} 个`}</span>
      </div>
      <div className="suite-module-sections">
        {suiteModuleGroups.map((group) => {
          const modules = suiteModuleCatalog.filter((module) => module.group === group.id);
          const chosen = modules.filter((module) => selected.includes(module.id)).length;
          return (
            <section key={group.id} className="suite-module-section">
              <div className="suite-module-section-head">
                <div>
                  <strong>{group.title}</strong>
                  <p>{group.description}</p>
                </div>
                <span>{`${chosen}/${modules.length}`}</span>
              </div>
              <div className="suite-module-grid modal-grid">
                {modules.map((module) => {
                  const on = selected.includes(module.id);
                  return (
                    <button
                      key={module.id}
                      type="button"
                      className={`suite-module-card${on ? " selected" : ""}`}
                      aria-pressed={on}
                      title={`${outputTypeLabel(module.outputType)} · ${module.description}`}
                      onClick={() => tool.toggleModule(module.id)}
                    >
                      {on ? <Check size={16} aria-hidden="true" /> : <span className="suite-module-check-empty" />}
                      <span>
                        <strong>{module.label}</strong>
                        <small>{module.description}</small>
                      </span>
                    </button>
                  );
                })}
              </div>
            </section>
          );
        })}
      </div>
    </div>
  );
}

function RecipePanel({ tool }: { tool: SuiteTool }) {
  const recipes = tool.getState().imageRecipes;
  return (
    <div className="suite-plan-storyboard-panel">
      <div className="suite-content-head">
        <strong>Recipe 结构</strong>
        <span>{recipes.length > 0 ? `${recipes.length} 张` : "待生成"}</span>
      </div>
      {recipes.length === 0 ? (
        <p className="suite-content-empty">点击智能优化后，系统会生成每张图的电商 recipe。</p>
      ) : (
        <div className="suite-storyboard-list">
          {suiteOutputTypeOrder.map((type) => {
            const ofType = recipes.filter((recipe) => recipe.outputType === type).sort((a, b) => a.index - b.index);
            if (ofType.length === 0) return null;
            return (
              <section key={type} className="suite-storyboard-group">
                <div className="suite-content-section-head">
                  <strong>{outputTypeLabel(type)}</strong>
                  <span>{`${ofType.length} 张`}</span>
                </div>
                <div className="suite-storyboard-cards">
                  {ofType.map((recipe) => (
                    <RecipeCard key={recipe.id} tool={tool} recipe={recipe} />
                  ))}
                </div>
              </section>
            );
          })}
        </div>
      )}
    </div>
  );
}

export function optimizeButtonTip(textReady: boolean, moduleCount: number): string {
  if (!textReady) return "请在系统设置中完成文字模型和 API Key 配置";
  if (moduleCount === 0) return "请至少选择一个模块";
  return "根据已选模块生成 AI 出图策略";
}

export function SuitePlanDialog({ tool }: { tool: SuiteTool }) {
  const state = tool.getState();
  const env = tool.environment();
  const close = () => tool.setPlanOpen(false);
  const dialogRef = useDialog(close, state.optimizing);
  const modules = state.selectedModuleIds.length;
  return (
    <div
      className="modal-backdrop"
      onClick={(event) => {
        if (event.target === event.currentTarget) close();
      }}
    >
      <div className="suite-plan-modal" ref={dialogRef} role="dialog" aria-modal="true" aria-labelledby="suite-plan-title">
        <header className="modal-header">
          <div>
            <h2 id="suite-plan-title">AI 出图策略</h2>
            <p>{planSummary(state.generationPlanText, findSuiteTemplate(state.template).label)}</p>
            <div className="suite-plan-provider-status">
              <span className={planDialogSourceClass(state.planSource)}>{planSourceLabels[state.planSource]}</span>
              <span>{`Provider：${env.textProvider.name}`}</span>
              <span>{`文字模型：${env.textRoute?.model || "未配置"}`}</span>
            </div>
          </div>
          <div className="suite-plan-header-actions">
            <button
              type="button"
              className="primary-action"
              disabled={state.optimizing || !env.textModelReady || modules === 0}
              title={optimizeButtonTip(env.textModelReady, modules)}
              onClick={() => void tool.optimizePrompt()}
            >
              {state.optimizing ? <LoaderCircle className="spin" size={15} aria-hidden="true" /> : <Sparkles size={15} aria-hidden="true" />}
              {state.optimizing ? "优化中..." : "智能优化策略"}
            </button>
            <button type="button" className="icon-button" aria-label="关闭" title="关闭" onClick={close}>
              <X size={18} aria-hidden="true" />
            </button>
          </div>
        </header>
        <div className="suite-plan-modal-body strategy-with-modules">
          <ModulePanel tool={tool} />
          <RecipePanel tool={tool} />
        </div>
        <footer className="modal-footer">
          <button type="button" className="secondary-action" onClick={close}>
            关闭
          </button>
          <button type="button" className="primary-action" onClick={close}>
            保存策略
          </button>
        </footer>
      </div>
    </div>
  );
}
