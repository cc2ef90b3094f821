// The gallery's record-page wiring: query options, page results, query logs
// and the export texts.
import { makeStorageErrorLog } from "../../shell/logs";
import type { AssetRecord } from "../../shell/records";
import type { RecordPageSpec } from "../records/recordPage";
import type { ExportLogTexts } from "../records/recordExport";
import { galleryCountOptions, galleryPageOptions, galleryScope, gallerySource, visibleFromDatabase, type GalleryFilters } from "./galleryModel";

export function galleryRecordSpec(): RecordPageSpec<AssetRecord, GalleryFilters> {
  return {
    kind: "asset",
    scope: galleryScope,
    source: gallerySource,
    countSlowMessage: "画廊资产计数查询耗时偏高",
    pageSlowMessage: "画廊分页查询耗时偏高",
    countOptions: galleryCountOptions,
    pageOptions: galleryPageOptions,
    mapPage: visibleFromDatabase,
    pageFailureLog: (error, ctx) =>
      makeStorageErrorLog({
        error,
        scope: galleryScope,
        event: "gallery.page_query_failed",
        message: "画廊分页查询失败，已回退到本地已加载记录",
        source: "GalleryPage.queryRuntimeRecords",
        metadata: {
          page: ctx.page,
          offset: ctx.offset,
          query: ctx.options.query,
          toolId: ctx.filters.toolId,
          assetCategory: ctx.filters.category,
          sort: ctx.sort,
        },
      }),
  };
}

export const galleryExportTexts: ExportLogTexts = {
  scope: galleryScope,
  savedEvent: "gallery.assets_exported",
  savedMessage: "已导出全部匹配画廊索引",
  cancelledEvent: "gallery.assets_export_cancelled",
  cancelledMessage: "已取消导出画廊索引",
  failedEvent: "gallery.assets_export_failed",
  failedMessage: "导出画廊索引失败",
  failedSource: "GalleryPage.exportMatchingAssets",
};
