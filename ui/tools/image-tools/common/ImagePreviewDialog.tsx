// Full-size preview of one picture of a list: Escape closes, the arrow keys
// step (wrapping) when there is more than one, a click on the backdrop or the
// picture closes it.
import { useEffect } from "react";
import { createPortal } from "react-dom";
import { ChevronLeft, ChevronRight, X } from "lucide-react";
import { useDialog } from "../../../shell/dialogStack";
import { stepPreview, type PreviewList } from "./preview";

export interface ImagePreviewDialogProps {
  preview: PreviewList;
  label?: string;
  onChange(next: PreviewList): void;
  onClose(): void;
}

export function ImagePreviewDialog({ preview, label = "图片预览", onChange, onClose }: ImagePreviewDialogProps) {
  const item = preview.items[preview.index];
  const several = preview.items.length > 1;
  const dialogRef = useDialog(onClose);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (several && event.key === "ArrowLeft") onChange(stepPreview(preview, -1));
      else if (several && event.key === "ArrowRight") onChange(stepPreview(preview, 1));
      else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [preview, several, onChange]);

  if (!item) return null;
  const dialog = (
    <div className="image-preview-backdrop" onClick={onClose}>
      <div className="image-preview-modal" ref={dialogRef} role="dialog" aria-modal="true" aria-label={label} onClick={(e) => e.stopPropagation()}>
        <button type="button" className="icon-button image-preview-close" title="关闭预览" aria-label="关闭预览" onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </button>
        {several ? (
          <button type="button" className="icon-button image-preview-nav previous" title="上一张" aria-label="上一张" onClick={() => onChange(stepPreview(preview, -1))}>
            <ChevronLeft size={22} aria-hidden="true" />
          </button>
        ) : null}
        <img src={item.uri} alt={item.title} title={item.title} onClick={onClose} />
        {several ? (
          <button type="button" className="icon-button image-preview-nav next" title="下一张" aria-label="下一张" onClick={() => onChange(stepPreview(preview, 1))}>
            <ChevronRight size={22} aria-hidden="true" />
          </button>
        ) : null}
      </div>
    </div>
  );
  return typeof document !== "undefined" ? createPortal(dialog, document.body) : dialog;
}
