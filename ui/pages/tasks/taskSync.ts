// The tasks page's task update: the main window's record store patches,
// renews and writes the task, loaded or only stored (it broadcasts nothing
// itself), and the updated record is then sent to the other windows, which
// keep their own lists.
import type { TaskRecord } from "../../shell/records";
import type { RuntimeStore } from "../../shell/runtimeStore";
import { emitRuntimeRecordSync } from "../../shell/runtimeSync";

export function broadcastingTaskUpdate(
  store: Pick<RuntimeStore, "updateTask">,
): (id: string, patch: Partial<TaskRecord>) => Promise<TaskRecord | undefined> {
  return async (id, patch) => {
    const updated = await store.updateTask(id, patch);
    if (updated) void emitRuntimeRecordSync("runtime-task-updated", updated, "main");
    return updated;
  };
}
