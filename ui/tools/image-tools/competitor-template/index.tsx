// Competitor-template image tool (stand-in until its own module lands).
import type { ToolRuntimeContext } from "../../../shell/toolContext";
import { PendingImageTool } from "../common/PendingImageTool";

export function CompetitorTemplateTool({ context }: { context: ToolRuntimeContext }) {
  return <PendingImageTool context={context} fallbackName="竞品图套版" />;
}
