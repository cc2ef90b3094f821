// The gallery's dialogs: the preview and the single and batch removal.
import { ChevronLeft, ChevronRight, X } from "lucide-react";
import type { ProviderConfig } from "../../domain/providers";
import { useDialog } from "../../shell/dialogStack";
import { displayCost, displayProviderTaskId, type AssetRecord } from "../../shell/records";
import { galleryToolName, gallerySpec, hasRealFile, platformLabel, providerLabel } from "./galleryModel";
import { localTime } from "../records/format";

export interface GalleryPreviewProps {
  list: AssetRecord[];
  index: number;
  providers: ProviderConfig[];
  missing: ReadonlySet<string>;
  /** Why the last open failed, shown beside the footer's buttons. */
  notice?: string | null;
  onIndex(index: number): void;
  onClose(): void;
  onOpen(asset: AssetRecord): void;
  onRelocate(asset: AssetRecord): void;
}

export function GalleryPreview({ list, index, providers, missing, notice, onIndex, onClose, onOpen, onRelocate }: GalleryPreviewProps) {
  const dialogRef = useDialog(onClose);
  const asset = list[index];
  if (!asset) return null;
  const step = (d: number) => onIndex((index + d + list.length) % list.length);
  const marked = missing.has(asset.id);
  const real = hasRealFile(asset);
  const tiles: Array<[string, string]> = [
    ["生成工具", galleryToolName(asset)],
    ["类型", asset.type === "video" ? "视频" : "图片"],
    ["来源", asset.source === "export" ? "导出产物" : "生成产物"],
    ["商品", asset.productName || "未记录"],
    ["记录平台", platformLabel(asset.platformId)],
    ["模型", asset.modelName || "未记录"],
    ["API 任务", displayProviderTaskId(asset) || "未记录"],
    ["生成规格", gallerySpec(asset) || "未记录"],
    ["成本估算", displayCost(asset) || "未记录"],
  ];
  return (
    <div className="modal-backdrop" role="presentation">
      <div className="gallery-preview-modal" ref={dialogRef} role="dialog" aria-modal="true" aria-label={asset.title}>
        <div className="modal-header">
          <div>
            <h3>{asset.title}</h3>
            <p>
              {galleryToolName(asset)} · {providerLabel(asset.providerId, providers)} · {localTime(asset.createdAt)} · {index + 1}/{list.length}
            </p>
          </div>
          <button type="button" className="icon-button" title="关闭" aria-label="关闭" onClick={onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        <div className="gallery-preview-body">
          <div className="gallery-preview-media">
            {asset.type === "video" ? (
              <video src={asset.uri} controls title="点击关闭预览" />
            ) : (
              <img src={asset.uri} alt={asset.title} title="点击关闭预览" onClick={onClose} />
            )}
            {list.length > 1 && (
              <>
                <button type="button" className="gallery-preview-nav prev" title="上一张" aria-label="上一张" onClick={() => step(-1)}>
                  <ChevronLeft size={22} aria-hidden="true" />
                </button>
                <button type="button" className="gallery-preview-nav next" title="下一张" aria-label="下一张" onClick={() => step(1)}>
                  <ChevronRight size={22} aria-hidden="true" />
                </button>
              </>
            )}
          </div>
          <div className="gallery-preview-info" tabIndex={0}>
            {tiles.map(([label, value]) => (
              <div key={label} className="system-item">
                <div>
                  <span>{label}</span>
                  <strong>{value}</strong>
                </div>
              </div>
            ))}
            <div className="gallery-path-box">
              <span>本地路径</span>
              <code>{asset.filePath || "无本地文件路径"}</code>
            </div>
          </div>
        </div>
        <div className="modal-footer">
          {notice && (
            <p className="record-open-notice" role="alert">
              {notice}
            </p>
          )}
          {(marked || !real) && (
            <button type="button" className="secondary-action" onClick={() => onRelocate(asset)}>
              重新定位
            </button>
          )}
          <button type="button" className="primary-action" disabled={!real || marked} onClick={() => onOpen(asset)}>
            打开文件位置
          </button>
        </div>
      </div>
    </div>
  );
}

export interface RemovalState {
  asset: AssetRecord;
  deleteFile: boolean;
  busy: boolean;
}

export function RemovalDialog({
  state,
  onChange,
  onCancel,
  onConfirm,
}: {
  state: RemovalState;
  onChange(deleteFile: boolean): void;
  onCancel(): void;
  onConfirm(): void;
}) {
  const dialogRef = useDialog(onCancel, state.busy);
  const real = hasRealFile(state.asset);
  const label = state.busy ? "处理中" : state.deleteFile && real ? "移除并删除文件" : "仅移除记录";
  return (
    <div className="modal-backdrop" role="presentation">
      <div className="asset-removal-dialog" ref={dialogRef} role="dialog" aria-modal="true" aria-label="移除画廊产物">
        <div className="modal-header">
          <h3>移除画廊产物</h3>
        </div>
        <div className="asset-removal-body">
          <strong>{state.asset.title}</strong>
          <div className="gallery-path-box">
            <span>本地路径</span>
            <code>{state.asset.filePath || "无本地文件路径"}</code>
          </div>
          <label className="checkbox-row" title={real ? "同时删除工作区内的本地文件" : "没有可删除的本地文件路径"}>
            <input type="checkbox" checked={state.deleteFile && real} disabled={!real || state.busy} onChange={(e) => onChange(e.target.checked)} />
            同时删除本地文件
          </label>
          <p className="muted">默认只从画廊索引移除，不删除磁盘文件；勾选后会删除应用数据目录或当前工作区内的对应文件。</p>
        </div>
        <RemovalFooter busy={state.busy} label={label} onCancel={onCancel} onConfirm={onConfirm} />
      </div>
    </div>
  );
}

export interface BatchRemovalState {
  assets: AssetRecord[];
  deleteFiles: boolean;
  busy: boolean;
}

export function BatchRemovalDialog({
  state,
  onChange,
  onCancel,
  onConfirm,
}: {
  state: BatchRemovalState;
  onChange(deleteFiles: boolean): void;
  onCancel(): void;
  onConfirm(): void;
}) {
  const dialogRef = useDialog(onCancel, state.busy);
  const deletable = state.assets.filter(hasRealFile).length;
  const label = state.busy ? "处理中" : state.deleteFiles && deletable > 0 ? "移除并删除文件" : "仅移除记录";
  return (
    <div className="modal-backdrop" role="presentation">
      <div className="asset-removal-dialog" ref={dialogRef} role="dialog" aria-modal="true" aria-label="批量移除画廊产物">
        <div className="modal-header">
          <h3>批量移除画廊产物</h3>
        </div>
        <div className="asset-removal-body">
          <p>
            已选择 {state.assets.length} 个产物，可删除本地文件 {deletable} 个。
          </p>
          <label className="checkbox-row" title={deletable > 0 ? "同时删除工作区内的本地文件" : "所选资产没有可删除的本地文件"}>
            <input
              type="checkbox"
              checked={state.deleteFiles && deletable > 0}
              disabled={deletable === 0 || state.busy}
              onChange={(e) => onChange(e.target.checked)}
            />
            同时删除本地文件
          </label>
          <p className="muted">批量操作默认只删除画廊索引；勾选后会逐个删除应用数据目录或当前工作区内的对应文件，失败项会写入系统日志。</p>
        </div>
        <RemovalFooter busy={state.busy} label={label} onCancel={onCancel} onConfirm={onConfirm} />
      </div>
    </div>
  );
}

function RemovalFooter({ busy, label, onCancel, onConfirm }: { busy: boolean; label: string; onCancel(): void; onConfirm(): void }) {
  return (
    <div className="modal-footer">
      <button type="button" className="secondary-action" disabled={busy} onClick={onCancel}>
        取消
      </button>
      <button type="button" className="danger-action" disabled={busy} onClick={onConfirm}>
        {label}
      </button>
    </div>
  );
}
