#pragma once
// The full-text tables: their one definition and the record table each one
// indexes.

#include <string>
#include <string_view>

namespace qavo::storage {

// Every full-text table is made from this, including the fresh one whose
// shadow tables stand in for a broken index's.
inline constexpr const char* kFtsDefinition = "fts5(id UNINDEXED, content, tokenize='trigram')";

inline std::string fts_create_statement(std::string_view fts_table, bool if_not_exists = false) {
  std::string sql = if_not_exists ? "CREATE VIRTUAL TABLE IF NOT EXISTS " : "CREATE VIRTUAL TABLE ";
  sql += fts_table;
  sql += " USING ";
  sql += kFtsDefinition;
  return sql;
}

struct FtsIndex {
  const char* fts_table;
  const char* record_table;
};
inline constexpr FtsIndex kFtsIndexes[] = {
    {"app_logs_fts", "app_logs"},
    {"task_records_fts", "task_records"},
    {"generated_assets_fts", "generated_assets"},
};

}  // namespace qavo::storage
