// The tool bar over the workbench: platform, export layout and format, exports, reset, copy.
import { ChevronDown, ClipboardCopy, FileText, Image as ImageIcon, RotateCcw } from "lucide-react";
import { platformProfiles } from "../../domain/platforms";
import type { RoiCalculatorStore } from "./calculatorStore";
import type { RoiCalculatorState } from "./calculatorState";
import { exportLiveCard, exportLiveReport } from "./exports";
import { getCardFormat, layoutLabel, roiCardFormats, roiExportLayouts, type RoiCardFormatId, type RoiExportLayout } from "./report";

const needAnalysis = "请先完成当前模式的 AI 分析";

export function RoiToolbar({ store, state }: { store: RoiCalculatorStore; state: RoiCalculatorState }) {
  const blank = state[state.mode].text.trim() === "";
  return (
    <div className="roi-actions">
      <label className="roi-platform-select">
        <span>平台</span>
        <select title="选择 ROI 计算平台口径" value={store.context.platform.id} onChange={(event) => store.context.setPlatformId(event.currentTarget.value)}>
          {platformProfiles.map((platform) => (
            <option key={platform.id} value={platform.id}>
              {platform.name}
            </option>
          ))}
        </select>
      </label>
      <label className="roi-export-format">
        <span className="roi-export-label">排版</span>
        <span className="roi-export-value">{layoutLabel(state.layout)}</span>
        <ChevronDown className="roi-export-chevron" size={14} aria-hidden="true" />
        <select title="选择导出排版" value={state.layout} onChange={(event) => store.setLayout(event.currentTarget.value as RoiExportLayout)}>
          {roiExportLayouts.map((layout) => (
            <option key={layout.id} value={layout.id}>
              {layout.label}
            </option>
          ))}
        </select>
      </label>
      <label className="roi-export-format">
        <span className="roi-export-label">格式</span>
        <span className="roi-export-value">{getCardFormat(state.cardFormat).label}</span>
        <ChevronDown className="roi-export-chevron" size={14} aria-hidden="true" />
        <select title="选择诊断卡片导出格式" value={state.cardFormat} onChange={(event) => store.setCardFormat(event.currentTarget.value as RoiCardFormatId)}>
          {roiCardFormats.map((format) => (
            <option key={format.id} value={format.id}>
              {format.label}
            </option>
          ))}
        </select>
      </label>
      <button type="button" className="roi-action-button" title={blank ? needAnalysis : "导出诊断卡片"} disabled={blank} onClick={() => void exportLiveCard(store)}>
        <ImageIcon size={15} aria-hidden="true" /> 诊断卡片
      </button>
      <button type="button" className="roi-action-button" title={blank ? needAnalysis : "导出完整 HTML 报告"} disabled={blank} onClick={() => void exportLiveReport(store)}>
        <FileText size={15} aria-hidden="true" /> 完整报告
      </button>
      <button type="button" className="roi-action-button" onClick={() => store.reset()}>
        <RotateCcw size={15} aria-hidden="true" /> 重置
      </button>
      <button type="button" className="roi-action-button" title={blank ? needAnalysis : "复制 AI 分析摘要"} disabled={blank} onClick={() => void store.copySummary()}>
        <ClipboardCopy size={15} aria-hidden="true" /> 复制摘要
      </button>
      {state.notice && (
        <span className="roi-action-notice" role="status">
          {state.notice}
        </span>
      )}
    </div>
  );
}
