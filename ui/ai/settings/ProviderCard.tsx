// One provider's card in the model-and-API panel: default models, base
// address and model read, the model pool, and the key. The card keeps only
// what the user is typing and the notices of its own actions.
import { ChevronDown, KeyRound, Search } from "lucide-react";
import { useCallback, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { LogRecord } from "../../shell/logs";
import { modelKindOptions, type ModelKind } from "../../domain/modelKinds";
import type { ProviderConfig } from "../../domain/providers";
import { readModels, saveKey, testConnection, type CardActionResult } from "./providerSettingsActions";
import { ModelPoolList } from "./ModelPoolList";
import { ModelSlotGrid } from "./ModelSlotGrid";
import {
  bulkPool,
  chooseSlotModel,
  classifiedCatalogue,
  poolRowsOf,
  poolStatusOptions,
  replacePool,
  setModelEnabled,
  slotSummary,
  toggleModelCapability,
  type ModelSlot,
  type PoolReplaceReason,
  type PoolStatusFilter,
  type ProviderEdit,
} from "./providerSettingsModel";
import { afterKeySaved, createProviderCardStates, type ProviderCardState, type ProviderCardStates } from "./providerCardState";
import { useSameList, useSameOverrides } from "./sameContent";
import { SecretInput } from "./SecretInput";

export interface ProviderCardProps {
  provider: ProviderConfig;
  keyReady: boolean;
  /** Why a stored key cannot be read; such a key is neither ready nor absent. */
  keyProblem?: string;
  role?: { label: string; className?: string };
  expanded: boolean;
  /** The active provider's card has no toggle. */
  onToggleExpanded?: () => void;
  /** Applies a change to the newest copy of this provider in the panel's list. */
  onChange: (id: string, change: (latest: ProviderConfig) => ProviderConfig | undefined) => void;
  onLog: (logs: LogRecord[]) => void;
  onSaveKey: (provider: ProviderConfig, key: string) => Promise<boolean>;
  /** The panel's per-provider card state; it outlives a remount of the card. */
  cardStates?: ProviderCardStates;
}

const typeLabels: Record<string, string> = { official: "官方", custom: "自定义" };

function Notice({ text, success }: { text: string; success: boolean }) {
  if (!text) return null;
  return (
    <p className={`inline-action-status ${success ? "success" : "warning"}`} role="status">
      {text}
    </p>
  );
}

export function ProviderCard({
  provider,
  keyReady,
  keyProblem,
  role,
  expanded,
  onToggleExpanded,
  onChange,
  onLog,
  onSaveKey,
  cardStates,
}: ProviderCardProps) {
  const [ownStates] = useState(createProviderCardStates);
  const states = cardStates ?? ownStates;
  const id = provider.id;
  const { keyText, readNotice, reading, testNotice, testing, keyNotice, saving, filters } = useSyncExternalStore(states.subscribe, () => states.get(id));
  const setter = <K extends keyof ProviderCardState>(key: K) => (value: ProviderCardState[K]) => states.patch(id, { [key]: value });
  const setKeyText = setter("keyText");
  const setReadNotice = setter("readNotice");
  const setTestNotice = setter("testNotice");
  const setKeyNotice = setter("keyNotice");
  const setFilters = setter("filters");

  const pool = provider.models ?? [];
  // A keystroke in Base URL or the search box must not redo the model work:
  // the classified catalogue, the slot grid and the rows are kept while the
  // models, their overrides and the slots are unchanged.
  const models = useSameList(provider.models);
  const catalog = useSameList(provider.modelCatalog);
  const overrides = useSameOverrides(provider.modelCapabilityOverrides);
  const latest = useRef(provider);
  latest.current = provider;
  const classified = useMemo(
    () => classifiedCatalogue({ ...latest.current, models: models as string[], modelCatalog: catalog as string[] | undefined, modelCapabilityOverrides: overrides }),
    [models, catalog, overrides],
  );
  const rows = useMemo(() => poolRowsOf(classified, models ?? [], filters), [classified, models, filters]);
  const { llmModel, visionModel, imageModel, videoModel } = provider;
  const slotSource = useMemo(
    () => ({ ...latest.current, models: models as string[], modelCatalog: catalog as string[] | undefined, modelCapabilityOverrides: overrides }),
    // The slot values are what the grid shows besides the models.
    [models, catalog, overrides, llmModel, visionModel, imageModel, videoModel],
  );

  const edit = (made: ProviderEdit) => {
    onLog([made.log]);
    onChange(provider.id, () => made.provider);
  };
  // Row and slot handlers keep one identity so drawn rows are not redrawn;
  // they edit the provider as it is when the user acts.
  const editLatest = useRef(edit);
  editLatest.current = edit;
  const enableModel = useCallback((id: string, enabled: boolean) => editLatest.current(setModelEnabled(latest.current, id, enabled)), []);
  const toggleCapability = useCallback(
    (id: string, kind: ModelKind) => editLatest.current(toggleModelCapability(latest.current, id, kind)),
    [],
  );
  const chooseSlot = useCallback((slot: ModelSlot, model: string) => editLatest.current(chooseSlotModel(latest.current, slot, model)), []);
  const finish = (result: CardActionResult, setNotice: (t: string) => void) => {
    onLog(result.logs);
    setNotice(result.notice);
    if (result.change) onChange(provider.id, result.change);
  };
  // One read, one test and one save per provider at a time, also across a remount.
  const runRead = async () => {
    if (!states.start(id, "reading")) return;
    try {
      finish(await readModels(provider, keyReady, { keyProblem }), setReadNotice);
    } finally {
      states.patch(id, { reading: false });
    }
  };
  const runTest = async () => {
    if (!states.start(id, "testing")) return;
    try {
      finish(await testConnection(provider, keyReady, { keyProblem }), setTestNotice);
    } finally {
      states.patch(id, { testing: false });
    }
  };
  const runSave = async () => {
    if (!states.start(id, "saving")) return;
    const sent = keyText;
    try {
      const result = await saveKey(provider, sent, keyReady, onSaveKey, onLog);
      onLog(result.logs);
      if (result.clearInput) states.patch(id, afterKeySaved(states.get(id), result.notice));
      else setKeyNotice(result.notice);
      // A key typed while the save ran is not the one saved: it stays.
      if (result.clearInput && states.get(id).keyText === sent) setKeyText("");
    } finally {
      states.patch(id, { saving: false });
    }
  };
  const bulk = (reason: PoolReplaceReason) =>
    edit(replacePool(provider, reason, bulkPool(provider, reason, rows.map((row) => row.id))));

  return (
    <article className={`provider-panel${expanded ? "" : " collapsed"}`} data-provider-id={provider.id}>
      <div className="provider-panel-head">
        <div className="provider-title">
          <strong>{provider.name}</strong>
          <span>{slotSummary(provider)}</span>
        </div>
        <div className="provider-badges">
          {role && <span className={`provider-role${role.className ? ` ${role.className}` : ""}`}>{role.label}</span>}
          <span className="provider-type">{typeLabels[provider.providerType] ?? "兼容"}</span>
          {keyProblem !== undefined && !keyReady ? (
            <span className="provider-key-state problem" title={keyProblem}>
              Key 无法读取
            </span>
          ) : (
            <span className={keyReady ? "provider-key-state ready" : "provider-key-state"}>{keyReady ? "已保存 Key" : "未保存 Key"}</span>
          )}
          <span className="provider-pool-count">{pool.length} 个</span>
          {onToggleExpanded && (
            <button type="button" className={`provider-toggle${expanded ? " expanded" : ""}`} aria-expanded={expanded} onClick={onToggleExpanded}>
              {expanded ? "收起" : "展开"}
              <ChevronDown size={14} aria-hidden="true" />
            </button>
          )}
        </div>
      </div>
      {expanded && (
        <div className="provider-panel-body">
          <section className="provider-section">
            <div className="provider-section-head">
              <h4>默认调用模型</h4>
              <p>工具箱按能力自动使用这些默认模型，进入页面优先确认这里。</p>
            </div>
            <ModelSlotGrid source={slotSource} onChoose={chooseSlot} />
            {provider.notes && <p className="compact-note">{provider.notes}</p>}
          </section>

          <section className="provider-section">
            <div className="provider-section-head">
              <h4>连接配置</h4>
              <p>设置 Base URL，并按当前 Key 读取可用模型。</p>
            </div>
            <div className="provider-connection-row">
              <label>
                <span>Base URL</span>
                <input
                  className="provider-base-url"
                  value={provider.baseURL}
                  spellCheck={false}
                  onChange={(e) => {
                    const baseURL = e.target.value;
                    onChange(provider.id, (latest) => ({ ...latest, baseURL }));
                  }}
                />
              </label>
              <button type="button" className="secondary-action compact-button provider-read-models" disabled={reading} onClick={() => void runRead()}>
                {reading ? "读取中" : "读取模型"}
              </button>
            </div>
            <Notice text={readNotice} success={readNotice.startsWith("已读取")} />
          </section>

          <section className="provider-section model-picker">
            <div className="model-picker-head">
              <h4>模型池</h4>
              <span>
                {pool.length} 个已启用 · 当前显示 {rows.length} 个
              </span>
            </div>
            <div className="model-filter-row">
              <label className="model-search">
                <Search size={15} aria-hidden="true" />
                <input
                  aria-label="搜索模型名"
                  placeholder="搜索模型名"
                  value={filters.search}
                  onChange={(e) => setFilters({ ...filters, search: e.target.value })}
                />
              </label>
              <select aria-label="模型类型" value={filters.kind} onChange={(e) => setFilters({ ...filters, kind: e.target.value as ModelKind | "all" })}>
                <option value="all">全部类型</option>
                {modelKindOptions.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
              <select aria-label="模型状态" value={filters.status} onChange={(e) => setFilters({ ...filters, status: e.target.value as PoolStatusFilter })}>
                {poolStatusOptions.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
              <div className="model-bulk-actions">
                <button type="button" className="secondary-action compact-button" onClick={() => bulk("recommended")}>
                  只选推荐
                </button>
                <button type="button" className="secondary-action compact-button" disabled={rows.length === 0} onClick={() => bulk("enable_filtered")}>
                  全选筛选
                </button>
                <button type="button" className="secondary-action compact-button" disabled={rows.length === 0} onClick={() => bulk("disable_filtered")}>
                  取消筛选
                </button>
              </div>
            </div>
            <ModelPoolList
              rows={rows}
              emptyText={classified.length > 0 ? "当前筛选下没有模型。" : "还没有模型列表。保存 Key 后点击读取模型。"}
              onEnable={enableModel}
              onToggleCapability={toggleCapability}
            />
          </section>

          <section className="provider-section">
            <div className="provider-section-head">
              <h4>本机密钥</h4>
              <p>API Key 只保存到系统钥匙串，不上传服务器。</p>
            </div>
            <div className="connection-inline-row">
              <Notice text={testNotice} success={testNotice.includes("成功")} />
              <button
                type="button"
                className="secondary-action compact-button provider-test-api"
                disabled={testing}
                title={keyReady ? "使用当前文字模型测试 API 是否可用" : "未保存 Key 时点击会写入系统日志并提示先保存"}
                onClick={() => void runTest()}
              >
                {testing ? "测试中" : "测试 API"}
              </button>
            </div>
            <div className="settings-form-grid">
              <label>
                <span>API Key</span>
                <SecretInput
                  value={keyText}
                  onChange={setKeyText}
                  placeholder="只保存到本机钥匙串"
                  autoComplete="off"
                  revealLabel="显示 Key"
                  hideLabel="隐藏 Key"
                />
              </label>
              <button
                type="button"
                className={`primary-action compact-button provider-save-key${keyReady ? " key-saved-action" : ""}`}
                disabled={saving}
                onClick={() => void runSave()}
              >
                <KeyRound size={15} aria-hidden="true" />
                {saving ? "保存中" : keyReady ? "更新 Key" : "保存 Key"}
              </button>
            </div>
            {keyProblem !== undefined && !keyReady ? (
              <p className="compact-note key-problem" role="alert">
                {keyProblem}
              </p>
            ) : (
              <p className="compact-note">
                {keyReady
                  ? "当前 Provider 已保存 Key，可以读取模型或测试 API。ROI AI 分析使用文字模型，参考图分析使用视觉理解模型，最终生图使用图片模型。"
                  : "当前 Provider 还未保存 Key。保存后可读取模型并测试 API，Key 只进入本机安全存储。"}
              </p>
            )}
            <Notice text={keyNotice} success={keyNotice.includes("已保存")} />
          </section>
        </div>
      )}
    </article>
  );
}
