#pragma once
// Bodies of the runtime-database commands. Each runs on the calling thread
// and returns its value or an error text (class token first).

#include <cstdint>
#include <optional>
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

// The runtime database became refused (with the reason every command now
// answers), or usable again after a refusal or a failed set-up. Called on the
// thread that found it; the listener posts to the main thread itself.
using StorageStatusListener = void (*)(bool refused, const std::string& reason);
void set_storage_status_listener(StorageStatusListener listener);
// Run before a set-up writes in the data folder: takes the folder for this
// process (the instance lock); a text when another process holds it.
using FolderClaim = std::optional<std::string> (*)();
void set_folder_claim(FolderClaim claim);
// Connections opened on the calling thread from now on wait at most 250 ms
// for another process's lock (the thread that owns the windows).
void mark_interactive_thread(bool interactive = true);

// The full check of a file set up this run, when due. Claimed once (true) by
// whoever starts it on a worker; while it is due or running, writes wait.
bool claim_due_full_check();
bool full_check_holds_writes();
// Runs the claimed check on the calling thread (never the main thread): a
// failure refuses the file exactly as a failed start-up check does.
Result<bool> run_due_full_check(const AppHandle& app);
// At a clean shut-down: marks each file in use and settled as closed cleanly,
// with its identity and its log's, for the next start to compare.
void record_clean_exit();

}  // namespace qavo::storage
