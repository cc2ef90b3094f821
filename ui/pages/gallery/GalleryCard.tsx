// One asset card of the gallery grid.
import { FolderOpen, LocateFixed, Trash2, Video } from "lucide-react";
import type { ProviderConfig } from "../../ai/providers";
import { displayProviderTaskId, type AssetRecord } from "../../shell/records";
import { fileState, fileStateLabels, galleryToolName, gallerySpec, kindLabel, providerLabel } from "./galleryModel";

export interface GalleryCardProps {
  asset: AssetRecord;
  providers: ProviderConfig[];
  selected: boolean;
  missing: boolean;
  onToggle(): void;
  onPreview(): void;
  onOpen(): void;
  onRelocate(): void;
  onRemove(): void;
}

export function GalleryCard({ asset, providers, selected, missing, onToggle, onPreview, onOpen, onRelocate, onRemove }: GalleryCardProps) {
  const state = fileState(asset, missing);
  const toolName = galleryToolName(asset);
  const spec = gallerySpec(asset);
  const taskId = displayProviderTaskId(asset);
  const classes = ["asset-card", selected ? "selected" : "", missing ? "missing-file" : ""].filter(Boolean).join(" ");
  return (
    <article className={classes} data-asset-id={asset.id}>
      <input
        type="checkbox"
        className="asset-select-check"
        checked={selected}
        title={selected ? "取消选择" : "选择资产"}
        aria-label={selected ? "取消选择" : "选择资产"}
        onChange={onToggle}
      />
      <button type="button" className="asset-thumb-button" title="预览" onClick={onPreview}>
        {asset.type === "image" && asset.uri ? <img src={asset.uri} alt={asset.title} loading="lazy" /> : <Video size={42} aria-hidden="true" />}
      </button>
      <div className="asset-card-body">
        <strong title={asset.title}>{asset.title}</strong>
        <span className="muted">{asset.productName || toolName || "未记录商品名"}</span>
        <div className="asset-meta-row">
          <span>{kindLabel(asset)}</span>
          <span>{toolName}</span>
          <span>{providerLabel(asset.providerId, providers)}</span>
          {spec && <span>{spec}</span>}
        </div>
        {taskId && <small>API 任务：{taskId}</small>}
        <small className={`asset-file-state ${state}`}>{fileStateLabels[state]}</small>
      </div>
      <div className="asset-actions">
        {missing && (
          <button type="button" className="secondary-action compact-button" title="重新选择本地文件路径" onClick={onRelocate}>
            <LocateFixed size={14} aria-hidden="true" />
            定位
          </button>
        )}
        <button
          type="button"
          className="secondary-action compact-button"
          disabled={state !== "real"}
          title={state === "real" ? "在文件管理器中定位" : "文件缺失或没有可打开的本地文件路径"}
          onClick={onOpen}
        >
          <FolderOpen size={14} aria-hidden="true" />
          打开
        </button>
        <button type="button" className="danger-action compact-button" onClick={onRemove}>
          <Trash2 size={14} aria-hidden="true" />
          移除
        </button>
      </div>
    </article>
  );
}
