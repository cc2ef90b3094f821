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

// A damaged index can often still be dropped: dropping only removes its
// shadow tables, while emptying it has to read them.
Result<bool> recreate_fts_table(sqlite3* db, std::string_view fts_table, std::string_view phrase) {
  const std::string sql = "DROP TABLE " + std::string(fts_table) + ";" + create_statement(fts_table) + ";";
  return as_one_unit(db, phrase, [&] { return exec_batch(db, sql.c_str(), phrase); });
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
