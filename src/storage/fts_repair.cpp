// Damaged full-text indexes: FTS5's own integrity check, and emptying an
// index for a refill even when its shadow tables are broken.

#include <string>

#include "storage/internal.hpp"

namespace qavo::storage {

namespace {

std::string create_statement(std::string_view fts_table) {
  return "CREATE VIRTUAL TABLE " + std::string(fts_table) +
         " USING fts5(id UNINDEXED, content, tokenize='trigram')";
}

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
  if (auto r = exec_batch(db, ("DROP TABLE IF EXISTS " + fresh + ";" + "CREATE VIRTUAL TABLE " + fresh +
                               " USING fts5(id UNINDEXED, content, tokenize='trigram');")
                                  .c_str(),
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
  const std::string sql = "DROP TABLE " + table + ";" + create_statement(fts_table) + ";";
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
  const std::string table(fts_table);
  if (auto emptied = run_statement(db, "DELETE FROM " + table, {}, phrase); emptied) {
    // Deleting rows leaves damaged segments in place behind delete markers;
    // they would break the next merge or search.
    auto intact = fts_index_intact(db, fts_table);
    if (!intact || intact.value()) return true;
  }
  return recreate_fts_table(db, fts_table, phrase);
}

Result<bool> repair_damaged_log_fts(sqlite3* db) {
  if (!app_logs_fts_exists(db)) return true;
  auto intact = fts_index_intact(db, "app_logs_fts");
  if (!intact) return fail(intact.error());
  if (intact.value()) return true;
  return as_one_unit(db, "重建日志全文索引", [&] { return rebuild_app_logs_fts(db); });
}

}  // namespace qavo::storage
