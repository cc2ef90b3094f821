// Writing a tool's log records from its actions.
import type { LogRecord } from "../../../shell/logs";
import type { ToolRuntimeContext } from "../../../shell/toolContext";

/** Hands the records that were made (nulls are skipped) to the tool's log; a failing log never takes an action down with it. */
export function logSafely(getContext: () => Pick<ToolRuntimeContext, "log">, entries: Array<LogRecord | null>): void {
  try {
    getContext().log(entries.filter((e): e is LogRecord => e !== null));
  } catch {
    // Swallowed on purpose: the action's own outcome matters more than its log line.
  }
}
