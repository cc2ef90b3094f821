// One asset card of the gallery grid. Memoised: the page re-renders on every
// query answer and selection change, and a card only changes with its own props.
// A page draws 30 cards at once, so a card stays cheap: its icons are CSS
// masks on the elements that show them (no inline SVG nodes) and pictures
// are decoded off the main thread.
import { memo, useState } from "react";
import type { ProviderConfig } from "../../domain/providers";
import { displayProviderTaskId, type AssetRecord } from "../../shell/records";
import { fileState, fileStateLabels, galleryToolName, gallerySpec, kindLabel, providerLabel } from "./galleryModel";

/** The card's actions; one object for the whole grid, kept stable by the page. */
export interface GalleryCardActions {
  toggle(asset: AssetRecord): void;
  preview(asset: AssetRecord): void;
  open(asset: AssetRecord): void;
  relocate(asset: AssetRecord): void;
  remove(asset: AssetRecord): void;
}

export interface GalleryCardProps {
  asset: AssetRecord;
  providers: ProviderConfig[];
  selected: boolean;
  missing: boolean;
  actions: GalleryCardActions;
}

export const GalleryCard = memo(function GalleryCard({ asset, providers, selected, missing, actions }: GalleryCardProps) {
  const state = fileState(asset, missing);
  const toolName = galleryToolName(asset);
  const spec = gallerySpec(asset);
  const taskId = displayProviderTaskId(asset);
  // A picture the engine cannot load (moved or deleted file) shows the
  // placeholder, not the engine's broken-image glyph.
  const [unloadable, setUnloadable] = useState<string | null>(null);
  const noFile = missing || (unloadable !== null && unloadable === asset.uri);
  const image = asset.type === "image" && !!asset.uri;
  const thumbClasses = noFile || image ? "asset-thumb-button" : "asset-thumb-button card-icon icon-video";
  const classes = ["asset-card", selected ? "selected" : "", missing ? "missing-file" : ""].filter(Boolean).join(" ");
  return (
    <article className={classes} data-asset-id={asset.id}>
      <input
        type="checkbox"
        className="asset-select-check"
        checked={selected}
        title={selected ? "取消选择" : "选择资产"}
        aria-label={selected ? "取消选择" : "选择资产"}
        onChange={() => actions.toggle(asset)}
      />
      <button type="button" className={thumbClasses} title="预览" onClick={() => actions.preview(asset)}>
        {noFile ? (
          <span className="asset-missing-placeholder card-icon icon-image-off">文件缺失</span>
        ) : image ? (
          <img
            src={asset.uri}
            alt={asset.title}
            loading="lazy"
            decoding="async"
            width={asset.width || undefined}
            height={asset.height || undefined}
            onError={() => setUnloadable(asset.uri)}
          />
        ) : null}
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
          <button type="button" className="secondary-action compact-button card-icon icon-locate" title="重新选择本地文件路径" onClick={() => actions.relocate(asset)}>
            定位
          </button>
        )}
        <button
          type="button"
          className="secondary-action compact-button card-icon icon-folder-open"
          disabled={state !== "real"}
          title={state === "real" ? "在文件管理器中定位" : "文件缺失或没有可打开的本地文件路径"}
          onClick={() => actions.open(asset)}
        >
          打开
        </button>
        <button type="button" className="danger-action compact-button card-icon icon-trash" onClick={() => actions.remove(asset)}>
          移除
        </button>
      </div>
    </article>
  );
});
