// The single-SKU form, its results and the notes under it.
import { formatMoney, formatPercent, roiTone } from "./calculate";
import type { RoiCalculatorStore } from "./calculatorStore";
import type { RoiCalculatorState } from "./calculatorState";
import { cpcScenarios, formulaLines, singleFormSections, singleResultCards } from "./form";
import type { FeeTemplate } from "../../domain/feeTemplates";
import { RoiAiCard } from "./RoiAiCard";
import { FieldGrid, ModeSwitch } from "./RoiFields";

export function TemplateNotice({ template }: { template: FeeTemplate }) {
  return (
    <div className={`template-notice ${template.status}`}>
      <strong>{template.name}</strong>
      <span>
        {" · "}
        {template.sourceUrl ? (
          <a href={template.sourceUrl} target="_blank" rel="noreferrer">
            {template.sourceLabel}
          </a>
        ) : (
          template.sourceLabel
        )}
        {template.lastVerifiedAt ? ` · 已核对 ${template.lastVerifiedAt}` : ""}
      </span>
      {template.warning && <p>{template.warning}</p>}
    </div>
  );
}

export function RoiSinglePanel({ store, state }: { store: RoiCalculatorStore; state: RoiCalculatorState }) {
  const platform = store.context.platform;
  const derived = store.derived;
  const { result, issues } = derived;
  const sections = singleFormSections(platform);
  const onText = (key: string, raw: string) => store.setField(key, raw);
  const conversionRate = state.values.conversionRate ?? 0;
  const profit = result.netProfit >= 0;
  return (
    <section className="roi-panel roi-single-panel">
      <header className="roi-panel-head">
        <div>
          <span className="eyebrow">SINGLE SKU</span>
          <h2>{`单品利润测算 · ${state.productName || platform.name}`}</h2>
          <p>先填最终售价、商品成本、物流履约和广告返点；平台费率按后台口径填写，可选成本和投放假设可先留 0。</p>
        </div>
        <ModeSwitch mode={state.mode} onSelect={(mode) => store.selectMode(mode)} />
      </header>
      <div className="roi-main-grid">
        <div className="roi-input-surface">
          <label className="product-name-field">
            <span>产品名称</span>
            <input
              type="text"
              value={state.productName}
              placeholder="例如：夏季防晒衣 / Insulated bottle"
              onChange={(event) => store.setProductName(event.currentTarget.value)}
            />
          </label>
          <div className="roi-field-section">
            <h3>核心参数</h3>
            <FieldGrid fields={sections.core} values={state.values} issues={issues} onText={onText} />
          </div>
          {sections.platform.length > 0 && (
            <div className="roi-field-section">
              <h3>平台核心费率与退款</h3>
              <FieldGrid fields={sections.platform} values={state.values} issues={issues} onText={onText} />
            </div>
          )}
          {sections.optional.length > 0 && (
            <details className="roi-field-section optional">
              <summary>可选成本项</summary>
              <p>填写后会计入净利润、ROI、保本广告费和后台保本 ROI；不确定时可先填 0。</p>
              <FieldGrid fields={sections.optional} values={state.values} issues={issues} onText={onText} />
            </details>
          )}
          {sections.conversion && (
            <details className="roi-assumption-panel">
              <summary>投放假设</summary>
              <div className="roi-assumption-body">
                <FieldGrid fields={[sections.conversion]} values={state.values} issues={issues} onText={onText} />
                <p>仅用于把“保本广告费/单”换算成预估最高 CPC，不参与净利润、ROI 和后台保本 ROI 计算。</p>
                <div className="cpc-scenario-grid">
                  {cpcScenarios(conversionRate, result.breakEvenAdSpend).map((scenario) => (
                    <div key={scenario.label} className="cpc-scenario">
                      <span>{scenario.rateText}</span>
                      <strong>{scenario.cpcText}</strong>
                    </div>
                  ))}
                </div>
              </div>
            </details>
          )}
          <RoiAiCard store={store} state={state} mode="single" />
          <TemplateNotice template={derived.template} />
          <details className="roi-formula-details">
            <summary>计算说明</summary>
            <ul className="formula-list">
              {formulaLines.map((line) => (
                <li key={line}>
                  <code>{line}</code>
                </li>
              ))}
            </ul>
          </details>
        </div>
        <aside className="roi-summary-surface">
          <div className={`roi-primary-result ${profit ? "good" : "bad"}`}>
            <span>净利润 / 单</span>
            <strong>{formatMoney(result.netProfit)}</strong>
            <small>{profit ? "当前参数下单品盈利" : "当前参数下单品亏损"}</small>
          </div>
          <div className="roi-results">
            {singleResultCards(result, roiTone).map((card) => (
              <div key={card.label} className={`result-card${card.tone ? ` ${card.tone}` : ""}`}>
                <span>{card.label}</span>
                <strong>{card.value}</strong>
              </div>
            ))}
          </div>
          <p className="roi-summary-note">{`预估最高 CPC 基于假设转化率 ${formatPercent(conversionRate / 100)}，不参与单件利润保本计算。`}</p>
        </aside>
      </div>
    </section>
  );
}
