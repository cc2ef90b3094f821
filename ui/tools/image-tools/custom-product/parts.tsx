// Small pieces of the custom-product view: a result slot, a section's
// action button and an upload cell.
import { useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Images, LoaderCircle, Maximize2, Replace, X } from "lucide-react";
import { errorTextForSeller } from "../../../shell/errors";
import type { CustomReference, CustomSlot } from "./state";

const isActivation = (e: KeyboardEvent) => e.key === "Enter" || e.key === " " || e.key === "Spacebar";

function TaskId({ id }: { id?: string }) {
  return id ? <span className="custom-provider-task-id" title={`API 任务 ID：${id}`}>task {id}</span> : null;
}

export interface SlotViewProps {
  slot: CustomSlot;
  emptyText: string;
  onOpen(): void;
  /** Basic views: a click or key selects; the picture opens with its own button. */
  onSelect?(interaction: "pointer" | "keyboard"): void;
  selected?: boolean;
}

export function SlotView({ slot, emptyText, onOpen, onSelect, selected }: SlotViewProps) {
  const ready = slot.state === "ready" && !!slot.sourceUrl;
  const activate = (interaction: "pointer" | "keyboard") => (onSelect ? onSelect(interaction) : onOpen());
  const interactive = ready ? {
    role: "button" as const,
    tabIndex: 0,
    onClick: () => activate("pointer"),
    onKeyDown: (e: KeyboardEvent) => {
      if (e.target !== e.currentTarget || !isActivation(e)) return;
      e.preventDefault();
      activate("keyboard");
    },
  } : {};
  const failure = slot.state === "failed" ? errorTextForSeller(slot.errorSummary, slot.title) : "";
  return (
    <div className={`custom-preview-slot custom-result-card ${slot.state}${selected ? " selected" : ""}`} data-slot-id={slot.id} aria-label={slot.title} aria-pressed={onSelect && ready ? !!selected : undefined} {...interactive}>
      {slot.state === "running" ? (
        <>
          <LoaderCircle className="spin" size={20} aria-hidden="true" />
          <strong>生成中</strong>
          <span>{slot.title}</span>
        </>
      ) : null}
      {ready ? (
        <>
          <img className="custom-clickable-result-image" src={slot.sourceUrl} alt={slot.title} />
          <span className="custom-slot-title">{slot.title}</span>
          {onSelect ? (
            <button type="button" className="icon-button custom-expand-button" title="查看大图" aria-label="查看大图" onClick={(e) => { e.stopPropagation(); onOpen(); }}>
              <Maximize2 size={14} aria-hidden="true" />
            </button>
          ) : null}
        </>
      ) : null}
      {slot.state === "failed" ? (
        <>
          <strong>生成失败</strong>
          <span className="custom-slot-error" title={failure}>{failure}</span>
        </>
      ) : null}
      {slot.state === "empty" ? (
        <>
          <strong>{emptyText}</strong>
          <span>{slot.title}</span>
        </>
      ) : null}
      {slot.state !== "empty" ? <TaskId id={slot.providerTaskId} /> : null}
    </div>
  );
}

/** "生成" / "生成中" / "重新生成" by the section's state. */
export function SectionButton({ section, busy, done, disabled, onClick, label }: { section: string; busy: boolean; done: boolean; disabled?: boolean; onClick(): void; label?: string }) {
  const text = busy ? "生成中" : done ? "重新生成" : label ?? "生成";
  const title = busy ? `${section}正在生成` : done ? `重新生成${section}` : `生成${section}`;
  return (
    <button type="button" className="secondary-action custom-primary-button" title={title} disabled={busy || disabled} onClick={onClick}>
      {busy ? <LoaderCircle className="spin" size={15} aria-hidden="true" /> : null}
      {text}
    </button>
  );
}

export interface UploadCellProps {
  kind: string;
  label: string;
  reference?: CustomReference;
  onFiles(files: File[]): void;
  onPickerOpened(): void;
  onGallery(): void;
  onRemove(): void;
  onPreview(): void;
  children?: ReactNode;
}

export function UploadCell({ kind, label, reference, onFiles, onPickerOpened, onGallery, onRemove, onPreview, children }: UploadCellProps) {
  const input = useRef<HTMLInputElement>(null);
  const [dragging, setDragging] = useState(false);
  const pick = () => {
    onPickerOpened();
    input.current?.click();
  };
  return (
    <div className="custom-reference-field" data-kind={kind}>
      <div className="custom-reference-head">
        <strong>{label}</strong>
        {children}
      </div>
      <div
        className={`custom-dropzone${dragging ? " dragging" : ""}${reference ? " filled" : ""}`}
        onDragOver={(e) => {
          e.preventDefault();
          setDragging(true);
        }}
        onDragLeave={() => setDragging(false)}
        onDrop={(e) => {
          e.preventDefault();
          setDragging(false);
          const first = Array.from(e.dataTransfer?.files ?? []).find((f) => f.type.startsWith("image/"));
          onFiles(first ? [first] : Array.from(e.dataTransfer?.files ?? []));
        }}
      >
        <input
          ref={input}
          type="file"
          accept="image/jpeg,image/png,image/webp"
          hidden
          data-kind={kind}
          aria-label={`上传${label}`}
          onChange={(e) => {
            const files = e.target.files ? Array.from(e.target.files) : [];
            e.target.value = "";
            onFiles(files);
          }}
        />
        {reference ? (
          <div className="custom-single-thumb">
            {reference.previewUrl ? <img src={reference.previewUrl} alt={label} title={reference.name} onClick={onPreview} /> : <span>{reference.name}</span>}
            <button type="button" className="icon-button custom-remove-button" title="移除图片" aria-label="移除图片" onClick={onRemove}>
              <X size={13} aria-hidden="true" />
            </button>
            <div className="custom-thumb-actions">
              <button type="button" className="secondary-action dropzone-gallery-button" onClick={onGallery}>
                <Images size={14} aria-hidden="true" />
                从画廊
              </button>
              <button type="button" className="secondary-action" onClick={onGallery}>
                <Replace size={14} aria-hidden="true" />
                替换
              </button>
            </div>
          </div>
        ) : (
          <>
            <button type="button" className="link-button custom-upload-button" onClick={pick}>
              点击上传或拖拽到这里
            </button>
            <button type="button" className="secondary-action dropzone-gallery-button" onClick={onGallery}>
              <Images size={14} aria-hidden="true" />
              从画廊
            </button>
          </>
        )}
      </div>
    </div>
  );
}
