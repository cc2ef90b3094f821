// The AI analysis card of one mode and the full-text reader.
import { BookOpen, Sparkles, X } from "lucide-react";
import { DEFAULT_AGENT_ID } from "../../domain/agents";
import { useDialog } from "../../shell/dialogStack";
import { keyMissingText } from "./analysis";
import type { RoiCalculatorStore } from "./calculatorStore";
import type { RoiCalculatorState } from "./calculatorState";
import type { RoiDiagnosis } from "./diagnose";
import { localTime } from "./form";
import { analysisPreview, multiProductName, unnamedProduct, type RoiMode } from "./history";

export function DiagnosisBox({ diagnosis, compact = false }: { diagnosis: RoiDiagnosis; compact?: boolean }) {
  return (
    <div className={`ai-diagnosis ${diagnosis.tone}${compact ? " compact" : ""}`}>
      <strong>{diagnosis.verdict}</strong>
      <p>{diagnosis.summary}</p>
    </div>
  );
}

export function RoiAiCard({ store, state, mode }: { store: RoiCalculatorStore; state: RoiCalculatorState; mode: RoiMode }) {
  const analysis = state[mode];
  const multi = mode === "multi";
  const route = store.route;
  const agent = store.agentChoice;
  const diagnosis = multi ? store.derived.multiDiagnosis : store.derived.diagnosis;
  const keyProblem = store.keyProblem;
  const status = !route
    ? keyProblem
      ? " · Key 无法读取"
      : " · API Key 未就绪"
    : analysis.requestedAt
      ? ` · 最近请求：${localTime(analysis.requestedAt)}`
      : " · 分析配置已就绪";
  const blank = analysis.text.trim() === "";
  const disabled = analysis.running || !route || (multi && state.skuRows.length === 0);
  return (
    <section className="roi-ai-card roi-ai-card-wide" data-mode={mode}>
      <div className="roi-ai-head">
        <div>
          <strong>
            <Sparkles size={16} aria-hidden="true" /> {multi ? "AI 多 SKU 对比分析" : "AI 分析"}
          </strong>
          <span className="roi-ai-status">{`Agent：${agent.name}${status}`}</span>
        </div>
        <div className="roi-ai-head-actions">
          <select
            className="compact-select"
            title="读取系统设置 > Agent 中心中绑定到 ROI 计算器的 Agent"
            aria-label="ROI 分析 Agent"
            value={agent.selectValue}
            onChange={(event) => store.selectAgent(event.currentTarget.value)}
          >
            {agent.options.length === 0 ? (
              <option value={DEFAULT_AGENT_ID}>请先绑定 Agent</option>
            ) : (
              agent.options.map((option) => (
                <option key={option.id} value={option.id}>
                  {option.name}
                </option>
              ))
            )}
          </select>
          <button type="button" className="secondary-action" disabled={blank} onClick={() => store.setReaderOpen(true)}>
            <BookOpen size={15} aria-hidden="true" /> 展开阅读
          </button>
          <button type="button" className="primary-action roi-analyse-button" disabled={disabled} onClick={() => void store.analyse(mode)}>
            {analysis.running ? "分析中" : multi ? "多 SKU AI 分析" : "AI 分析"}
          </button>
        </div>
      </div>
      {!route && (
        <p className="ai-config-warning">
          {keyProblem ? keyMissingText(store.provider.name, keyProblem) : "当前 Provider 没有可用 API Key。请先在系统设置保存 Key，或切换到已配置的 Provider。"}
        </p>
      )}
      <DiagnosisBox diagnosis={diagnosis} compact />
      {analysis.error && (
        <div className="ai-analysis-output error" role="alert">
          <strong>AI 分析失败</strong>
          <pre>{analysis.error}</pre>
        </div>
      )}
      {!blank && (
        <div className="ai-analysis-output compact">
          <strong>模型分析摘要</strong>
          <pre className="ai-analysis-preview">{analysisPreview(analysis.text)}</pre>
        </div>
      )}
      {multi && (
        <ul className="ai-action-list">
          {diagnosis.nextActions.map((action) => (
            <li key={action}>{action}</li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function RoiReader({ store, state }: { store: RoiCalculatorStore; state: RoiCalculatorState }) {
  const mode = state.mode;
  const multi = mode === "multi";
  const analysis = state[mode];
  const title = multi ? "AI 多 SKU 深度对比报告" : "AI 深度经营诊断报告";
  const product = multi ? multiProductName(state.productName) : state.productName || unnamedProduct;
  const line = [product, store.context.platform.name, store.provider.name, localTime(analysis.requestedAt)].filter(Boolean).join(" · ");
  const close = () => store.setReaderOpen(false);
  const dialogRef = useDialog(close);
  return (
    <div className="modal-backdrop" role="presentation" onClick={(event) => event.target === event.currentTarget && close()}>
      <section className="ai-reader-modal" ref={dialogRef} role="dialog" aria-modal="true" aria-label={title}>
        <header className="ai-reader-header modal-header">
          <div>
            <span className="eyebrow">ROI AI REPORT</span>
            <h2>{title}</h2>
            <p>{line}</p>
          </div>
          <button type="button" className="secondary-action" aria-label="关闭 AI 阅读窗口" title="关闭 AI 阅读窗口" onClick={close}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <div className="ai-reader-body" tabIndex={0}>
          <DiagnosisBox diagnosis={multi ? store.derived.multiDiagnosis : store.derived.diagnosis} />
          <h3>完整具体分析报告</h3>
          <pre className="reader-output">{analysis.text}</pre>
        </div>
        <footer className="ai-reader-footer">复制和导出统一使用顶部工具栏的排版与格式设置。</footer>
      </section>
    </div>
  );
}
