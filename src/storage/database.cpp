// The runtime database file: where it lies, how a connection is opened, and
// the once-per-path set-up of schema, migration ledger and full-text tables
// (their searches, counts and rebuilds are in fts_indexes.cpp).

#include "storage/database.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "files/folders.hpp"
#include "storage/fts_tables.hpp"
#include "storage/internal.hpp"
#include "storage/tables.hpp"

namespace qavo::storage {

namespace {

constexpr const char* kDatabaseFileName = "qavo-davoduz.sqlite";

std::atomic<ConnectionHook> g_connection_hook{nullptr};

// The tables come from the one list in tables.hpp; the indexes follow.
constexpr const char* kSchemaIndexes =
    "CREATE INDEX IF NOT EXISTS idx_task_records_updated_at ON task_records(updated_at DESC);"
    "CREATE INDEX IF NOT EXISTS idx_generated_assets_updated_at ON generated_assets(updated_at DESC);"
    "CREATE INDEX IF NOT EXISTS idx_app_logs_created_at ON app_logs(created_at DESC);"
    "CREATE INDEX IF NOT EXISTS idx_tool_runs_updated_at ON tool_runs(updated_at DESC);"
    "CREATE INDEX IF NOT EXISTS idx_roi_history_records_updated_at ON roi_history_records(updated_at DESC);"
    "CREATE INDEX IF NOT EXISTS idx_task_records_status ON task_records(json_extract(payload, '$.status'));"
    "CREATE INDEX IF NOT EXISTS idx_generated_assets_tool_id ON generated_assets(json_extract(payload, '$.toolId'));"
    "CREATE INDEX IF NOT EXISTS idx_generated_assets_type ON generated_assets(json_extract(payload, '$.type'));"
    "CREATE INDEX IF NOT EXISTS idx_app_logs_level ON app_logs(json_extract(payload, '$.level'));"
    "CREATE INDEX IF NOT EXISTS idx_app_logs_category ON app_logs(json_extract(payload, '$.category'));"
    // Pages are read newest first by the payload's own time: walking these
    // spares a sort of the whole table on every page of a large database.
    "CREATE INDEX IF NOT EXISTS idx_app_logs_time ON app_logs(COALESCE(json_extract(payload, '$.createdAt'), created_at));"
    "CREATE INDEX IF NOT EXISTS idx_task_records_time"
    " ON task_records(COALESCE(json_extract(payload, '$.createdAt'), updated_at));"
    "CREATE INDEX IF NOT EXISTS idx_generated_assets_time"
    " ON generated_assets(COALESCE(json_extract(payload, '$.createdAt'), updated_at));";

const std::string& schema_script() {
  static const std::string script = [] {
    std::string sql;
    for (const auto& table : kAppTables) {
      sql += std::string("CREATE TABLE IF NOT EXISTS ") + table.name + " ( " + table.key + " TEXT PRIMARY KEY, " +
             table.value + " TEXT NOT NULL, " + table.time + " TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);";
    }
    sql += std::string("CREATE TABLE IF NOT EXISTS ") + kLedgerTable +
           " ( version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);";
    return sql + kSchemaIndexes;
  }();
  return script;
}

struct Migration {
  int64_t version;
  const char* name;
};
constexpr Migration kSchemaMigrations[] = {
    {1, "initial_structured_runtime"},
    {2, "runtime_time_indexes"},
    {3, "runtime_filter_indexes"},
};
constexpr Migration kLogFtsMigration{4, "app_logs_fts_trigram"};
constexpr Migration kRecordFtsMigration{5, "task_asset_records_fts_trigram"};
constexpr Migration kLogFtsRowidMigration{6, "app_logs_fts_shared_rowid"};

constexpr const Migration* kKnownMigrations[] = {&kSchemaMigrations[0], &kSchemaMigrations[1], &kSchemaMigrations[2],
                                                 &kLogFtsMigration, &kRecordFtsMigration, &kLogFtsRowidMigration};

constexpr const char* kLedgerInsert = "INSERT OR IGNORE INTO schema_migrations (version, name) VALUES (?1, ?2)";

Result<bool> record_migration(sqlite3* db, const Migration& migration) {
  return run_statement(db, kLedgerInsert, {migration.version, std::string_view(migration.name)},
                       "记录运行时数据库迁移");
}

Result<bool> verify_migration(sqlite3* db, const Migration& migration) {
  constexpr std::string_view phrase = "读取运行时数据库迁移";
  auto statement = Statement::prepare(db, "SELECT name FROM schema_migrations WHERE version = ?1", phrase);
  if (!statement) return fail(statement.error());
  if (auto bound = statement.value().bind({migration.version}, phrase); !bound) return bound;
  auto row = statement.value().step(phrase);
  if (!row) return row;
  if (!row.value()) return fail("运行时数据库迁移缺失：v" + std::to_string(migration.version));
  const std::string stored(statement.value().text(0));
  if (stored != migration.name) {
    return fail("运行时数据库迁移名称不匹配：v" + std::to_string(migration.version) + " 期望 " + migration.name +
                "，实际 " + stored);
  }
  return true;
}

}  // namespace

void set_connection_hook(ConnectionHook hook) { g_connection_hook.store(hook); }

Result<std::string> runtime_database_path(const AppHandle& /*app*/) {
  auto folder = files::resolve_app_data_dir();
  if (!folder) return fail(folder.error());
  std::error_code error;
  std::filesystem::create_directories(folder.value(), error);
  if (error) return fail(files::folder_error_text(folder.value(), error));
  return (std::filesystem::path(folder.value()) / kDatabaseFileName).string();
}

Result<Connection> open_database_file(const std::string& path) {
  constexpr std::string_view open_phrase = "打开运行时数据库";
  if (path.find('\0') != std::string::npos) {
    return fail(sqlite_error_message(open_phrase, SQLITE_MISUSE, "path contains a NUL byte"));
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) {
    // The file is named: the person has to find it to mend it.
    if (!db) return fail(sqlite_error_message(open_phrase, rc, sqlite3_errstr(rc)) + "（" + path + "）");
    return fail(sqlite_error_text(open_phrase, db.get()) + "（" + path + "）");
  }
  sqlite3_extended_result_codes(db.get(), 1);
  if (sqlite3_busy_timeout(db.get(), busy_wait_ms()) != SQLITE_OK) {
    std::string text = sqlite_error_text("设置运行时数据库等待时间", db.get());
    db.reset();
    return fail(text);
  }
  // Under WAL, NORMAL skips the sync at every commit (each statement commits
  // on its own here); the file stays consistent, only the latest commits can
  // be lost on power failure. It halves the time of a batch of log writes.
  sqlite3_exec(db.get(), "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  if (ConnectionHook hook = g_connection_hook.load()) hook(db.get());
  return db;
}

Result<bool> verify_known_migration(int64_t version, std::string_view stored) {
  for (const Migration* known : kKnownMigrations) {
    if (known->version == version && stored != known->name) {
      return fail("运行时数据库迁移名称不匹配：v" + std::to_string(version) + " 期望 " + known->name + "，实际 " +
                  std::string(stored));
    }
  }
  return true;
}

namespace {

off_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Schema, ledger and indexes of a file that passed its checks (or is new).
Result<bool> set_schema_up(sqlite3* db, bool existing) {
  if (auto r = exec_batch(db, "PRAGMA journal_mode=WAL;", "配置运行时数据库"); !r) return r;
  // An existing file is stamped once its full check has passed.
  if (!existing) {
    if (auto r = stamp_application_id(db); !r) return r;
  }
  return set_up_runtime_schema(db);
}

}  // namespace

Result<bool> set_up_runtime_schema(sqlite3* db) {
  if (auto r = exec_batch(db, schema_script().c_str(), "初始化运行时数据库"); !r) return r;
  for (const auto& migration : kSchemaMigrations) {
    if (auto r = record_migration(db, migration); !r) return r;
  }
  for (const auto& migration : kSchemaMigrations) {
    if (auto r = verify_migration(db, migration); !r) return r;
  }
  // Readers fall back when an index is missing or behind, so these may fail.
  // The gallery's "last N days" filter reads this range instead of every
  // asset (the expression is the filter's, character for character).
  (void)exec_batch(db,
                   "CREATE INDEX IF NOT EXISTS idx_generated_assets_record_time ON generated_assets("
                   "COALESCE(json_extract(payload, '$.createdAt'), json_extract(payload, '$.updatedAt'), updated_at));",
                   "初始化画廊时间索引");
  (void)migrate_app_logs_fts(db);
  (void)migrate_log_fts_rowids(db);
  (void)migrate_task_asset_fts(db);
  return true;
}

bool database_holds_data(const std::string& path) { return file_size(path) > 0 || file_size(path + "-wal") > 0; }

Result<std::string> database_path_only() {
  auto folder = files::resolve_app_data_dir();
  if (!folder) return fail(folder.error());
  return (std::filesystem::path(folder.value()) / kDatabaseFileName).string();
}

Result<Connection> open_runtime_database(const AppHandle& app) {
  auto path = database_path_only();
  if (!path) return fail(path.error());
  if (auto refused = refusal_of(path.value())) return fail(*refused);
  // One stat: a file moved, deleted or replaced under the running
  // application is refused rather than silently started anew.
  auto same = verify_runtime_database_identity(path.value());
  if (!same) return fail(same.error());
  if (!same.value()) {
    // Not set up in this process: its folder is made as before.
    if (auto made = runtime_database_path(app); !made) return fail(made.error());
  }
  return open_database_file(path.value());
}

Result<bool> ensure_runtime_database(const AppHandle& app) {
  // Set up already: nothing on disk is made again (a data folder renamed
  // away is found by the identity check, not recreated behind it).
  if (auto path = database_path_only()) {
    auto ready = runtime_database_ready(path.value());
    if (!ready) return ready;
    if (ready.value()) return verify_runtime_database_identity(path.value());
  }
  if (auto folders = files::storage_info(std::nullopt); !folders) return fail(folders.error());
  auto path = runtime_database_path(app);
  if (!path) return fail(path.error());
  if (auto resolved = resolve_unfinished_set_aside(path.value()); !resolved) return fail(resolved.error());
  if (auto ready = runtime_database_ready(path.value()); !ready || ready.value()) return ready;
  // The folder may be new (the old one moved away): this process takes its
  // instance lock before it writes there.
  if (auto claimed = claim_data_folder()) return fail(note_setup_failure(path.value(), *claimed, SetupStep::other));

  const bool existing = database_holds_data(path.value());
  // Before SQLite opens the file (and makes its log): the marker compares
  // the file and log as the last clean exit left them.
  (void)closed_cleanly_last_time(path.value());
  // Once per path and process, before SQLite may create the file: every
  // command opens its own connection, and the modes need setting only once.
  protect_database_files(path.value());
  auto opened = open_database_file(path.value());
  if (!opened) return fail(note_setup_failure(path.value(), opened.error(), SetupStep::other));
  sqlite3* db = opened.value().get();
  note_setting_up(path.value(), db);
  bool due = false;
  if (existing) {
    // Until the file passes, closing this connection must not fold its
    // write-ahead log into it either.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    auto checked = check_database_cheaply(db, path.value());
    if (!checked) return fail(note_setup_failure(path.value(), checked.error(), SetupStep::check));
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    due = full_check_wanted(db, path.value(), existing);
  }
  if (auto schema = set_schema_up(db, existing); !schema) {
    return fail(note_setup_failure(path.value(), schema.error(), SetupStep::other));
  }
  return note_runtime_database_ready(path.value(), db, due);
}

Result<Connection> prepare_connection(const AppHandle& app) {
  if (auto ready = ensure_runtime_database(app); !ready) return fail(ready.error());
  return open_runtime_database(app);
}

Result<bool> migrate_app_logs_fts(sqlite3* db) {
  if (auto r = exec_batch(db, fts_create_statement("app_logs_fts", true).c_str(), "初始化日志全文索引"); !r) {
    return r;
  }
  return record_migration(db, kLogFtsMigration);
}

Result<bool> record_log_fts_rowids(sqlite3* db) { return record_migration(db, kLogFtsRowidMigration); }

bool log_fts_shares_rowids(sqlite3* db) {
  auto found = query_integer(db, "SELECT COUNT(*) FROM schema_migrations WHERE version = ?1 AND name = ?2",
                             {kLogFtsRowidMigration.version, std::string_view(kLogFtsRowidMigration.name)},
                             "读取运行时数据库迁移");
  return found && found.value() == 1;
}

// Index rows written before this migration have row ids of their own; one
// refill in a single unit gives them their logs' row ids, or leaves the old
// index untouched if it fails.
Result<bool> migrate_log_fts_rowids(sqlite3* db) {
  if (!app_logs_fts_exists(db) || log_fts_shares_rowids(db)) return true;
  return rebuild_app_logs_fts(db);
}

// Only creates the tables: an index found behind or damaged later is rebuilt
// by the search that finds it, on a worker, never during set-up.
Result<bool> migrate_task_asset_fts(sqlite3* db) {
  const std::string sql = fts_create_statement("task_records_fts", true) + ";" +
                          fts_create_statement("generated_assets_fts", true) + ";";
  if (auto r = exec_batch(db, sql.c_str(), "初始化任务与画廊全文索引"); !r) return r;
  return record_migration(db, kRecordFtsMigration);
}

}  // namespace qavo::storage
