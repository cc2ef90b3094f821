// "桌面端偏好": interface preferences and the runtime diagnostics card.
import { Download, RefreshCw, Wrench } from "lucide-react";
import { useEffect, useState } from "react";
import type { AppPreferences } from "../../shell/preferences";
import { diagnosticsTiles, isWarningNotice, logIndexDetail } from "./diagnosticsModel";
import type { DesktopSettingsState, DesktopSettingsStore } from "./desktopSettingsStore";
import { parseConcurrency } from "./settingsModel";

/** A number field that may be emptied while typing; only parsed values reach the preferences. */
export function NumberField(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  onCommit: (text: string) => void;
  className?: string;
}) {
  const [text, setText] = useState(String(props.value));
  useEffect(() => setText(String(props.value)), [props.value]);
  return (
    <label className={props.className}>
      <span>{props.label}</span>
      <input
        type="number"
        min={props.min}
        max={props.max}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          props.onCommit(e.target.value);
        }}
        onBlur={() => setText(String(props.value))}
      />
    </label>
  );
}

function DiagnosticsCard({ store, state }: { store: DesktopSettingsStore; state: DesktopSettingsState }) {
  const d = state.diagnostics;
  const detail = logIndexDetail(d);
  const errors = d && Array.isArray(d.errors) ? d.errors.slice(0, 4) : [];
  return (
    <section className="runtime-diagnostics-card">
      <div className="runtime-diagnostics-head">
        <div>
          <span className="eyebrow">RUNTIME DIAGNOSTICS</span>
          <h3>运行环境诊断</h3>
          <p>用于定位 Windows 路径、权限、SQLite、系统凭据和工具窗口问题。</p>
        </div>
        <div className="runtime-diagnostics-actions">
          <button type="button" className="secondary-action compact-button" onClick={() => void store.refreshDiagnostics()}>
            <RefreshCw size={15} aria-hidden="true" />
            刷新诊断
          </button>
          <button
            type="button"
            className="secondary-action compact-button"
            disabled={state.rebuilding}
            onClick={() => void store.rebuildLogIndex()}
          >
            <Wrench size={15} aria-hidden="true" />
            {state.rebuilding ? "重建中" : "重建日志索引"}
          </button>
          <button type="button" className="primary-action compact-button" onClick={() => void store.exportSupportDiagnostics()}>
            <Download size={15} aria-hidden="true" />
            导出诊断包
          </button>
        </div>
      </div>
      <div className="storage-usage-grid runtime-diagnostics-grid">
        {diagnosticsTiles(d).map((tile) => (
          <div key={tile.label} className={`storage-tile ${tile.tone}`} data-tile={tile.label}>
            <span>{tile.label}</span>
            <strong title={tile.value}>{tile.value}</strong>
          </div>
        ))}
      </div>
      {detail.length > 0 && (
        <div className="runtime-diagnostics-detail">
          {detail.map((part) => (
            <span key={part}>{part}</span>
          ))}
        </div>
      )}
      {state.rebuildNotice && (
        <p className={isWarningNotice(state.rebuildNotice) ? "warning-note" : "success-note"} role="status">
          {state.rebuildNotice}
        </p>
      )}
      {errors.length > 0 && (
        <ul className="runtime-diagnostics-errors">
          {errors.map((e, i) => (
            <li key={i}>{e}</li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function DesktopSection(props: { store: DesktopSettingsStore; state: DesktopSettingsState; preferences: AppPreferences }) {
  const { store, preferences } = props;
  return (
    <section className="panel settings-section desktop-settings-section">
      <div className="section-heading">
        <div>
          <h2>桌面端偏好</h2>
          <p>控制桌面应用的语言、主题和本地任务调度习惯。</p>
        </div>
      </div>
      <div className="settings-form-grid">
        <label>
          <span>界面语言</span>
          <select value={preferences.language} onChange={(e) => store.patchPreferences({ language: e.target.value })}>
            <option value="zh-CN">简体中文</option>
            <option value="en-US">English</option>
          </select>
        </label>
        <label>
          <span>主题</span>
          <select value={preferences.theme} onChange={(e) => store.patchPreferences({ theme: e.target.value })}>
            <option value="system">跟随系统</option>
            <option value="light">浅色</option>
            <option value="dark">深色</option>
          </select>
        </label>
        <NumberField
          label="本机队列运行数（稳定性）"
          value={preferences.maxLocalConcurrency}
          min={1}
          max={12}
          onCommit={(text) => {
            const n = parseConcurrency(text);
            if (n !== undefined) store.patchPreferences({ maxLocalConcurrency: n });
          }}
        />
        <label className="toggle-setting">
          <input
            type="checkbox"
            checked={preferences.autoStartQueue === true}
            onChange={(e) => store.patchPreferences({ autoStartQueue: e.target.checked })}
          />
          <span>任务加入队列后自动开始运行</span>
        </label>
      </div>
      <DiagnosticsCard store={store} state={props.state} />
    </section>
  );
}
