import type { TasksPageInputs } from "./pageInputs";
import { PagePlaceholder } from "./PagePlaceholder";

export default function TasksPage(_props: TasksPageInputs) {
  return <PagePlaceholder page="tasks" />;
}
