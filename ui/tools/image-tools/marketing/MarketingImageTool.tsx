// The marketing image tool's view: a thin layer over its controller.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ChangeEvent, type DragEvent } from "react";
import { AlertTriangle, CheckCircle2, Copy, ImagePlus, Images, LoaderCircle, RotateCcw, Sparkles, Trash2, Wand2, X } from "lucide-react";
import { GalleryAssetPicker } from "../../../ai/GalleryAssetPicker";
import { errorTextForSeller } from "../../../shell/errors";
import type { ToolRuntimeContext } from "../../../shell/toolContext";
import { ImagePreviewDialog } from "../common/ImagePreviewDialog";
import {
  marketingCountMax,
  marketingCountMin,
  marketingLanguages,
  marketingPlatforms,
  marketingRatios,
  marketingResolutions,
  marketingScenario,
  runningBlockedText,
} from "./constants";
import { createMarketingController } from "./controller";
import { agentOptions, blockingItem, marketingReadiness, statusStrip } from "./readiness";

const countTitle = `支持 ${marketingCountMin}-${marketingCountMax} 张，实际请求按任务队列和 Provider 限流执行`;

export function MarketingImageTool({ context }: { context: ToolRuntimeContext }) {
  const contextRef = useRef(context);
  contextRef.current = context;
  const [controller] = useState(() => createMarketingController({ getContext: () => contextRef.current }));
  const state = useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
  useEffect(() => () => controller.dispose(), [controller]);

  const env = useMemo(() => controller.environment(), [controller, context, state.agentId]);
  const items = marketingReadiness(state, env);
  const strip = statusStrip(items, state.mode);
  const blocking = blockingItem(items);
  const agents = agentOptions(env.agents);
  const scenario = marketingScenario(state.platformChoiceId);
  const running = state.running;
  const lockTitle = running ? runningBlockedText : undefined;
  const busyAssist = running || state.optimizing || state.captioning;

  const [countText, setCountText] = useState(String(state.count));
  useEffect(() => setCountText(String(state.count)), [state.count]);
  const [dragging, setDragging] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  const onFiles = (event: ChangeEvent<HTMLInputElement>) => {
    const files = event.target.files ? Array.from(event.target.files) : [];
    event.target.value = "";
    void controller.addFiles(files);
  };
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragging(false);
    void controller.addFiles(Array.from(event.dataTransfer?.files ?? []));
  };
  const hint = state.optimization ? "将使用优化后的画面要求生成" : state.adoptedPrompt ? "将使用已采纳画面要求生成" : "将使用原始营销需求生成";
  const showReferences = state.mode === "image" || state.references.length > 0;

  return (
    <div className="marketing-image-board">
      <div className="marketing-image-status" aria-label="营销生图检查项">
        {strip.map((e) => (
          <span key={e.id} className={`marketing-status-item ${e.className}`} title={e.title}>
            {e.ok ? <CheckCircle2 size={14} aria-hidden="true" /> : <AlertTriangle size={14} aria-hidden="true" />}
            {e.label}
          </span>
        ))}
      </div>
      <div className="marketing-image-main">
        <section className="panel marketing-image-left">
          <div className="marketing-image-context">
            <div className="marketing-mode-switch" role="group" aria-label="生成模式">
              {(["text", "image"] as const).map((mode) => (
                <button key={mode} type="button" className={state.mode === mode ? "selected" : ""} aria-pressed={state.mode === mode} disabled={running} title={lockTitle} onClick={() => controller.setMode(mode)}>
                  {mode === "text" ? "文生图" : "图生图"}
                </button>
              ))}
            </div>
            <div className="marketing-scenario-box">
              <strong>{scenario.label}</strong>
              <span>{scenario.layout}</span>
              <small>{scenario.textRole}</small>
            </div>
            <label className="marketing-field">
              <span>卖点与画面要求</span>
              <textarea className="marketing-textarea" aria-label="卖点与画面要求" placeholder={scenario.promptHint} value={state.sellingPoints} onChange={(e) => controller.setBrief(e.target.value)} />
            </label>
            <div className="marketing-param-grid">
              <label className="marketing-param-platform">
                <span>平台</span>
                <select aria-label="平台" value={state.platformChoiceId} disabled={running} title={lockTitle} onChange={(e) => controller.setPlatform(e.target.value)}>
                  {marketingPlatforms.map((p) => <option key={p.id} value={p.id}>{p.label}</option>)}
                </select>
              </label>
              <label className="marketing-param-language">
                <span>语言</span>
                <select aria-label="语言" value={state.language} disabled={running} title={lockTitle} onChange={(e) => controller.setLanguage(e.target.value)}>
                  {[...new Set([...marketingLanguages, state.language])].map((l) => <option key={l} value={l}>{l}</option>)}
                </select>
              </label>
              <label className="marketing-param-ratio">
                <span>比例</span>
                <select aria-label="比例" value={state.ratio} disabled={running} title={lockTitle} onChange={(e) => controller.setRatio(e.target.value)}>
                  {marketingRatios.map((r) => <option key={r} value={r}>{r}</option>)}
                </select>
              </label>
              <label className="marketing-param-resolution">
                <span>清晰度</span>
                <select aria-label="清晰度" value={state.resolution} disabled={running} title={lockTitle} onChange={(e) => controller.setResolution(e.target.value)}>
                  {marketingResolutions.map((r) => <option key={r} value={r}>{r.toUpperCase()}</option>)}
                </select>
              </label>
              <label className="marketing-param-count">
                <span>数量</span>
                <input
                  className="marketing-count-input"
                  aria-label="数量"
                  type="number"
                  min={marketingCountMin}
                  max={marketingCountMax}
                  step={1}
                  value={countText}
                  disabled={running}
                  title={lockTitle ?? countTitle}
                  onChange={(e) => {
                    setCountText(e.target.value);
                    if (e.target.value.trim() !== "") controller.setCount(e.target.value);
                  }}
                  onBlur={() => controller.setCount(countText)}
                />
              </label>
              <label className="marketing-param-agent">
                <span>Agent</span>
                <select aria-label="Agent" value={agents.value} disabled={running} title={lockTitle} onChange={(e) => controller.setAgent(e.target.value)}>
                  {agents.options.map((o) => <option key={o.id} value={o.id}>{o.label}</option>)}
                </select>
              </label>
            </div>
            <div className="marketing-assist-panel">
              <div className="marketing-assist-heading">
                <strong>AI 辅助</strong>
                <button type="button" className="secondary-action" disabled={busyAssist} title={lockTitle} onClick={() => void controller.optimize()}>
                  {state.optimizing ? <LoaderCircle className="spin" size={15} aria-hidden="true" /> : <Wand2 size={15} aria-hidden="true" />}
                  智能优化
                </button>
                <button type="button" className="secondary-action" disabled={busyAssist} title={lockTitle} onClick={() => void controller.caption()}>
                  {state.captioning ? <LoaderCircle className="spin" size={15} aria-hidden="true" /> : <Sparkles size={15} aria-hidden="true" />}
                  生成配文
                </button>
              </div>
              <div className="marketing-image-brief" role="group" aria-label="优化后的画面要求">{state.optimization?.prompt ?? ""}</div>
              <button
                type="button"
                className="secondary-action"
                disabled={!state.optimization || running}
                title={running ? runningBlockedText : state.optimization ? "写入画面要求草稿，后续可继续编辑" : "请先点击智能优化"}
                onClick={() => controller.adoptOptimization()}
              >
                写入草稿
              </button>
              <small className="marketing-assist-hint">{hint}</small>
            </div>
            <div className="marketing-action-row">
              <button type="button" className="secondary-action" disabled={running} title={lockTitle ?? "清空当前营销生图参数、参考图和结果"} onClick={() => controller.clear()}>
                <Trash2 size={15} aria-hidden="true" />
                清空
              </button>
              <button type="button" className="primary-action" disabled={!!blocking} title={blocking ? blocking.detail : "提交营销生图任务"} onClick={() => void controller.generate()}>
                {running ? <LoaderCircle className="spin" size={16} aria-hidden="true" /> : <ImagePlus size={16} aria-hidden="true" />}
                生成图片
              </button>
            </div>
          </div>
        </section>
        <section className={`marketing-image-right ${showReferences ? "has-reference" : "text-only"}`}>
          {showReferences ? (
            <div className="panel marketing-reference-panel">
              <div
                className={`marketing-image-upload${dragging ? " dragging" : ""}`}
                onDragOver={(e) => {
                  e.preventDefault();
                  setDragging(true);
                }}
                onDragLeave={() => setDragging(false)}
                onDrop={onDrop}
              >
                <input ref={fileInput} type="file" accept="image/*" multiple hidden onChange={onFiles} />
                <button type="button" className="secondary-action" disabled={running} title={lockTitle} onClick={() => fileInput.current?.click()}>
                  <ImagePlus size={15} aria-hidden="true" />
                  上传参考图
                </button>
                <button type="button" className="secondary-action dropzone-gallery-button" disabled={running} title={lockTitle} onClick={() => controller.openGallery()}>
                  <Images size={15} aria-hidden="true" />
                  从画廊选择
                </button>
                <small>最多 8 张，拖入图片即可添加</small>
              </div>
              <div className="marketing-reference-strip">
                {state.references.map((r) => (
                  <figure key={r.id} className="marketing-reference-thumb">
                    {r.previewUrl ? <img src={r.previewUrl} alt={r.name} onClick={() => controller.previewReference(r.id)} /> : <button type="button" className="link-button" onClick={() => controller.previewReference(r.id)}>{r.name}</button>}
                    <button type="button" className="thumb-remove" title={lockTitle ?? "移除参考图"} aria-label="移除参考图" disabled={running} onClick={() => controller.removeReference(r.id)}>
                      <X size={12} aria-hidden="true" />
                    </button>
                  </figure>
                ))}
              </div>
            </div>
          ) : null}
          <div className="panel marketing-result-panel">
            <div className="marketing-result-heading">
              <h2>生成结果</h2>
              <button type="button" className="secondary-action" disabled={running} title={lockTitle} onClick={() => controller.resetFailed()}>
                <RotateCcw size={15} aria-hidden="true" />
                重置失败
              </button>
            </div>
            <div className="marketing-result-grid">
              {state.slots.map((slot) => (
                <button
                  key={slot.id}
                  type="button"
                  className={`marketing-result-slot ${slot.state}`}
                  title={
                    slot.state === "ready" ? "点击预览生成结果"
                    : slot.state === "running" ? "当前图片正在生成，完成后可预览"
                    : slot.state === "failed" ? errorTextForSeller(slot.errorSummary, "当前图片生成失败，请查看系统日志")
                    : "暂无生成结果，提交任务后会显示在这里"
                  }
                  onClick={() => controller.previewResult(slot.id)}
                >
                  {slot.state === "ready" && slot.sourceUrl ? <img src={slot.sourceUrl} alt={slot.title} /> : null}
                  {slot.state === "running" ? <LoaderCircle className="spin" size={20} aria-hidden="true" /> : null}
                  <span className="marketing-slot-label">
                    {slot.state === "ready" ? `${slot.title} 预览` : slot.state === "running" ? "生成中" : slot.state === "failed" ? "失败" : slot.title}
                  </span>
                </button>
              ))}
            </div>
            <p className="marketing-notice" role="status">{state.notice}</p>
            <div className="marketing-result-copy">
              <div className="marketing-result-copy-heading">
                <strong>发布配文</strong>
                <button type="button" className="secondary-action" disabled={!state.caption} onClick={() => void controller.copyCaption()}>
                  <Copy size={14} aria-hidden="true" />
                  复制
                </button>
              </div>
              <div className="marketing-caption-text" tabIndex={0}>{state.caption?.caption ?? ""}</div>
            </div>
          </div>
        </section>
      </div>
      {state.preview ? <ImagePreviewDialog preview={state.preview} label="营销生图预览" onChange={controller.setPreview} onClose={() => controller.setPreview(null)} /> : null}
      {state.galleryOpen ? (
        <GalleryAssetPicker
          assets={context.assets}
          loadAssets={() => context.loadGalleryAssets()}
          title="从画廊选择营销生图参考图"
          maxSelect={controller.galleryMaxSelect()}
          onCancel={() => controller.closeGallery()}
          onConfirm={(assets) => controller.importGallery(assets)}
        />
      ) : null}
    </div>
  );
}
