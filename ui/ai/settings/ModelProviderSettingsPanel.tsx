// The "模型与 API" section of the settings page. It holds no provider data:
// every change goes out through its callbacks, which the shell applies,
// persists and sends to the other windows.
import { ChevronDown, ExternalLink } from "lucide-react";
import { useRef, useState } from "react";
import { openExternalUrl } from "../../shell/desktopBridge";
import { makeErrorLog, type LogRecord } from "../../shell/logs";
import type { AppPreferences } from "../../shell/preferences";
import { providerRegisterUrl } from "../../domain/providerEndpoints";
import type { ProviderConfig } from "../../domain/providers";
import { createProviderCardStates } from "./providerCardState";
import { ProviderCard } from "./ProviderCard";
import { makeProviderPanelLog, providerSettingsScope } from "./providerSettingsLogs";
import {
  activeProviderOf,
  backupProviderOf,
  providerGroupOf,
  providerGroups,
  replaceProvider,
  sortByPanelOrder,
  type ProviderGroup,
  type ProviderGroupId,
} from "./providerSettingsModel";

export interface ModelProviderSettingsPanelProps {
  providers: ProviderConfig[];
  keyPresence: Record<string, boolean>;
  /** Provider id → why its stored key cannot be read. */
  keyProblems?: Record<string, string>;
  preferences: AppPreferences;
  selectedProviderId: string;
  /** The shell's provider switch: it also writes the default and swaps the fallback. */
  onSelectedProviderChange: (id: string) => void;
  onSaveKey: (provider: ProviderConfig, key: string) => Promise<boolean>;
  onLog: (logs: LogRecord[]) => void;
  onPreferencesChange: (preferences: AppPreferences) => void;
  onProvidersChange: (providers: ProviderConfig[]) => void;
  openExternal?: (url: string) => Promise<unknown>;
}

const groupTexts: Record<ProviderGroupId, { eyebrow: string; title: string; description: string; role?: string; presetStrip?: string }> = {
  external: {
    eyebrow: "EXTERNAL API",
    title: "外部中转 API",
    description: "优先放置日常主要使用的第三方中转站，例如 APIMart、EvoLink.AI。",
    role: "外部",
  },
  official: {
    eyebrow: "OFFICIAL API",
    title: "官方 API",
    description: "OpenAI、Gemini、智谱等官方 Provider 折叠收纳，避免干扰中转 API 的日常配置。",
    presetStrip: "添加官方预设",
  },
  custom: {
    eyebrow: "CUSTOM API",
    title: "自定义添加",
    description: "用于企业内部代理或未内置的 OpenAI-compatible 中转站，后续可扩展为用户自建 Provider。",
    role: "自定义",
    presetStrip: "添加自定义入口",
  },
};

function KeyStatePill({ ready, problem }: { ready: boolean; problem?: string }) {
  if (!ready && problem !== undefined) {
    return (
      <span className="context-pill problem" title={problem}>
        Key 无法读取
      </span>
    );
  }
  return <span className={`context-pill${ready ? " ready" : ""}`}>{ready ? "Key 已保存" : "未配置 Key"}</span>;
}

export function ModelProviderSettingsPanel(props: ModelProviderSettingsPanelProps) {
  const { providers, keyPresence, preferences, selectedProviderId, onLog } = props;
  const keyProblems = props.keyProblems ?? {};
  const [expandedId, setExpandedId] = useState(() => providers[0]?.id ?? "");
  const [openGroups, setOpenGroups] = useState<Record<ProviderGroupId, boolean>>({ external: true, official: false, custom: false });
  const [secondaryOpen, setSecondaryOpen] = useState(false);
  const [cardStates] = useState(createProviderCardStates);
  // Slow card actions finish against the list the panel was last given.
  const latest = useRef(providers);
  latest.current = providers;

  const active = activeProviderOf(providers, selectedProviderId);
  const backup = backupProviderOf(providers, preferences, active);
  const groups = providerGroups(providers, active?.id);
  const registerUrl = active ? providerRegisterUrl(active.id) : undefined;

  const changeProvider = (id: string, change: (p: ProviderConfig) => ProviderConfig | undefined) => {
    const current = latest.current.find((p) => p.id === id);
    if (!current) return;
    const next = change(current);
    if (!next) return;
    const list = replaceProvider(latest.current, next);
    latest.current = list;
    props.onProvidersChange(list);
  };

  const reveal = (provider: ProviderConfig) => {
    const group = providerGroupOf(provider);
    setOpenGroups((g) => ({ ...g, [group]: true }));
    setSecondaryOpen(true);
    setExpandedId(provider.id);
  };

  const switchActive = (id: string) => {
    const target = providers.find((p) => p.id === id);
    if (!target) return;
    reveal(target);
    if (id === active?.id) return;
    props.onSelectedProviderChange(id);
    onLog([
      makeProviderPanelLog(target, {
        level: "info",
        event: "provider.primary_changed",
        message: "主用 Provider 已更新",
        metadata: { previousProviderId: active?.id ?? "", fallbackProviderId: preferences.fallbackProviderId },
      }),
    ]);
  };

  const addPreset = (preset: ProviderConfig) => {
    const list = sortByPanelOrder([...latest.current, { ...preset, models: [...preset.models], capabilities: [...preset.capabilities] }]);
    latest.current = list;
    props.onProvidersChange(list);
    reveal(preset);
    onLog([
      makeProviderPanelLog(preset, {
        level: "info",
        event: "provider.preset_added",
        message: "已添加 Provider 官方预设",
        metadata: { name: preset.name, baseURL: preset.baseURL },
      }),
    ]);
  };

  const openRegister = async (provider: ProviderConfig, url: string) => {
    onLog([
      makeProviderPanelLog(provider, {
        level: "info",
        event: "provider.register_link_opened",
        message: "已打开 Provider 注册/获取 Key 页面",
        metadata: { providerName: provider.name, registerUrl: url },
      }),
    ]);
    try {
      await (props.openExternal ?? openExternalUrl)(url);
    } catch (error) {
      onLog([
        makeErrorLog({
          error,
          category: "provider",
          scope: providerSettingsScope,
          event: "provider.register_link_open_failed",
          message: "打开 Provider 注册/获取 Key 页面失败",
          source: "ModelProviderSettingsPanel.openProviderRegister",
          metadata: { providerId: provider.id, providerName: provider.name },
        }),
      ]);
    }
  };

  const roleOf = (provider: ProviderConfig, groupRole?: string) => {
    if (provider.id === active?.id) return { label: "主用", className: "primary" };
    if (provider.id === backup?.id) return { label: "备用", className: "backup" };
    return groupRole ? { label: groupRole } : undefined;
  };

  const card = (provider: ProviderConfig, groupRole?: string) => (
    <ProviderCard
      key={provider.id}
      provider={provider}
      keyReady={keyPresence[provider.id] === true}
      keyProblem={keyProblems[provider.id]}
      role={roleOf(provider, groupRole)}
      expanded={expandedId === provider.id}
      onToggleExpanded={() => setExpandedId((id) => (id === provider.id ? "" : provider.id))}
      onChange={changeProvider}
      onLog={onLog}
      onSaveKey={props.onSaveKey}
      cardStates={cardStates}
    />
  );

  const presetStrip = (label: string, presets: ProviderConfig[], external = false) =>
    presets.length > 0 && (
      <div className={`provider-preset-strip${external ? " external" : ""}`}>
        <span>{label}</span>
        {presets.map((preset) => (
          <button key={preset.id} type="button" className="secondary-action compact-button" onClick={() => addPreset(preset)}>
            {preset.name}
          </button>
        ))}
      </div>
    );

  const group = (g: ProviderGroup) => {
    const texts = groupTexts[g.id];
    const open = openGroups[g.id];
    return (
      <section key={g.id} className={`provider-collapsible-group${open ? " open" : ""}`} data-group={g.id}>
        <button type="button" className="provider-group-toggle" aria-expanded={open} onClick={() => setOpenGroups((s) => ({ ...s, [g.id]: !open }))}>
          <span>
            <span className="eyebrow">{texts.eyebrow}</span>
            <strong>{texts.title}</strong>
            <small>{texts.description}</small>
          </span>
          <span className="provider-group-count">{g.count} 个</span>
          <ChevronDown size={18} aria-hidden="true" />
        </button>
        {open && (
          <div className="provider-group-body">
            {texts.presetStrip && presetStrip(texts.presetStrip, g.missingPresets)}
            {g.shown.map((p) => card(p, texts.role))}
          </div>
        )}
      </section>
    );
  };

  return (
    <section className="panel provider-settings-panel">
      <div className="section-heading">
        <div>
          <h2>模型与 API 设置</h2>
          <p>每个 Provider 独立设置文字、图片、视频默认模型，工具箱后续会按能力自动调用。</p>
        </div>
      </div>
      {active && (
        <section className="active-api-shell">
          <div className="active-api-switch">
            <div className="active-api-summary">
              <span className="eyebrow">当前 API</span>
              <strong>{active.name}</strong>
              {registerUrl && (
                <button type="button" className="provider-register-link" onClick={() => void openRegister(active, registerUrl)}>
                  <ExternalLink size={13} aria-hidden="true" />
                  注册 / 获取 Key
                </button>
              )}
              <span className="active-api-base" title={active.baseURL}>
                {active.baseURL}
              </span>
              <KeyStatePill ready={keyPresence[active.id] === true} problem={keyProblems[active.id]} />
            </div>
            <div className="active-api-controls">
              <label htmlFor="active-api-select">切换 API 站点</label>
              <select id="active-api-select" value={active.id} onChange={(e) => switchActive(e.target.value)}>
                {providers.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </select>
            </div>
          </div>
          <ProviderCard
            key={active.id}
            provider={active}
            keyReady={keyPresence[active.id] === true}
            keyProblem={keyProblems[active.id]}
            role={{ label: "当前使用", className: "primary" }}
            expanded
            onChange={changeProvider}
            onLog={onLog}
            onSaveKey={props.onSaveKey}
            cardStates={cardStates}
          />
        </section>
      )}
      {presetStrip("添加外部中转 API", groups.external.missingPresets, true)}
      <details className="provider-secondary-list" open={secondaryOpen} onToggle={(e) => setSecondaryOpen(e.currentTarget.open)}>
        <summary>
          <strong>其他 API 站点管理</strong>
          <span>只在需要切换、添加或维护其他 Provider 时展开。</span>
        </summary>
        <div className="provider-settings-list">
          {group(groups.external)}
          {group(groups.official)}
          {group(groups.custom)}
        </div>
      </details>
    </section>
  );
}
