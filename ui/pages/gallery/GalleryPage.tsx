// The gallery page: category and filter bars, the asset grid with paging,
// and the preview and removal dialogs. Logic lives in galleryModel.ts and
// galleryActions.ts.
import { Download, Film, FolderSearch, Image as ImageIcon, Layers, ScanSearch, Search, Trash2, TriangleAlert } from "lucide-react";
import { useMemo, useRef, useState } from "react";
import type { AssetRecord } from "../../shell/records";
import type { GalleryPageInputs } from "../pageInputs";
import { mergeByIdSorted, pageItems, pageWindow } from "../records/paging";
import { PaginationControls } from "../records/PaginationControls";
import { readAllMatching, runRecordExport } from "../records/recordExport";
import { useRecordPage } from "../records/useRecordPage";
import { useStableActions } from "../records/useStableActions";
import { batchRelocate, openAsset, relocateAsset, removeAsset, removeAssets } from "./galleryActions";
import { scanMissingFiles } from "./galleryActions";
import { GalleryCard, type GalleryCardActions } from "./GalleryCard";
import { BatchRemovalDialog, GalleryPreview, RemovalDialog, type BatchRemovalState, type RemovalState } from "./GalleryDialogs";
import {
  categoryCounts,
  compareAssets,
  createGalleryNotices,
  createdAfterFor,
  filterGalleryAssets,
  galleryDayOptions,
  gallerySortOptions,
  galleryToolOptions,
  isGalleryVisibleAsset,
  pathWarningCount,
  visibleFromDatabase,
  type GalleryCategory,
  type GalleryFilters,
} from "./galleryModel";
import { galleryExportTexts, galleryRecordSpec } from "./galleryPageSpec";

const categories: Array<[GalleryCategory, string, typeof Layers]> = [
  ["all", "全部", Layers],
  ["image", "图片", ImageIcon],
  ["video", "视频", Film],
  ["export", "导出", Download],
];

export default function GalleryPage(props: GalleryPageInputs) {
  const latest = useRef(props);
  latest.current = props;
  const [records, page] = useRecordPage<AssetRecord, GalleryFilters>(
    galleryRecordSpec,
    { addLogs: (entries) => latest.current.addLogs(entries) },
    { filters: { category: "all", toolId: "all", days: "30", createdAfter: createdAfterFor("30", Date.now()) }, sort: "newest" },
  );
  const addLogs = props.addLogs;
  // Selected records by id, kept whether they came from the loaded list or a database page.
  const [selected, setSelected] = useState<ReadonlyMap<string, AssetRecord>>(new Map());
  const [missing, setMissing] = useState<ReadonlySet<string>>(new Set());
  const [scanning, setScanning] = useState(false);
  const [relocating, setRelocating] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [preview, setPreview] = useState<{ list: AssetRecord[]; index: number } | null>(null);
  const [removal, setRemoval] = useState<RemovalState | null>(null);
  const [batchRemoval, setBatchRemoval] = useState<BatchRemovalState | null>(null);
  // Why the last "打开" did not show the file; the next action takes it away.
  const [openNotice, setOpenNotice] = useState<string | null>(null);
  const [notices] = useState(() => createGalleryNotices(setOpenNotice));
  const nextAction = () => void notices.begin();

  const visible = useMemo(() => props.assets.filter(isGalleryVisibleAsset), [props.assets]);
  const matches = useMemo(() => filterGalleryAssets(visible, page.filters, page.search, page.sort), [visible, page.filters, page.search, page.sort]);
  records.followLoadedMatches(matches);
  const win = pageWindow(page.page, page.count, matches.length);
  const items = pageItems(win, page.databasePage, matches, (db, loaded) => mergeByIdSorted(db, loaded, compareAssets(page.sort)));
  const counts = categoryCounts(visible);
  const warning = pathWarningCount(visible, missing);
  const loadedById = new Map(visible.map((a) => [a.id, a]));
  const selectedAssets = [...selected.values()].map((a) => loadedById.get(a.id) ?? a);
  const pageAllSelected = items.length > 0 && items.every((a) => selected.has(a.id));

  const mark = (id: string, on: boolean) =>
    setMissing((prev) => {
      const next = new Set(prev);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  // Relocated records replace the loaded copy, the database page's and the preview's.
  function applyRelocated(list: AssetRecord[]) {
    if (list.length === 0) return;
    const byId = new Map(list.map((a) => [a.id, a]));
    const swap = (arr: AssetRecord[]) => arr.map((a) => byId.get(a.id) ?? a);
    latest.current.setAssets(swap);
    records.updateDatabasePage(swap);
    setSelected((prev) => new Map([...prev].map(([id, a]) => [id, byId.get(id) ?? a])));
    setPreview((p) => (p ? { ...p, list: swap(p.list) } : p));
    setMissing((prev) => new Set([...prev].filter((id) => !byId.has(id))));
  }

  function applyRemoved(ids: ReadonlySet<string>) {
    if (ids.size === 0) return;
    const keep = (arr: AssetRecord[]) => arr.filter((a) => !ids.has(a.id));
    latest.current.setAssets(keep);
    records.updateDatabasePage(keep);
    // A removed record may sit on a database page only: the count is read again either way.
    records.recount();
    setSelected((prev) => new Map([...prev].filter(([id]) => !ids.has(id))));
    setMissing((prev) => new Set([...prev].filter((id) => !ids.has(id))));
    setPreview((p) => {
      if (!p) return p;
      const list = keep(p.list);
      return list.length === 0 ? null : { list, index: Math.min(p.index, list.length - 1) };
    });
  }

  const open = async (asset: AssetRecord) => {
    const show = notices.begin();
    const outcome = await openAsset(asset, addLogs);
    if (outcome.missing) mark(asset.id, true);
    show(outcome.notice);
  };
  const relocate = async (asset: AssetRecord) => {
    nextAction();
    const next = await relocateAsset(asset, addLogs);
    if (next) applyRelocated([next]);
  };
  const scan = async () => {
    nextAction();
    setScanning(true);
    const found = await scanMissingFiles(visible, addLogs);
    if (found) setMissing(found);
    setScanning(false);
  };
  const relocateMissing = async () => {
    nextAction();
    applyRelocated(await batchRelocate(visible, missing, addLogs, setRelocating));
  };

  const exportMatching = async () => {
    nextAction();
    setExporting(true);
    // A count asked after a record change answers before the file names it.
    const databaseMatchCount = await records.settledCount();
    const s = records.getState();
    await runRecordExport({
      collect: async () => visibleFromDatabase(await readAllMatching("asset", records.exportOptions(), databaseMatchCount)),
      counts: {
        noun: "Asset",
        listKey: "assets",
        exportScope: "all_matching",
        filters: {
          query: s.searchInput.trim(),
          category: s.filters.category,
          toolId: s.filters.toolId,
          days: s.filters.days,
          createdAfter: s.filters.createdAfter,
          sort: s.sort,
        },
        total: visible.length,
        filtered: matches.length,
        databaseMatchCount,
      },
      filePrefix: "qavo-gallery-all",
      description: "QAVO 画廊素材 JSON",
      texts: galleryExportTexts,
      exportJson: latest.current.exportJson,
      addLogs,
    });
    setExporting(false);
  };

  const confirmRemoval = async () => {
    if (!removal || removal.busy) return;
    nextAction();
    setRemoval({ ...removal, busy: true });
    const outcome = await removeAsset(removal.asset, removal.deleteFile, addLogs);
    if (outcome.recordDeleted) applyRemoved(new Set([removal.asset.id]));
    setRemoval(null);
  };
  const confirmBatchRemoval = async () => {
    if (!batchRemoval || batchRemoval.busy) return;
    nextAction();
    setBatchRemoval({ ...batchRemoval, busy: true });
    applyRemoved(await removeAssets(batchRemoval.assets, batchRemoval.deleteFiles, addLogs));
    setBatchRemoval(null);
  };

  const togglePage = () =>
    setSelected((prev) => {
      const next = new Map(prev);
      for (const a of items) {
        if (pageAllSelected) next.delete(a.id);
        else next.set(a.id, a);
      }
      return next;
    });
  const toggleOne = (asset: AssetRecord) =>
    setSelected((prev) => {
      const next = new Map(prev);
      if (next.has(asset.id)) next.delete(asset.id);
      else next.set(asset.id, asset);
      return next;
    });

  const cardActions = useStableActions<GalleryCardActions>({
    toggle: (a) => toggleOne(a),
    preview: (a) => {
      nextAction();
      const at = matches.findIndex((m) => m.id === a.id);
      setPreview(at >= 0 ? { list: matches, index: at } : { list: items, index: Math.max(0, items.indexOf(a)) });
    },
    open: (a) => void open(a),
    relocate: (a) => void relocate(a),
    remove: (a) => {
      nextAction();
      setRemoval({ asset: a, deleteFile: false, busy: false });
    },
  });

  return (
    <section className="page-workspace page-workspace-media gallery-page" data-page="gallery">
      <div className="panel gallery-category-bar">
        {categories.map(([id, label, Icon]) => (
          <button
            key={id}
            type="button"
            className={`gallery-category${page.filters.category === id ? " active" : ""}`}
            onClick={() => records.setFilters({ category: id })}
          >
            <Icon size={16} aria-hidden="true" />
            <span>{label}</span>
            <strong>{counts[id]}</strong>
          </button>
        ))}
        <div className="gallery-path-tools">
          <span className={`gallery-path-warning${warning > 0 ? " active" : ""}`}>
            <TriangleAlert size={14} aria-hidden="true" />
            临时/缺失路径 {warning}
          </span>
          <button type="button" className="secondary-action compact-button" disabled={scanning || visible.length === 0} onClick={() => void scan()}>
            <ScanSearch size={15} aria-hidden="true" />
            {scanning ? "检测中" : "检测缺失"}
          </button>
          <button type="button" className="secondary-action compact-button" disabled={relocating || warning === 0} onClick={() => void relocateMissing()}>
            <FolderSearch size={15} aria-hidden="true" />
            {relocating ? "定位中" : "批量定位"}
          </button>
        </div>
      </div>

      <div className="panel gallery-filter-bar">
        <label className="toolbar-field gallery-search">
          <span>搜索</span>
          <div className="search-field">
            <Search size={15} aria-hidden="true" />
            <input
              type="search"
              placeholder="搜索商品名、工具、模型、Provider、Request ID、文件路径"
              value={page.searchInput}
              onChange={(e) => records.typeSearch(e.target.value)}
            />
          </div>
        </label>
        <label className="toolbar-field">
          <span>生成工具</span>
          <select value={page.filters.toolId} onChange={(e) => records.setFilters({ toolId: e.target.value })}>
            <option value="all">全部工具</option>
            {galleryToolOptions(visible).map(([id, name]) => (
              <option key={id} value={id}>
                {name}
              </option>
            ))}
          </select>
        </label>
        <label className="toolbar-field">
          <span>时间</span>
          <select
            value={page.filters.days}
            onChange={(e) => records.setFilters({ days: e.target.value, createdAfter: createdAfterFor(e.target.value, Date.now()) })}
          >
            {galleryDayOptions.map(([v, label]) => (
              <option key={v} value={v}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <label className="toolbar-field">
          <span>排序</span>
          <select value={page.sort} onChange={(e) => records.setSort(e.target.value)}>
            {gallerySortOptions.map(([v, label]) => (
              <option key={v} value={v}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="secondary-action" disabled={items.length === 0} onClick={togglePage}>
          {pageAllSelected ? "取消本页" : "选择本页"}
        </button>
        <button type="button" className="secondary-action" disabled={exporting || win.total === 0} onClick={() => void exportMatching()}>
          <Download size={15} aria-hidden="true" />
          {exporting ? "导出中" : "导出匹配"}
        </button>
        <button
          type="button"
          className="danger-action"
          disabled={selectedAssets.length === 0}
          onClick={() => setBatchRemoval({ assets: selectedAssets, deleteFiles: false, busy: false })}
        >
          <Trash2 size={15} aria-hidden="true" />
          批量移除 {selectedAssets.length}
        </button>
      </div>

      <div className="panel gallery-body">
        <div className="gallery-grid" role="region" aria-label="画廊素材" tabIndex={0}>
          {items.map((asset) => (
            <GalleryCard
              key={asset.id}
              asset={asset}
              providers={props.providers}
              selected={selected.has(asset.id)}
              missing={missing.has(asset.id)}
              actions={cardActions}
            />
          ))}
          {items.length === 0 && (
            <div className="empty">
              {visible.length === 0
                ? "画廊为空。完成最终图片/视频任务或导出可复用产物后，会自动出现在这里。"
                : "没有符合筛选条件的画廊产物。最多显示最近 30 天内的可复用资产。"}
            </div>
          )}
        </div>
        <div className="gallery-footer">
          <span className="record-count-hint">
            已加载 {matches.length} 个匹配素材{page.count !== null ? `，本地匹配 ${page.count} 个。` : "。"}
          </span>
          {openNotice && !preview && (
            <p className="record-open-notice" role="alert">
              {openNotice}
            </p>
          )}
          <PaginationControls {...win} onPageChange={(p) => void records.goToPage(p)} />
        </div>
      </div>

      {preview && (
        <GalleryPreview
          list={preview.list}
          index={preview.index}
          providers={props.providers}
          missing={missing}
          notice={openNotice}
          onIndex={(index) => {
            nextAction();
            setPreview({ ...preview, index });
          }}
          onClose={() => {
            nextAction();
            setPreview(null);
          }}
          onOpen={(a) => void open(a)}
          onRelocate={(a) => void relocate(a)}
        />
      )}
      {removal && (
        <RemovalDialog
          state={removal}
          onChange={(deleteFile) => setRemoval({ ...removal, deleteFile })}
          onCancel={() => !removal.busy && setRemoval(null)}
          onConfirm={() => void confirmRemoval()}
        />
      )}
      {batchRemoval && (
        <BatchRemovalDialog
          state={batchRemoval}
          onChange={(deleteFiles) => setBatchRemoval({ ...batchRemoval, deleteFiles })}
          onCancel={() => !batchRemoval.busy && setBatchRemoval(null)}
          onConfirm={() => void confirmBatchRemoval()}
        />
      )}
    </section>
  );
}
