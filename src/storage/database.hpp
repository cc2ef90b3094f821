#pragma once
// Runtime database services used beyond the database commands (usage and
// diagnostics reports).

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "lib/app_handle.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "storage/sqlite_support.hpp"

namespace qavo::storage {

// Creates the storage folders, then sets the schema up once per path per process.
Result<bool> ensure_runtime_database(const AppHandle& app);
Result<std::string> runtime_database_path(const AppHandle& app);
// How far the log index status looks: row counts only (searches), or also
// FTS5's integrity check, which reads the whole index (diagnostics).
enum class FtsCheck { counts, integrity };
// LogFtsStatus of an open connection; never fails.
OrderedJson log_fts_status(sqlite3* db, FtsCheck check = FtsCheck::counts);

// An open read-write connection to the database file (created when missing)
// with the 5 s busy timeout; no schema work. Closed when the handle goes.
Result<Connection> open_runtime_database(const AppHandle& app);

// "{class}: {phrase}失败：{description}", the class chosen by the primary
// result code (the low eight bits).
std::string sqlite_error_message(std::string_view phrase, int result_code, std::string_view description);
std::string sqlite_error_class(int result_code);

}  // namespace qavo::storage
