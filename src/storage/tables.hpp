#pragma once
// The application's own tables: the one list the schema, the start-up check
// (is this file ours?) and the keep-aside copy are made from.

#include <string_view>

namespace qavo::storage {

struct AppTable {
  const char* name;
  const char* key;    // the text primary key
  const char* value;  // the JSON text
  const char* time;   // the row's own time stamp
};

inline constexpr AppTable kAppTables[] = {
    {"app_state", "key", "value", "updated_at"},         {"task_records", "id", "payload", "updated_at"},
    {"generated_assets", "id", "payload", "updated_at"}, {"app_logs", "id", "payload", "created_at"},
    {"tool_runs", "id", "payload", "updated_at"},        {"roi_history_records", "id", "payload", "updated_at"},
};

// The migration ledger, the last of the application's tables.
inline constexpr const char* kLedgerTable = "schema_migrations";

constexpr bool is_app_table(std::string_view name) {
  if (name == kLedgerTable) return true;
  for (const auto& table : kAppTables) {
    if (name == table.name) return true;
  }
  return false;
}

}  // namespace qavo::storage
