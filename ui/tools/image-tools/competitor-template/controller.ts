// The competitor-template tool's operations on its state, without a view:
// inputs, table operations, pictures, previews and the row and batch
// generation (the run of one row is in run.ts).
import { DEFAULT_AGENT_ID } from "../../../domain/agents";
import type { ReferenceImage } from "../../../ai/imageGenerationKit";
import { makeToolLog, type ToolLogInput } from "../../../ai/providerRouter";
import { galleryAssetToReference, isReusableGalleryImage, prepareReferenceImage } from "../../../ai/referenceImages";
import { errorTextForSeller, normalizeError } from "../../../shell/errors";
import type { LogRecord } from "../../../shell/logs";
import type { AssetRecord } from "../../../shell/records";
import { createImageToolCore, imageFilesOf, noImageFilesText, openPreview, type ImageToolControllerOptions, type PreviewList } from "../common";
import { agentFields, isRowGeneratable, readinessStrip, resultPreviewItems, picturePreviewItems, rowRefusal, templateEnvironment, type TemplateEnvironment } from "./readiness";
import { runTemplateRow, type UploadCache } from "./run";
import {
  copyReference,
  defaultSourceRowId,
  draftOf,
  draftSpec,
  draftedFields,
  clearWhileRunningText,
  lastRowText,
  removeRunningRowText,
  newRow,
  readCompetitorDraft,
  restoreState,
  slotLabels,
  tablePictures,
  templatePlatformId,
  templateToolId,
  templateToolName,
  type CompetitorTemplateRow,
  type CompetitorTemplateState,
  type GalleryTarget,
  type TemplateReference,
} from "./state";

export type TemplateControllerOptions = ImageToolControllerOptions;

export type TemplateController = ReturnType<typeof createTemplateController>;

export function createTemplateController(options: TemplateControllerOptions) {
  const ctx = options.getContext;
  const tool = createImageToolCore<CompetitorTemplateState, TemplateEnvironment>({
    getContext: ctx,
    initial: restoreState(readCompetitorDraft()),
    draftSpec,
    draftedFields,
    draftOf,
    pictureFields: ["rows", "defaultSource"],
    pictures: tablePictures,
    environment: (context, s) => templateEnvironment(context, s.agentId),
  });
  const { set, update, environment, log } = tool;
  const uploadCache: UploadCache = new Map();

  function toolLog(input: Omit<ToolLogInput, "toolId" | "toolName">): LogRecord {
    const env = environment();
    return makeToolLog({
      toolId: templateToolId,
      toolName: templateToolName,
      source: "CompetitorTemplateTool",
      platformId: templatePlatformId,
      providerId: env.provider.id,
      ...input,
      category: input.category ?? (input.level === "error" ? "provider" : "ui"),
      metadata: { outputRatio: tool.state.outputRatio, model: env.model, ...agentFields(env), ...(input.metadata ?? {}) },
    });
  }

  const rowNumber = (rowId: string) => tool.state.rows.findIndex((r) => r.id === rowId) + 1;
  const mapRow = (rowId: string, change: (row: CompetitorTemplateRow) => CompetitorTemplateRow) => tool.state.rows.map((r) => (r.id === rowId ? change(r) : r));

  // -------------------------------------------------------------------------
  // Inputs

  function setRatio(outputRatio: string) {
    set({ outputRatio });
  }

  function setAgent(agentId: string) {
    const env = environment();
    const next = agentId === env.agents.defaultAgent?.id ? DEFAULT_AGENT_ID : agentId;
    set({ agentId: next });
    const agent = templateEnvironment(ctx(), next).agent;
    log([toolLog({ event: "competitor_template.agent_changed", message: "竞品图套版 Agent 已切换", metadata: { nextAgentId: next, nextAgentName: agent?.name ?? "未绑定 Agent" } })]);
  }

  function setGlobalRequirement(globalRequirement: string) {
    set({ globalRequirement });
  }

  function setRowRequirement(rowId: string, requirement: string) {
    set({ rows: mapRow(rowId, (r) => ({ ...r, requirement })) });
  }

  // -------------------------------------------------------------------------
  // Table operations

  function addRow() {
    const rows = [...tool.state.rows, newRow(tool.state.rows.length + 1, tool.state.defaultSource)];
    set({ rows });
    log([toolLog({ event: "competitor_template.row_added", message: "竞品图套版已新增任务行", metadata: { rowCount: rows.length } })]);
  }

  function removeRow(rowId: string) {
    if (tool.state.rows.length <= 1) {
      set({ notice: lastRowText });
      return;
    }
    // Its run still writes to the row; it goes once the run has ended.
    if (tool.state.rows.some((r) => r.id === rowId && r.result.state === "running")) {
      set({ notice: removeRunningRowText });
      log([toolLog({ level: "warning", event: "competitor_template.row_remove_blocked", message: "竞品图套版任务行生成中，删除被阻止", detail: removeRunningRowText, metadata: { rowId } })]);
      return;
    }
    set({ rows: tool.state.rows.filter((r) => r.id !== rowId) });
    log([toolLog({ event: "competitor_template.row_removed", message: "竞品图套版已删除任务行", metadata: { rowId } })]);
  }

  function fillRequirements() {
    const text = tool.state.globalRequirement.trim();
    if (text === "") {
      set({ notice: "请先填写批量补充要求。" });
      log([toolLog({ level: "warning", event: "competitor_template.fill_all_blocked", message: "竞品图套版批量补充要求为空", detail: "请先填写批量补充要求。" })]);
      return;
    }
    set({ rows: tool.state.rows.map((r) => ({ ...r, requirement: text })), notice: `已把补充要求填充到 ${tool.state.rows.length} 行。` });
    log([toolLog({ event: "competitor_template.fill_all_requirements", message: "竞品图套版已填充补充要求", metadata: { rowCount: tool.state.rows.length, requirementLength: text.length } })]);
  }

  function fillSources() {
    const found = tool.state.defaultSource ?? tool.state.rows[0]?.source;
    if (!found) {
      const notice = "请先上传默认图一素材，或在任意任务行上传图一素材。";
      set({ notice });
      log([toolLog({ level: "warning", event: "competitor_template.fill_all_sources_blocked", message: "竞品图套版没有可填充的图一素材", detail: notice })]);
      return;
    }
    const promoted = !tool.state.defaultSource;
    const defaultSource = tool.state.defaultSource ?? copyReference(found, defaultSourceRowId, "source");
    set({ defaultSource, rows: tool.state.rows.map((r) => ({ ...r, source: copyReference(found, r.id, "source") })), notice: `已把图一素材填充到 ${tool.state.rows.length} 行。` });
    log([toolLog({ event: "competitor_template.fill_all_sources", message: "竞品图套版已填充图一素材", metadata: { rowCount: tool.state.rows.length, referenceId: found.id, referenceName: found.name, promotedToDefault: promoted } })]);
  }

  function clear() {
    const running = tool.state.rows.filter((r) => r.result.state === "running").length;
    if (running > 0) {
      set({ notice: clearWhileRunningText });
      log([toolLog({ level: "warning", event: "competitor_template.clear_blocked", message: "竞品图套版有任务行生成中，清空被阻止", detail: clearWhileRunningText, metadata: { runningCount: running } })]);
      return;
    }
    const readyCount = tool.state.rows.filter((r) => r.result.state === "ready").length;
    const rowCount = tool.state.rows.length;
    set({ defaultSource: undefined, rows: [newRow(1)], outputRatio: "1:1", agentId: DEFAULT_AGENT_ID, globalRequirement: "", notice: "已清空全部任务行和参数。" });
    log([toolLog({ event: "competitor_template.cleared", message: "竞品图套版已清空", metadata: { rowCount, readyCount } })]);
  }

  // -------------------------------------------------------------------------
  // Pictures

  function placePicture(target: GalleryTarget, picture: ReferenceImage | undefined): void {
    if (target.rowId === defaultSourceRowId) {
      set({ defaultSource: picture ? { ...picture, rowId: defaultSourceRowId, slot: "source" } : undefined });
      return;
    }
    set({
      rows: mapRow(target.rowId, (r) => {
        const next = { ...r };
        if (picture) next[target.slot] = { ...picture, rowId: r.id, slot: target.slot } as TemplateReference;
        else delete next[target.slot];
        return next;
      }),
    });
  }

  const labelOf = (target: GalleryTarget) => slotLabels[target.slot];
  const isDefault = (target: GalleryTarget) => target.rowId === defaultSourceRowId;

  async function addFiles(target: GalleryTarget, files: Iterable<File> | ArrayLike<File> | null | undefined): Promise<void> {
    set({ dragTarget: null });
    const [file] = imageFilesOf(files);
    if (!file) {
      set({ notice: noImageFilesText });
      log([toolLog({ level: "warning", event: "competitor_template.reference_upload_skipped", message: "上传文件中没有可用图片", metadata: { rowId: target.rowId, slot: target.slot } })]);
      return;
    }
    try {
      const picture = await (options.prepareReference ?? prepareReferenceImage)(file);
      placePicture(target, picture);
      set({ notice: isDefault(target) ? "默认图一素材已更新。" : `${labelOf(target)}已更新。` });
      const metadata = { rowId: target.rowId, slot: target.slot, fileName: file.name, mime: picture.mime, size: picture.size, width: picture.width, height: picture.height };
      log([toolLog(isDefault(target)
        ? { event: "competitor_template.default_source_uploaded", message: "竞品图套版默认图一素材已上传", metadata }
        : { event: "competitor_template.reference_uploaded", message: "竞品图套版参考图已上传", metadata })]);
    } catch (error) {
      const n = normalizeError(error, { category: "storage", fallbackMessage: "图片读取失败。" });
      set({ notice: n.userMessage });
      log([toolLog({ level: "error", category: "storage", event: "competitor_template.reference_failed", message: n.userMessage, detail: n.detail, metadata: { rowId: target.rowId, slot: target.slot, errorCode: n.code } })]);
    }
  }

  function removePicture(target: GalleryTarget) {
    const picture = isDefault(target) ? tool.state.defaultSource : tool.state.rows.find((r) => r.id === target.rowId)?.[target.slot];
    if (!picture) return;
    placePicture(target, undefined);
    set({ notice: isDefault(target) ? "默认图一素材已移除。" : `${labelOf(target)}已移除。` });
    const metadata = { rowId: target.rowId, slot: target.slot, referenceId: picture.id, referenceName: picture.name };
    log([toolLog(isDefault(target)
      ? { event: "competitor_template.default_source_removed", message: "竞品图套版默认图一素材已移除", metadata }
      : { event: "competitor_template.reference_removed", message: "竞品图套版参考图已移除", metadata })]);
  }

  function openGallery(target: GalleryTarget) {
    set({ gallery: target });
  }

  function closeGallery() {
    set({ gallery: null });
  }

  function galleryTitle(target: GalleryTarget): string {
    return isDefault(target) ? "从画廊选择默认图一素材" : `从画廊选择${labelOf(target)}`;
  }

  function importGallery(assets: AssetRecord[]) {
    const target = tool.state.gallery;
    set({ gallery: null });
    if (!target) return;
    const asset = assets.find((a) => isReusableGalleryImage(a));
    if (!asset) {
      set({ notice: "所选画廊素材不可作为参考图，请选择有本地文件的图片素材。" });
      return;
    }
    placePicture(target, galleryAssetToReference(asset));
    set({ notice: isDefault(target) ? "已从画廊导入默认图一素材。" : `已从画廊导入${labelOf(target)}。` });
    log([toolLog({
      event: "gallery.asset.imported_to_tool",
      message: isDefault(target) ? "已从画廊导入默认图一素材到竞品图套版" : "已从画廊导入素材到竞品图套版",
      metadata: { rowId: target.rowId, slot: target.slot, assetId: asset.id },
    })]);
  }

  function setDragTarget(dragTarget: string | null) {
    if (dragTarget !== tool.state.dragTarget) set({ dragTarget });
  }

  // -------------------------------------------------------------------------
  // Previews

  function previewResult(rowId: string) {
    const row = tool.state.rows.find((r) => r.id === rowId);
    if (!row || row.result.state !== "ready" || !row.result.sourceUrl) return;
    const items = resultPreviewItems(tool.state.rows);
    const preview = openPreview(items, { id: row.result.id, title: row.result.title, uri: row.result.sourceUrl });
    set({ preview });
    log([toolLog({ event: "competitor_template.result_preview_opened", message: "竞品图套版结果预览已打开", metadata: { rowId, resultId: row.result.id, previewCount: preview?.items.length ?? 0 } })]);
  }

  function previewPicture(target: GalleryTarget) {
    const picture = isDefault(target) ? tool.state.defaultSource : tool.state.rows.find((r) => r.id === target.rowId)?.[target.slot];
    if (!picture?.previewUrl) return;
    const items = picturePreviewItems(tool.state);
    const preview = openPreview(items, { id: picture.id, title: picture.name, uri: picture.previewUrl });
    set({ preview });
    log([toolLog({ event: "competitor_template.reference_preview_opened", message: "竞品图套版参考图预览已打开", metadata: { rowId: target.rowId, slot: target.slot, referenceId: picture.id, referenceName: picture.name, previewCount: preview?.items.length ?? 0 } })]);
  }

  function setPreview(preview: PreviewList | null) {
    set({ preview });
  }

  // -------------------------------------------------------------------------
  // Generation

  const runDeps = () => ({
    context: ctx(),
    getState: () => tool.state,
    update,
    environment,
    uploadCache,
    adapter: options.adapter,
    pollOptions: options.pollOptions,
    now: options.now,
    toolLog,
    log: (entries: LogRecord[]) => log(entries),
  });

  function generateRow(rowId: string): Promise<void> {
    const row = tool.state.rows.find((r) => r.id === rowId);
    if (!row) return Promise.resolve();
    const env = environment();
    if (!isRowGeneratable(row, env)) {
      const refusal = rowRefusal(row, env);
      if (refusal) {
        set({ notice: refusal });
        log([toolLog({
          level: "warning",
          event: "competitor_template.generate_blocked",
          message: "竞品图套版生成被阻止",
          detail: refusal,
          metadata: { rowId, hasSource: !!row.source, hasTemplate: !!row.template, providerReady: env.providerReady, storageReady: env.storageReady },
        })]);
      }
      return Promise.resolve();
    }
    return runTemplateRow(runDeps(), rowId);
  }

  async function generateAll(): Promise<void> {
    const env = environment();
    const rows = tool.state.rows.filter((r) => isRowGeneratable(r, env));
    if (rows.length === 0) {
      set({ notice: "没有可生成的任务行。" });
      log([toolLog({ level: "warning", event: "competitor_template.generate_all_blocked", message: "竞品图套版没有可生成的任务行", metadata: { rowCount: tool.state.rows.length } })]);
      return;
    }
    set({ notice: `已提交 ${rows.length} 行批量生成。` });
    log([toolLog({ event: "competitor_template.batch_generate_started", message: "竞品图套版批量生成已开始", metadata: { rowCount: rows.length } })]);
    const deps = runDeps();
    await Promise.all(rows.map((r) => runTemplateRow(deps, r.id).catch((error) => set({ notice: errorTextForSeller(error, "竞品图套版生成失败。") }))));
  }

  return {
    getState: () => tool.state,
    subscribe: tool.subscribe,
    environment,
    strip: () => readinessStrip(tool.state, environment()),
    uploadCache,
    rowNumber,
    setRatio,
    setAgent,
    setGlobalRequirement,
    setRowRequirement,
    addRow,
    removeRow,
    fillRequirements,
    fillSources,
    clear,
    addFiles,
    removePicture,
    openGallery,
    closeGallery,
    galleryTitle,
    importGallery,
    setDragTarget,
    previewResult,
    previewPicture,
    setPreview,
    generateRow,
    generateAll,
    /** Releases the blob previews when the view goes. */
    dispose: tool.dispose,
  };
}

