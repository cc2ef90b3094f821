// The card's four default-model slots. Each slot's list offers every pooled
// model, so the grid is drawn again only when the models or slots change.
import { CircleAlert, CircleCheck } from "lucide-react";
import { memo } from "react";
import type { ProviderConfig } from "../../domain/providers";
import {
  isModelAvailable,
  modelSlots,
  slotChoices,
  slotStateLabels,
  slotStateOf,
  slotSuggestion,
  slotValueOf,
  type ModelSlot,
} from "./providerSettingsModel";

export interface ModelSlotGridProps {
  /** The provider's models and slot values (other fields are not read). */
  source: ProviderConfig;
  onChoose: (slot: ModelSlot, model: string) => void;
}

export const ModelSlotGrid = memo(function ModelSlotGrid({ source, onChoose }: ModelSlotGridProps) {
  const choices = slotChoices(source);
  return (
    <div className="model-slot-grid">
      {modelSlots.map(({ slot, label }) => {
        const value = slotValueOf(source, slot);
        const state = slotStateOf(source, slot);
        return (
          <div key={slot} className={`model-slot-card ${state === "ready" ? "ready" : "warning"}`} data-slot={slot}>
            <div className="model-slot-card-head">
              {state === "ready" ? <CircleCheck size={16} aria-hidden="true" /> : <CircleAlert size={16} aria-hidden="true" />}
              <span>{label}</span>
              <em>{slotStateLabels[state]}</em>
            </div>
            <strong title={value || slotSuggestion(source, slot)}>{value || slotSuggestion(source, slot)}</strong>
            <select aria-label={label} value={value} onChange={(e) => onChoose(slot, e.target.value)}>
              <option value="">未配置</option>
              {choices.map((model) => (
                <option key={model} value={model}>
                  {model}
                </option>
              ))}
            </select>
            {value !== "" && !isModelAvailable(source, value) && <small>当前模型未在模型池中读取到，可读取模型或从下方模型池替换。</small>}
          </div>
        );
      })}
    </div>
  );
});
