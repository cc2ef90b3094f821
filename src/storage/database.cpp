// The runtime database file: where it lies, how a connection is opened, and
// the once-per-path set-up of schema, migration ledger and full-text tables
// (their searches, counts and rebuilds are in fts_indexes.cpp).

#include "storage/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "files/folders.hpp"
#include "storage/fts_tables.hpp"
#include "storage/internal.hpp"

namespace qavo::storage {

namespace {

constexpr const char* kDatabaseFileName = "qavo-davoduz.sqlite";
constexpr const char* kLockPoisoned = "运行时数据库初始化锁已损坏";
constexpr const char* kForeignDatabase = "运行时数据库不属于本应用：";

std::atomic<ConnectionHook> g_connection_hook{nullptr};

// The paths set up in this process. A std::mutex cannot be poisoned; the flag
// stands in for it when an insertion fails while the lock is held.
struct SetupRegistry {
  std::mutex mutex;
  bool poisoned = false;
  std::set<std::string> paths;
  // Files the check refused, with the reason: every command answers with it
  // (nothing is written into them) until `init_app_storage` checks again.
  std::map<std::string, std::string> refused;
};

SetupRegistry& registry() {
  static SetupRegistry instance;
  return instance;
}

constexpr const char* kSchemaScript =
    "CREATE TABLE IF NOT EXISTS app_state ("
    " key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TABLE IF NOT EXISTS task_records ("
    " id TEXT PRIMARY KEY, payload TEXT NOT NULL, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TABLE IF NOT EXISTS generated_assets ("
    " id TEXT PRIMARY KEY, payload TEXT NOT NULL, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TABLE IF NOT EXISTS app_logs ("
    " id TEXT PRIMARY KEY, payload TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TABLE IF NOT EXISTS tool_runs ("
    " id TEXT PRIMARY KEY, payload TEXT NOT NULL, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TABLE IF NOT EXISTS roi_history_records ("
    " id TEXT PRIMARY KEY, payload TEXT NOT NULL, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    " version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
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
  if (sqlite3_busy_timeout(db.get(), 5000) != SQLITE_OK) {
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

namespace {

std::optional<std::string> refusal_of(const std::string& path) {
  SetupRegistry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto it = reg.refused.find(path);
  if (it == reg.refused.end()) return std::nullopt;
  return it->second;
}

}  // namespace

void set_runtime_database_refusal(const std::string& path, std::optional<std::string> reason) {
  SetupRegistry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  if (reason) {
    reg.refused[path] = std::move(*reason);
  } else {
    reg.refused.erase(path);
  }
}

void forget_runtime_database(const std::string& path) {
  SetupRegistry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.refused.erase(path);
  reg.paths.erase(path);
}

namespace {

off_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

constexpr std::string_view kCheckPhrase = "检查运行时数据库";
constexpr const char* kOwnTables[] = {"app_state", "task_records", "generated_assets", "app_logs",
                                      "tool_runs", "roi_history_records", "schema_migrations"};

}  // namespace

bool database_holds_data(const std::string& path) { return file_size(path) > 0 || file_size(path + "-wal") > 0; }

namespace {

std::string foreign_text(const std::string& path, const std::vector<std::string>& tables) {
  std::string names;
  for (size_t i = 0; i < tables.size() && i < 5; ++i) {
    if (!names.empty()) names += "、";
    names += tables[i];
  }
  if (tables.size() > 5) names += " 等";
  return std::string(kForeignDatabase) + path + " 中只有其他程序的数据表（" + names + "），没有本应用的数据";
}

// The first thing the quick check found, and how many more: its full list
// can run to hundreds of lines, which no one reads in a notice.
std::string first_finding(const std::string& verdict) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= verdict.size()) {
    size_t end = verdict.find('\n', start);
    if (end == std::string::npos) end = verdict.size();
    std::string line = verdict.substr(start, end - start);
    if (!line.empty() && line.rfind("***", 0) != 0) lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.empty()) return verdict;
  if (lines.size() == 1) return lines[0];
  return lines[0] + "（另有 " + std::to_string(lines.size() - 1) + " 处）";
}

}  // namespace

Result<bool> check_existing_database(sqlite3* db, const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // Effective ids: what the writes below would be allowed to do.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return fail(sqlite_error_message(kCheckPhrase, SQLITE_PERM, "数据库所在的文件夹不能写入（" + folder + "）"));
  }
  if (sqlite3_db_readonly(db, "main") == 1) {
    return fail(sqlite_error_message(kCheckPhrase, SQLITE_READONLY, "数据库文件只能读取，不能写入（" + path + "）"));
  }
  std::vector<std::string> tables;
  {
    auto statement = Statement::prepare(db, "SELECT name FROM sqlite_master WHERE type = 'table'", kCheckPhrase);
    if (!statement) return fail(statement.error() + "（" + path + "）");
    while (true) {
      auto row = statement.value().step(kCheckPhrase);
      if (!row) return fail(row.error() + "（" + path + "）");
      if (!row.value()) break;
      tables.emplace_back(statement.value().text(0));
    }
  }
  bool own = false;
  bool ledger = false;
  for (const auto& table : tables) {
    for (const char* name : kOwnTables) own = own || table == name;
    ledger = ledger || table == "schema_migrations";
  }
  if (!tables.empty() && !own) return fail(foreign_text(path, tables));
  if (ledger) {
    // Another program's ledger, or ours under other names, is refused before
    // the set-up would add rows or tables to it.
    auto statement = Statement::prepare(db, "SELECT version, name FROM schema_migrations", kCheckPhrase);
    if (!statement) return fail(foreign_text(path, tables));
    while (true) {
      auto row = statement.value().step(kCheckPhrase);
      if (!row) return fail(row.error() + "（" + path + "）");
      if (!row.value()) break;
      const int64_t version = statement.value().integer(0);
      const std::string stored(statement.value().text(1));
      for (const Migration* known : kKnownMigrations) {
        if (known->version == version && stored != known->name) {
          return fail("运行时数据库迁移名称不匹配：v" + std::to_string(version) + " 期望 " + known->name + "，实际 " +
                      stored);
        }
      }
    }
  }
  auto statement = Statement::prepare(db, "PRAGMA quick_check", kCheckPhrase);
  if (!statement) return fail(statement.error() + "（" + path + "）");
  auto row = statement.value().step(kCheckPhrase);
  if (!row) return fail(row.error() + "（" + path + "）");
  const std::string verdict = row.value() ? std::string(statement.value().text(0)) : std::string("ok");
  if (verdict != "ok") {
    return fail(sqlite_error_message(kCheckPhrase, SQLITE_CORRUPT,
                                     "数据库文件已损坏（" + path + "）：" + first_finding(verdict)));
  }
  return true;
}

Result<Connection> open_runtime_database(const AppHandle& app) {
  auto path = runtime_database_path(app);
  if (!path) return fail(path.error());
  if (auto refused = refusal_of(path.value())) return fail(*refused);
  return open_database_file(path.value());
}

Result<bool> set_up_runtime_schema(sqlite3* db) {
  if (auto r = exec_batch(db, kSchemaScript, "初始化运行时数据库"); !r) return r;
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

Result<bool> ensure_runtime_database(const AppHandle& app) {
  if (auto folders = files::storage_info(std::nullopt); !folders) return fail(folders.error());
  auto path = runtime_database_path(app);
  if (!path) return fail(path.error());
  if (auto resolved = resolve_unfinished_set_aside(path.value()); !resolved) return fail(resolved.error());

  SetupRegistry& reg = registry();
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (reg.poisoned) return fail(kLockPoisoned);
    if (reg.paths.count(path.value()) != 0) return true;
    if (auto it = reg.refused.find(path.value()); it != reg.refused.end()) return fail(it->second);
  }

  const bool existing = database_holds_data(path.value());
  // Once per path and process, before SQLite may create the file: every
  // command opens its own connection, and the modes need setting only once.
  protect_database_files(path.value());
  auto opened = open_database_file(path.value());
  if (!opened) return fail(opened.error());
  sqlite3* db = opened.value().get();
  if (existing) {
    // Until the file passes, closing this connection must not fold its
    // write-ahead log into it either.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    auto checked = check_existing_database(db, path.value());
    if (!checked) {
      // A lock passes; anything else stays wrong until someone changes the file.
      if (checked.error().rfind("sqlite_locked", 0) != 0) set_runtime_database_refusal(path.value(), checked.error());
      return fail(checked.error());
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  }

  if (auto r = exec_batch(db, "PRAGMA journal_mode=WAL;PRAGMA busy_timeout=5000;", "配置运行时数据库"); !r) return r;
  if (auto r = set_up_runtime_schema(db); !r) return r;

  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (reg.poisoned) return fail(kLockPoisoned);
    try {
      reg.paths.insert(path.value());
    } catch (...) {
      reg.poisoned = true;
      return fail(kLockPoisoned);
    }
  }
  return true;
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
