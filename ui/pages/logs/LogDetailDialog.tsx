// The detail dialog of one log record.
import { CircleAlert, Info, X } from "lucide-react";
import { useState } from "react";
import { useDialog } from "../../shell/dialogStack";
import type { LogRecord } from "../../shell/logs";
import { detailFields, previewText } from "./logsModel";
import { localTime } from "../records/format";

export function LogDetailDialog({ log, onClose, onCopy }: { log: LogRecord; onClose(): void; onCopy(): void }) {
  const dialogRef = useDialog(onClose);
  const [expanded, setExpanded] = useState(false);
  const hasDebug = log.metadata !== undefined || (typeof log.stack === "string" && log.stack !== "");
  return (
    <div className="modal-backdrop" role="presentation">
      <div className="log-detail-modal" ref={dialogRef} role="dialog" aria-modal="true" aria-label="定位详情">
        <div className="modal-header">
          <div>
            <h3>定位详情</h3>
            <p>用于复现问题、查请求、查任务和给开发排错。</p>
          </div>
          <button type="button" className="icon-button" title="关闭" aria-label="关闭" onClick={onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        <div className="log-detail-modal-body" tabIndex={0}>
          <div className="log-detail">
            <div className={`log-detail-banner ${log.level}`}>
              {log.level === "error" ? <CircleAlert size={18} aria-hidden="true" /> : <Info size={18} aria-hidden="true" />}
              <div>
                <strong>{log.message}</strong>
                {log.detail && <p>{log.detail}</p>}
              </div>
            </div>
            <dl className="log-detail-grid">
              {detailFields(log, localTime).map(([label, value]) => (
                <div key={label}>
                  <dt>{label}</dt>
                  <dd>{value}</dd>
                </div>
              ))}
            </dl>
            {hasDebug && (
              <div className="log-debug-section">
                <button type="button" className="secondary-action compact-button" onClick={() => setExpanded(!expanded)}>
                  {expanded ? "收起调试详情" : "展开调试详情"}
                </button>
                <p className="muted">调试详情可能包含较长的请求上下文，默认折叠以保证弹窗打开速度。</p>
                {expanded && (
                  <div className="log-debug-blocks">
                    {log.metadata !== undefined && (
                      <div>
                        <span>元数据</span>
                        <pre className="log-code-block" role="region" aria-label="元数据" tabIndex={0}>{previewText(log.metadata)}</pre>
                      </div>
                    )}
                    {log.stack && (
                      <div>
                        <span>错误堆栈</span>
                        <pre className="log-code-block" role="region" aria-label="错误堆栈" tabIndex={0}>{previewText(log.stack)}</pre>
                      </div>
                    )}
                  </div>
                )}
              </div>
            )}
          </div>
        </div>
        <div className="modal-footer">
          <button type="button" className="secondary-action" onClick={onCopy}>
            复制详情
          </button>
          <button type="button" className="secondary-action" onClick={onClose}>
            关闭
          </button>
        </div>
      </div>
    </div>
  );
}
