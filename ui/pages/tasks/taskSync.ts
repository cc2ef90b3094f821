// The tasks page's task update: the main window's record store patches,
// renews and writes the task (it broadcasts nothing itself), and the updated
// record is then sent to the other windows, which keep their own lists.
import type { TaskRecord } from "../../shell/records";
import type { RuntimeStore } from "../../shell/runtimeStore";
import { emitRuntimeRecordSync } from "../../shell/runtimeSync";

export function broadcastingTaskUpdate(
  store: Pick<RuntimeStore, "updateTask">,
  getTasks: () => TaskRecord[],
): (id: string, patch: Partial<TaskRecord>) => void {
  return (id, patch) => {
    store.updateTask(id, patch);
    const updated = getTasks().find((t) => t.id === id);
    if (updated) void emitRuntimeRecordSync("runtime-task-updated", updated, "main");
  };
}
