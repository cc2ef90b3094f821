// The left column: product pictures and texts, the plan panel and the
// configuration table with the generate buttons.
import { useRef, useState, type CSSProperties, type DragEvent } from "react";
import { Images, Image as ImageIcon, LoaderCircle, Plus, Upload, X } from "lucide-react";
import { referenceImageTypes } from "../../ai/referenceImages";
import { outputTypeLabel } from "./outputTypeLabel";
import { planPanelSourceClass, planSourceLabels } from "./suitePlan";
import type { SuiteTool } from "./suiteTool";
import { planSummary, slotsOfType, thumbSize, typeStatus } from "./suiteView";
import { findSuiteTemplate } from "./tables/templates";
import type { SuiteOutputType } from "./types";

interface Props {
  tool: SuiteTool;
}

const briefPlaceholder =
  "请写商品卖点、材质/规格、颜色/SKU、目标人群、使用场景、想要的画面风格和禁止事项。例如：夏季防晒衣，白色/黑色两色，轻薄透气，适合通勤骑行，画面要清爽高级，不要夸大功效。";

export function SuiteProductPanel({ tool }: Props) {
  const state = tool.getState();
  const env = tool.environment();
  const input = useRef<HTMLInputElement>(null);
  const [dragging, setDragging] = useState(false);
  const pictures = state.productImages;
  const canAdd = tool.remaining() > 0;
  const tiles = pictures.length + (canAdd ? 1 : 0);

  const choose = () => {
    if (tool.openFileChooser()) input.current?.click();
  };
  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setDragging(false);
    void tool.handleFiles(event.dataTransfer.files);
  };
  const zoneClass = `suite-dropzone${dragging ? " dragging" : pictures.length > 0 ? " has-files" : ""}`;

  return (
    <section className="panel suite-product-panel">
      <div className="suite-panel-head">
        <div>
          <h3>产品信息</h3>
          <p>商品主体图用于锁定产品外观、颜色、材质、包装和标识。</p>
        </div>
        <button
          type="button"
          className="gallery-pick-button"
          disabled={!canAdd}
          title={canAdd ? "从本地画廊选择商品主体图" : "图片数量已达上限"}
          onClick={() => tool.openGalleryPicker()}
        >
          <Images size={15} aria-hidden="true" />
          从画廊
        </button>
      </div>
      <div
        className={zoneClass}
        // With pictures the zone holds their remove buttons; the "continue"
        // tile takes the keyboard then, so no button sits inside a button.
        role={pictures.length > 0 ? undefined : "button"}
        tabIndex={pictures.length > 0 ? undefined : 0}
        onClick={choose}
        onKeyDown={(event) => {
          if (pictures.length === 0 && (event.key === "Enter" || event.key === " ")) choose();
        }}
        onDragOver={(event) => {
          event.preventDefault();
          setDragging(true);
        }}
        onDragLeave={() => setDragging(false)}
        onDrop={onDrop}
      >
        {pictures.length > 0 ? (
          <div className="suite-reference-strip" style={{ "--suite-thumb-size": thumbSize(tiles) } as CSSProperties}>
            {canAdd && (
              <span
                className="suite-add-thumb"
                role="button"
                tabIndex={0}
                onKeyDown={(event) => {
                  if (event.key === "Enter" || event.key === " ") {
                    event.stopPropagation();
                    choose();
                  }
                }}
              >
                <Plus size={16} aria-hidden="true" />
                继续上传
              </span>
            )}
            {pictures.map((picture) => (
              <span
                key={picture.id}
                className="suite-reference-thumb"
                title={picture.name}
                onClick={(event) => {
                  event.stopPropagation();
                  tool.openPicturePreview(picture.id);
                }}
              >
                {picture.previewUrl ? <img src={picture.previewUrl} alt={picture.name} /> : <ImageIcon size={20} aria-hidden="true" />}
                <button
                  type="button"
                  aria-label={`移除 ${picture.name}`}
                  title="移除图片"
                  onClick={(event) => {
                    event.stopPropagation();
                    tool.removePicture(picture.id);
                  }}
                >
                  <X size={12} aria-hidden="true" />
                </button>
              </span>
            ))}
          </div>
        ) : (
          <>
            <Upload size={22} aria-hidden="true" />
            <strong>上传商品主体图</strong>
            <span>{`必选，最多 ${env.limit} 张，单张不超过 ${env.maxImageSizeMb}MB。`}</span>
          </>
        )}
      </div>
      <input
        ref={input}
        type="file"
        accept={referenceImageTypes.join(",")}
        multiple
        className="suite-file-input"
        tabIndex={-1}
        aria-label="选择商品主体图文件"
        onChange={(event) => {
          const files = event.target.files;
          if (files && files.length > 0) void tool.handleFiles(Array.from(files));
          event.target.value = "";
        }}
      />
      <div className="suite-field-grid">
        <label>
          产品名称
          <input value={state.productName} placeholder="请输入产品名称" onChange={(event) => tool.setProductName(event.target.value)} />
        </label>
      </div>
      <label className="suite-brief-field">
        产品说明与生成要求
        <textarea value={state.productBrief} maxLength={1600} placeholder={briefPlaceholder} onChange={(event) => tool.setProductBrief(event.target.value)} />
      </label>
    </section>
  );
}

export function SuitePlanPanel({ tool }: Props) {
  const state = tool.getState();
  const modules = state.selectedModuleIds.length;
  const recipes = state.imageRecipes.length;
  const summary = planSummary(state.generationPlanText, findSuiteTemplate(state.template).label);
  const text = recipes > 0 ? "模块选择决定套图结构；Recipe 是每张图的具体生成策略。" : summary;
  const tip = recipes > 0 ? "模块选择和 Recipe 会作为最终生图的核心输入。" : summary;
  return (
    <section className="panel suite-upload-panel">
      <div className="suite-prompt-json">
        <div className="suite-prompt-head">
          <div>
            <h3>AI 出图策略</h3>
            <p>先选择模块，再用智能优化生成每张图使用的电商 recipe。</p>
          </div>
          <button type="button" className="secondary-action" onClick={() => tool.setPlanOpen(true)}>
            选择模块
          </button>
        </div>
        <div className="suite-plan-summary">
          <div className="suite-plan-tags">
            <span>{modules > 0 ? `${modules} 个模块` : "未选模块"}</span>
            <span>{recipes > 0 ? `${recipes} 张 recipe` : "待生成 recipe"}</span>
            <span className={planPanelSourceClass(state.planSource)}>{planSourceLabels[state.planSource]}</span>
          </div>
          <p title={tip}>{text}</p>
        </div>
        <div className="suite-plan-actions">
          <button type="button" className="secondary-action" onClick={() => tool.setPlanOpen(true)}>
            查看策略
          </button>
        </div>
      </div>
    </section>
  );
}

export function SuiteConfigPanel({ tool, generate }: Props & { generate(type?: SuiteOutputType): void }) {
  const state = tool.getState();
  const allowed = tool.canGenerate();
  const reason = tool.blockedReason();
  const choices = tool.ratioChoices();
  return (
    <section className="panel suite-config-panel">
      <div className="suite-panel-head">
        <h3>套图配置</h3>
        <div className="suite-config-actions">
          <button type="button" className="secondary-action" disabled={state.running} title="仅恢复套图参数和生成占位，保留产品信息、图片、Agent、平台和 Provider。" onClick={() => tool.resetConfig()}>
            重置配置
          </button>
          <button type="button" className="danger-action" disabled={state.running} title="清空产品信息、图片、出图策略、配置、预览和本地草稿。" onClick={() => tool.clearAll()}>
            清空全部
          </button>
          <button type="button" className="primary-action" disabled={!allowed} title={reason} onClick={() => generate()}>
            {state.running ? (
              <>
                <LoaderCircle className="spin" size={15} aria-hidden="true" />
                生成中...
              </>
            ) : (
              "生成整套"
            )}
          </button>
        </div>
      </div>
      <div className="suite-config-table">
        <div className="suite-config-head">
          <span>类型</span>
          <span>数量</span>
          <span>尺寸</span>
          <span>状态</span>
          <span>操作</span>
        </div>
        {state.rows.map((row) => {
          const label = outputTypeLabel(row.outputType);
          const ratios = choices.includes(row.size) ? choices : [row.size, ...choices];
          return (
            <div key={row.outputType} className="suite-config-row" data-type={row.outputType}>
              <span className="suite-config-type">{label}</span>
              <input
                type="number"
                min={0}
                max={12}
                aria-label={`${label}数量`}
                value={row.count}
                onChange={(event) => tool.setRowCount(row.outputType, event.target.value)}
              />
              <select aria-label={`${label}尺寸`} value={row.size} onChange={(event) => tool.setRowSize(row.outputType, event.target.value)}>
                {ratios.map((ratio) => (
                  <option key={ratio} value={ratio}>
                    {ratio}
                  </option>
                ))}
              </select>
              <span className="suite-config-status">{typeStatus(slotsOfType(state.slots, row.outputType))}</span>
              <button type="button" className="secondary-action" disabled={!allowed || row.count < 1} title={reason} onClick={() => generate(row.outputType)}>
                {state.running ? "生成中" : "单独生成"}
              </button>
            </div>
          );
        })}
      </div>
    </section>
  );
}
