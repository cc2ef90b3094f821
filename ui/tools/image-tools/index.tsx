// Stand-ins for the marketing, custom-product and competitor-template tools
// until their own modules land.
import type { ToolRuntimeContext } from "../../shell/toolContext";

function PendingTool({ context, fallbackName }: { context: ToolRuntimeContext; fallbackName: string }) {
  return (
    <section className="panel tool-pending-module">
      <h2>{context.sandbox.toolName || fallbackName}</h2>
      <p>该工具尚未开放，接入完成后即可在此窗口使用。</p>
    </section>
  );
}

export function MarketingImageTool({ context }: { context: ToolRuntimeContext }) {
  return <PendingTool context={context} fallbackName="营销生图" />;
}

export function CustomProductImageTool({ context }: { context: ToolRuntimeContext }) {
  return <PendingTool context={context} fallbackName="定制类产品生图" />;
}

export function CompetitorTemplateTool({ context }: { context: ToolRuntimeContext }) {
  return <PendingTool context={context} fallbackName="竞品图套版" />;
}
