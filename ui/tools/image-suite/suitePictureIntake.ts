// Product pictures coming in (chosen files, gallery pictures) and going
// out, with the limit of the image model and the notices and logs of each.
import type { ReferenceImage } from "../../ai/imageGenerationKit";
import { galleryAssetToReference } from "../../ai/referenceImages";
import { normalizeError } from "../../shell/errors";
import type { AssetRecord } from "../../shell/records";
import type { SuiteEnvironment, SuiteLogOptions } from "./suiteEnvironment";
import { fileIdentity, isSamePicture } from "./suiteInputs";
import type { SuiteState } from "./suiteState";

/** What the intake needs of the tool. */
export interface SuiteCore {
  state(): SuiteState;
  patch(change: Partial<SuiteState>): void;
  env(): SuiteEnvironment;
  remaining(): number;
  log(event: string, message: string, options?: SuiteLogOptions): void;
}

export interface PictureIntake {
  handleFiles(files: ArrayLike<File>): Promise<void>;
  importGalleryAssets(assets: readonly AssetRecord[]): void;
  openFileChooser(): boolean;
  openGalleryPicker(): void;
  removePicture(id: string): void;
}

const role = "product";

export function createPictureIntake(core: SuiteCore, prepare: (file: File) => Promise<ReferenceImage>): PictureIntake {
  // Files still being prepared hold their places, so that intakes overlapping
  // one another neither overfill the pictures nor take one file twice.
  const pending: Array<Pick<ReferenceImage, "name" | "size" | "mime">> = [];
  const room = () => Math.max(0, core.remaining() - pending.length);
  const isKnown = (identity: Pick<ReferenceImage, "name" | "size" | "mime">) =>
    core.state().productImages.some((picture) => isSamePicture(picture, identity)) || pending.some((other) => isSamePicture(other, identity));
  const fullNotice = () => `当前模型最多上传 ${core.env().limit} 张图片，请先删除部分图片。`;
  const pickerFullNotice = () => `商品主体图最多 ${core.env().limit} 张，请先删除部分图片。`;

  async function handleFiles(files: ArrayLike<File>): Promise<void> {
    const chosen = Array.from(files);
    if (room() === 0) {
      core.patch({ notice: fullNotice() });
      core.log("image_suite.reference_upload_blocked", "商品主体图上传被阻止，已达到数量上限", {
        level: "warning",
        metadata: { role, activeReferenceImageLimit: core.env().limit },
      });
      return;
    }
    const nonImages = chosen.filter((file) => !file.type.startsWith("image/"));
    for (const file of nonImages) core.patch({ notice: `已跳过非图片文件：${file.name}` });
    const images = chosen.filter((file) => file.type.startsWith("image/"));
    if (images.length === 0) {
      core.log("image_suite.reference_upload_skipped", "商品主体图上传未发现可用图片文件", {
        level: "warning",
        metadata: { role, selectedCount: chosen.length, nonImageCount: nonImages.length },
      });
      return;
    }
    const fresh: File[] = [];
    let duplicates = 0;
    for (const file of images) {
      const identity = fileIdentity(file);
      const seen = isKnown(identity) || fresh.some((other) => isSamePicture(fileIdentity(other), identity));
      if (seen) duplicates += 1;
      else fresh.push(file);
    }
    if (fresh.length === 0) {
      core.patch({ notice: "图片已存在，未重复添加。" });
      core.log("image_suite.reference_upload_skipped", "商品主体图上传全部为重复图片", {
        level: "warning",
        metadata: { role, selectedCount: chosen.length, duplicateCount: duplicates },
      });
      return;
    }
    const accepted = fresh.slice(0, room());
    let truncated = fresh.length - accepted.length;
    const held = accepted.map(fileIdentity);
    pending.push(...held);
    const prepared: ReferenceImage[] = [];
    for (const file of accepted) {
      try {
        prepared.push(await prepare(file));
      } catch (error) {
        const normalized = normalizeError(error, { category: "storage", fallbackMessage: "图片读取失败。" });
        // The generic message alone would not say why (type, size, disk): the reason follows it.
        const reason = normalized.detail.trim();
        core.patch({ notice: reason !== "" && reason !== normalized.userMessage ? `${normalized.userMessage}${reason}` : normalized.userMessage });
        core.log("image_suite.reference_failed", normalized.userMessage, {
          level: "error",
          category: "storage",
          source: "MainImageTool.handleFiles",
          detail: normalized.detail,
          statusCode: normalized.statusCode,
          recoverable: normalized.recoverable,
          metadata: {
            role,
            mime: file.type,
            size: file.size,
            errorCode: normalized.code,
            retryable: normalized.retryable,
            recoverable: normalized.recoverable,
            statusCode: normalized.statusCode,
          },
        });
      }
    }
    for (const identity of held) pending.splice(pending.indexOf(identity), 1);
    // Decided again now: the pictures or the limit may have changed while the files were prepared.
    const present = core.state().productImages;
    const unseen = prepared.filter((picture) => !present.some((other) => isSamePicture(other, picture)));
    duplicates += prepared.length - unseen.length;
    const added = unseen.slice(0, Math.max(0, core.env().limit - present.length));
    truncated += unseen.length - added.length;
    if (added.length === 0) {
      if (prepared.length === 0) return;
      core.patch({ notice: unseen.length === 0 ? "图片已存在，未重复添加。" : fullNotice() });
      return;
    }
    const notice = `已添加 ${added.length} 张商品主体图${duplicates > 0 ? `，${duplicates} 张已存在` : ""}${truncated > 0 ? `，${truncated} 张超出上限未导入` : ""}。`;
    core.patch({ productImages: [...added, ...present], notice });
    core.log("image_suite.reference_uploaded", "图片已添加到电商套图生成", {
      metadata: {
        role,
        acceptedCount: added.length,
        duplicateCount: duplicates,
        truncatedCount: truncated,
        nonImageCount: nonImages.length,
        fileNames: added.map((picture) => picture.name),
      },
    });
  }

  function importGalleryAssets(assets: readonly AssetRecord[]): void {
    if (room() === 0) {
      core.patch({ galleryPickerOpen: false, notice: fullNotice() });
      core.log("image_suite.gallery_import_blocked", "画廊商品主体图导入被阻止，已达到数量上限", {
        level: "warning",
        metadata: { role, selectedCount: assets.length, activeReferenceImageLimit: core.env().limit },
      });
      return;
    }
    const fresh: ReferenceImage[] = [];
    for (const reference of assets.map(galleryAssetToReference)) {
      const seen = isKnown(reference) || fresh.some((other) => isSamePicture(other, reference));
      if (!seen) fresh.push(reference);
    }
    const kept = fresh.slice(0, room());
    if (kept.length === 0) {
      core.patch({ galleryPickerOpen: false, notice: "选择的画廊素材已存在，未重复导入。" });
      core.log("image_suite.gallery_import_skipped", "画廊商品主体图未导入，选择项已存在", {
        level: "warning",
        metadata: { role, selectedCount: assets.length },
      });
      return;
    }
    core.patch({
      galleryPickerOpen: false,
      productImages: [...kept, ...core.state().productImages],
      notice: `已从画廊导入 ${kept.length} 张商品主体图。`,
    });
    core.log("gallery.asset.imported_to_tool", "已从画廊导入素材到电商套图生成", {
      source: "MainImageTool.importGalleryAssets",
      metadata: { role, assetIds: assets.map((asset) => asset.id), importedCount: kept.length },
    });
  }

  function openFileChooser(): boolean {
    if (room() === 0) {
      core.patch({ notice: pickerFullNotice() });
      core.log("image_suite.reference_picker_blocked", "商品主体图选择器未打开，已达到数量上限", {
        level: "warning",
        metadata: { role, activeReferenceImageLimit: core.env().limit },
      });
      return false;
    }
    core.log("image_suite.reference_picker_opened", "商品主体图选择器已打开", { metadata: { role } });
    return true;
  }

  function openGalleryPicker(): void {
    if (room() === 0) {
      core.patch({ notice: pickerFullNotice() });
      core.log("image_suite.gallery_picker_blocked", "画廊商品主体图选择器未打开，已达到数量上限", {
        level: "warning",
        metadata: { role, activeReferenceImageLimit: core.env().limit },
      });
      return;
    }
    core.patch({ galleryPickerOpen: true });
    core.log("image_suite.gallery_picker_opened", "画廊商品主体图选择器已打开", { metadata: { role } });
  }

  function removePicture(id: string): void {
    const picture = core.state().productImages.find((candidate) => candidate.id === id);
    if (!picture) return;
    core.patch({ productImages: core.state().productImages.filter((candidate) => candidate.id !== id) });
    core.log("image_suite.reference_removed", "商品主体图已从电商套图生成移除", {
      metadata: { role, referenceId: picture.id, referenceName: picture.name },
    });
  }


  return { handleFiles, importGalleryAssets, openFileChooser, openGalleryPicker, removePicture };
}
