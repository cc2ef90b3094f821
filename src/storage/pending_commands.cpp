// Placeholder bodies: these commands are registered with their real
// arguments but are not available yet.

#include "storage/commands.hpp"

namespace qavo::storage {

Result<OrderedJson> load_state(const AppHandle& /*app*/) {
  return fail("命令 load_state 暂不可用。");
}

Result<bool> save_state(const AppHandle& /*app*/, const PersistedState& /*state*/) {
  return fail("命令 save_state 暂不可用。");
}

Result<OrderedJson> load_tool_window_bootstrap_state(const AppHandle& /*app*/) {
  return fail("命令 load_tool_window_bootstrap_state 暂不可用。");
}

Result<OrderedJson> rebuild_log_fts(const AppHandle& /*app*/) {
  return fail("命令 rebuild_log_fts 暂不可用。");
}

Result<OrderedJson> prune_runtime_logs(const AppHandle& /*app*/, const LogPruneOptions& /*options*/) {
  return fail("命令 prune_runtime_logs 暂不可用。");
}

Result<OrderedJson> run_storage_cleanup(const AppHandle& /*app*/, const StorageCleanupOptions& /*options*/) {
  return fail("命令 run_storage_cleanup 暂不可用。");
}

}  // namespace qavo::storage
