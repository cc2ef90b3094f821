// The multi-SKU editor and comparison.
import { Plus, Trash2 } from "lucide-react";
import { formatMoney, formatPercent, formatRatio } from "./calculate";
import type { RoiCalculatorStore } from "./calculatorStore";
import type { RoiCalculatorState } from "./calculatorState";
import { getSkuEditableFields, skuDecisionBadge } from "./diagnose";
import { RoiAiCard } from "./RoiAiCard";
import { FieldGrid, ModeSwitch } from "./RoiFields";

export function RoiMultiPanel({ store, state }: { store: RoiCalculatorStore; state: RoiCalculatorState }) {
  const platform = store.context.platform;
  const { skuResults, figures } = store.derived;
  const fields = getSkuEditableFields(platform);
  const rows = state.skuRows;
  return (
    <section className="roi-panel batch-roi-panel">
      <header className="roi-panel-head">
        <div>
          <span className="eyebrow">MULTI SKU</span>
          <h2>多 SKU ROI 计算</h2>
          <p>对同一产品的不同 SKU、规格、套装或变体做 ROI 对比，判断哪个 SKU 更适合投放。</p>
        </div>
        <div className="comparison-summary">
          <span>
            SKU 数 <strong>{figures.skuCount}</strong>
          </span>
          <span>
            盈利 SKU <strong>{figures.profitableSkuCount}</strong>
          </span>
          <span>
            平均利润率 <strong>{formatPercent(figures.averageProfitMargin)}</strong>
          </span>
        </div>
        <ModeSwitch mode={state.mode} onSelect={(mode) => store.selectMode(mode)} />
      </header>
      <div className="multi-sku-layout">
        <div className="multi-sku-editor">
          <div className="sku-editor-head">
            <strong>SKU</strong>
            <span>{`${rows.length} 个 SKU 正在对比`}</span>
            <button type="button" className="secondary-action" onClick={() => store.addSkuRow()}>
              <Plus size={15} aria-hidden="true" /> 新增 SKU
            </button>
          </div>
          {rows.map((row, index) => (
            <div key={row.id} className="sku-edit-card" data-row={row.id}>
              <div className="sku-edit-head">
                <strong>{`SKU ${index + 1}`}</strong>
                <button type="button" className="secondary-action" disabled={rows.length <= 1} onClick={() => store.removeSkuRow(row.id)}>
                  <Trash2 size={14} aria-hidden="true" /> 删除
                </button>
              </div>
              <div className="sku-basic-grid">
                <label>
                  <span>SKU</span>
                  <input type="text" value={row.sku} onChange={(event) => store.setSkuText(row.id, "sku", event.currentTarget.value)} />
                </label>
                <label>
                  <span>SKU/规格名</span>
                  <input type="text" value={row.title} onChange={(event) => store.setSkuText(row.id, "title", event.currentTarget.value)} />
                </label>
              </div>
              <FieldGrid
                className="sku-value-grid"
                fields={fields}
                values={row.values}
                issues={skuResults[index]?.issues ?? []}
                onText={(key, raw) => store.setSkuField(row.id, key, raw)}
                namePrefix={`${row.id}:`}
              />
            </div>
          ))}
        </div>
        <div className="multi-sku-results">
          <div className="comparison-list">
            {skuResults.map((row) => {
              const badge = skuDecisionBadge(row);
              return (
                <div key={row.id} className="comparison-row">
                  <div>
                    <strong>{row.title}</strong>
                    <span>{row.sku}</span>
                  </div>
                  <span className="metric-pill compact">收入 {formatMoney(row.result.revenue)}</span>
                  <span className={`metric-pill compact ${row.result.netProfit >= 0 ? "good" : "bad"}`}>净利 {formatMoney(row.result.netProfit)}</span>
                  <span className="metric-pill compact">利润率 {formatPercent(row.result.profitMargin)}</span>
                  <span className="metric-pill compact">后台保本 ROI {formatRatio(row.result.breakEvenRoas, 2)}</span>
                  <span className={`decision-badge ${badge.tone}`}>{badge.label}</span>
                  <button type="button" className="secondary-action" onClick={() => store.applySkuToSingle(row.id)}>
                    应用到单 SKU
                  </button>
                </div>
              );
            })}
          </div>
          <RoiAiCard store={store} state={state} mode="multi" />
        </div>
      </div>
    </section>
  );
}
