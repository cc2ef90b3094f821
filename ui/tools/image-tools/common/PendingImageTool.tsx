// Stand-in view of an image tool whose own module has not landed yet.
import type { ToolRuntimeContext } from "../../../shell/toolContext";

export function PendingImageTool({ context, fallbackName }: { context: ToolRuntimeContext; fallbackName: string }) {
  return (
    <section className="panel tool-pending-module">
      <h2>{context.sandbox.toolName || fallbackName}</h2>
      <p>该工具尚未开放，接入完成后即可在此窗口使用。</p>
    </section>
  );
}
