// What an image tool says of its pictures once their records' writes
// answered: written to the gallery, held until the database takes them (the
// files are on disk already), or not written and why.
import { errorTextForSeller } from "./errors";
import type { WriteOutcome } from "./recordWriter";

export const heldGalleryText = "结果已保留，数据库恢复并点击“重试”后写入画廊。";

/**
 * `lead` is the sentence's first part ("白底预览已生成"); `savedText` follows it
 * when the records were written; a failure names `failedPlace`, what was not written.
 */
export function galleryNotice(lead: string, savedText: string, written: WriteOutcome, failedPlace = "画廊"): string {
  if (written.status === "saved") return `${lead}，${savedText}`;
  if (written.status === "held") return `${lead}，${heldGalleryText}`;
  return `${lead}，没有写入${failedPlace}：${errorTextForSeller(written.error, "本地数据库没有接受这次写入。")}`;
}
