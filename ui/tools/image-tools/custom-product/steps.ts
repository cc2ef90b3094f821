// The generation steps of both flows, each refused (with its notice and a
// warning log, and no slot touched) until its inputs are there.
import { galleryNotice } from "../../../shell/galleryNotice";
import { createId, type LogRecord } from "../../../shell/logs";
import type { WriteOutcome } from "../../../shell/recordWriter";
import { configNotReadyText, customizationTypeLabel, customLogPrefix, slotTitles, type CustomTaskType } from "./constants";
import { stepPrompt } from "./prompts";
import { runImageTask, type StepDeps, type StepOutcome } from "./run";
import {
  customSlot,
  emptyBasicViews,
  patternExtractionId,
  print4kId,
  printPreviewId,
  referenceOf,
  sceneSlot,
  type CustomSlot,
  type CustomState,
} from "./state";

export interface StepContext extends StepDeps {
  /** A tool log with the tool's common metadata laid under `metadata`. */
  blockedLog(event: string, message: string, notice: string, metadata: Record<string, unknown>): LogRecord;
  log(entries: LogRecord[]): void;
}

export type ExtendMode = "background" | "people";

const sceneKind: Record<ExtendMode, string> = { background: "带背景图", people: "人物使用图" };

/** The notice of a step whose pictures go to the gallery, once their writes answered. */
const toGallery = (lead: string) => (written: WriteOutcome) => galleryNotice(lead, "结果已写入画廊。", written);

export function createCustomSteps(ctx: StepContext) {
  const get = () => ctx.getState();

  function refuse(event: string, message: string, notice: string, metadata: Record<string, unknown>): void {
    ctx.update({ notice });
    ctx.log([ctx.blockedLog(`${customLogPrefix}.${event}`, message, notice, metadata)]);
  }

  /** Marks the step's slots running under a fresh run id, then runs it. */
  async function start(
    taskType: CustomTaskType,
    place: (runId: string) => { patch: Partial<CustomState>; slots: CustomSlot[] },
    spec: Omit<Parameters<typeof runImageTask>[1], "taskType" | "slots" | "runId">,
    success: string | ((written: WriteOutcome) => string),
    afterSuccess?: (outcome: StepOutcome) => Partial<CustomState>,
  ): Promise<StepOutcome> {
    const runId = createId("run");
    const placed = place(runId);
    ctx.update(placed.patch);
    const outcome = await runImageTask(ctx, { ...spec, taskType, runId, slots: placed.slots });
    if (outcome.status === "succeeded") {
      const notice = typeof success === "string" ? success : success(outcome.written ?? { status: "saved" });
      ctx.update({ notice, ...(afterSuccess?.(outcome) ?? {}) });
    } else if (outcome.message) ctx.update({ notice: outcome.message });
    return outcome;
  }

  const running = (slot: CustomSlot, runId: string): CustomSlot => ({ ...slot, state: "running", runId });

  // -------------------------------------------------------------------------
  // Print flow

  async function printPreview(): Promise<StepOutcome | null> {
    const s = get();
    const env = ctx.environment();
    const image = referenceOf(s, "print-product");
    const hasName = s.printProductName.trim() !== "";
    const refusal = !image ? "请先上传产品图片。" : !hasName ? "请填写产品名称。" : !env.providerReady ? configNotReadyText : null;
    if (refusal || !image) {
      refuse("print_preview_blocked", "白底预览生成被阻止", refusal ?? "", { hasPrintImage: !!image, hasProductName: hasName, providerReady: env.providerReady });
      return null;
    }
    const name = s.printProductName;
    return start(
      "print_preview",
      (runId) => {
        const slot = running(customSlot(printPreviewId, slotTitles.printPreview), runId);
        return { slots: [slot], patch: { printPreview: slot, printHighRes: customSlot(print4kId, slotTitles.print4k), printBackgroundResults: [], printPeopleResults: [] } };
      },
      { productName: name.trim(), inputSummary: `${name.trim()} · 白底预览`, prompt: stepPrompt("print_preview", { name }), references: [image], sources: [] },
      toGallery("白底预览已生成"),
    );
  }

  async function print4k(): Promise<StepOutcome | null> {
    const s = get();
    const env = ctx.environment();
    const preview = s.printPreview;
    if (preview.state !== "ready" || !env.providerReady) {
      // One text for both causes: a 4K step needs a preview made with a working configuration.
      const notice = "需要先生成白底预览图，再用预览图 URL 生成 4K 高清图。";
      refuse("print_4k_blocked", "4K 高清图生成被阻止", notice, { previewState: preview.state, providerReady: env.providerReady });
      return null;
    }
    const name = s.printProductName;
    return start(
      "print_4k",
      (runId) => {
        const slot = running(customSlot(print4kId, slotTitles.print4k), runId);
        return { slots: [slot], patch: { printHighRes: slot, printBackgroundResults: [], printPeopleResults: [] } };
      },
      { productName: name.trim(), inputSummary: `${name.trim()} · 4K 高清`, prompt: stepPrompt("print_4k", { name }), references: [], sources: [preview] },
      toGallery("4K 高清图已生成"),
    );
  }

  async function printExtend(mode: ExtendMode): Promise<StepOutcome | null> {
    const s = get();
    const env = ctx.environment();
    const source = s.printHighRes.state === "ready" ? s.printHighRes : s.printPreview.state === "ready" ? s.printPreview : null;
    const blocked = { extendMode: mode, previewState: s.printPreview.state, highResState: s.printHighRes.state };
    if (!source || !env.providerReady) {
      const notice = !source ? "请先生成白底预览图，或先生成 4K 高清图后再继续生成场景图。" : configNotReadyText;
      refuse("print_extend_blocked", "印刷品场景延展生成被阻止", notice, { ...blocked, providerReady: env.providerReady });
      return null;
    }
    const name = s.printProductName;
    const taskType: CustomTaskType = mode === "background" ? "print_background_extend" : "print_people_scene_extend";
    const title = mode === "background" ? slotTitles.printBackground : slotTitles.printPeople;
    return start(
      taskType,
      (runId) => {
        const slot = running(sceneSlot(title), runId);
        return { slots: [slot], patch: mode === "background" ? { printBackgroundResults: [slot] } : { printPeopleResults: [slot] } };
      },
      { productName: name.trim(), inputSummary: `${name.trim()} · ${sceneKind[mode]} · 1 张`, prompt: stepPrompt(taskType, { name }), references: [], sources: [source] },
      toGallery(`${sceneKind[mode]}已生成`),
    );
  }

  // -------------------------------------------------------------------------
  // Basic flow

  async function patternExtract(): Promise<StepOutcome | null> {
    const s = get();
    const env = ctx.environment();
    const pattern = referenceOf(s, "pattern");
    const hasName = s.basicProductName.trim() !== "";
    const refusal = !pattern ? "请先上传参考成品图或图案图。" : !hasName ? "请填写产品名称，帮助 AI 判断图案提取方式。" : !env.providerReady ? configNotReadyText : null;
    if (refusal || !pattern) {
      refuse("pattern_extract_blocked", "图案提取预览生成被阻止", refusal ?? "", { hasPatternImage: !!pattern, hasProductName: hasName, providerReady: env.providerReady });
      return null;
    }
    const name = s.basicProductName;
    return start(
      "pattern_extract",
      (runId) => {
        const slot = running(customSlot(patternExtractionId, slotTitles.patternExtraction), runId);
        return { slots: [slot], patch: { patternExtraction: slot } };
      },
      { productName: name.trim(), inputSummary: `${name.trim()} · 图案提取预览`, prompt: stepPrompt("pattern_extract", { name }), references: [pattern], sources: [], missingSlotText: "图案提取失败。" },
      "图案提取预览已生成，确认后可继续生成定制效果。",
    );
  }

  async function basicCustom(): Promise<StepOutcome | null> {
    const s = get();
    const env = ctx.environment();
    const product = referenceOf(s, "basic-product");
    const pattern = referenceOf(s, "pattern");
    const extracting = s.customizationType === "patternExtract";
    const extraction = s.patternExtraction;
    const hasExtracted = extraction.state === "ready" && !!extraction.remoteUrl;
    const hasName = s.basicProductName.trim() !== "";
    const hasRequirement = s.requirement.trim() !== "";
    const refusal =
      !product ? "请上传商品主体图。"
      : !pattern ? "请上传定制图案或参考成品图。"
      : !hasName ? "请填写产品名称。"
      : !hasRequirement ? "请填写定制要求。"
      : extracting && !hasExtracted ? "请先生成并确认图案提取预览。"
      : !env.providerReady ? configNotReadyText
      : null;
    if (refusal || !product || !pattern) {
      refuse("basic_generate_blocked", "定制三视图生成被阻止", refusal ?? "", {
        hasProductImage: !!product,
        hasPatternImage: !!pattern,
        hasExtractedPattern: hasExtracted,
        hasProductName: hasName,
        hasRequirement,
        customizationType: s.customizationType,
        providerReady: env.providerReady,
      });
      return null;
    }
    const name = s.basicProductName;
    const label = customizationTypeLabel(s.customizationType);
    return start(
      "basic_custom",
      (runId) => {
        const views = emptyBasicViews().map((v) => running(v, runId));
        return { slots: views, patch: { basicResults: views, selectedResultId: null, backgroundResults: [], peopleResults: [] } };
      },
      {
        productName: name.trim(),
        inputSummary: `${name.trim()} · ${label} · 三视图`,
        prompt: stepPrompt("basic_custom", { name, type: label, requirement: s.requirement, patternExtract: extracting }),
        references: extracting ? [product] : [product, pattern],
        sources: extracting ? [extraction] : [],
        maxBatchCount: 1,
      },
      toGallery("定制三视图已生成"),
      () => {
        const first = get().basicResults.find((v) => v.state === "ready");
        return first ? { selectedResultId: first.id } : {};
      },
    );
  }

  async function basicExtend(mode: ExtendMode): Promise<StepOutcome | null> {
    const s = get();
    const env = ctx.environment();
    const selected = s.basicResults.find((v) => v.id === s.selectedResultId && v.state === "ready");
    if (!selected || !env.providerReady) {
      const notice = !selected ? "请先选择一张定制效果图。" : configNotReadyText;
      refuse("extend_blocked", "基础品场景延展生成被阻止", notice, { extendMode: mode, selectedResultId: s.selectedResultId, providerReady: env.providerReady });
      return null;
    }
    const name = s.basicProductName;
    const taskType: CustomTaskType = mode === "background" ? "background_extend" : "people_scene_extend";
    const title = mode === "background" ? slotTitles.basicBackground : slotTitles.basicPeople;
    return start(
      taskType,
      (runId) => {
        const slot = running(sceneSlot(title), runId);
        return { slots: [slot], patch: mode === "background" ? { backgroundResults: [slot] } : { peopleResults: [slot] } };
      },
      { productName: name.trim(), inputSummary: `${name.trim()} · ${sceneKind[mode]} · 1 张`, prompt: stepPrompt(taskType, { name }), references: [], sources: [selected] },
      toGallery(`${sceneKind[mode]}已生成`),
    );
  }

  return { printPreview, print4k, printExtend, patternExtract, basicCustom, basicExtend };
}
