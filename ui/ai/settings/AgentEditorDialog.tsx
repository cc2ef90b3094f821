// The agent editor dialog of the agent centre: keyword and AI optimise, the
// agent's fields, and the tools it is bound to.
import { Sparkles, X } from "lucide-react";
import { createPortal } from "react-dom";
import { useDialog } from "../../shell/dialogStack";
import type { ToolAgentBindingIndex } from "../../domain/agents";
import { agentKindLabels, type AgentKind } from "../../domain/agents";
import { bindableTools, toolBindingState, type AgentCenterTool, type AgentEditorState } from "./agentCenterModel";

export interface AgentEditorDialogProps {
  editor: AgentEditorState;
  tools: readonly AgentCenterTool[];
  platforms: ReadonlyArray<{ id: string; name: string }>;
  index: ToolAgentBindingIndex;
  keyReady: boolean;
  optimizing: boolean;
  onChange: (editor: AgentEditorState) => void;
  onKindChange: (kind: AgentKind) => void;
  onToggleTool: (toolId: string) => void;
  onOptimize: () => void;
  onSave: () => void;
  onDelete: () => void;
  onClose: () => void;
}

const structureChips = ["Role", "Objective", "Tools", "Inputs", "Workflow", "Output", "Constraints", "Risks", "Checklist"];

export function AgentEditorDialog(props: AgentEditorDialogProps) {
  const dialogRef = useDialog(props.onClose, props.optimizing);
  const { editor, tools, index } = props;
  const { agent } = editor;
  const bindable = bindableTools(agent, tools);
  const selectedCount = bindable.filter((t) => editor.selectedToolIds.includes(t.id)).length;
  const setAgent = (patch: Partial<typeof agent>) => props.onChange({ ...editor, agent: { ...agent, ...patch } });

  return createPortal(
    <div className="modal-backdrop">
      <div className="agent-editor-modal" ref={dialogRef} role="dialog" aria-modal="true" aria-labelledby="agent-editor-title">
        <header className="modal-header">
          <div>
            <h2 id="agent-editor-title">编辑 Agent</h2>
            <p>先绑定目标工具，再用关键词生成结构化 Agent Prompt；工具只读取策略边界，不允许 Agent 覆盖工具协议。</p>
          </div>
          <button type="button" className="icon-button" title="关闭" aria-label="关闭" onClick={props.onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        </header>
        <div className="agent-editor-body">
          <div className="agent-optimize-row">
            <label>
              <span>关键词</span>
              <input
                className="agent-keyword"
                value={editor.keyword}
                placeholder="例如：乐天主图优化，提升点击率，日系简洁，高级感，避免夸大宣传"
                onChange={(e) => props.onChange({ ...editor, keyword: e.target.value })}
              />
            </label>
            <button
              type="button"
              className="primary-action compact-button agent-optimize-button"
              disabled={props.optimizing || !props.keyReady}
              title={props.keyReady ? "根据关键词生成结构化 Agent Prompt" : "请先在模型与 API 设置保存当前 Provider 的 API Key"}
              onClick={props.onOptimize}
            >
              <Sparkles size={15} aria-hidden="true" />
              {props.optimizing ? "优化中" : "AI 优化"}
            </button>
          </div>
          <p className="compact-note">AI 优化会优先读取下方已绑定工具。绑定到“电商套图生成”时，Agent 只约束智能优化策略，不会进入最终图片 Prompt。</p>
          <div className="agent-structure-hint">
            <span>固定结构</span>
            {structureChips.map((chip) => (
              <em key={chip}>{chip}</em>
            ))}
          </div>
          <div className="agent-form-grid">
            <label>
              <span>Agent 名称</span>
              <input className="agent-name" value={agent.name} onChange={(e) => setAgent({ name: e.target.value })} />
            </label>
            <div className="agent-editor-toggle">
              <span>状态</span>
              <button
                type="button"
                className={`compact-toggle${agent.enabled ? " active" : ""}`}
                aria-pressed={agent.enabled}
                onClick={() => setAgent({ enabled: !agent.enabled })}
              >
                {agent.enabled ? "启用" : "停用"}
              </button>
            </div>
            <label>
              <span>Agent 用途</span>
              <select className="agent-kind" value={agent.kind} onChange={(e) => props.onKindChange(e.target.value as AgentKind)}>
                {(Object.keys(agentKindLabels) as AgentKind[]).map((kind) => (
                  <option key={kind} value={kind}>
                    {agentKindLabels[kind]}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span>默认平台</span>
              <select value={agent.defaultPlatformId ?? ""} onChange={(e) => setAgent({ defaultPlatformId: e.target.value })}>
                <option value="">不绑定平台</option>
                {props.platforms.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </select>
            </label>
            <label className="wide">
              <span>说明</span>
              <input className="agent-description" value={agent.description} onChange={(e) => setAgent({ description: e.target.value })} />
            </label>
            <label className="wide">
              <span>结构化 Agent Prompt</span>
              <textarea className="agent-prompt" rows={8} value={agent.systemPrompt} onChange={(e) => setAgent({ systemPrompt: e.target.value })} />
            </label>
          </div>
          <section className="agent-tool-binding-editor">
            <div className="agent-tool-checkbox-head">
              <div>
                <h3>绑定电商工具</h3>
                <p>按当前 Agent 用途仅显示可绑定工具。一个工具可绑定多个 Agent，保存后工具页会出现可选列表。</p>
              </div>
              <span className="agent-tool-count-badge">已选择 {selectedCount} 个工具</span>
            </div>
            {bindable.length > 0 ? (
              <div className="agent-tool-checkbox-grid">
                {bindable.map((tool) => {
                  const selected = editor.selectedToolIds.includes(tool.id);
                  return (
                    <label key={tool.id} className={`agent-tool-checkbox${selected ? " selected" : ""}`} data-tool-id={tool.id}>
                      <input type="checkbox" checked={selected} onChange={() => props.onToggleTool(tool.id)} />
                      <span>
                        <strong>{tool.name}</strong>
                        <em>{selected ? "已绑定" : "未绑定"}</em>
                        <small>{toolBindingState(tool.id, index)}</small>
                      </span>
                    </label>
                  );
                })}
              </div>
            ) : (
              <p className="agent-tool-empty-state">当前用途暂无可绑定工具，请调整 Agent 用途或等待对应工具上线。</p>
            )}
          </section>
          {editor.notice && (
            <p className="inline-action-status agent-editor-notice" role="status">
              {editor.notice}
            </p>
          )}
        </div>
        <footer className="modal-footer">
          <button type="button" className="danger-action compact-button" onClick={props.onDelete}>
            删除
          </button>
          <button type="button" className="secondary-action compact-button" onClick={props.onClose}>
            取消
          </button>
          <button type="button" className="primary-action compact-button agent-save-button" onClick={props.onSave}>
            保存
          </button>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
