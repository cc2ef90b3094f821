// The picture preview: close, previous and next, and the keys for them.
import { useEffect } from "react";
import { ChevronLeft, ChevronRight, X } from "lucide-react";
import { useDialog } from "../../shell/dialogStack";
import type { SuiteTool } from "./suiteTool";
import { previewKeyAction } from "./suiteView";

export function SuitePreviewDialog({ tool }: { tool: SuiteTool }) {
  const preview = tool.getState().preview;
  const count = preview?.items.length ?? 0;
  const dialogRef = useDialog(() => tool.closePreview());

  // The arrows step; Escape is the window's dialog stack's.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = previewKeyAction(event.key, count);
      if (action === null || action === "close") return;
      event.preventDefault();
      tool.movePreview(action);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [tool, count]);

  if (!preview) return null;
  const item = preview.items[preview.index];
  if (!item) return null;
  return (
    <div
      className="modal-backdrop image-preview-backdrop"
      onClick={(event) => {
        if (event.target === event.currentTarget) tool.closePreview();
      }}
    >
      <div className="image-preview-modal" ref={dialogRef} role="dialog" aria-modal="true" aria-label="图片预览">
        <button type="button" className="image-preview-close" title="关闭预览" aria-label="关闭预览" onClick={() => tool.closePreview()}>
          <X size={18} aria-hidden="true" />
        </button>
        {count > 1 && (
          <>
            <button type="button" className="image-preview-nav previous" aria-label="上一张" title="上一张" onClick={() => tool.movePreview(-1)}>
              <ChevronLeft size={22} aria-hidden="true" />
            </button>
            <button type="button" className="image-preview-nav next" aria-label="下一张" title="下一张" onClick={() => tool.movePreview(1)}>
              <ChevronRight size={22} aria-hidden="true" />
            </button>
          </>
        )}
        <div className="image-preview-body">
          <img src={item.uri} alt={item.title} title={item.title} onClick={() => tool.closePreview()} />
        </div>
      </div>
    </div>
  );
}
