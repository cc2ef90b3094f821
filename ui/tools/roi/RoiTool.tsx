// Stand-in for the calculator's page until its view lands: the calculation
// core in this folder is ready, the form and history are not.
import type { ToolRuntimeContext } from "../../shell/toolContext";

export function RoiTool({ context }: { context: ToolRuntimeContext }) {
  return (
    <section className="panel tool-pending-module">
      <h2>{context.sandbox.toolName || "ROI / 利润计算器"}</h2>
      <p>该工具尚未开放，接入完成后即可在此窗口使用。</p>
    </section>
  );
}
