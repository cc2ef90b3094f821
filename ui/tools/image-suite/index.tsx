// Stand-in for the image-set tool until its own module lands.
import type { ToolRuntimeContext } from "../../shell/toolContext";

export function MainImageTool({ context }: { context: ToolRuntimeContext }) {
  return (
    <section className="panel tool-pending-module">
      <h2>{context.sandbox.toolName || "电商套图生成"}</h2>
      <p>该工具尚未开放，接入完成后即可在此窗口使用。</p>
    </section>
  );
}
