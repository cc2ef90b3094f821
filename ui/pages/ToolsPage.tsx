import type { ToolsPageInputs } from "./pageInputs";
import { PagePlaceholder } from "./PagePlaceholder";

export default function ToolsPage(_props: ToolsPageInputs) {
  return <PagePlaceholder page="tools" />;
}
