#pragma once
// Operations shared by the database commands of this folder.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "storage/sqlite_support.hpp"

namespace qavo::storage {

// Creates the database file private to the user when missing, and tightens the
// modes of its folder, the file and its journal files; failures are ignored.
void protect_database_files(const std::string& database_path);

// Set-up and connection in one step: what every database command does first.
Result<Connection> prepare_connection(const AppHandle& app);

// The database file itself, whatever the set-up or a refusal say.
Result<Connection> open_database_file(const std::string& path);
// Whether the file or its write-ahead log holds anything (a missing or empty
// file is a new database).
bool database_holds_data(const std::string& path);
// The database path of the data folder, touching nothing on disk.
Result<std::string> database_path_only();

// The file's trust (integrity.cpp).
// Cheap, and reads only: a folder and file this user can write, a header that
// agrees with the file's length, tables (or an application id) of this
// application or none, and a ledger that agrees. Milliseconds at any size.
Result<bool> check_database_cheaply(sqlite3* db, const std::string& path);
// The full check: the cheap one and SQLite's quick check, which reads every page.
Result<bool> check_existing_database(sqlite3* db, const std::string& path);
// Sets this application's id in the file's header (files created or accepted).
Result<bool> stamp_application_id(sqlite3* db);
// A ledger row against the known migrations: a known version under another
// name is refused.
Result<bool> verify_known_migration(int64_t version, std::string_view name);
// A refused file fails every command with the reason; none forgets it. A
// reason set is logged and announced to the status listener.
void set_runtime_database_refusal(const std::string& path, std::optional<std::string> reason);
// The path is neither refused nor set up: the next command sets a new file up.
void forget_runtime_database(const std::string& path);
std::optional<std::string> refusal_of(const std::string& path);
// true: set up in this process; false: to be set up; an error: refused.
Result<bool> runtime_database_ready(const std::string& path);
// A failed set-up: refused when the step's failure stays until the file
// changes. Gives the text to answer with (a refusal's when there is one).
enum class SetupStep { check, other };
std::string note_setup_failure(const std::string& path, const std::string& reason, SetupStep step);
// Whether the file was closed cleanly last time: read (and the marker
// removed) before the first set-up in this process opens the file.
bool closed_cleanly_last_time(const std::string& path);
// Whether the set-up of an existing file leaves a full check due: closed
// uncleanly last time (the marker is consumed), refused or failed earlier in
// this process, or not checked for a week.
bool full_check_wanted(sqlite3* db, const std::string& path, bool existing);
// A set-up has opened the file: damage its statements meet from now on refuses it.
void note_setting_up(const std::string& path, sqlite3* db);
// The full check's state of a file: due or not after its set-up, dropped
// when it is refused or forgotten (full_check.cpp).
void set_full_check(const std::string& path, bool due);
void drop_full_check(const std::string& path);
// The clean-exit verdict read for a path is forgotten: another file takes its place.
void forget_clean_exit(const std::string& path);
// Refused or failed to set up since its last set-up.
bool runtime_database_troubled(const std::string& path);
// Files set up in this process and not refused.
std::vector<std::string> usable_runtime_databases();
// Records a set-up: the file's identity, and whether its full check is due.
Result<bool> note_runtime_database_ready(const std::string& path, sqlite3* db, bool check_due);
// One stat against the identity recorded at set-up (true: the same file;
// false: not set up in this process); a file gone or replaced is refused.
Result<bool> verify_runtime_database_identity(const std::string& path);
// Called with every failure a statement meets: damage to a file set up in
// this process refuses it.
void report_damage(sqlite3* db, int result_code, const std::string& text);
// The busy timeout of a connection opened on the calling thread.
int busy_wait_ms();
// The installed folder claim's refusal, if any.
std::optional<std::string> claim_data_folder();

// Tables, migration ledger, indexes and full-text tables: the set-up of a new
// file or of one the check passed (the journal mode is the caller's choice).
Result<bool> set_up_runtime_schema(sqlite3* db);
// A keep-aside that a crash or kill left unfinished beside the database is
// finished when its new file was complete, else undone (the seller's file back
// in place, the partial new file removed). True when there was none or it is
// resolved; an error names what stands where when neither could be done.
Result<bool> resolve_unfinished_set_aside(const std::string& database_path);

// Called with every connection that `open_runtime_database` opens, before it
// is handed out. Tests use it to install an authorizer; null in the product.
using ConnectionHook = void (*)(sqlite3*);
void set_connection_hook(ConnectionHook hook);

Result<bool> migrate_app_logs_fts(sqlite3* db);
Result<bool> migrate_task_asset_fts(sqlite3* db);

// Whether the full-text table of a record table exists ("task_records",
// "generated_assets"; anything else gives false).
bool table_exists(sqlite3* db, std::string_view record_table);
bool app_logs_fts_exists(sqlite3* db);
Result<uint64_t> count_table_rows(sqlite3* db, std::string_view table);
// Rows of a full-text table.
Result<uint64_t> count_fts_rows(sqlite3* db, std::string_view fts_table, std::string_view phrase);
bool records_fts_in_sync(sqlite3* db, std::string_view record_table);
Result<bool> rebuild_records_fts(sqlite3* db, std::string_view record_table);
Result<bool> rebuild_app_logs_fts(sqlite3* db);
// FTS5's own integrity check: true when the index is intact, false when it is
// damaged; an error when the check could not run (locked, I/O, memory).
Result<bool> fts_index_intact(sqlite3* db, std::string_view fts_table);
// Empties a full-text table by dropping and recreating it, also when its
// shadow tables are broken.
Result<bool> empty_fts_table(sqlite3* db, std::string_view fts_table, std::string_view phrase);
// Empties and refills one index ("app_logs_fts", "task_records_fts",
// "generated_assets_fts") from its record table, in one unit.
Result<bool> rebuild_fts_index(sqlite3* db, std::string_view fts_table);
// FTS5's integrity check of the three indexes (reads every stored text: for
// a worker), and a rebuild of each one found damaged or behind its table.
// An error when a check could not run or a rebuild failed; the others are
// still checked.
Result<bool> check_and_repair_fts_indexes(sqlite3* db);

// A search found an index damaged or behind: it is rebuilt on a worker with a
// connection of its own, one rebuild at a time per index and file, and its
// searches scan until then. Returns at once.
void request_fts_repair(sqlite3* db, std::string_view fts_table);
bool fts_repair_pending(sqlite3* db, std::string_view fts_table);
// Whether a statement on an index failed the way a damaged index fails
// (broken pages, a shadow table or its settings gone), by the error's class.
bool index_damage_error(const std::string& error);
// Tests run the repairs when they choose (null: the worker pool), and wait
// for those under way, which also forgets recent failures.
using FtsRepairRunner = void (*)(std::function<void()> task);
void set_fts_repair_runner(FtsRepairRunner runner);
void wait_for_fts_repairs();
// Log index rows carry their log's row id (a ledger row says so), which lets a
// search page walk the logs in time order and look each one up in the index.
Result<bool> record_log_fts_rowids(sqlite3* db);
bool log_fts_shares_rowids(sqlite3* db);
Result<bool> migrate_log_fts_rowids(sqlite3* db);

// Record kinds.
struct RecordTable {
  const char* kind;
  const char* table;
  const char* time_column;
  const char* fts_table;  // null when the kind has none
};
Result<const RecordTable*> record_table_for_kind(std::string_view kind);
const RecordTable& record_table_by_name(std::string_view table);

// Row write with its full-text row.
Result<bool> upsert_record_row(sqlite3* db, const RecordTable& table, std::string_view key, const Json& payload);
Result<bool> delete_record_fts_row(sqlite3* db, std::string_view table, std::string_view key);
Result<bool> record_row_exists(sqlite3* db, const RecordTable& table, std::string_view id,
                               std::string_view phrase);
// Removes the full-text rows of many ids with one pass over the index (its id
// column is not indexed, so each single delete is a full scan).
Result<bool> delete_fts_rows(sqlite3* db, const char* fts_table, const std::vector<std::string>& ids,
                             std::string_view phrase);

// Deletes, one by one, the rows of `table` whose time column is before now
// plus `modifier` and whose payload `expired` picks; their full-text rows go
// in one pass afterwards, also for the rows deleted before a failure.
// `candidates`, when given, is an SQL condition narrowing the rows read.
Result<uint64_t> delete_old_rows_where(sqlite3* db, const RecordTable& table, const std::string& modifier,
                                       const std::function<bool(const Json&)>& expired, std::string_view fts_phrase,
                                       std::string_view candidates = {});

// Full-text content of one record.
std::string log_fts_content(const Json& payload);
std::string record_fts_content(std::string_view table, const Json& payload);

// The id of a record element when it is a non-blank JSON string (returned untrimmed).
std::optional<std::string> usable_record_id(const Json& element);

// "-{days} days", the day count clamped so that SQLite's date arithmetic
// never overflows (a huge retention reaches back before any row).
std::string days_modifier(uint64_t days);

// Removes debug logs and routine info logs written before now minus `days`.
Result<uint64_t> prune_routine_logs(sqlite3* db, uint64_t days);

// Parses JSON text; the failure is the reader's own message.
Result<Json> parse_json_text(std::string_view text);

}  // namespace qavo::storage
