// Small input pieces of the calculator: number fields with the form's typing
// rules, a labelled field grid and the single/multi switch.
import { useEffect, useState, type FocusEvent } from "react";
import type { RoiInputIssue } from "./diagnose";
import { firstIssueOf, numberText, readNumberEntry } from "./form";
import type { RoiMode } from "./history";
import type { RoiField, RoiInputValues } from "../../domain/platforms";

interface NumberInputProps {
  value: number | undefined;
  /** Takes the typed text and answers the text the input should show. */
  onText(raw: string): string;
  label: string;
  name?: string;
}

export function NumberInput({ value, onText, label, name }: NumberInputProps) {
  const [text, setText] = useState(() => numberText(value));
  // A value set from outside (reset, draft, history) replaces the text unless the text already means it.
  useEffect(() => {
    setText((current) => (readNumberEntry(current).value === (Number.isFinite(value) ? value : 0) ? current : numberText(value)));
  }, [value]);
  const selectZero = (event: FocusEvent<HTMLInputElement>) => {
    if (event.currentTarget.value === "0") event.currentTarget.select();
  };
  return (
    <input
      type="text"
      inputMode="decimal"
      aria-label={label}
      name={name}
      value={text}
      onFocus={selectZero}
      onChange={(event) => {
        const raw = event.currentTarget.value;
        const shown = onText(raw);
        // Keep what is being typed ("1.") unless the rules rewrote it ("007" → "7").
        setText(shown === raw.trim() ? raw : shown);
      }}
    />
  );
}

interface FieldGridProps {
  fields: RoiField[];
  values: RoiInputValues;
  issues: RoiInputIssue[];
  onText(key: string, raw: string): string;
  className?: string;
  namePrefix?: string;
}

export function FieldGrid({ fields, values, issues, onText, className = "roi-input-grid", namePrefix = "" }: FieldGridProps) {
  return (
    <div className={className}>
      {fields.map((field) => {
        const issue = firstIssueOf(issues, field.key);
        return (
          <label key={field.key} className={issue ? "roi-field has-error" : "roi-field"} data-field={field.key}>
            <span>{field.label}</span>
            <span className="input-with-suffix">
              <NumberInput value={values[field.key]} label={field.label} name={`${namePrefix}${field.key}`} onText={(raw) => onText(field.key, raw)} />
              <em>{field.suffix}</em>
            </span>
            {issue && <small className="field-error">{issue.message}</small>}
          </label>
        );
      })}
    </div>
  );
}

export function ModeSwitch({ mode, onSelect, compact = false }: { mode: RoiMode; onSelect(mode: RoiMode): void; compact?: boolean }) {
  return (
    <div className={compact ? "mode-switch compact" : "mode-switch"} role="group" aria-label="测算模式">
      {(
        [
          ["single", "单 SKU"],
          ["multi", "多 SKU"],
        ] as const
      ).map(([id, label]) => (
        <button key={id} type="button" className={mode === id ? "active" : ""} aria-pressed={mode === id} onClick={() => onSelect(id)}>
          {label}
        </button>
      ))}
    </div>
  );
}
