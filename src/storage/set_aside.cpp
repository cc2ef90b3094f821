// Setting a refused runtime database aside (renamed, never deleted) and
// starting a new one with every row of this application's tables that the old
// file still gives up.

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "files/folders.hpp"
#include "storage/commands.hpp"
#include "storage/database.hpp"
#include "storage/internal.hpp"
#include "storage/tables.hpp"

namespace qavo::storage {

namespace {

// A journal or log left beside the file belongs to it: it moves along, and a
// new file never picks it up.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};
constexpr std::string_view kReadPhrase = "读取损坏的运行时数据库";
constexpr std::string_view kWritePhrase = "恢复运行时记录";

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string local_stamp() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  ::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// "{folder}/qavo-davoduz-damaged-{stamp}[-n].sqlite", free with its companions.
std::string free_kept_name(const std::string& path) {
  const std::filesystem::path file(path);
  const std::string base = (file.parent_path() / (file.stem().string() + "-damaged-" + local_stamp())).string();
  for (int n = 1;; ++n) {
    const std::string candidate = base + (n == 1 ? std::string() : "-" + std::to_string(n)) + file.extension().string();
    bool taken = path_exists(candidate);
    for (const char* suffix : kCompanions) taken = taken || path_exists(candidate + suffix);
    if (!taken) return candidate;
  }
}

Result<bool> move_aside(const std::string& path, const std::string& kept) {
  std::vector<const char*> moved;
  const auto refuse = [&](int err) -> Result<bool> {
    for (const char* suffix : moved) (void)files::move_without_replacing(kept + suffix, path + suffix);
    return fail(files::file_error_class("另存损坏的运行时数据库", std::error_code(err, std::generic_category())));
  };
  // The companions first: a new file beside a stray log would read (or drop) it.
  for (const char* suffix : kCompanions) {
    if (!path_exists(path + suffix)) continue;
    if (const int err = files::move_without_replacing(path + suffix, kept + suffix); err != 0) return refuse(err);
    moved.push_back(suffix);
  }
  if (const int err = files::move_without_replacing(path, kept); err != 0) return refuse(err);
  return true;
}

struct Copied {
  uint64_t rows = 0;
  bool complete = true;
};

// Rows are read in row-id order, then backwards, then by the row ids the key
// index still lists: a damaged page hides the rows stored on it, not the rest.
// Text that is not JSON stays behind (every reader would fail on it).
Result<Copied> copy_readable_rows(sqlite3* from, sqlite3* to, const AppTable& t) {
  const std::string table = t.name;
  const std::string columns = std::string(t.key) + ", " + t.value + ", " + t.time;
  auto insert = Statement::prepare(to,
                                   "INSERT OR IGNORE INTO " + table + " (" + columns +
                                       ") SELECT ?1, ?2, COALESCE(?3, CURRENT_TIMESTAMP) WHERE json_valid(?2)",
                                   kWritePhrase);
  if (!insert) return fail(insert.error());
  Copied copied;
  std::set<int64_t> seen;
  std::optional<std::string> write_error;

  // True when the read reached its end.
  const auto read_pass = [&](const std::string& sql, const std::vector<SqlParam>& params) {
    auto rows = Statement::prepare(from, sql, kReadPhrase);
    if (!rows || !rows.value().bind(params, kReadPhrase)) return false;
    while (!write_error) {
      auto row = rows.value().step(kReadPhrase);
      if (!row) return false;
      if (!row.value()) return true;
      Statement& r = rows.value();
      if (!seen.insert(r.integer(0)).second) continue;
      if (r.column_type(1) != SQLITE_TEXT || r.column_type(2) != SQLITE_TEXT) continue;
      sqlite3_stmt* put = insert.value().get();
      sqlite3_reset(put);
      sqlite3_clear_bindings(put);
      for (int column = 1; column <= 3; ++column) {
        // A time that is not text is left null: the row takes the current time.
        if (r.column_type(column) != SQLITE_TEXT) continue;
        const std::string_view text = r.text(column);
        sqlite3_bind_text64(put, column, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      auto stepped = insert.value().step(kWritePhrase);
      if (!stepped) {
        write_error = stepped.error();
        return false;
      }
      copied.rows += changed_rows(to);
    }
    return false;
  };

  const std::string select = "SELECT rowid, " + columns + " FROM " + table;
  {
    auto probe = Statement::prepare(from, select, kReadPhrase);
    // A table this file never had (another program's file) has nothing to give.
    if (!probe && probe.error().find("no such table") != std::string::npos) return copied;
  }
  if (read_pass(select + " ORDER BY rowid", {})) return copied;
  if (write_error) return fail(*write_error);
  copied.complete = false;
  (void)read_pass(select + " ORDER BY rowid DESC", {});
  if (write_error) return fail(*write_error);
  std::vector<int64_t> listed;
  if (auto index = Statement::prepare(
          from, "SELECT rowid FROM " + table + " INDEXED BY sqlite_autoindex_" + table + "_1", kReadPhrase)) {
    while (true) {
      auto row = index.value().step(kReadPhrase);
      if (!row || !row.value()) break;
      listed.push_back(index.value().integer(0));
    }
  }
  for (int64_t rowid : listed) {
    if (seen.count(rowid) != 0) continue;
    (void)read_pass(select + " WHERE rowid = ?1", {rowid});
    if (write_error) return fail(*write_error);
  }
  return copied;
}

}  // namespace

Result<OrderedJson> set_aside_runtime_database(const AppHandle& app) {
  auto path = runtime_database_path(app);
  if (!path) return fail(path.error());
  if (!database_holds_data(path.value())) return fail("运行时数据库文件不存在或是空的，没有需要另存的内容。");
  if (auto opened = open_database_file(path.value())) {
    sqlite3_db_config(opened.value().get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    auto checked = check_existing_database(opened.value().get(), path.value());
    if (checked) {
      sqlite3_db_config(opened.value().get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
      return fail("运行时数据库可以正常使用，没有另存。");
    }
    // Another program is using a file that may well be sound.
    if (checked.error().rfind("sqlite_locked", 0) == 0) return fail(checked.error());
  }

  const std::string kept = free_kept_name(path.value());
  if (auto moved = move_aside(path.value(), kept); !moved) return fail(moved.error());
  forget_runtime_database(path.value());
  if (auto ready = ensure_runtime_database(app); !ready) return fail(ready.error());
  auto target = open_runtime_database(app);
  if (!target) return fail(target.error());
  sqlite3* to = target.value().get();

  OrderedJson restored = OrderedJson::object();
  bool complete = true;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(kept.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection from(raw);
  if (rc == SQLITE_OK) sqlite3_busy_timeout(from.get(), 5000);
  auto copied = as_one_unit(to, kWritePhrase, [&]() -> Result<bool> {
    for (const auto& copy : kAppTables) {
      Copied rows;
      if (rc == SQLITE_OK) {
        auto got = copy_readable_rows(from.get(), to, copy);
        if (!got) return fail(got.error());
        rows = got.value();
      } else {
        rows.complete = false;
      }
      complete = complete && rows.complete;
      restored[copy.name] = rows.rows;
    }
    if (auto r = rebuild_records_fts(to, "task_records"); !r) return r;
    if (auto r = rebuild_records_fts(to, "generated_assets"); !r) return r;
    return rebuild_app_logs_fts(to);
  });
  if (!copied) return fail(copied.error());

  OrderedJson reply;
  reply["keptPath"] = kept;
  reply["databasePath"] = path.value();
  reply["restored"] = std::move(restored);
  reply["complete"] = complete;
  return reply;
}

}  // namespace qavo::storage
