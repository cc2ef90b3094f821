// Damaged full-text indexes: FTS5's own integrity check, emptying an index
// for a refill even when its shadow tables are broken, and the repairs a
// search or the due full check asks for.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "lib/worker_pool.hpp"
#include "storage/database.hpp"
#include "storage/fts_tables.hpp"
#include "storage/internal.hpp"

namespace qavo::storage {

namespace {

constexpr const char* kFresh = "qavo_fresh_fts";
constexpr const char* kShadowSuffixes[] = {"_data", "_idx", "_content", "_docsize", "_config"};

bool main_has_table(sqlite3* db, const std::string& name) {
  auto found = query_integer(db, "SELECT COUNT(*) FROM main.sqlite_master WHERE type = 'table' AND name = ?1",
                             {std::string_view(name)}, "检查全文索引");
  return found && found.value() > 0;
}

// An index whose structure record or settings are gone cannot even be opened,
// so it cannot be dropped either. Its shadow tables then get the rows of a
// fresh empty index, made in the temporary schema by the same library, which
// makes it open again.
Result<bool> reset_shadow_tables(sqlite3* db, const std::string& table, std::string_view phrase) {
  const std::string fresh = std::string("temp.") + kFresh;
  if (auto r = exec_batch(db, ("DROP TABLE IF EXISTS " + fresh + ";" + fts_create_statement(fresh) + ";").c_str(),
                          phrase);
      !r) {
    return r;
  }
  for (const char* suffix : kShadowSuffixes) {
    const std::string shadow = table + suffix;
    const std::string model = std::string(kFresh) + suffix;
    if (!main_has_table(db, shadow)) {
      auto statement = Statement::prepare(db, "SELECT sql FROM temp.sqlite_master WHERE name = ?1", phrase);
      if (!statement) return fail(statement.error());
      if (auto bound = statement.value().bind({std::string_view(model)}, phrase); !bound) return bound;
      auto row = statement.value().step(phrase);
      if (!row) return row;
      if (!row.value()) continue;
      std::string sql(statement.value().text(0));
      if (const size_t at = sql.find(model); at != std::string::npos) sql.replace(at, model.size(), shadow);
      if (auto r = exec_batch(db, sql.c_str(), phrase); !r) return r;
    }
    const std::string copy = "DELETE FROM main." + shadow + "; INSERT INTO main." + shadow + " SELECT * FROM temp." +
                             model + ";";
    if (auto r = exec_batch(db, copy.c_str(), phrase); !r) return r;
  }
  return exec_batch(db, ("DROP TABLE " + fresh).c_str(), phrase);
}

// Dropping only removes the shadow tables, where emptying has to read them.
Result<bool> recreate_fts_table(sqlite3* db, std::string_view fts_table, std::string_view phrase) {
  const std::string table(fts_table);
  const std::string sql = "DROP TABLE " + table + ";" + fts_create_statement(fts_table) + ";";
  auto recreated = as_one_unit(db, phrase, [&] { return exec_batch(db, sql.c_str(), phrase); });
  if (recreated) return recreated;
  return as_one_unit(db, phrase, [&]() -> Result<bool> {
    if (auto r = reset_shadow_tables(db, table, phrase); !r) return r;
    return exec_batch(db, sql.c_str(), phrase);
  });
}

}  // namespace

Result<bool> fts_index_intact(sqlite3* db, std::string_view fts_table) {
  // Table names come from this folder's fixed lists only.
  const std::string table(fts_table);
  const std::string sql = "INSERT INTO " + table + " (" + table + ", rank) VALUES ('integrity-check', 0)";
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  const int code = rc == SQLITE_OK ? SQLITE_OK : sqlite3_extended_errcode(db);
  const std::string description = rc == SQLITE_OK ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  switch (code & 0xff) {
    case SQLITE_OK:
      return true;
    // Broken pages, or a shadow table gone missing ("no such table").
    case SQLITE_CORRUPT:
    case SQLITE_ERROR:
      return false;
    default:
      // Locked, out of memory, I/O: says nothing about the index.
      return fail(sqlite_error_text("检查全文索引", code, description));
  }
}

Result<bool> empty_fts_table(sqlite3* db, std::string_view fts_table, std::string_view phrase) {
  // Dropped and made anew rather than emptied row by row: a delete
  // re-tokenises every stored text (seconds for a year of logs, with the
  // write lock held) and leaves damaged segments behind its delete markers.
  return recreate_fts_table(db, fts_table, phrase);
}

namespace {

// After a repair failed (the lock held past the busy timeout, a full disk),
// searches scan without asking again for this long: each attempt holds the
// write lock for the whole refill.
constexpr std::chrono::seconds kRetryAfterFailure{60};

// Indexes waiting for or in a repair, by database file and table; their
// searches scan meanwhile.
struct Repairs {
  std::mutex mutex;
  std::condition_variable settled;
  std::set<std::pair<std::string, std::string>> pending;
  std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> failed;
};

Repairs& repairs() {
  static Repairs* instance = new Repairs;  // never destroyed: a worker may finish after exit began
  return *instance;
}

std::atomic<FtsRepairRunner> g_runner{nullptr};

std::string file_of(sqlite3* db) {
  const char* name = sqlite3_db_filename(db, "main");
  return name == nullptr ? std::string() : std::string(name);
}

// Takes the one repair slot of an index; false when a repair is already on
// its way or (for a search's request) failed too recently.
bool claim(const std::pair<std::string, std::string>& key, bool after_failure_wait) {
  Repairs& r = repairs();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.pending.count(key) != 0) return false;
  if (auto it = r.failed.find(key); it != r.failed.end()) {
    if (after_failure_wait && std::chrono::steady_clock::now() < it->second) return false;
    r.failed.erase(it);
  }
  r.pending.insert(key);
  return true;
}

void release(const std::pair<std::string, std::string>& key, bool succeeded) {
  Repairs& r = repairs();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.pending.erase(key);
    if (!succeeded) r.failed[key] = std::chrono::steady_clock::now() + kRetryAfterFailure;
  }
  r.settled.notify_all();
}

// The slot is given back however the task ends, even when it is destroyed
// unrun (a pool that cannot start a thread drops its queue).
class RepairTask {
 public:
  explicit RepairTask(std::pair<std::string, std::string> key) : key_(std::move(key)) {}
  RepairTask(const RepairTask&) = delete;
  RepairTask& operator=(const RepairTask&) = delete;
  ~RepairTask() {
    if (owned_) release(key_, false);
  }

  void run() {
    bool succeeded = false;
    try {
      succeeded = repair().ok();
    } catch (...) {
    }
    owned_ = false;
    release(key_, succeeded);
  }

 private:
  Result<bool> repair() {
    // A connection of its own, through the refusal: a file refused meanwhile
    // is not written. The path is the same for every handle.
    auto connection = open_runtime_database(AppHandle{});
    if (!connection) return fail(connection.error());
    sqlite3* db = connection.value().get();
    // The data folder moved on (another file is the runtime database now).
    if (file_of(db) != key_.first) return true;
    return rebuild_fts_index(db, key_.second);
  }

  std::pair<std::string, std::string> key_;
  bool owned_ = true;
};

void submit_to_pool(std::function<void()> task) { worker_pool(Lane::Local).submit(std::move(task)); }

}  // namespace

Result<bool> rebuild_fts_index(sqlite3* db, std::string_view fts_table) {
  if (fts_table == "app_logs_fts") return rebuild_app_logs_fts(db);
  for (const FtsIndex& index : kFtsIndexes) {
    if (fts_table == index.fts_table) return rebuild_records_fts(db, index.record_table);
  }
  return true;
}

void request_fts_repair(sqlite3* db, std::string_view fts_table) {
  std::pair<std::string, std::string> key{file_of(db), std::string(fts_table)};
  if (key.first.empty() || !claim(key, true)) return;
  auto task = std::make_shared<RepairTask>(std::move(key));
  FtsRepairRunner runner = g_runner.load();
  if (runner == nullptr) runner = &submit_to_pool;
  runner([task] { task->run(); });
}

bool fts_repair_pending(sqlite3* db, std::string_view fts_table) {
  Repairs& r = repairs();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.pending.count({file_of(db), std::string(fts_table)}) != 0;
}

bool index_damage_error(const std::string& error) {
  return error.rfind("sqlite_corrupt", 0) == 0 || error.rfind("sqlite_error", 0) == 0;
}

void set_fts_repair_runner(FtsRepairRunner runner) { g_runner.store(runner); }

void wait_for_fts_repairs() {
  Repairs& r = repairs();
  std::unique_lock<std::mutex> lock(r.mutex);
  r.settled.wait(lock, [&] { return r.pending.empty(); });
  r.failed.clear();
}

Result<bool> check_and_repair_fts_indexes(sqlite3* db) {
  std::optional<std::string> first_error;
  for (const FtsIndex& index : kFtsIndexes) {
    const bool exists = std::string_view(index.fts_table) == "app_logs_fts" ? app_logs_fts_exists(db)
                                                                             : table_exists(db, index.record_table);
    if (!exists) continue;
    auto intact = fts_index_intact(db, index.fts_table);
    if (!intact) {
      if (!first_error) first_error = intact.error();
      continue;
    }
    const bool behind = std::string_view(index.fts_table) == "app_logs_fts"
                            ? !log_fts_status(db)["ready"].get<bool>()
                            : !records_fts_in_sync(db, index.record_table);
    if (intact.value() && !behind) continue;
    // A repair a search asked for is on its way; it does the same.
    const std::pair<std::string, std::string> key{file_of(db), index.fts_table};
    if (!claim(key, false)) continue;
    auto rebuilt = rebuild_fts_index(db, index.fts_table);
    release(key, rebuilt.ok());
    if (!rebuilt && !first_error) first_error = rebuilt.error();
  }
  if (first_error) return fail(*first_error);
  return true;
}

}  // namespace qavo::storage
