// Product pictures need an address on the image provider before a plan
// request or a run can name them. Earlier uploads are reused while the
// provider still serves them.
import type { ProviderConfig } from "../../domain/providers";
import { uploadReferenceImage, type ReferenceImage } from "../../ai/imageGenerationKit";
import { canReuseRemoteReference } from "../../ai/referenceImages";
import { makeLog, type LogRecord } from "../../shell/logs";

export const suiteToolName = "电商套图生成";

export interface ProductImageState {
  /** The tool's pictures as they are now. */
  productImages: readonly ReferenceImage[];
  /** Updates the tool's list (the draft keeps the uploaded addresses). */
  setProductImages(update: (current: ReferenceImage[]) => ReferenceImage[]): void;
  log(entries: Array<Partial<LogRecord>>): void;
}

export interface ProductImageDeps {
  upload?: (provider: ProviderConfig, reference: ReferenceImage) => Promise<ReferenceImage>;
  now?: () => number;
}

/**
 * Every product picture with a remote address on this provider, in list
 * order, uploading one after another where no usable upload exists. An
 * upload error ends the step; pictures uploaded before it keep their address.
 */
export async function prepareProductImageUrls(
  state: ProductImageState,
  runId: string,
  provider: ProviderConfig,
  deps: ProductImageDeps = {},
): Promise<ReferenceImage[]> {
  const upload = deps.upload ?? uploadReferenceImage;
  const now = deps.now ?? Date.now;
  const prepared: ReferenceImage[] = [];
  let reused = 0;
  for (const picture of state.productImages) {
    if (canReuseRemoteReference(picture, provider.id, now())) {
      prepared.push(picture);
      reused += 1;
      continue;
    }
    const uploaded = await upload(provider, picture);
    prepared.push(uploaded);
    state.setProductImages((current) => current.map((item) => (item.id === picture.id ? uploaded : item)));
  }
  state.log([
    makeLog({
      level: "info",
      category: "provider",
      event: "image_suite.references_uploaded",
      scope: suiteToolName,
      message: "商品主体图远程 URL 已准备完成",
      providerId: provider.id,
      metadata: {
        runId,
        providerName: provider.name,
        productImageCount: state.productImages.length,
        count: prepared.length,
        reused,
      },
    }),
  ]);
  return prepared;
}
