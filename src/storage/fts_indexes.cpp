// The full-text indexes of logs, tasks and assets: whether one can serve a
// search (counts), its status for the log page, and refills from the record
// tables, each in one unit so that no interruption leaves an index empty.

#include <string>
#include <string_view>

#include "storage/database.hpp"
#include "storage/fts_tables.hpp"
#include "storage/internal.hpp"

namespace qavo::storage {

namespace {

constexpr const char* kDamagedLogIndex = "日志全文索引已损坏，请在设置页重建日志全文索引";

constexpr const char* kLogRefill =
    "INSERT INTO app_logs_fts (rowid, id, content) SELECT rowid, id, "
    "COALESCE(json_extract(payload, '$.level'), '') || ' ' || "
    "COALESCE(json_extract(payload, '$.category'), '') || ' ' || "
    "COALESCE(json_extract(payload, '$.event'), '') || ' ' || "
    "COALESCE(json_extract(payload, '$.scope'), '') || ' ' || "
    "COALESCE(json_extract(payload, '$.message'), '') || ' ' || "
    "COALESCE(json_extract(payload, '$.detail'), '') || ' ' || "
    "COALESCE(json_extract(payload, '$.source'), '') || ' ' || "
    "COALESCE(json_extract(payload, '$.taskId'), '') || ' ' || "
    "COALESCE(json_extract(payload, '$.providerId'), '') || ' ' || "
    "COALESCE(json_extract(payload, '$.platformId'), '') || ' ' || "
    "COALESCE(json_extract(payload, '$.requestId'), '') || ' ' || "
    "COALESCE(CAST(json_extract(payload, '$.statusCode') AS TEXT), '') || ' ' || "
    "COALESCE(json_extract(payload, '$.metadata'), '') "
    "FROM app_logs";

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
  return as_one_unit(db, "重建运行时全文索引", [&]() -> Result<bool> {
    if (auto r = empty_fts_table(db, fts, "清空运行时全文索引"); !r) return r;
    return run_statement(db, refill_statement(record_table), {}, "重建运行时全文索引");
  });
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

Result<bool> rebuild_app_logs_fts(sqlite3* db) {
  if (!app_logs_fts_exists(db)) return true;
  // Emptied and refilled in one unit: a process killed or a refill failing
  // part-way leaves the old index, never an empty one.
  return as_one_unit(db, "重建日志全文索引", [&]() -> Result<bool> {
    if (auto r = empty_fts_table(db, "app_logs_fts", "清空日志全文索引"); !r) return r;
    if (auto r = run_statement(db, kLogRefill, {}, "重建日志全文索引"); !r) return r;
    // A bulk refill leaves the index in many segments, and every row-id lookup
    // of a search page visits each: merged into one, a lookup is several times
    // cheaper.
    if (auto r = run_statement(db, "INSERT INTO app_logs_fts (app_logs_fts) VALUES ('optimize')", {},
                               "重建日志全文索引");
        !r) {
      return r;
    }
    // The refill gives every index row its log's row id.
    return record_log_fts_rowids(db);
  });
}

}  // namespace qavo::storage
