// Marketing image tool.
import type { ToolRuntimeContext } from "../../../shell/toolContext";
import { PendingImageTool } from "../common/PendingImageTool";

export function MarketingImageTool({ context }: { context: ToolRuntimeContext }) {
  return <PendingImageTool context={context} fallbackName="营销生图" />;
}
