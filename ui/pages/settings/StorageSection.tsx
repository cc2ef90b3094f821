// "本地存储": the workspace folder and its actions, usage, retention and the
// manual clean-up with its confirmation.
import { FolderOpen, FolderSync, HardDrive, RefreshCw, RotateCcw, Trash2, X } from "lucide-react";
import { useDialog } from "../../shell/dialogStack";
import type { AppStorageInfo } from "../../shell/hostTypes";
import type { AppPreferences } from "../../shell/preferences";
import { NumberField } from "./DesktopSection";
import type { DesktopSettingsState, DesktopSettingsStore } from "./desktopSettingsStore";
import { parseGalleryRetentionDays, parseLogRetentionDays } from "./settingsModel";
import { cleanupScope, folderTiles, pathCutParts, usageTiles, workspaceSummary } from "./storageModel";

function Tiles({ tiles, className, paths = false }: { tiles: Array<{ label: string; value: string; tone: string }>; className: string; paths?: boolean }) {
  return (
    <div className={className}>
      {tiles.map((tile) => {
        const [head, tail] = paths && tile.tone === "green" ? pathCutParts(tile.value) : [tile.value, ""];
        return (
          <div key={tile.label} className={`storage-tile ${tile.tone}`} data-tile={tile.label}>
            <span>{tile.label}</span>
            {tail ? (
              <strong className="path-cut" title={tile.value} aria-label={tile.value}>
                <span className="path-cut-head">{head}</span>
                <span className="path-cut-tail">{tail}</span>
              </strong>
            ) : (
              <strong title={tile.value}>{tile.value}</strong>
            )}
          </div>
        );
      })}
    </div>
  );
}

function CleanupDialog({ store, state, days }: { store: DesktopSettingsStore; state: DesktopSettingsState; days: number }) {
  const dialogRef = useDialog(store.closeCleanup, state.cleanupRunning);
  return (
    <div className="modal-backdrop" role="presentation">
      <section className="panel storage-cleanup-dialog" ref={dialogRef} role="dialog" aria-modal="true" aria-label="确认清理本地存储">
        <div className="modal-header">
          <div>
            <h3>确认清理本地存储</h3>
            <p>此操作会删除符合策略的本地记录和文件，完成后会写入系统日志。</p>
          </div>
          <button type="button" className="icon-button" title="关闭" aria-label="关闭" onClick={store.closeCleanup}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>
        <p className="settings-note">
          不会删除正式画廊素材索引或正式生成文件；正式素材只会在画廊页面由用户手动删除。本清理主要处理过期日志、临时文件、上传缓存、旧导出和失败/取消类记录。
        </p>
        <dl className="storage-cleanup-scope">
          {cleanupScope(days).map(([item, text]) => (
            <div key={item}>
              <dt>{item}</dt>
              <dd>{text}</dd>
            </div>
          ))}
        </dl>
        <div className="modal-footer">
          <button type="button" className="secondary-action compact-button" disabled={state.cleanupRunning} onClick={store.closeCleanup}>
            取消
          </button>
          <button type="button" className="primary-action compact-button" disabled={state.cleanupRunning} onClick={() => void store.runCleanup()}>
            {state.cleanupRunning ? "清理中" : "确认清理"}
          </button>
        </div>
      </section>
    </div>
  );
}

export function StorageSection(props: {
  store: DesktopSettingsStore;
  state: DesktopSettingsState;
  preferences: AppPreferences;
  storageInfo: AppStorageInfo | null;
  storageUnavailable?: boolean;
}) {
  const { store, state, preferences, storageInfo } = props;
  const summary = workspaceSummary(storageInfo, preferences.workspaceDir);
  return (
    <section className="panel settings-section storage-settings-section">
      <div className="section-heading">
        <div>
          <h2>本地存储</h2>
          <p>素材、任务记录、画廊和 API Key 都保留在本机；API Key 使用系统钥匙串。</p>
        </div>
      </div>
      <div className="storage-summary-card">
        <div>
          <span className="eyebrow">WORKSPACE DIRECTORY</span>
          <strong className="storage-workspace-path" title={summary.folder}>
            {summary.folder}
          </strong>
          <p>{summary.text}</p>
        </div>
        <div className="storage-actions section-actions">
          <button type="button" className="secondary-action compact-button" onClick={() => void store.refreshStorageInfo()}>
            <RefreshCw size={15} aria-hidden="true" />
            刷新路径
          </button>
          <button type="button" className="secondary-action compact-button" onClick={() => void store.chooseWorkspace()}>
            <HardDrive size={15} aria-hidden="true" />
            选择工作区
          </button>
          <button
            type="button"
            className="secondary-action compact-button"
            disabled={!storageInfo}
            onClick={() => void store.migrateWorkspace()}
          >
            <FolderSync size={15} aria-hidden="true" />
            迁移到新工作区
          </button>
          <button
            type="button"
            className="secondary-action compact-button"
            disabled={store.usesDefaultWorkspace()}
            onClick={() => void store.resetWorkspace()}
          >
            <RotateCcw size={15} aria-hidden="true" />
            恢复默认
          </button>
          <button
            type="button"
            className="secondary-action compact-button"
            disabled={!storageInfo}
            title={storageInfo ? "在 Finder / Explorer 中打开当前工作区" : "请先在桌面端刷新路径"}
            onClick={() => void store.openWorkspace()}
          >
            <FolderOpen size={15} aria-hidden="true" />
            打开工作区
          </button>
        </div>
      </div>
      {state.migrationNotice && (
        <p className="settings-note storage-migration-note" role="status">
          {state.migrationNotice}
        </p>
      )}
      <Tiles tiles={folderTiles(storageInfo, props.storageUnavailable)} className="storage-path-grid" paths />
      <Tiles tiles={usageTiles(state.usage, props.storageUnavailable)} className="storage-usage-grid" />
      <div className="settings-form-grid">
        <NumberField
          label="画廊默认展示天数"
          value={preferences.galleryRetentionDays}
          min={0}
          max={365}
          onCommit={(text) => store.patchPreferences({ galleryRetentionDays: parseGalleryRetentionDays(text) })}
        />
        <NumberField
          label="日志保留天数"
          value={preferences.logRetentionDays}
          min={1}
          max={7}
          onCommit={(text) => store.patchPreferences({ logRetentionDays: parseLogRetentionDays(text) })}
        />
      </div>
      <p className="settings-note">
        日志最多保留 7 天，默认 3 天。画廊默认展示天数只控制默认筛选范围，不会删除正式画廊素材、SQLite 索引或本地生成文件。视频素材独立保存在 videos 目录，手动清理只处理 180 天前的视频文件。点击“立即清理”只会删除过期日志、临时文件、上传缓存、旧导出、旧视频文件，以及 7 天前的失败/取消记录和临时/草稿资产；展示天数为 0 表示默认展示全部正式画廊资产。
      </p>
      <div className="storage-cleanup-actions">
        <button
          type="button"
          className="secondary-action compact-button"
          disabled={state.cleanupRunning}
          onClick={store.openCleanup}
        >
          <Trash2 size={15} aria-hidden="true" className="storage-cleanup-icon" />
          {state.cleanupRunning ? "清理中" : "立即清理"}
        </button>
        {state.cleanupNotice && (
          <span className="storage-cleanup-note" role="status">
            {state.cleanupNotice}
          </span>
        )}
      </div>
      <p className="settings-note">
        “选择工作区”只影响后续新文件；“迁移到新工作区”会复制 assets/logs 并更新画廊与任务路径。SQLite 索引仍保存在系统应用数据目录。
      </p>
      {state.cleanupConfirmOpen && <CleanupDialog store={store} state={state} days={preferences.logRetentionDays} />}
    </section>
  );
}
