#pragma once
// Runtime database services used beyond the database commands (usage and
// diagnostics reports).

#include <sqlite3.h>

#include <string>

#include "lib/app_handle.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace qavo::storage {

// Creates the storage folders, then sets the schema up once per path per process.
Result<bool> ensure_runtime_database(const AppHandle& app);
Result<std::string> runtime_database_path(const AppHandle& app);
// LogFtsStatus of an open connection; never fails.
OrderedJson log_fts_status(sqlite3* db);

}  // namespace qavo::storage
