// The pager under a record list. The typed page number is applied once the
// input loses focus or Enter is pressed; Escape restores the current page.
import { useEffect, useRef, useState } from "react";
import { committedPage, recordPageSize } from "./paging";

export interface PaginationControlsProps {
  page: number;
  totalPages: number;
  total: number;
  start: number;
  end: number;
  onPageChange: (page: number) => void;
}

export function PaginationControls({ page, totalPages, total, start, end, onPageChange }: PaginationControlsProps) {
  const [text, setText] = useState(String(page));
  const escaping = useRef(false);
  useEffect(() => setText(String(page)), [page]);
  if (total <= recordPageSize) return null;

  const commit = () => {
    if (escaping.current) {
      escaping.current = false;
      setText(String(page));
      return;
    }
    const target = committedPage(text, totalPages);
    if (target === null) {
      setText(String(page));
      return;
    }
    setText(String(target));
    if (target !== page) onPageChange(target);
  };

  return (
    <div className="pagination-controls">
      <span className="record-count-hint">
        {start + 1}-{end} / {total}
      </span>
      <button type="button" className="secondary-action compact-button" disabled={page <= 1} onClick={() => onPageChange(1)}>
        首页
      </button>
      <button type="button" className="secondary-action compact-button" disabled={page <= 1} onClick={() => onPageChange(page - 1)}>
        上一页
      </button>
      <label className="pagination-jump">
        <span>页码</span>
        <input
          type="number"
          aria-label="跳转页码"
          min={1}
          max={totalPages}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              e.currentTarget.blur();
            } else if (e.key === "Escape") {
              e.preventDefault();
              setText(String(page));
              escaping.current = document.activeElement === e.currentTarget;
              e.currentTarget.blur();
            }
          }}
        />
        <em>/ {totalPages}</em>
      </label>
      <button
        type="button"
        className="secondary-action compact-button"
        disabled={page >= totalPages}
        onClick={() => onPageChange(page + 1)}
      >
        下一页
      </button>
      <button
        type="button"
        className="secondary-action compact-button"
        disabled={page >= totalPages}
        onClick={() => onPageChange(totalPages)}
      >
        末页
      </button>
    </div>
  );
}
