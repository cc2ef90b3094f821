// The model pool's rows. A provider can offer hundreds of models: a long
// list draws only the rows in view and a few either side, placed by one row
// height measured from a drawn row (every row has the same controls).
import { memo, useLayoutEffect, useRef, useState } from "react";
import { modelKindFilterOptions, type ModelKind } from "../../domain/modelKinds";
import type { PoolRow } from "./providerSettingsModel";

/** Lists longer than this draw a window of rows. */
export const windowedRowsFrom = 80;
const extraRows = 6;
const fallbackStride = 58; // a row's minimum height and the grid gap
const fallbackViewport = 420; // the list's maximum height

/** The rows [start, end) to draw for a scroll position. */
export function rowWindow(count: number, scrollTop: number, viewport: number, stride: number): { start: number; end: number } {
  const start = Math.min(count, Math.max(0, Math.floor(scrollTop / stride) - extraRows));
  const end = Math.min(count, Math.ceil((scrollTop + viewport) / stride) + extraRows);
  return { start, end: Math.max(start, end) };
}

interface RowProps {
  row: PoolRow;
  onEnable: (id: string, enabled: boolean) => void;
  onToggleCapability: (id: string, kind: ModelKind) => void;
}

const ModelRow = memo(function ModelRow({ row, onEnable, onToggleCapability }: RowProps) {
  return (
    <div className={`model-row${row.enabled ? " enabled" : ""}`}>
      <input type="checkbox" aria-label={`启用 ${row.id}`} checked={row.enabled} onChange={(e) => onEnable(row.id, e.target.checked)} />
      <span className="model-row-name" title={row.id}>
        {row.id}
      </span>
      <span className="model-row-tags">
        <span className={`model-tag kind-${row.kind}`}>{row.label}</span>
        {row.recommended && <span className="model-tag recommended">推荐</span>}
        {row.enabled && <span className="model-tag enabled">已启用</span>}
      </span>
      <span className="model-capability-toggles">
        {modelKindFilterOptions.map((o) => (
          <label key={o.value} className="model-tag-toggle" title="按实际模型能力修正标签，工具会按这些标签选择默认模型。">
            <input type="checkbox" checked={row.tags.includes(o.value)} onChange={() => onToggleCapability(row.id, o.value)} />
            {o.label}
          </label>
        ))}
      </span>
    </div>
  );
});

export interface ModelPoolListProps {
  rows: PoolRow[];
  emptyText: string;
  onEnable: (id: string, enabled: boolean) => void;
  onToggleCapability: (id: string, kind: ModelKind) => void;
}

export const ModelPoolList = memo(function ModelPoolList({ rows, emptyText, onEnable, onToggleCapability }: ModelPoolListProps) {
  const box = useRef<HTMLDivElement>(null);
  const slice = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [measure, setMeasure] = useState({ stride: 0, gap: 0, viewport: 0 });
  const windowed = rows.length > windowedRowsFrom;

  // Measured once a row is drawn, and again when the list changes size
  // (a narrow window wraps a row onto two lines).
  useLayoutEffect(() => {
    if (!windowed || measure.stride > 0) return;
    const first = slice.current?.firstElementChild as HTMLElement | null;
    const height = first?.offsetHeight ?? 0;
    if (height <= 0 || !slice.current) return;
    const gap = parseFloat(getComputedStyle(slice.current).rowGap) || 0;
    setMeasure({ stride: height + gap, gap, viewport: box.current?.clientHeight ?? 0 });
  }, [windowed, measure.stride]);
  useLayoutEffect(() => {
    if (!windowed || typeof ResizeObserver === "undefined" || !box.current) return;
    let width = box.current.clientWidth;
    const observer = new ResizeObserver(() => {
      const now = box.current;
      if (!now) return;
      if (now.clientWidth !== width) {
        width = now.clientWidth;
        setMeasure({ stride: 0, gap: 0, viewport: now.clientHeight });
      } else {
        setMeasure((m) => (m.viewport === now.clientHeight ? m : { ...m, viewport: now.clientHeight }));
      }
    });
    observer.observe(box.current);
    return () => observer.disconnect();
  }, [windowed]);

  const draw = (row: PoolRow) => <ModelRow key={row.id} row={row} onEnable={onEnable} onToggleCapability={onToggleCapability} />;

  if (!windowed) {
    return (
      <div className="model-checkbox-grid model-list">
        {rows.map(draw)}
        {rows.length === 0 && <p className="compact-empty">{emptyText}</p>}
      </div>
    );
  }
  const stride = measure.stride || fallbackStride;
  const { start, end } = rowWindow(rows.length, scrollTop, measure.viewport || fallbackViewport, stride);
  return (
    <div className="model-checkbox-grid model-list windowed" ref={box} onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
      <div className="model-list-window" style={{ height: rows.length * stride - measure.gap }}>
        <div className="model-list-slice" ref={slice} style={{ transform: `translateY(${start * stride}px)` }}>
          {rows.slice(start, end).map(draw)}
        </div>
      </div>
    </div>
  );
});
