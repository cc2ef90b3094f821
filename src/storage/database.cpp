// The runtime database file: where it lies, how a connection is opened, and
// the once-per-path set-up of schema, migration ledger and full-text tables.

#include "storage/database.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "files/folders.hpp"
#include "storage/internal.hpp"
#include "storage/tables.hpp"

namespace qavo::storage {

namespace {

constexpr const char* kDatabaseFileName = "qavo-davoduz.sqlite";
constexpr const char* kDamagedLogIndex = "日志全文索引已损坏，请在设置页重建日志全文索引";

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

// The full-text table belonging to a record table, or null.
const char* fts_name_for(std::string_view record_table) {
  if (record_table == "task_records") return "task_records_fts";
  if (record_table == "generated_assets") return "generated_assets_fts";
  return nullptr;
}

bool sqlite_master_has_table(sqlite3* db, std::string_view name) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 LIMIT 1", -1, &stmt,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return false;
  }
  sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  const bool found = sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  return found;
}

// Refill of a task or asset index: one statement over the content fields,
// keeping empty slots (the per-record content trims and skips instead).
std::string refill_statement(std::string_view record_table) {
  static const char* const kTaskFields[] = {"toolName",   "inputSummary",      "productName",    "modelName",
                                            "providerId", "platformId",        "status",         "errorSummary",
                                            "filePath",   "providerRequestId", "providerTaskId", "requestId",
                                            "outputAssetIds", "metadata"};
  static const char* const kAssetFields[] = {"title",      "productName",       "toolName",       "toolId",
                                             "modelName",  "providerId",        "platformId",     "type",
                                             "source",     "assetRole",         "prompt",         "filePath",
                                             "remoteUrl",  "providerRequestId", "providerTaskId", "requestId",
                                             "taskId",     "metadata"};
  const bool task = record_table == "task_records";
  std::string content;
  const auto add = [&](const char* field) {
    if (!content.empty()) content += " || ' ' || ";
    content += "COALESCE(json_extract(payload, '$.";
    content += field;
    content += "'), '')";
  };
  if (task) {
    for (const char* field : kTaskFields) add(field);
  } else {
    for (const char* field : kAssetFields) add(field);
  }
  std::string sql = "INSERT INTO ";
  sql += task ? "task_records_fts" : "generated_assets_fts";
  sql += " (id, content) SELECT id, ";
  sql += content;
  sql += " FROM ";
  sql += task ? "task_records" : "generated_assets";
  return sql;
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

}  // namespace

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
  if (auto r = exec_batch(db,
                          "CREATE VIRTUAL TABLE IF NOT EXISTS app_logs_fts USING fts5("
                          "id UNINDEXED, content, tokenize='trigram');",
                          "初始化日志全文索引");
      !r) {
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
  return as_one_unit(db, "重建日志全文索引", [&] { return rebuild_app_logs_fts(db); });
}

Result<bool> migrate_task_asset_fts(sqlite3* db) {
  if (auto r = exec_batch(db,
                          "CREATE VIRTUAL TABLE IF NOT EXISTS task_records_fts USING fts5("
                          "id UNINDEXED, content, tokenize='trigram');"
                          "CREATE VIRTUAL TABLE IF NOT EXISTS generated_assets_fts USING fts5("
                          "id UNINDEXED, content, tokenize='trigram');",
                          "初始化任务与画廊全文索引");
      !r) {
    return r;
  }
  if (auto r = record_migration(db, kRecordFtsMigration); !r) return r;
  for (const char* table : {"task_records", "generated_assets"}) {
    // An index behind its table is refilled; one in step but damaged is
    // found by the full check when it is due, not at every start.
    if (!records_fts_in_sync(db, table)) {
      if (auto r = rebuild_records_fts(db, table); !r) return r;
    }
  }
  return true;
}

bool table_exists(sqlite3* db, std::string_view record_table) {
  const char* fts = fts_name_for(record_table);
  return fts != nullptr && sqlite_master_has_table(db, fts);
}

bool app_logs_fts_exists(sqlite3* db) { return sqlite_master_has_table(db, "app_logs_fts"); }

Result<uint64_t> count_table_rows(sqlite3* db, std::string_view table) {
  // Table names come from this folder's fixed lists only.
  auto count = query_integer(db, "SELECT COUNT(*) FROM " + std::string(table), {}, "统计运行时记录");
  if (!count) return fail(count.error());
  return static_cast<uint64_t>(count.value());
}

Result<uint64_t> count_fts_rows(sqlite3* db, std::string_view fts_table, std::string_view phrase) {
  // FTS5 keeps one "_docsize" row per document: counting that b-tree is far
  // cheaper than scanning the virtual table, which searches do on every call.
  // The size table can outlive a broken index, so the index itself must also
  // answer a one-row read, as a full count would make it.
  const std::string table(fts_table);
  auto count = query_integer(db, "SELECT COUNT(*) FROM " + table + "_docsize", {}, phrase);
  if (count) {
    auto readable = query_integer(db, "SELECT COUNT(*) FROM (SELECT id FROM " + table + " LIMIT 1)", {}, phrase);
    if (!readable) return fail(readable.error());
  } else {
    count = query_integer(db, "SELECT COUNT(*) FROM " + table, {}, phrase);
  }
  if (!count) return fail(count.error());
  return static_cast<uint64_t>(count.value());
}

bool records_fts_in_sync(sqlite3* db, std::string_view record_table) {
  const char* fts = fts_name_for(record_table);
  if (fts == nullptr || !table_exists(db, record_table)) return false;
  auto records = count_table_rows(db, record_table);
  auto indexed = count_fts_rows(db, fts, "统计运行时记录");
  const uint64_t record_count = records ? records.value() : 0;
  const uint64_t indexed_count = indexed ? indexed.value() : 0;
  return indexed_count >= record_count;
}

Result<bool> rebuild_records_fts(sqlite3* db, std::string_view record_table) {
  const char* fts = fts_name_for(record_table);
  if (fts == nullptr || !table_exists(db, record_table)) return true;
  if (auto r = empty_fts_table(db, fts, "清空运行时全文索引"); !r) return r;
  return run_statement(db, refill_statement(record_table), {}, "重建运行时全文索引");
}

OrderedJson log_fts_status(sqlite3* db, FtsCheck check) {
  auto logs = count_table_rows(db, "app_logs");
  const uint64_t log_rows = logs ? logs.value() : 0;
  OrderedJson status;
  status["available"] = false;
  status["ready"] = false;
  status["tokenizer"] = "trigram";
  status["indexedRows"] = uint64_t{0};
  status["logRows"] = log_rows;
  if (!app_logs_fts_exists(db)) {
    status["fallbackReason"] = "app_logs_fts 不可用，已回退结构化字段搜索";
    return status;
  }
  auto indexed = count_fts_rows(db, "app_logs_fts", "读取日志全文索引状态");
  if (!indexed) {
    status["fallbackReason"] = indexed.error();
    return status;
  }
  const auto indexed_rows = static_cast<uint64_t>(indexed.value());
  status["available"] = true;
  status["indexedRows"] = indexed_rows;
  if (check == FtsCheck::integrity) {
    auto intact = fts_index_intact(db, "app_logs_fts");
    if (!intact || !intact.value()) {
      status["fallbackReason"] = intact ? std::string(kDamagedLogIndex) : intact.error();
      return status;
    }
  }
  const bool ready = indexed_rows >= log_rows;
  status["ready"] = ready;
  if (ready) {
    status["fallbackReason"] = nullptr;
  } else {
    status["fallbackReason"] = "日志全文索引未完整，已回退结构化字段搜索";
  }
  return status;
}

}  // namespace qavo::storage
