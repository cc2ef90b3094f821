#pragma once
// Bodies of the runtime-database commands. Each runs on the calling thread
// and returns its value or an error text (class token first).

#include <cstdint>
#include <string>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "storage/records.hpp"

namespace qavo::storage {

Result<bool> init_app_storage(const AppHandle& app);
Result<OrderedJson> load_state(const AppHandle& app);  // PersistedState
Result<bool> save_state(const AppHandle& app, const PersistedState& state);
Result<OrderedJson> load_tool_window_bootstrap_state(const AppHandle& app);
Result<bool> upsert_runtime_record(const AppHandle& app, const std::string& kind, const Json& payload);
Result<bool> delete_runtime_record(const AppHandle& app, const std::string& kind, const std::string& id);
Result<bool> clear_runtime_records(const AppHandle& app, const std::string& kind);
Result<RawJson> query_runtime_records(const AppHandle& app, const RuntimeQueryOptions& options);  // JSON array
Result<uint64_t> count_runtime_records(const AppHandle& app, const RuntimeQueryOptions& options);
Result<OrderedJson> rebuild_log_fts(const AppHandle& app);  // LogFtsStatus
Result<bool> append_runtime_logs(const AppHandle& app, const std::vector<Json>& entries);
Result<OrderedJson> prune_runtime_logs(const AppHandle& app, const LogPruneOptions& options);
Result<OrderedJson> run_storage_cleanup(const AppHandle& app, const StorageCleanupOptions& options);
// Only for a file the check refuses: renames it (and its journal files) aside
// with a time stamp, sets a new database up and copies back every row of this
// application's tables that can still be read. Never deletes anything.
Result<OrderedJson> set_aside_runtime_database(const AppHandle& app);

}  // namespace qavo::storage
