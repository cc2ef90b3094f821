// The "Agent 中心" section of the settings page: the agent library, every
// tool's bindings, and the editor. It changes nothing itself: every result
// goes to onPreferencesChange.
import { Bot, Link2, RefreshCw, ShieldCheck, Wrench } from "lucide-react";
import { useState } from "react";
import { SystemStatusItem } from "../../shell/components";
import { createLatestRequest } from "../../shell/latest";
import type { LogRecord } from "../../shell/logs";
import type { AppPreferences } from "../../shell/preferences";
import { toolDefinitions } from "../../shell/toolRegistry";
import { platformProfiles } from "../../domain/platforms";
import { expectedAgentKindLabel, type AgentKind, type AgentProfile } from "../../domain/agents";
import type { ProviderConfig } from "../../domain/providers";
import {
  agentCardLine,
  agentMappingLine,
  agentSummaryTiles,
  bindingChips,
  changeAgentKind,
  deleteAgent,
  deleteConfirmText,
  editAgentEditor,
  indexAgents,
  newAgentEditor,
  applyOptimizeOutcome,
  optimizeAgent,
  rebuildConfirmText,
  rebuildPresetBindings,
  repairBindings,
  saveAgent,
  toggleEditorTool,
  type AgentCenterTool,
  type AgentEditorState,
  type OptimizeDeps,
} from "./agentCenterModel";
import { AgentEditorDialog } from "./AgentEditorDialog";

export interface AgentCenterPanelProps {
  preferences: AppPreferences;
  provider?: ProviderConfig;
  providerKeyReady: boolean;
  onPreferencesChange: (preferences: AppPreferences) => void;
  onLog: (logs: LogRecord[]) => void;
  /** window.confirm in the application. */
  confirm?: (text: string) => boolean;
  tools?: readonly AgentCenterTool[];
  generate?: OptimizeDeps["generate"];
}

const tileIcons = [<Bot key="a" size={18} />, <Link2 key="b" size={18} />, <Wrench key="c" size={18} />, <ShieldCheck key="d" size={18} />];

export function AgentCenterPanel(props: AgentCenterPanelProps) {
  const { preferences, onLog } = props;
  const tools = props.tools ?? toolDefinitions;
  const confirm = props.confirm ?? ((text: string) => window.confirm(text));
  const [editor, setEditor] = useState<AgentEditorState | null>(null);
  const [optimizing, setOptimizing] = useState(false);
  // An optimisation belongs to the editor session it started in: closing or
  // opening an editor supersedes it, and its answer is then dropped.
  const [optimizeLatest] = useState(createLatestRequest);
  const openEditor = (next: AgentEditorState | null) => {
    optimizeLatest.supersede();
    setOptimizing(false);
    setEditor(next);
  };

  const index = indexAgents(preferences, tools);
  const profiles = preferences.agentProfiles ?? [];

  const commit = (change: { preferences: AppPreferences; log: LogRecord }) => {
    props.onPreferencesChange(change.preferences);
    onLog([change.log]);
  };

  const optimize = async () => {
    if (!editor) return;
    const ticket = optimizeLatest.begin();
    setOptimizing(true);
    try {
      const outcome = await optimizeAgent(editor, props.provider, props.providerKeyReady, tools, {
        generate: props.generate,
        onStarted: (notice) => setEditor((e) => (e ? { ...e, notice } : e)),
      });
      onLog(outcome.logs);
      // The answer goes over the editor as it is now, not as it was sent.
      if (ticket.current) setEditor((e) => (e ? applyOptimizeOutcome(e, outcome) : e));
    } finally {
      if (ticket.current) setOptimizing(false);
    }
  };

  const save = () => {
    if (!editor) return;
    commit(saveAgent(preferences, editor, tools));
    openEditor(null);
  };

  const remove = (agent: AgentProfile) => {
    // A new agent that was never saved has nothing to delete: discard the draft.
    if (!profiles.some((p) => p.id === agent.id)) {
      setEditor(null);
      return;
    }
    if (!confirm(deleteConfirmText(preferences, agent))) return;
    commit(deleteAgent(preferences, agent));
    openEditor(null);
  };

  const rebuild = () => {
    if (!confirm(rebuildConfirmText)) return;
    commit(rebuildPresetBindings(preferences, tools));
  };

  return (
    <section className="panel agent-center-panel">
      <div className="section-heading">
        <div>
          <h2>Agent 中心</h2>
          <p>集中维护内置 Agent，并映射到需要使用 Agent 的工具。工具页只读取这里的配置。</p>
        </div>
        <div className="agent-center-actions">
          <button
            type="button"
            className="secondary-action compact-button"
            title="清理不存在的工具、已删除的 Agent、不兼容用途绑定，并同步 Agent 工具作用域"
            onClick={() => commit(repairBindings(preferences, tools))}
          >
            <Wrench size={15} aria-hidden="true" />
            修复绑定
          </button>
          <button
            type="button"
            className="secondary-action compact-button"
            title="恢复内置预设 Agent 的默认工具绑定，并保留用户自建 Agent 的有效绑定"
            onClick={rebuild}
          >
            <RefreshCw size={15} aria-hidden="true" />
            重建预设
          </button>
          <button type="button" className="primary-action compact-button" onClick={() => openEditor(newAgentEditor())}>
            新增 Agent
          </button>
        </div>
      </div>

      <div className="agent-summary-strip">
        {agentSummaryTiles(preferences, tools, index).map((tile, i) => (
          <SystemStatusItem key={tile.label} tone={tile.tone} icon={tileIcons[i]} label={tile.label} value={tile.value} />
        ))}
      </div>

      <section className="agent-mapping-panel">
        <div className="compact-heading">
          <h3>Agent 调用区</h3>
          <p>当前创建的 Agent 会在这里集中展示；点击卡片可编辑、保存或删除。</p>
        </div>
        <div className="agent-library-grid">
          {profiles.map((agent) => (
            <button
              key={agent.id}
              type="button"
              className={`agent-library-card${agent.enabled ? "" : " disabled"}`}
              data-agent-id={agent.id}
              onClick={() => openEditor(editAgentEditor(agent, index))}
            >
              <span className="eyebrow">{agentCardLine(agent)}</span>
              <strong>{agent.name}</strong>
              <p>{agent.description || "未填写说明"}</p>
              <small>{agentMappingLine(agent, index, platformProfiles)}</small>
            </button>
          ))}
        </div>
      </section>

      <section className="agent-mapping-panel">
        <div className="compact-heading">
          <h3>工具绑定概览</h3>
          <p>这里只展示当前绑定结果；一个工具可以绑定多个 Agent，工具页会读取该工具自己的 Agent 列表。</p>
        </div>
        <div className="agent-binding-list">
          {tools.map((tool) => {
            const chips = bindingChips(tool.id, index);
            return (
              <div key={tool.id} className="agent-binding-row" data-tool-id={tool.id}>
                <div>
                  <strong>{tool.name}</strong>
                  <p>
                    {tool.description} · 适用 {expectedAgentKindLabel(tool)}
                  </p>
                </div>
                <div className="agent-binding-chip-row">
                  {chips.length > 0 ? (
                    chips.map((chip) => (
                      <span
                        key={chip.agentId}
                        className={`agent-binding-chip${chip.isDefault ? " default" : ""}${chip.disabled ? " disabled" : ""}`}
                      >
                        {chip.text}
                      </span>
                    ))
                  ) : (
                    <span className="agent-binding-chip empty">未绑定 Agent</span>
                  )}
                </div>
              </div>
            );
          })}
        </div>
      </section>

      {editor && (
        <AgentEditorDialog
          editor={editor}
          tools={tools}
          platforms={platformProfiles}
          index={index}
          keyReady={props.providerKeyReady}
          optimizing={optimizing}
          onChange={setEditor}
          onKindChange={(kind: AgentKind) => setEditor(changeAgentKind(editor, kind, tools))}
          onToggleTool={(toolId) => setEditor(toggleEditorTool(editor, toolId))}
          onOptimize={() => void optimize()}
          onSave={save}
          onDelete={() => remove(editor.agent)}
          onClose={() => openEditor(null)}
        />
      )}
    </section>
  );
}
