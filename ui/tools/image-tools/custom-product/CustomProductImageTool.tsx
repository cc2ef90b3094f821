// The custom-product image tool's view: a thin layer over its controller.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { AlertTriangle, CheckCircle2, LoaderCircle, RotateCcw, Trash2, Wand2 } from "lucide-react";
import { GalleryAssetPicker } from "../../../ai/GalleryAssetPicker";
import type { ToolRuntimeContext } from "../../../shell/toolContext";
import { ImagePreviewDialog } from "../common/ImagePreviewDialog";
import { customizationTypes, customModes, referenceKindLabels, type ReferenceKind } from "./constants";
import { createCustomController, type CustomController } from "./controller";
import { SectionButton, SlotView, UploadCell } from "./parts";
import { agentChoices, customReadiness } from "./readiness";
import { referenceOf, type CustomSlot, type CustomState } from "./state";
import type { ExtendMode } from "./steps";

const busy = (slots: readonly CustomSlot[]) => slots.some((s) => s.state === "running");
const ready = (slots: readonly CustomSlot[]) => slots.some((s) => s.state === "ready");

function Upload({ controller, state, kind }: { controller: CustomController; state: CustomState; kind: ReferenceKind }) {
  return (
    <UploadCell
      kind={kind}
      label={referenceKindLabels[kind]}
      reference={referenceOf(state, kind)}
      onFiles={(files) => void controller.addFiles(kind, files)}
      onPickerOpened={() => controller.openPicker(kind)}
      onGallery={() => controller.openGallery(kind)}
      onRemove={() => controller.removeReference(kind)}
      onPreview={() => controller.previewReference(kind)}
    />
  );
}

function ExtendSection({ name, slots, emptyText, enabled, onRun, onOpen }: { name: string; slots: CustomSlot[]; emptyText: string; enabled: boolean; onRun(): void; onOpen(id: string): void }) {
  return (
    <section className={`custom-extend-section${busy(slots) ? " active" : ""}`} aria-label={name}>
      <div className="custom-extend-head">
        <strong>{name}</strong>
        <SectionButton section={name} busy={busy(slots)} done={ready(slots)} disabled={!enabled} onClick={onRun} />
      </div>
      <div className="custom-extend-grid custom-preview-grid">
        {slots.length === 0 ? <div className="custom-preview-slot empty"><strong>{emptyText}</strong><span>{name}</span></div> : null}
        {slots.map((s) => <SlotView key={s.id} slot={s} emptyText={emptyText} onOpen={() => onOpen(s.id)} />)}
      </div>
    </section>
  );
}

function PrintFlow({ controller, state, providerReady }: { controller: CustomController; state: CustomState; providerReady: boolean }) {
  const extendReady = state.printHighRes.state === "ready" || state.printPreview.state === "ready";
  const extend = (mode: ExtendMode) => void controller.generatePrintExtend(mode);
  return (
    <div className="custom-product-main print-flow-main">
      <section className="panel custom-product-left custom-product-panel custom-flow-card">
        <div className="custom-upload-grid single">
          <Upload controller={controller} state={state} kind="print-product" />
        </div>
        <div className="custom-field-grid single">
          <label>
            <span>产品名称</span>
            <input aria-label="产品名称" value={state.printProductName} placeholder="例如：定制地垫" onChange={(e) => controller.setPrintProductName(e.target.value)} />
          </label>
        </div>
        <div className="custom-actions">
          <button type="button" className="primary-action custom-primary-button" disabled={state.printPreview.state === "running"} onClick={() => void controller.generatePrintPreview()}>
            {state.printPreview.state === "running" ? <LoaderCircle className="spin" size={15} aria-hidden="true" /> : null}
            生成白底预览
          </button>
          <button type="button" className="secondary-action" onClick={() => controller.clearPrintFlow()}>
            <Trash2 size={15} aria-hidden="true" />
            清空当前
          </button>
        </div>
      </section>
      <section className="custom-product-right custom-preview-panel print-preview-panel" aria-label="生成结果" tabIndex={0}>
        <div className="print-result-grid">
          <div className="custom-print-result-section">
            <div className="custom-extend-head"><strong>白底预览</strong></div>
            <SlotView slot={state.printPreview} emptyText="等待白底预览" onOpen={() => controller.previewResult(state.printPreview.id)} />
          </div>
          <div className="custom-print-result-section">
            <div className="custom-extend-head">
              <strong>4K 高清图</strong>
              <SectionButton section="4K 高清图" busy={state.printHighRes.state === "running"} done={state.printHighRes.state === "ready"} disabled={state.printPreview.state !== "ready"} onClick={() => void controller.generatePrint4k()} />
            </div>
            <SlotView slot={state.printHighRes} emptyText="等待 4K 高清图" onOpen={() => controller.previewResult(state.printHighRes.id)} />
          </div>
        </div>
        <ExtendSection name="带背景图" slots={state.printBackgroundResults} emptyText="等待生成" enabled={extendReady && providerReady} onRun={() => extend("background")} onOpen={controller.previewResult} />
        <ExtendSection name="人物使用图" slots={state.printPeopleResults} emptyText="等待生成" enabled={extendReady && providerReady} onRun={() => extend("people")} onOpen={controller.previewResult} />
        <p className="custom-notice" role="status">{state.notice}</p>
      </section>
    </div>
  );
}

function BasicFlow({ controller, state, providerReady }: { controller: CustomController; state: CustomState; providerReady: boolean }) {
  const extracting = state.customizationType === "patternExtract";
  const views = state.basicResults;
  const selectedReady = views.some((v) => v.id === state.selectedResultId && v.state === "ready");
  const extend = (mode: ExtendMode) => void controller.generateBasicExtend(mode);
  return (
    <div className="custom-product-main basic-flow-main">
      <section className="panel custom-product-left custom-product-panel custom-flow-card">
        <div className="custom-upload-grid two">
          <Upload controller={controller} state={state} kind="basic-product" />
          <Upload controller={controller} state={state} kind="pattern" />
        </div>
        <div className="custom-field-grid">
          <label>
            <span>产品名称</span>
            <input aria-label="产品名称" value={state.basicProductName} placeholder="例如：定制马克杯" onChange={(e) => controller.setBasicProductName(e.target.value)} />
          </label>
          <div className="custom-type-field">
            <span>定制类型</span>
            <div className="custom-type-segment" role="group" aria-label="定制类型">
              {customizationTypes.map((t) => (
                <button key={t.id} type="button" className={state.customizationType === t.id ? "active" : ""} aria-pressed={state.customizationType === t.id} title={t.title} onClick={() => controller.setCustomizationType(t.id)}>
                  {t.label}
                </button>
              ))}
            </div>
          </div>
        </div>
        <div className="custom-requirement-block">
          <label className="custom-requirement-field">
            <span>定制要求</span>
            <textarea aria-label="定制要求" value={state.requirement} placeholder="例如：Logo 放在正面中间，宽度约占杯身三分之一" onChange={(e) => controller.setRequirement(e.target.value)} />
          </label>
          <div className="custom-actions">
            <button type="button" className="secondary-action" disabled={state.optimizing} onClick={() => void controller.optimizeRequirement()}>
              {state.optimizing ? <LoaderCircle className="spin" size={15} aria-hidden="true" /> : state.optimization ? <RotateCcw size={15} aria-hidden="true" /> : <Wand2 size={15} aria-hidden="true" />}
              {state.optimization ? "返回原文" : "AI 优化要求"}
            </button>
            <button type="button" className="secondary-action" disabled={state.optimizing} onClick={() => controller.clearRequirement()}>清空要求</button>
          </div>
          {state.optimization ? (
            <div className="custom-requirement-diff" aria-label="定制要求对比">
              <div><small>优化前</small><p tabIndex={0}>{state.optimization.before}</p></div>
              <div><small>优化后</small><p tabIndex={0}>{state.optimization.after}</p></div>
            </div>
          ) : null}
        </div>
        <div className={`custom-actions${extracting ? " three" : ""}`}>
          {extracting ? <SectionButton section="提取图案" label="提取图案" busy={state.patternExtraction.state === "running"} done={false} onClick={() => void controller.extractPattern()} /> : null}
          <button type="button" className="primary-action custom-primary-button" disabled={busy(views)} onClick={() => void controller.generateBasic()}>
            {busy(views) ? <LoaderCircle className="spin" size={15} aria-hidden="true" /> : null}
            {busy(views) ? "生成中" : ready(views) ? "重新生成" : "生成定制效果"}
          </button>
          <button type="button" className="secondary-action" onClick={() => controller.clearBasicFlow()}>
            <Trash2 size={15} aria-hidden="true" />
            清空当前
          </button>
        </div>
      </section>
      <section className="custom-product-right custom-preview-panel" aria-label="生成结果" tabIndex={0}>
        {extracting ? (
          <div className="custom-pattern-extract-card">
            <div className="custom-extend-head"><strong>提取图案预览</strong></div>
            <SlotView slot={state.patternExtraction} emptyText="等待提取" onOpen={() => controller.previewResult(state.patternExtraction.id)} />
          </div>
        ) : null}
        <div className="basic-result-grid">
          {views.map((v) => (
            <SlotView key={v.id} slot={v} emptyText="等待生成" selected={v.id === state.selectedResultId} onOpen={() => controller.previewResult(v.id)} onSelect={(how) => controller.selectResult(v.id, how)} />
          ))}
        </div>
        <ExtendSection name="带背景图" slots={state.backgroundResults} emptyText="等待生成" enabled={selectedReady && providerReady} onRun={() => extend("background")} onOpen={controller.previewResult} />
        <ExtendSection name="人物使用图" slots={state.peopleResults} emptyText="等待生成" enabled={selectedReady && providerReady} onRun={() => extend("people")} onOpen={controller.previewResult} />
        <p className="custom-notice" role="status">{state.notice}</p>
      </section>
    </div>
  );
}

export function CustomProductImageTool({ context }: { context: ToolRuntimeContext }) {
  const contextRef = useRef(context);
  contextRef.current = context;
  const [controller] = useState(() => createCustomController({ getContext: () => contextRef.current }));
  const state = useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
  useEffect(() => () => controller.dispose(), [controller]);
  const env = useMemo(() => controller.environment(), [controller, context, state.agentId]);
  const items = customReadiness(env);
  const agents = agentChoices(env.agents, state.agentId);
  const galleryLabel = state.galleryKind ? referenceKindLabels[state.galleryKind] : "";

  return (
    <div className="custom-product-board">
      <div className="custom-flow-tabs">
        <div className="custom-flow-tab-list" role="tablist" aria-label="定制流程">
          {customModes.map((m) => (
            <button key={m.id} type="button" role="tab" className={state.mode === m.id ? "active" : ""} aria-selected={state.mode === m.id} onClick={() => controller.setMode(m.id)}>
              {m.label}
            </button>
          ))}
        </div>
        <div className="custom-flow-checks" aria-label="定制生图检查项">
          {items.map((i) => (
            <span key={i.id} className={`custom-flow-check ${i.ok ? "ready" : "blocked"}`} title={i.detail}>
              {i.ok ? <CheckCircle2 size={14} aria-hidden="true" /> : <AlertTriangle size={14} aria-hidden="true" />}
              <strong>{i.label}</strong>
              <small>{i.detail}</small>
            </span>
          ))}
        </div>
        <label className="custom-agent-select">
          <span>Agent</span>
          <select aria-label="Agent" title="读取系统设置 > Agent 中心中绑定到本工具的 Agent" value={agents.value} onChange={(e) => controller.setAgent(e.target.value)}>
            {agents.options.map((o) => <option key={o.id} value={o.id}>{o.label}</option>)}
          </select>
        </label>
      </div>
      {state.mode === "print" ? <PrintFlow controller={controller} state={state} providerReady={env.providerReady} /> : <BasicFlow controller={controller} state={state} providerReady={env.providerReady} />}
      {state.preview ? <ImagePreviewDialog preview={state.preview} onChange={controller.setPreview} onClose={() => controller.setPreview(null)} /> : null}
      {state.galleryKind ? (
        <GalleryAssetPicker
          assets={context.assets}
          loadAssets={() => context.loadGalleryAssets()}
          title={`从画廊选择${galleryLabel}`}
          maxSelect={1}
          onCancel={() => controller.closeGallery()}
          onConfirm={(assets) => controller.importGallery(assets)}
        />
      ) : null}
    </div>
  );
}
