// Modal dialog that picks reusable gallery pictures as reference images.
import { useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Check, Search, X } from "lucide-react";
import { useDialog } from "../shell/dialogStack";
import { errorTextForSeller } from "../shell/errors";
import { createLatestRequest } from "../shell/latest";
import type { AssetRecord } from "../shell/records";
import { isReusableGalleryImage } from "./referenceImages";

export interface GalleryAssetPickerProps {
  assets: AssetRecord[];
  loadAssets?: () => Promise<AssetRecord[]>;
  title: string;
  maxSelect: number;
  onCancel: () => void;
  onConfirm: (assets: AssetRecord[]) => void;
}

const searchedFields = ["title", "productName", "toolName", "modelName", "providerId", "filePath"] as const;

export function matchesGallerySearch(asset: AssetRecord, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (needle === "") return true;
  return searchedFields.some((field) => {
    const value = asset[field];
    return typeof value === "string" && value !== "" && value.toLowerCase().includes(needle);
  });
}

/** Clicking a chosen picture drops it; another is appended while below the limit. */
export function toggleGallerySelection(selected: string[], id: string, maxSelect: number): string[] {
  if (selected.includes(id)) return selected.filter((s) => s !== id);
  return selected.length >= maxSelect ? selected : [...selected, id];
}

export function GalleryAssetPicker({ assets, loadAssets, title, maxSelect, onCancel, onConfirm }: GalleryAssetPickerProps) {
  const dialogRef = useDialog(onCancel);
  const [search, setSearch] = useState("");
  const [selectedIds, setSelectedIds] = useState<string[]>([]);
  const [working, setWorking] = useState<AssetRecord[]>(assets);
  const [loading, setLoading] = useState(loadAssets !== undefined);
  const [error, setError] = useState("");

  // The list is read once, when the dialog opens, and the seller's choice
  // lasts until it closes: callers pass new `assets` arrays and inline
  // loaders on every render, which must not start it over.
  const opening = useRef({ assets, loadAssets });
  const [load] = useState(createLatestRequest);
  useEffect(() => {
    const { assets: initial, loadAssets: loader } = opening.current;
    setWorking(initial);
    if (!loader) {
      setLoading(false);
      return undefined;
    }
    const ticket = load.begin();
    setLoading(true);
    (async () => {
      try {
        const fresh = await loader();
        if (ticket.current) setWorking(Array.isArray(fresh) ? fresh : []);
      } catch (reason) {
        if (ticket.current) setError(errorTextForSeller(reason, ""));
      } finally {
        if (ticket.current) setLoading(false);
      }
    })();
    // A result arriving after the dialog closed is dropped.
    return () => load.supersede();
  }, [load]);

  // Without a loader the passed list is the list: it follows its updates.
  useEffect(() => {
    if (!opening.current.loadAssets) setWorking(assets);
  }, [assets]);

  const reusable = useMemo(() => working.filter(isReusableGalleryImage), [working]);
  const shown = useMemo(() => reusable.filter((a) => matchesGallerySearch(a, search)), [reusable, search]);
  const chosen = useMemo(() => {
    const byId = new Map(reusable.map((a) => [a.id, a] as const));
    return selectedIds.map((id) => byId.get(id)).filter((a): a is AssetRecord => a !== undefined);
  }, [reusable, selectedIds]);
  const chosenIds = new Set(chosen.map((a) => a.id));
  const limitReached = chosen.length >= maxSelect;

  let status = "";
  if (loading) status = "正在读取本地画廊素材...";
  else if (error !== "") status = `画廊素材读取失败：${error}`;
  else if (reusable.length === 0) status = "画廊里暂无可复用的本地图片素材。";
  else if (shown.length === 0) status = "没有符合搜索条件的素材。";

  const toggle = (id: string) =>
    setSelectedIds((prev) =>
      toggleGallerySelection(
        prev.filter((s) => reusable.some((a) => a.id === s)),
        id,
        maxSelect,
      ),
    );

  return createPortal(
    <div className="modal-backdrop">
      <section className="gallery-picker-modal" ref={dialogRef} role="dialog" aria-modal="true" aria-labelledby="gallery-picker-title">
        <header className="modal-header">
          <div>
            <h2 id="gallery-picker-title">{title}</h2>
            <p>{`仅显示有本地文件路径的图片素材。已选择 ${chosen.length}/${maxSelect} 张。`}</p>
          </div>
          <button type="button" className="icon-button" title="关闭" aria-label="关闭" onClick={onCancel}>
            <X size={18} aria-hidden="true" />
          </button>
        </header>
        <label className="gallery-picker-search">
          <Search size={16} aria-hidden="true" />
          <input
            type="search"
            value={search}
            placeholder="搜索素材标题、商品名、工具、模型或路径"
            onChange={(event) => setSearch(event.target.value)}
          />
        </label>
        <div className="gallery-picker-grid">
          {status !== "" && <p className="gallery-picker-empty">{status}</p>}
          {shown.map((asset) => {
            const selected = chosenIds.has(asset.id);
            const disabled = !selected && limitReached;
            return (
              <button
                type="button"
                key={asset.id}
                className={selected ? "gallery-picker-card selected" : "gallery-picker-card"}
                disabled={disabled}
                aria-pressed={selected}
                title={disabled ? `最多选择 ${maxSelect} 张` : asset.title}
                onClick={() => toggle(asset.id)}
              >
                {/* Up to 200 full-size pictures in small cards: load them as they scroll in, decode off the main thread. */}
                <img src={asset.uri} alt={asset.title} loading="lazy" decoding="async" />
                <strong>{asset.title}</strong>
                <small>{asset.productName || asset.toolName || "画廊素材"}</small>
                {selected && <Check size={16} aria-hidden="true" />}
              </button>
            );
          })}
        </div>
        <footer className="modal-footer">
          <button type="button" className="secondary-action compact-button" onClick={onCancel}>
            取消
          </button>
          <button
            type="button"
            className="primary-action compact-button"
            disabled={chosen.length === 0}
            onClick={() => onConfirm(chosen)}
          >
            {`导入 ${chosen.length} 张`}
          </button>
        </footer>
      </section>
    </div>,
    document.body,
  );
}
