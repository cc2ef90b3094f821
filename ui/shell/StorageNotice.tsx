// The notice above the main window's pages while the local data cannot be
// loaded: where, why, what the seller can do, and "重试". After a repair it
// reports what was kept and restored until the seller closes it.
import type { StorageNotice as StorageNoticeState } from "./mainState";
import { storageNotSavedNote } from "./storageProblem";

export interface StorageNoticeProps {
  notice: StorageNoticeState;
  retry: () => void;
  keepAside: () => void;
  dismiss: () => void;
}

export function StorageNotice({ notice, retry, keepAside, dismiss }: StorageNoticeProps) {
  const { problem, busy, message } = notice;
  if (!problem) {
    return (
      <section className="storage-notice storage-notice-done" role="status" aria-labelledby="storage-notice-title">
        <div className="storage-notice-body">
          <h2 id="storage-notice-title">本地数据库已重新建立</h2>
          <p>{message}</p>
        </div>
        <div className="storage-notice-actions">
          <button type="button" className="secondary-action" onClick={dismiss}>
            知道了
          </button>
        </div>
      </section>
    );
  }
  return (
    <section className="storage-notice" role="alert" aria-labelledby="storage-notice-title">
      <div className="storage-notice-body">
        <h2 id="storage-notice-title">{problem.title}</h2>
        {problem.places.length > 0 && (
          <dl className="storage-notice-places">
            {problem.places.map((place) => (
              <div key={place.label}>
                <dt>{place.label}</dt>
                <dd>
                  <code>{place.path}</code>
                </dd>
              </div>
            ))}
          </dl>
        )}
        <p className="storage-notice-cause">原因：{problem.cause}</p>
        <p>{problem.advice}</p>
        <p className="storage-notice-unsaved">{storageNotSavedNote}</p>
        {message && <p className="storage-notice-message">{message}</p>}
      </div>
      <div className="storage-notice-actions">
        <button type="button" className="primary-action" disabled={busy !== null} onClick={retry}>
          {busy === "retry" ? "正在重试…" : "重试"}
        </button>
        {problem.canKeepAside && (
          <button type="button" className="secondary-action" disabled={busy !== null} onClick={keepAside}>
            {busy === "keepAside" ? "正在处理…" : "保留原文件并新建数据库"}
          </button>
        )}
      </div>
    </section>
  );
}
