// Custom-product image tool (stand-in until its own module lands).
import type { ToolRuntimeContext } from "../../../shell/toolContext";
import { PendingImageTool } from "../common/PendingImageTool";

export function CustomProductImageTool({ context }: { context: ToolRuntimeContext }) {
  return <PendingImageTool context={context} fallbackName="定制类产品生图" />;
}
