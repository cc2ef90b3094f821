// The ROI history list, its filters and the detail dialog of one record.
import { Search, X } from "lucide-react";
import { useDialog } from "../../shell/dialogStack";
import { formatMoney, formatPercent, formatRatio } from "./calculate";
import type { RoiCalculatorStore } from "./calculatorStore";
import type { RoiCalculatorState } from "./calculatorState";
import type { SkuRow } from "./diagnose";
import { exportHistoryCard, exportHistoryReport } from "./exports";
import { localTime } from "./form";
import {
  analysisPreview,
  distinctOptions,
  type HistoryExportFilter,
  type HistoryTimeFilter,
  type HistoryTypeFilter,
  type RoiHistoryRecord,
} from "./history";
import { finiteOrZero } from "./values";

const modeLabel = (record: RoiHistoryRecord) => (record.mode === "multi" ? "多 SKU" : "单 SKU");

function Metrics({ record }: { record: RoiHistoryRecord }) {
  const result = record.roiResult;
  return (
    <div className="roi-history-metrics">
      <span className={`metric-pill compact ${result.netProfit >= 0 ? "good" : "bad"}`}>净利 {formatMoney(result.netProfit)}</span>
      <span className="metric-pill compact">利润率 {formatPercent(result.profitMargin)}</span>
      <span className="metric-pill compact">后台保本 ROI {formatRatio(result.breakEvenRoas, 2)}</span>
    </div>
  );
}

function HistoryCard({ store, state, record }: { store: RoiCalculatorStore; state: RoiCalculatorState; record: RoiHistoryRecord }) {
  const armed = state.pendingDeleteId === record.id;
  return (
    <article className={`roi-history-card${state.highlightedHistoryId === record.id ? " is-new" : ""}`} data-history-id={record.id}>
      <div className="roi-history-head">
        <div>
          <strong>{record.productName}</strong>
          <span>{`${record.platformName} · ${record.providerName} · ${localTime(record.createdAt)}`}</span>
        </div>
        <span className={`roi-history-mode ${record.mode === "multi" ? "multi" : "single"}`}>{modeLabel(record)}</span>
      </div>
      <div className="roi-history-actions">
        <button type="button" onClick={() => store.openHistoryDetail(record.id)}>
          查看详情
        </button>
        <button type="button" onClick={() => store.applyHistory(record)}>
          应用参数
        </button>
        <button type="button" onClick={() => void exportHistoryCard(store, record)}>
          重新导图
        </button>
        <button type="button" onClick={() => void exportHistoryReport(store, record)}>
          重新导报告
        </button>
        <button
          type="button"
          className={armed ? "danger" : ""}
          title={armed ? "再次点击确认删除这条历史记录" : "删除这条历史记录"}
          onClick={() => store.pressDelete(record)}
        >
          {armed ? "确认删除" : "删除"}
        </button>
      </div>
      <Metrics record={record} />
      <div className="roi-history-tags">
        <span className="roi-history-status-tag">{record.templateName}</span>
        {record.cardExportName && <span className="roi-history-status-tag exported">已导图</span>}
        {record.pdfExportName && <span className="roi-history-status-tag exported">已导报告</span>}
      </div>
      <p className="roi-history-summary">{analysisPreview(record.aiAnalysis)}</p>
    </article>
  );
}

function ExportFileButton({ store, record, label, path }: { store: RoiCalculatorStore; record: RoiHistoryRecord; label: string; path: string }) {
  // Only a saved absolute path can be shown in the file manager; a bare file name is listed as text.
  if (!path.startsWith("/")) {
    return (
      <span className="file-path-button" title={path}>
        {`${label}：${path}`}
      </span>
    );
  }
  return (
    <button type="button" className="file-path-button" title={path} onClick={() => void store.revealExport(record, path)}>
      {`${label}：${path}`}
    </button>
  );
}

function HistoryDetail({ store, record }: { store: RoiCalculatorStore; record: RoiHistoryRecord }) {
  const close = () => store.openHistoryDetail(undefined);
  const dialogRef = useDialog(close);
  const values = Object.entries(record.inputValues ?? {}).slice(0, 12);
  const rows = (record.skuRows ?? []) as SkuRow[];
  return (
    <div className="modal-backdrop" role="presentation" onClick={(event) => event.target === event.currentTarget && close()}>
      <section className="roi-history-detail-modal" ref={dialogRef} role="dialog" aria-modal="true" aria-label={record.productName}>
        <header className="modal-header">
          <div>
            <span className="eyebrow">ROI HISTORY</span>
            <h2>{record.productName}</h2>
            <p>{[modeLabel(record), record.platformName, record.providerName, record.modelName || "未记录模型", localTime(record.createdAt)].join(" · ")}</p>
          </div>
          <button type="button" className="secondary-action" aria-label="关闭历史详情" title="关闭历史详情" onClick={close}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <div className="roi-history-detail-body" tabIndex={0}>
          <Metrics record={record} />
          <dl className="roi-history-detail-grid">
            {values.map(([key, value]) => (
              <div key={key}>
                <dt>{key}</dt>
                <dd>{typeof value === "number" ? formatMoney(value) : String(value ?? "")}</dd>
              </div>
            ))}
          </dl>
          {record.mode === "multi" && (
            <>
              <h3>多 SKU 原始参数</h3>
              <div className="roi-history-sku-list">
                {rows.map((row) => (
                  <div key={row.id}>
                    <strong>{row.sku}</strong>
                    <span>{row.title}</span>
                    <span>{`${formatMoney(finiteOrZero(row.values?.price))} / 成本 ${formatMoney(finiteOrZero(row.values?.cost))}`}</span>
                  </div>
                ))}
              </div>
            </>
          )}
          <h3>AI 分析全文</h3>
          <pre className="reader-output">{record.aiAnalysis}</pre>
          <div className="roi-history-files">
            <span>{record.templateName}</span>
            {record.cardExportName && <ExportFileButton store={store} record={record} label="诊断卡片" path={record.cardExportName} />}
            {record.pdfExportName && <ExportFileButton store={store} record={record} label="完整报告" path={record.pdfExportName} />}
          </div>
        </div>
        <footer className="modal-footer">
          <button type="button" className="secondary-action" onClick={() => store.applyHistory(record)}>
            应用参数
          </button>
          <button type="button" className="secondary-action" onClick={() => void exportHistoryCard(store, record)}>
            重新导图
          </button>
          <button type="button" className="secondary-action" onClick={() => void exportHistoryReport(store, record)}>
            重新导报告
          </button>
          <button type="button" className="secondary-action danger" onClick={() => store.deleteHistory(record)}>
            删除记录
          </button>
        </footer>
      </section>
    </div>
  );
}

export function RoiHistoryPanel({ store, state }: { store: RoiCalculatorStore; state: RoiCalculatorState }) {
  const history = store.history;
  const filtered = store.filteredHistory();
  const filters = state.filters;
  const selected = state.selectedHistoryId ? history.find((record) => record.id === state.selectedHistoryId) : undefined;
  return (
    <section className="roi-panel roi-history-panel">
      <header className="roi-panel-head">
        <div>
          <span className="eyebrow">ROI HISTORY</span>
          <h2>ROI 历史记录</h2>
          <p>AI 分析成功后自动保存，导出卡片/PDF 后会记录文件名。</p>
        </div>
      </header>
      <div className="roi-history-toolbar">
        <label className="compact-search">
          <Search size={14} aria-hidden="true" />
          <input
            type="search"
            placeholder="搜索商品、平台、Provider、分析内容"
            value={filters.search}
            onChange={(event) => store.setFilters({ search: event.currentTarget.value })}
          />
        </label>
        <select aria-label="历史类型" value={filters.type} onChange={(event) => store.setFilters({ type: event.currentTarget.value as HistoryTypeFilter })}>
          <option value="all">全部类型</option>
          <option value="single">单 SKU</option>
          <option value="multi">多 SKU</option>
        </select>
        <select
          aria-label="导出状态"
          value={filters.exportState}
          onChange={(event) => store.setFilters({ exportState: event.currentTarget.value as HistoryExportFilter })}
        >
          <option value="all">全部导出状态</option>
          <option value="exported">已导出</option>
          <option value="pending">未导出</option>
        </select>
        <select aria-label="时间范围" value={filters.time} onChange={(event) => store.setFilters({ time: event.currentTarget.value as HistoryTimeFilter })}>
          <option value="all">全部时间</option>
          <option value="7d">近 7 天</option>
          <option value="30d">近 30 天</option>
        </select>
        <select aria-label="历史平台" value={filters.platformId} onChange={(event) => store.setFilters({ platformId: event.currentTarget.value })}>
          <option value="all">全部平台</option>
          {distinctOptions(history, "platform").map((option) => (
            <option key={option.id} value={option.id}>
              {option.name}
            </option>
          ))}
        </select>
        <select aria-label="历史 Provider" value={filters.providerId} onChange={(event) => store.setFilters({ providerId: event.currentTarget.value })}>
          <option value="all">全部 Provider</option>
          {distinctOptions(history, "provider").map((option) => (
            <option key={option.id} value={option.id}>
              {option.name}
            </option>
          ))}
        </select>
        <button
          type="button"
          className="secondary-action"
          disabled={filtered.length === 0}
          title={filtered.length === 0 ? "当前没有可清理的历史记录" : "批量删除当前筛选结果"}
          onClick={() => store.bulkDelete()}
        >
          批量清理
        </button>
      </div>
      <div className="roi-history-list">
        {history.length === 0 ? (
          <p className="empty">还没有 ROI 历史。完成一次 AI 分析后会自动保存。</p>
        ) : filtered.length === 0 ? (
          <p className="empty">没有匹配当前筛选条件的 ROI 历史。</p>
        ) : (
          filtered.map((record) => <HistoryCard key={record.id} store={store} state={state} record={record} />)
        )}
      </div>
      {selected && <HistoryDetail store={store} record={selected} />}
    </section>
  );
}
