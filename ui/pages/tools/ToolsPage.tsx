// The tools page: the running strip, one card per registered tool, and the
// note that tools open in their own desktop windows.
import { AppWindow, Calculator, Toolbox, Video } from "lucide-react";
import { useMemo } from "react";
import { indexToolAgentBindings } from "../../domain/agents";
import { toolDefinitions, type ToolDefinition } from "../../shell/toolRegistry";
import type { ToolsPageInputs } from "../pageInputs";
import { runningStrip, runningTools, toolCardView } from "./toolsModel";

function CardIcon({ tool }: { tool: ToolDefinition }) {
  if (tool.id === "roi-calculator") return <Calculator size={22} aria-hidden="true" />;
  if (tool.category === "video") return <Video size={22} aria-hidden="true" />;
  return <Toolbox size={22} aria-hidden="true" />;
}

export interface ToolsPageViewProps extends ToolsPageInputs {
  tools?: readonly ToolDefinition[];
}

export function ToolsPageView({ toolWindows, openTool, preferences, tools = toolDefinitions, preload }: ToolsPageViewProps) {
  const agents = useMemo(() => indexToolAgentBindings(preferences, tools), [preferences, tools]);
  const running = runningTools(toolWindows, tools);
  const strip = runningStrip(running);
  const open = new Set(toolWindows.map((entry) => entry.toolId));
  // A failed preload is retried when the tool opens; nothing to report here.
  const warm = (toolId: string) => void preload(toolId).catch(() => undefined);

  return (
    <section className="page-workspace" data-page="tools">
      <div className="tools-layout">
        <div className="panel tool-running-strip">
          <strong>{strip.title}</strong>
          <span>{strip.detail}</span>
        </div>
        <div className="tool-grid">
          {tools.map((tool) => {
            const card = toolCardView(tool, open.has(tool.id), agents);
            return (
              <article
                key={tool.id}
                className={`panel ${card.className}`}
                data-tool-id={tool.id}
                aria-disabled={card.button.disabled || undefined}
                onPointerEnter={() => warm(tool.id)}
                onFocus={() => warm(tool.id)}
              >
                <div className="tool-card-head">
                  <CardIcon tool={tool} />
                  <div>
                    <h3>{tool.name}</h3>
                    <p>{tool.description}</p>
                  </div>
                </div>
                <div className="chips tool-card-tags">
                  {card.tags.map((tag, index) => (
                    <span
                      key={`${index}-${tag.label}`}
                      className={`tool-tag ${tag.tone}${tag.label === "运行中" ? " tool-running-chip" : ""}`}
                      title={tag.title}
                    >
                      {tag.label}
                    </span>
                  ))}
                </div>
                <button
                  type="button"
                  className={card.button.className}
                  title={card.button.title}
                  disabled={card.button.disabled}
                  onClick={() => void openTool(tool.id)}
                >
                  {card.button.label}
                </button>
              </article>
            );
          })}
        </div>
        <div className="native-tool-window-note">
          <AppWindow size={20} aria-hidden="true" />
          <div>
            <strong>工具会在独立桌面窗口中打开</strong>
            <p>主窗口只负责入口、系统设置、日志、任务记录和画廊。重复点击同一工具会聚焦已有窗口。</p>
          </div>
        </div>
      </div>
    </section>
  );
}

export default function ToolsPage(props: ToolsPageInputs) {
  return <ToolsPageView {...props} />;
}
