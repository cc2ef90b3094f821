// The read side of the record commands: filters, full-text or substring
// search, sort orders and pages. SQL text is assembled from the constant
// pieces below only; every option value is bound as a parameter.

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "storage/commands.hpp"
#include "storage/database.hpp"
#include "storage/internal.hpp"

namespace qavo::storage {

namespace {

constexpr const char* kLogTime = "COALESCE(json_extract(payload, '$.createdAt'), created_at)";
constexpr const char* kRecordTime =
    "COALESCE(json_extract(payload, '$.createdAt'), json_extract(payload, '$.updatedAt'), updated_at)";

constexpr const char* kLogSearchFields[] = {"level",  "category", "event",  "scope",      "message",   "detail",
                                            "source", "taskId",   "providerId", "platformId", "requestId"};
constexpr const char* kTaskSearchFields[] = {"toolName",   "inputSummary",      "productName",    "modelName",
                                             "providerId", "platformId",        "status",         "errorSummary",
                                             "filePath",   "providerRequestId", "providerTaskId", "requestId",
                                             "outputAssetIds", "metadata"};
constexpr const char* kAssetSearchFields[] = {"title",      "productName",       "toolName",       "toolId",
                                              "modelName",  "providerId",        "platformId",     "type",
                                              "source",     "assetRole",         "prompt",         "filePath",
                                              "remoteUrl",  "providerRequestId", "providerTaskId", "requestId",
                                              "taskId",     "metadata"};
constexpr const char* kToolRunSearchFields[] = {"toolId", "toolName", "status", "summary", "errorSummary"};
constexpr const char* kRoiSearchFields[] = {"productName",  "platformId",     "providerId",
                                            "mode", "cardExportName", "pdfExportName"};

template <size_t N>
std::string search_expression(const char* const (&fields)[N]) {
  std::string sql = "LOWER(";
  for (size_t i = 0; i < N; ++i) {
    if (i > 0) sql += " || ' ' || ";
    sql += "COALESCE(json_extract(payload, '$.";
    sql += fields[i];
    sql += "'), '')";
  }
  sql += ")";
  return sql;
}

const std::string& substring_expression(std::string_view kind) {
  static const std::string log = search_expression(kLogSearchFields);
  static const std::string task = search_expression(kTaskSearchFields);
  static const std::string asset = search_expression(kAssetSearchFields);
  static const std::string tool_run = search_expression(kToolRunSearchFields);
  static const std::string roi = search_expression(kRoiSearchFields);
  if (kind == "log") return log;
  if (kind == "task") return task;
  if (kind == "asset") return asset;
  if (kind == "toolRun") return tool_run;
  return roi;
}

const char* time_expression(std::string_view kind) { return kind == "log" ? kLogTime : kRecordTime; }

const char* order_by(std::string_view kind, const std::optional<std::string>& sort) {
  const std::string_view name = sort ? std::string_view(*sort) : std::string_view("newest");
  const bool oldest = name == "oldest";
  if (kind == "log") {
    return oldest ? "COALESCE(json_extract(payload, '$.createdAt'), created_at) ASC"
                  : "COALESCE(json_extract(payload, '$.createdAt'), created_at) DESC";
  }
  if (kind == "asset" && name == "title") {
    return "LOWER(COALESCE(json_extract(payload, '$.title'), '')) ASC, updated_at DESC";
  }
  if (kind == "task" && name == "progress") {
    return "CAST(COALESCE(json_extract(payload, '$.progress'), 0) AS REAL) DESC, updated_at DESC";
  }
  if (kind == "asset" || kind == "task") {
    return oldest ? "COALESCE(json_extract(payload, '$.createdAt'), updated_at) ASC"
                  : "COALESCE(json_extract(payload, '$.createdAt'), updated_at) DESC";
  }
  return oldest ? "updated_at ASC" : "updated_at DESC";
}

// Given, not blank, and not exactly "all": the trimmed value.
std::optional<std::string> applied_filter(const std::optional<std::string>& value) {
  if (!value || *value == "all") return std::nullopt;
  const auto trimmed = trim_unicode(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> non_blank(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const auto trimmed = trim_unicode(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

struct Filter {
  std::string where;
  std::vector<std::string> params;
  bool search_only = false;  // the full-text search is the one condition
  std::string phrase;         // its bound phrase, when it is
};

// A log search page either walks the logs in time order and looks each one
// up in the index by row id (cost grows with the rows walked: page end times
// logs per match), or collects the matches and sorts them (cost grows with
// the matches). A walked row costs about two sorted ones, so walking wins
// once matches * matches > 2 * page end * logs; the index is asked for at
// most that many matches to decide. A term found in every log then costs
// about what the unfiltered page costs.
constexpr const char* kLogWalkCondition =
    " WHERE EXISTS (SELECT 1 FROM app_logs_fts AS f WHERE f.app_logs_fts MATCH ?"
    " AND f.rowid = app_logs.rowid AND f.id = app_logs.id)";

bool walk_log_search(sqlite3* db, const Filter& filter, uint64_t log_rows, int64_t page_end) {
  if (!filter.search_only || log_rows == 0 || !log_fts_shares_rowids(db)) return false;
  const double enough = std::ceil(std::sqrt(2.0 * static_cast<double>(page_end) * static_cast<double>(log_rows)));
  if (enough >= static_cast<double>(log_rows)) return false;
  const auto wanted = static_cast<int64_t>(enough);
  auto found = query_integer(db,
                             "SELECT COUNT(*) FROM (SELECT 1 FROM app_logs_fts WHERE content MATCH ?1 LIMIT ?2)",
                             {std::string_view(filter.phrase), wanted}, "分页查询运行时记录");
  return found && found.value() >= wanted;
}

// The index holds exactly one row per record (the writes keep them in
// step): counting a search is then counting the index's matches, without
// looking up every matching record by id.
bool fts_mirrors_table(sqlite3* db, const RecordTable& table) {
  auto records = count_table_rows(db, table.table);
  auto indexed = count_fts_rows(db, table.fts_table, "统计运行时记录");
  return records && indexed && records.value() == indexed.value();
}

// The index a search can use, or null for the plain scan. An index behind
// its table or unreadable is rebuilt on a worker, and searches scan until
// then. `log_rows` receives the log count the index status read (logs only).
const char* fts_table_for_query(sqlite3* db, const RecordTable& table, const RuntimeQueryOptions& options,
                                uint64_t* log_rows = nullptr) {
  if (!options.query) return nullptr;
  if (count_code_points(trim_unicode(*options.query)) < 3) return nullptr;
  const std::string_view kind = table.kind;
  if (kind != "task" && kind != "asset" && kind != "log") return nullptr;
  if (fts_repair_pending(db, table.fts_table)) return nullptr;
  if (kind == "task" || kind == "asset") {
    if (records_fts_in_sync(db, table.table)) return table.fts_table;
    // A missing index is the set-up's to create (FTS5 may be unavailable).
    if (table_exists(db, table.table)) request_fts_repair(db, table.fts_table);
    return nullptr;
  }
  const OrderedJson status = log_fts_status(db);
  if (log_rows != nullptr) *log_rows = status["logRows"].get<uint64_t>();
  if (status["available"].get<bool>() && status["ready"].get<bool>()) return table.fts_table;
  if (app_logs_fts_exists(db)) request_fts_repair(db, table.fts_table);
  return nullptr;
}

// A search through the index failed in a way a damaged index fails (broken
// pages, a shadow table gone): the index is rebuilt on a worker and this
// search scans instead.
bool index_failed(sqlite3* db, const char* fts_table, const std::string& error) {
  if (fts_table == nullptr || !index_damage_error(error)) return false;
  request_fts_repair(db, fts_table);
  return true;
}

Filter build_record_filter(const RecordTable& table, const RuntimeQueryOptions& options, const char* fts_table) {
  const std::string_view kind = table.kind;
  std::vector<std::string> parts;
  Filter filter;
  std::string phrase;
  const auto add = [&](std::string part, std::initializer_list<std::string> params) {
    parts.push_back(std::move(part));
    for (const auto& param : params) filter.params.push_back(param);
  };

  if (options.id) add("id = ?", {*options.id});
  if (auto after = non_blank(options.createdAfter)) {
    add(std::string(time_expression(kind)) + " >= ?", {*after});
  }
  if (kind == "log") {
    if (auto level = applied_filter(options.level)) add("json_extract(payload, '$.level') = ?", {*level});
    if (auto category = applied_filter(options.category)) {
      add("json_extract(payload, '$.category') = ?", {*category});
    }
  }
  if (kind == "task") {
    if (auto status = applied_filter(options.status)) add("json_extract(payload, '$.status') = ?", {*status});
  }
  if (kind == "asset") {
    if (auto tool = applied_filter(options.toolId)) {
      add("(json_extract(payload, '$.toolId') = ? OR json_extract(payload, '$.metadata.toolId') = ?)",
          {*tool, *tool});
    }
    if (auto category = non_blank(options.assetCategory)) {
      if (*options.assetCategory == "all") {
        // no part
      } else if (*options.assetCategory == "export") {
        add("(json_extract(payload, '$.source') = 'export' OR json_extract(payload, '$.assetRole') = 'export')", {});
      } else {
        add("json_extract(payload, '$.type') = ?", {*category});
        add("COALESCE(json_extract(payload, '$.source'), '') != 'export'", {});
      }
    }
  }
  if (auto query = non_blank(options.query)) {
    if (fts_table != nullptr) {
      phrase = "\"";
      for (char c : *query) {
        if (c == '"') phrase += '"';
        phrase += c;
      }
      phrase += '"';
      add(std::string("id IN (SELECT id FROM ") + fts_table + " WHERE content MATCH ?)", {phrase});
    } else {
      add(substring_expression(kind) + " LIKE ?", {"%" + lower_unicode(*query) + "%"});
    }
  }

  filter.search_only = fts_table != nullptr && parts.size() == 1;
  if (filter.search_only) filter.phrase = phrase;
  if (!parts.empty()) {
    filter.where = " WHERE ";
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) filter.where += " AND ";
      filter.where += parts[i];
    }
  }
  return filter;
}

}  // namespace

Result<Json> parse_json_text(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
}

namespace {

Result<RawJson> read_page(sqlite3* db, const RecordTable& record, const RuntimeQueryOptions& options,
                          const char* fts_table, uint64_t log_rows) {
  int64_t limit = 100;
  if (options.limit) limit = *options.limit == 0 ? 1 : (*options.limit > 500 ? 500 : *options.limit);
  const int64_t offset = options.offset ? static_cast<int64_t>(*options.offset) : 0;

  const Filter filter = build_record_filter(record, options, fts_table);
  // The walk keeps the row-id link honest by comparing ids too: an index
  // whose row ids drifted (a copy rebuilt elsewhere) drops matches, never
  // shows a wrong log.
  const bool walk = std::string_view(record.kind) == "log" && walk_log_search(db, filter, log_rows, offset + limit);
  const std::string sql = std::string("SELECT payload FROM ") + record.table +
                          (walk ? std::string(kLogWalkCondition) : filter.where) + " ORDER BY " +
                          order_by(record.kind, options.sort) + " LIMIT ? OFFSET ?";

  auto statement = Statement::prepare(db, sql, "分页读取运行时记录");
  if (!statement) return fail(statement.error());
  std::vector<SqlParam> params(filter.params.begin(), filter.params.end());
  params.emplace_back(limit);
  params.emplace_back(offset);
  if (auto bound = statement.value().bind(params, "分页查询运行时记录"); !bound) return fail(bound.error());

  // Stored payloads are compact JSON already; each is checked and passed through.
  std::string out = "[";
  bool first = true;
  while (true) {
    auto row = statement.value().step("读取运行时记录行");
    if (!row) return fail(row.error());
    if (!row.value()) break;
    const std::string_view payload = statement.value().text(0);
    if (!Json::accept(payload)) {
      auto parsed = parse_json_text(payload);
      return fail(parsed ? std::string("invalid JSON") : parsed.error());
    }
    if (!first) out += ',';
    first = false;
    out += payload;
  }
  out += ']';
  return RawJson{std::move(out)};
}

Result<uint64_t> count_matches(sqlite3* db, const RecordTable& record, const RuntimeQueryOptions& options,
                               const char* fts_table) {
  const Filter filter = build_record_filter(record, options, fts_table);
  const std::vector<SqlParam> params(filter.params.begin(), filter.params.end());
  const std::string sql = filter.search_only && fts_mirrors_table(db, record)
                              ? std::string("SELECT COUNT(*) FROM ") + fts_table + " WHERE content MATCH ?"
                              : std::string("SELECT COUNT(*) FROM ") + record.table + filter.where;
  auto count = query_integer(db, sql, params, "统计运行时记录");
  if (!count) return fail(count.error());
  return static_cast<uint64_t>(count.value());
}

}  // namespace

Result<RawJson> query_runtime_records(const AppHandle& app, const RuntimeQueryOptions& options) {
  auto connection = prepare_connection(app);
  if (!connection) return fail(connection.error());
  auto table = record_table_for_kind(options.kind);
  if (!table) return fail(table.error());
  sqlite3* db = connection.value().get();
  const RecordTable& record = *table.value();

  uint64_t log_rows = 0;
  const char* fts_table = fts_table_for_query(db, record, options, &log_rows);
  auto page = read_page(db, record, options, fts_table, log_rows);
  if (!page && index_failed(db, fts_table, page.error())) return read_page(db, record, options, nullptr, log_rows);
  return page;
}

Result<uint64_t> count_runtime_records(const AppHandle& app, const RuntimeQueryOptions& options) {
  auto connection = prepare_connection(app);
  if (!connection) return fail(connection.error());
  auto table = record_table_for_kind(options.kind);
  if (!table) return fail(table.error());
  sqlite3* db = connection.value().get();
  const RecordTable& record = *table.value();

  const char* fts_table = fts_table_for_query(db, record, options);
  auto count = count_matches(db, record, options, fts_table);
  if (!count && index_failed(db, fts_table, count.error())) return count_matches(db, record, options, nullptr);
  return count;
}

}  // namespace qavo::storage
