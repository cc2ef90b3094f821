// Record kinds and the write side of the record commands.

#include <string>
#include <string_view>

#include "storage/commands.hpp"
#include "storage/database.hpp"
#include "storage/internal.hpp"
#include "storage/tables.hpp"

namespace qavo::storage {

namespace {

// Saves, deletes, clears and ages out runtime records, and keeps the full-text rows of logs, tasks
// and assets in step with their tables. A command that changes records opens the database, looks
// its kind up in this table, then changes record and index rows inside one as_one_unit. Index rows
// written or deleted by id go through write_index_rows, nested in that unit, so a damaged index is
// queued for repair and the record survives. The log entry must stay first: append_runtime_logs
// and the fallback of record_table_by_name take element 0.
constexpr RecordTable kRecordTables[] = {
    {"log", "app_logs", "created_at", "app_logs_fts"},
    {"task", "task_records", "updated_at", "task_records_fts"},
    {"asset", "generated_assets", "updated_at", "generated_assets_fts"},
    {"toolRun", "tool_runs", "updated_at", nullptr},
    {"roiHistory", "roi_history_records", "updated_at", nullptr},
};
// Evaluated while compiling, so a kind added with a table that is_app_table does not list stops
// the build instead of failing at run time.
static_assert([] {
  for (const auto& kind : kRecordTables) {
    if (!is_app_table(kind.table)) return false;
  }
  return true;
}(), "every record kind is stored in one of the application's tables");

constexpr const char* kUnknownKind = "未知运行时记录类型。";
constexpr const char* kMissingId = "运行时记录缺少 id。";

// Rows already indexed keep their old text until they are written again, so a change to this list
// reaches only records saved afterwards.
constexpr const char* kLogContentFields[] = {"level",  "category", "event",      "scope",      "message",
                                             "detail", "source",   "taskId",     "providerId", "platformId",
                                             "requestId", "statusCode"};
// The same fields as kTaskSearchFields in record_query.cpp, as the asset list below matches
// kAssetSearchFields: a search reads the same fields whether it uses the index or scans. Change
// the lists in pairs.
constexpr const char* kTaskContentFields[] = {"toolName",   "inputSummary",      "productName",    "modelName",
                                              "providerId", "platformId",        "status",         "errorSummary",
                                              "filePath",   "providerRequestId", "providerTaskId", "requestId",
                                              "outputAssetIds", "metadata"};
constexpr const char* kAssetContentFields[] = {"title",      "productName",       "toolName",       "toolId",
                                               "modelName",  "providerId",        "platformId",     "type",
                                               "source",     "assetRole",         "prompt",         "filePath",
                                               "remoteUrl",  "providerRequestId", "providerTaskId", "requestId",
                                               "taskId",     "metadata"};

// The single space keeps the last word of one field from running into the first of the next:
// "info" and "ok" become "info ok", not "infook".
void append_part(std::string& content, std::string_view part) {
  if (!content.empty()) content += ' ';
  content += part;
}

// Gives null both for a payload that is not an object and for a missing name, so callers need no
// type check first. The pointer leads into the payload and lasts only as long as it does.
const Json* member(const Json& payload, const char* name) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(name);
  return it == payload.end() ? nullptr : &*it;
}

// Index rows written or removed with their records, as a unit of their own.
// A damaged index does not cost the records: they are kept without their
// index rows, and the index is rebuilt from the table on a worker (its
// searches scan until then). A full disk or an I/O failure still fails.
template <class Body>
Result<bool> write_index_rows(sqlite3* db, std::string_view fts_table, std::string_view phrase, Body&& body) {
  auto written = as_one_unit(db, phrase, std::forward<Body>(body));
  // Only a damage error is swallowed; other errors go back to the caller, whose own unit then
  // fails with them.
  if (written || !index_damage_error(written.error())) return written;
  request_fts_repair(db, fts_table);
  // Reporting success lets the surrounding unit keep the record although its index row was not
  // written.
  return true;
}

}  // namespace

// Kinds match exactly, case included. The pointer leads into the constant table above, so it stays
// valid for the whole run and is never null on success.
Result<const RecordTable*> record_table_for_kind(std::string_view kind) {
  for (const auto& table : kRecordTables) {
    if (kind == table.kind) return &table;
  }
  return fail(kUnknownKind);
}

// An unknown name quietly gives the log table, so callers must check the name first, as
// delete_record_fts_row does.
const RecordTable& record_table_by_name(std::string_view name) {
  for (const auto& table : kRecordTables) {
    if (name == table.table) return table;
  }
  return kRecordTables[0];
}

std::optional<std::string> usable_record_id(const Json& element) {
  const Json* id = member(element, "id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  // get_ref throws when the value is not a string, which the check above rules out.
  const auto& text = id->get_ref<const std::string&>();
  if (trim_unicode(text).empty()) return std::nullopt;
  return text;
}

// Listed fields come first, in list order, then the whole metadata value as JSON. Strings are
// trimmed and blank ones skipped; a null, array or object in a listed field is left out. For
// example {"level":"info","message":" ok ","statusCode":200,"metadata":{"a":1}} gives: info ok 200
// {"a":1}
std::string log_fts_content(const Json& payload) {
  std::string content;
  for (const char* field : kLogContentFields) {
    const Json* value = member(payload, field);
    if (value == nullptr) continue;
    if (value->is_string()) {
      const auto trimmed = trim_unicode(value->get_ref<const std::string&>());
      if (!trimmed.empty()) append_part(content, trimmed);
    } else if (value->is_boolean()) {
      append_part(content, value->get<bool>() ? "true" : "false");
    } else if (value->is_number()) {
      append_part(content, dump_compact(*value));
    }
  }
  if (const Json* metadata = member(payload, "metadata"); metadata != nullptr && !metadata->is_null()) {
    append_part(content, dump_compact(*metadata));
  }
  return content;
}

// Unlike the log text, arrays and objects in a listed field are kept as JSON: a task with toolName
// "Crop", status "done" and outputAssetIds ["a1"] gives: Crop done ["a1"]. A table name other than
// "task_records" gets the asset fields.
std::string record_fts_content(std::string_view table, const Json& payload) {
  std::string content;
  const auto add = [&](const char* field) {
    const Json* value = member(payload, field);
    if (value == nullptr || value->is_null()) return;
    if (value->is_string()) {
      const auto trimmed = trim_unicode(value->get_ref<const std::string&>());
      if (!trimmed.empty()) append_part(content, trimmed);
    } else {
      append_part(content, dump_compact(*value));
    }
  };
  if (table == "task_records") {
    for (const char* field : kTaskContentFields) add(field);
  } else {
    for (const char* field : kAssetContentFields) add(field);
  }
  return content;
}

Result<bool> record_row_exists(sqlite3* db, const RecordTable& table, std::string_view id,
                               std::string_view phrase) {
  auto found = query_integer(db, std::string("SELECT EXISTS (SELECT 1 FROM ") + table.table + " WHERE id = ?1)",
                             {id}, phrase);
  if (!found) return fail(found.error());
  return found.value() != 0;
}

Result<bool> delete_fts_rows(sqlite3* db, const char* fts_table, const std::vector<std::string>& ids,
                             std::string_view phrase) {
  // Without ids there is nothing to match, and the scan of the index is saved.
  if (ids.empty()) return true;
  // The ids travel as one JSON array in a single bound parameter, which json_each unpacks, so the
  // SQL text stays the same for any number of ids and SQLite's limit on parameters does not apply.
  const std::string list = dump_compact(Json(ids));
  return write_index_rows(db, fts_table, phrase, [&] {
    return run_statement(db, std::string("DELETE FROM ") + fts_table + " WHERE id IN (SELECT value FROM json_each(?1))",
                         {std::string_view(list)}, phrase);
  });
}

Result<uint64_t> delete_old_rows_where(sqlite3* db, const RecordTable& table, const std::string& modifier,
                                       const std::function<bool(const Json&)>& expired, std::string_view fts_phrase,
                                       std::string_view candidates) {
  // Ids are gathered first, and the block below ends the SELECT before a row is deleted, so the
  // query never walks a table that is changing under it.
  std::vector<std::string> chosen;
  {
    // Table and column names come from the fixed record table list; the
    // candidates condition is a constant of the caller's.
    std::string sql = std::string("SELECT id, payload FROM ") + table.table + " WHERE " + table.time_column +
                      " < datetime('now', ?1)";
    // The parentheses keep an OR inside the condition from escaping the age limit, since AND binds
    // tighter.
    if (!candidates.empty()) sql += std::string(" AND (") + std::string(candidates) + ")";
    auto statement = Statement::prepare(db, sql, "查询过期运行时记录");
    if (!statement) return fail(statement.error());
    // With "-30 days" the limit is the current UTC time less 30 days, in the same text form that
    // CURRENT_TIMESTAMP writes, so comparing text compares times. A row exactly at the limit
    // stays. A modifier SQLite cannot read makes the limit NULL, and no row is chosen.
    if (auto bound = statement.value().bind({std::string_view(modifier)}, "读取过期运行时记录"); !bound) {
      return fail(bound.error());
    }
    while (true) {
      auto row = statement.value().step("读取过期运行时记录行");
      if (!row) return fail(row.error());
      if (!row.value()) break;
      auto payload = parse_json_text(statement.value().text(1));
      // One unreadable payload fails the whole call, before anything has been deleted.
      if (!payload) return fail(payload.error());
      // The id is copied because the column's text is valid only until the next step.
      if (expired(payload.value())) chosen.emplace_back(statement.value().text(0));
    }
  }
  // Despite its name, table_exists asks about the full-text table that belongs to the record
  // table; without one, only the records are deleted.
  const bool has_fts = table.fts_table != nullptr &&
                       (std::string_view(table.table) == "app_logs" ? app_logs_fts_exists(db) : table_exists(db, table.table));
  std::vector<std::string> deleted;
  const auto drop_index_rows = [&]() -> Result<bool> {
    if (!has_fts) return true;
    return delete_fts_rows(db, table.fts_table, deleted, fts_phrase);
  };
  // The rows and their index rows go together.
  return as_one_unit(db, fts_phrase, [&]() -> Result<uint64_t> {
    for (const auto& id : chosen) {
      if (auto r = run_statement(db, std::string("DELETE FROM ") + table.table + " WHERE id = ?1",
                                 {std::string_view(id)}, "删除过期运行时记录");
          !r) {
        return fail(r.error());
      }
      deleted.push_back(id);
    }
    if (auto r = drop_index_rows(); !r) return fail(r.error());
    return static_cast<uint64_t>(chosen.size());
  });
}

namespace {

// The row and its full-text row; callers make it one unit.
Result<bool> write_record_and_index(sqlite3* db, const RecordTable& table, std::string_view key, const Json& payload) {
  const std::string text = dump_compact(payload);
  // A record that had no row has no full-text row to replace; skipping the
  // search for one saves a scan of the whole index per new record.
  bool existed = true;
  if (table.fts_table != nullptr) {
    // This must run before the upsert, after which the row exists in every case.
    auto found = record_row_exists(db, table, key, "保存运行时记录");
    if (!found) return found;
    existed = found.value();
  }
  std::string sql = "INSERT INTO ";
  sql += table.table;
  sql += " (id, payload, ";
  sql += table.time_column;
  // Updating in place keeps the row id, which the log index shares; INSERT OR REPLACE could give
  // the log a new one. Each save also renews the time column, so a record saved again starts its
  // age afresh for delete_old_rows_where.
  sql += ") VALUES (?1, ?2, CURRENT_TIMESTAMP) ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, ";
  sql += table.time_column;
  sql += " = CURRENT_TIMESTAMP";
  if (auto r = run_statement(db, sql, {key, std::string_view(text)}, "保存运行时记录"); !r) return r;

  const std::string_view name = table.table;
  if (name == "app_logs") {
    if (!app_logs_fts_exists(db)) return true;
    return write_index_rows(db, "app_logs_fts", "同步日志全文索引", [&]() -> Result<bool> {
      // The delete goes by id and so also removes an index row stored at a different row id, which
      // the REPLACE below would not touch.
      if (existed) {
        if (auto r = run_statement(db, "DELETE FROM app_logs_fts WHERE id = ?1", {key}, "更新日志全文索引"); !r) {
          return r;
        }
      }
      const std::string content = log_fts_content(payload);
      // Same row id as the log (kept by the upsert above). REPLACE: an index
      // row left behind at that row id by an older writer must not fail the log.
      return run_statement(db,
                           "INSERT OR REPLACE INTO app_logs_fts (rowid, id, content) "
                           "VALUES ((SELECT rowid FROM app_logs WHERE id = ?1), ?1, ?2)",
                           {key, std::string_view(content)}, "同步日志全文索引");
    });
  }
  // Tool runs and ROI history have no index and fall through to the end. The name check also
  // guarantees that fts_table is not null when it becomes a string below.
  if (name == "task_records" || name == "generated_assets") {
    if (!table_exists(db, name)) return true;
    const std::string fts = table.fts_table;
    return write_index_rows(db, fts, "同步运行时全文索引", [&]() -> Result<bool> {
      if (existed) {
        if (auto r = run_statement(db, "DELETE FROM " + fts + " WHERE id = ?1", {key}, "更新运行时全文索引"); !r) {
          return r;
        }
      }
      const std::string content = record_fts_content(name, payload);
      // These index rows take row ids of their own; searches join them to their records by id.
      return run_statement(db, "INSERT INTO " + fts + " (id, content) VALUES (?1, ?2)",
                           {key, std::string_view(content)}, "同步运行时全文索引");
    });
  }
  return true;
}

}  // namespace

// A record and its index row change together, so a crash between the two
// statements cannot leave the index behind its table.
Result<bool> upsert_record_row(sqlite3* db, const RecordTable& table, std::string_view key, const Json& payload) {
  return as_one_unit(db, "保存运行时记录", [&] { return write_record_and_index(db, table, key, payload); });
}

// Does nothing, successfully, for other tables, including "app_logs", whose index rows
// delete_runtime_record removes itself.
Result<bool> delete_record_fts_row(sqlite3* db, std::string_view table, std::string_view key) {
  if (table != "task_records" && table != "generated_assets") return true;
  if (!table_exists(db, table)) return true;
  const std::string fts = record_table_by_name(table).fts_table;
  return write_index_rows(db, fts, "删除运行时全文索引", [&] {
    return run_statement(db, "DELETE FROM " + fts + " WHERE id = ?1", {key}, "删除运行时全文索引");
  });
}

Result<bool> init_app_storage(const AppHandle& app) {
  // A window's start (and its retry) looks at a refused file again: the
  // person may have mended its permissions or moved it away meanwhile.
  if (auto path = database_path_only()) set_runtime_database_refusal(path.value(), std::nullopt);
  // Comes after the refusal is cleared, since a refused file fails every command with the stored
  // reason.
  return ensure_runtime_database(app);
}

Result<bool> upsert_runtime_record(const AppHandle& app, const std::string& kind, const Json& payload) {
  auto db = prepare_connection(app);
  if (!db) return fail(db.error());
  auto table = record_table_for_kind(kind);
  if (!table) return fail(table.error());
  auto id = usable_record_id(payload);
  if (!id) return fail(kMissingId);
  // The key is the trimmed id while the payload is stored as given: an id of " t1 " is saved under
  // "t1".
  return upsert_record_row(db.value().get(), *table.value(), trim_unicode(*id), payload);
}

Result<bool> append_runtime_logs(const AppHandle& app, const std::vector<Json>& entries) {
  auto db = prepare_connection(app);
  if (!db) return fail(db.error());
  const RecordTable& logs = kRecordTables[0];
  sqlite3* conn = db.value().get();
  // One unit per batch: a batch is saved whole or not at all (and commits once).
  return as_one_unit(conn, "保存运行时记录", [&]() -> Result<bool> {
    for (const Json& entry : entries) {
      auto id = usable_record_id(entry);
      // An entry without a usable id is skipped and does not fail the batch; a batch with no
      // usable entry still succeeds.
      if (!id) continue;
      if (auto r = upsert_record_row(conn, logs, *id, entry); !r) return r;
    }
    return true;
  });
}

// The id must equal the stored key exactly, as it is not trimmed here. An id that matches no row
// is not an error.
Result<bool> delete_runtime_record(const AppHandle& app, const std::string& kind, const std::string& id) {
  auto db = prepare_connection(app);
  if (!db) return fail(db.error());
  auto table = record_table_for_kind(kind);
  if (!table) return fail(table.error());
  sqlite3* conn = db.value().get();
  const RecordTable& record = *table.value();
  return as_one_unit(conn, "删除运行时记录", [&]() -> Result<bool> {
    if (auto r = run_statement(conn, std::string("DELETE FROM ") + record.table + " WHERE id = ?1", {id},
                               "删除运行时记录");
        !r) {
      return r;
    }
    if (std::string_view(record.table) == "app_logs") {
      if (!app_logs_fts_exists(conn)) return true;
      return write_index_rows(conn, "app_logs_fts", "删除日志全文索引", [&] {
        return run_statement(conn, "DELETE FROM app_logs_fts WHERE id = ?1", {id}, "删除日志全文索引");
      });
    }
    return delete_record_fts_row(conn, record.table, id);
  });
}

Result<bool> clear_runtime_records(const AppHandle& app, const std::string& kind) {
  auto db = prepare_connection(app);
  if (!db) return fail(db.error());
  auto table = record_table_for_kind(kind);
  if (!table) return fail(table.error());
  sqlite3* conn = db.value().get();
  const RecordTable& record = *table.value();
  return as_one_unit(conn, "清空运行时记录", [&]() -> Result<bool> {
    if (auto r = run_statement(conn, std::string("DELETE FROM ") + record.table, {}, "清空运行时记录"); !r) return r;
    const std::string_view name = record.table;
    if (name == "app_logs") {
      if (!app_logs_fts_exists(conn)) return true;
      // The index is dropped and recreated instead of emptied row by row, which also works on a
      // broken one. This does not go through write_index_rows, so a failure here fails the whole
      // clear.
      return empty_fts_table(conn, "app_logs_fts", "清空日志全文索引");
    }
    if (name == "task_records" || name == "generated_assets") {
      if (!table_exists(conn, name)) return true;
      return empty_fts_table(conn, record.fts_table, "清空运行时全文索引");
    }
    return true;
  });
}

}  // namespace qavo::storage
