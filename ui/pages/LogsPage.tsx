import type { LogsPageInputs } from "./pageInputs";
import { PagePlaceholder } from "./PagePlaceholder";

export default function LogsPage(_props: LogsPageInputs) {
  return <PagePlaceholder page="logs" />;
}
