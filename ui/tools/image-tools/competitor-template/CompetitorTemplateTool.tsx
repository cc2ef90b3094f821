// The competitor-template tool's view: a thin layer over its controller.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type DragEvent } from "react";
import { AlertTriangle, CheckCircle2, ImagePlus, Images, LoaderCircle, Play, Plus, Trash2, Wand2, X } from "lucide-react";
import { GalleryAssetPicker } from "../../../ai/GalleryAssetPicker";
import { isReusableGalleryImage } from "../../../ai/referenceImages";
import type { ToolRuntimeContext } from "../../../shell/toolContext";
import { ImagePreviewDialog } from "../common/ImagePreviewDialog";
import { createTemplateController, type TemplateController } from "./controller";
import { agentOptions, isRowGeneratable, readinessStrip, resultCell } from "./readiness";
import { defaultSourceRowId, lastRowText, slotLabels, templateRatios, type CompetitorTemplateRow, type GalleryTarget, type TemplateReference } from "./state";

const blockedRowTitle = "请上传图一素材和图二竞品图，并确认图片 Provider、本地存储已就绪";

export function CompetitorTemplateTool({ context }: { context: ToolRuntimeContext }) {
  const contextRef = useRef(context);
  contextRef.current = context;
  const [controller] = useState(() => createTemplateController({ getContext: () => contextRef.current }));
  const state = useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
  useEffect(() => () => controller.dispose(), [controller]);

  const env = useMemo(() => controller.environment(), [controller, context, state.agentId]);
  const strip = readinessStrip(state, env);
  const batchReady = strip.find((e) => e.id === "ready")?.ok === true;
  const agents = agentOptions(env, state.agentId);
  const defaultTarget: GalleryTarget = { rowId: defaultSourceRowId, slot: "source" };

  return (
    <div className="competitor-template-board">
      <div className="competitor-template-status" aria-label="生成检查项">
        {strip.map((e) => (
          <span key={e.id} className={`competitor-status-item ${e.className}`} title={e.title}>
            {e.spinner ? <LoaderCircle className="spin" size={14} aria-hidden="true" /> : e.className === "muted" ? null : e.ok ? <CheckCircle2 size={14} aria-hidden="true" /> : <AlertTriangle size={14} aria-hidden="true" />}
            {e.label}
          </span>
        ))}
      </div>
      <div className="competitor-table-controls">
        <label>
          <span>套版 Agent</span>
          <select aria-label="套版 Agent" title="补充要求可选，主要套版意图由所选 Agent 决定" value={agents.value} onChange={(e) => controller.setAgent(e.target.value)}>
            {agents.options.map((o) => <option key={o.id} value={o.id}>{o.label}</option>)}
          </select>
        </label>
        <label>
          <span>比例</span>
          <select aria-label="比例" value={state.outputRatio} onChange={(e) => controller.setRatio(e.target.value)}>
            {templateRatios.map((r) => <option key={r} value={r}>{r}</option>)}
          </select>
        </label>
        <label>
          <span>批量补充要求</span>
          <input aria-label="批量补充要求" value={state.globalRequirement} placeholder="可选，填写后点击“填充全部”" onChange={(e) => controller.setGlobalRequirement(e.target.value)} />
        </label>
        <button type="button" className="primary-action" disabled={!batchReady} onClick={() => void controller.generateAll()}>
          <Wand2 size={15} aria-hidden="true" />
          批量生成
        </button>
      </div>
      <section className="panel competitor-table-shell">
        <div className="competitor-table-toolbar">
          <span title={`图一：${env.hints.sourceHint} 图二：${env.hints.templateHint}`}>每一行生成一张图：按当前 Agent 的提示上传图一商品主体和图二参考对象。</span>
          <button type="button" className="secondary-action" onClick={() => controller.addRow()}><Plus size={14} aria-hidden="true" />新增一行</button>
          <button type="button" className="secondary-action" onClick={() => controller.fillRequirements()}>填充全部</button>
          <button type="button" className="secondary-action" onClick={() => controller.fillSources()}>填充图一</button>
          <button type="button" className="secondary-action" onClick={() => controller.clear()}><Trash2 size={14} aria-hidden="true" />清空</button>
        </div>
        <div className="competitor-default-source-bar">
          <span className="competitor-default-source-name">{state.defaultSource?.name ?? env.hints.sourceHint}</span>
          <div className="competitor-default-source-picker">
            <FileButton label="上传默认图一" onFiles={(files) => void controller.addFiles(defaultTarget, files)} />
            <button type="button" className="secondary-action" title="从画廊选择默认图一素材" onClick={() => controller.openGallery(defaultTarget)}><Images size={14} aria-hidden="true" />画廊</button>
          </div>
          {state.defaultSource ? (
            <span className="competitor-default-source-thumb">
              {state.defaultSource.previewUrl ? <img src={state.defaultSource.previewUrl} alt={state.defaultSource.name} onClick={() => controller.previewPicture(defaultTarget)} /> : null}
              <button type="button" className="thumb-remove" title="移除默认图一素材" aria-label="移除默认图一素材" onClick={() => controller.removePicture(defaultTarget)}><X size={12} aria-hidden="true" /></button>
            </span>
          ) : null}
        </div>
        <div className="competitor-task-table">
          <div className="competitor-table-head">
            <span>图一素材</span>
            <span>图二竞品图</span>
            <span>补充要求</span>
            <span>生成结果</span>
          </div>
          <div className="competitor-table-body">
            {state.rows.map((row, i) => (
              <TaskRow key={row.id} row={row} n={i + 1} controller={controller} only={state.rows.length === 1} generatable={isRowGeneratable(row, env)} dragTarget={state.dragTarget} hints={env.hints} />
            ))}
          </div>
        </div>
      </section>
      {state.preview ? <ImagePreviewDialog preview={state.preview} onChange={controller.setPreview} onClose={() => controller.setPreview(null)} /> : null}
      {state.gallery ? (
        <GalleryAssetPicker
          assets={context.assets.filter(isReusableGalleryImage)}
          loadAssets={async () => (await context.loadGalleryAssets()).filter(isReusableGalleryImage)}
          title={controller.galleryTitle(state.gallery)}
          maxSelect={1}
          onCancel={() => controller.closeGallery()}
          onConfirm={(assets) => controller.importGallery(assets)}
        />
      ) : null}
    </div>
  );
}

function FileButton({ label, onFiles }: { label: string; onFiles: (files: File[]) => void }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <input
        ref={input}
        className="competitor-file-input"
        type="file"
        accept="image/*"
        aria-label={label}
        onChange={(e) => {
          const files = e.target.files ? Array.from(e.target.files) : [];
          e.target.value = "";
          onFiles(files);
        }}
      />
      <button type="button" className="secondary-action" onClick={() => input.current?.click()}><ImagePlus size={14} aria-hidden="true" />上传</button>
    </>
  );
}

interface TaskRowProps {
  row: CompetitorTemplateRow;
  n: number;
  controller: TemplateController;
  only: boolean;
  generatable: boolean;
  dragTarget: string | null;
  hints: { sourceHint: string; templateHint: string };
}

function TaskRow({ row, n, controller, only, generatable, dragTarget, hints }: TaskRowProps) {
  const cell = resultCell(row.result, n);
  const again = row.result.state === "ready" || row.result.state === "failed";
  return (
    <div className="competitor-task-row" data-row={n}>
      {(["source", "template"] as const).map((slot) => (
        <UploadCell key={slot} target={{ rowId: row.id, slot }} picture={row[slot]} hint={slot === "source" ? hints.sourceHint : hints.templateHint} controller={controller} dragging={dragTarget === `${row.id}:${slot}`} />
      ))}
      <div className="competitor-requirement-cell">
        <textarea className="competitor-row-requirement" aria-label={`第 ${n} 行补充要求`} placeholder="可选补充要求" value={row.requirement} onChange={(e) => controller.setRowRequirement(row.id, e.target.value)} />
      </div>
      <div className="competitor-result-cell">
        <button type="button" className={`competitor-row-result ${cell.state}`} title={cell.title} onClick={() => controller.previewResult(row.id)}>
          {cell.state === "ready" && row.result.sourceUrl ? <img src={row.result.sourceUrl} alt={row.result.title} /> : null}
          {cell.state === "running" ? <LoaderCircle className="spin" size={18} aria-hidden="true" /> : null}
          {cell.state === "failed" ? <AlertTriangle size={18} aria-hidden="true" /> : null}
          <span className="competitor-result-label">{cell.label}</span>
          {cell.taskLabel ? <small className="competitor-result-task" title={row.result.taskId}>{cell.taskLabel}</small> : null}
        </button>
        <div className="competitor-row-actions">
          <button type="button" className="secondary-action" disabled={!generatable} title={generatable ? (again ? "重新生成这一行" : "生成这一行") : blockedRowTitle} onClick={() => void controller.generateRow(row.id)}>
            <Play size={14} aria-hidden="true" />
            {again ? "重新生成" : "生成"}
          </button>
          <button type="button" className="icon-button" disabled={only} title={only ? "至少保留 1 行任务" : "删除这一行"} aria-label={only ? lastRowText : "删除这一行"} onClick={() => controller.removeRow(row.id)}>
            <Trash2 size={15} aria-hidden="true" />
          </button>
        </div>
      </div>
    </div>
  );
}

interface UploadCellProps {
  target: GalleryTarget;
  picture?: TemplateReference;
  hint: string;
  controller: TemplateController;
  dragging: boolean;
}

function UploadCell({ target, picture, hint, controller, dragging }: UploadCellProps) {
  const label = slotLabels[target.slot];
  const key = `${target.rowId}:${target.slot}`;
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    void controller.addFiles(target, Array.from(event.dataTransfer?.files ?? []));
  };
  return (
    <div className={`competitor-table-upload-cell ${target.slot}`}>
      <div
        className={`competitor-table-upload${dragging ? " dragging" : ""}`}
        onDragOver={(e) => {
          e.preventDefault();
          controller.setDragTarget(key);
        }}
        onDragLeave={() => controller.setDragTarget(null)}
        onDrop={onDrop}
      >
        {picture ? (
          <figure className="competitor-table-thumb">
            {picture.previewUrl ? <img src={picture.previewUrl} alt={picture.name} title={picture.name} onClick={() => controller.previewPicture(target)} /> : <span>{picture.name}</span>}
            {picture.previewUrl ? <span className="competitor-thumb-preview">预览</span> : null}
            <button type="button" className="thumb-remove" title={`移除${label}`} aria-label={`移除${label}`} onClick={() => controller.removePicture(target)}><X size={12} aria-hidden="true" /></button>
          </figure>
        ) : (
          <div className="competitor-table-empty-upload" title={hint}>
            <ImagePlus size={18} aria-hidden="true" />
            <span>{label}</span>
            <small>{hint}</small>
          </div>
        )}
      </div>
      <div className="competitor-upload-actions">
        <FileButton label={`上传${label}`} onFiles={(files) => void controller.addFiles(target, files)} />
        <button type="button" className="secondary-action" title={controller.galleryTitle(target)} onClick={() => controller.openGallery(target)}><Images size={14} aria-hidden="true" />画廊</button>
      </div>
    </div>
  );
}
