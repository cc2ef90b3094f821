// The result panel: one group per output type with a card per visible slot.
import { useState } from "react";
import { AlertTriangle, Image as ImageIcon, LoaderCircle, Maximize2 } from "lucide-react";
import { errorTextForSeller } from "../../shell/errors";
import { outputTypeLabel } from "./outputTypeLabel";
import { suiteSlotStatusLabels, type SuiteSlot } from "./suiteInputs";
import { visibleSlots } from "./suiteState";
import type { SuiteTool } from "./suiteTool";
import { rowTotal, slotOrderLabel, slotsOfType, typeStatus } from "./suiteView";
import { suiteOutputTypeOrder } from "./types";

function SlotCard({ tool, slot }: { tool: SuiteTool; slot: SuiteSlot }) {
  const order = slotOrderLabel(slot);
  const failure = slot.errorSummary ? errorTextForSeller(slot.errorSummary) : undefined;
  const placeholder =
    slot.status === "failed" ? (
      <AlertTriangle size={20} aria-hidden="true" />
    ) : slot.status === "idle" ? (
      <ImageIcon size={20} aria-hidden="true" />
    ) : (
      <LoaderCircle className="spin" size={20} aria-hidden="true" />
    );
  return (
    <button
      type="button"
      className={`suite-slot-card ${slot.status} output-${slot.outputType}`}
      disabled={!slot.asset}
      title={failure}
      onClick={() => tool.openSlotPreview(slot.id)}
    >
      <span className="suite-slot-order">{order}</span>
      {slot.asset ? (
        <img src={slot.asset.uri} alt={slot.asset.title} />
      ) : slot.status === "failed" ? (
        // The icon and the reason flow one under the other; the reason shows
        // two lines at most and the whole of it on hover.
        <span className="slot-placeholder failed">
          {placeholder}
          <span className="suite-slot-error" title={failure ?? "图片生成失败。"}>
            {failure ?? "图片生成失败。"}
          </span>
        </span>
      ) : (
        <span className="slot-placeholder">{placeholder}</span>
      )}
      <span className="suite-slot-status">{suiteSlotStatusLabels[slot.status]}</span>
      <span className="suite-slot-ratio">{slot.size}</span>
      {slot.providerTaskId ? (
        <small className="suite-slot-task" title={`Provider task id: ${slot.providerTaskId}`}>
          task {slot.providerTaskId}
        </small>
      ) : (
        <small className="suite-slot-task">{order}</small>
      )}
      {slot.asset && <Maximize2 className="slot-expand" size={14} aria-hidden="true" />}
    </button>
  );
}

export function SuiteResultPanel({ tool }: { tool: SuiteTool }) {
  const state = tool.getState();
  // Drives nothing: kept for the layout users know.
  const [autoRefresh, setAutoRefresh] = useState(true);
  const shown = visibleSlots(state.slots);
  return (
    <section className="panel suite-result-panel">
      <div className="suite-panel-head">
        <div>
          <h3>生成结果</h3>
          <p>{`共 ${rowTotal(state.rows)} 张，占位框会绑定本地任务和 Provider task id。`}</p>
        </div>
        <div className="suite-result-actions">
          <label className="suite-refresh-toggle">
            <input type="checkbox" checked={autoRefresh} onChange={(event) => setAutoRefresh(event.target.checked)} />
            自动刷新
          </label>
          <button type="button" className="secondary-action" onClick={() => tool.clearResults()}>
            清空结果
          </button>
        </div>
      </div>
      <div className="suite-result-groups" role="region" aria-label="生成结果" tabIndex={0}>
        {suiteOutputTypeOrder.map((type) => {
          const slots = slotsOfType(shown, type);
          if (slots.length === 0) return null;
          const succeeded = slots.filter((slot) => slot.status === "succeeded").length;
          return (
            <section key={type} className="suite-result-group" data-type={type}>
              <div className="suite-result-group-head">
                <strong>{`${outputTypeLabel(type)} ${succeeded}/${slots.length}`}</strong>
                <span>{typeStatus(slotsOfType(state.slots, type))}</span>
              </div>
              <div className="suite-slot-grid">
                {slots.map((slot) => (
                  <SlotCard key={slot.id} tool={tool} slot={slot} />
                ))}
              </div>
            </section>
          );
        })}
      </div>
    </section>
  );
}
