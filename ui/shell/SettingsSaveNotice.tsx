// The notice above the main window's pages while the settings on screen could
// not be saved, after the saves were tried again: the cause and "重新保存".
import type { SettingsSaveProblem } from "./mainState";

export function SettingsSaveNotice({ problem, retry }: { problem: SettingsSaveProblem; retry: () => void }) {
  return (
    <section className="settings-save-notice" role="alert" aria-labelledby="settings-save-notice-title">
      <div className="settings-save-notice-body">
        <h2 id="settings-save-notice-title">设置修改还没有保存。</h2>
        <p className="settings-save-notice-cause">原因：{problem.cause}</p>
        <p>{problem.advice}</p>
      </div>
      <button type="button" className="primary-action" disabled={problem.busy} onClick={retry}>
        {problem.busy ? "正在保存…" : "重新保存"}
      </button>
    </section>
  );
}
