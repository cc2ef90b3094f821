// Record commands on a large database, each next to the same SQL run directly
// through SQLite on an open connection in this process.
//
//   bench_storage [runs]
//
// The database (100,000 logs, 20,000 tasks, 20,000 assets) is built in a
// temporary folder that is removed at the end.

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/commands.hpp"
#include "storage/database.hpp"
#include "storage/internal.hpp"

// Options are written with designated initialisers; the rest stay absent.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;
using qavo::Json;
using qavo::RuntimeQueryOptions;
using Clock = std::chrono::steady_clock;

// Calls body runs + 1 times: the first call is not timed, and callers that count side effects must
// allow for it. runs must be at least 1, because an empty sample list has no element to return.
double median_ms(int runs, const std::function<void()>& body) {
  std::vector<double> samples;
  body();  // warm the page cache and the statement paths
  for (int i = 0; i < runs; ++i) {
    // A steady clock is used so that an adjustment of the system time during a run cannot distort
    // a sample.
    const auto start = Clock::now();
    body();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  // Takes the middle sample after sorting, so a few slow runs do not move the result. With 15 runs
  // this is index 7, the eighth smallest; with an even count such as 4 it is index 2, the upper of
  // the two middle values.
  return samples[samples.size() / 2];
}

// Ends the process with status 1 at the first failure, so no later figure is measured on a broken
// set-up. The calls inside the timed bodies go through it too, which adds the building of one
// short string to each.
void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench_storage: %s\n", what.c_str());
    std::exit(1);
  }
}

// Runs every statement in sql in turn and stops at the first that fails. The first 60 bytes of the
// text label the error, which keeps the long seed script out of the message.
void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  // message stays null on success, and the text is built in either case, so the null test is
  // needed even when nothing failed.
  check(rc == SQLITE_OK, std::string(sql).substr(0, 60) + ": " + (message ? message : ""));
}

// The same SQL on an open connection: prepare, bind, step, read every column text.
size_t run_direct(sqlite3* db, const std::string& sql, const std::vector<qavo::storage::SqlParam>& params) {
  auto statement = qavo::storage::Statement::prepare(db, sql, "bench");
  check(statement.ok(), "prepare");
  check(statement.value().bind(params, "bench").ok(), "bind");
  size_t bytes = 0;
  while (true) {
    auto row = statement.value().step("bench");
    check(row.ok(), "step");
    if (!row.value()) break;
    // Each case selects a single column, so column 0 is the whole row. Adding up the sizes makes
    // the loop fetch the text of every row instead of only stepping over it.
    bytes += statement.value().text(0).size();
  }
  return bytes;
}

// Seeds by row number, so the matches of each case are known: 下载失 is in the 1,030 logs divisible
// by 97, 超时 in 1,112 (divisible by 89 but not 97), 操作完成 in the other 97,858, and 10,000 logs are
// errors. 商品12 starts the product name of 1,111 tasks: 12, 120 to 129, 1200 to 1299 and 12000 to
// 12999. Log i is dated i seconds after the start of 2026, so the highest number is the newest.
constexpr const char* kSeed = R"SQL(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO app_logs (id, payload, created_at)
SELECT 'log_' || i, json_object(
  'id', 'log_' || i,
  'level', CASE i % 10 WHEN 0 THEN 'error' WHEN 1 THEN 'warning' WHEN 2 THEN 'debug' ELSE 'info' END,
  'category', CASE i % 4 WHEN 0 THEN 'provider' WHEN 1 THEN 'tool' WHEN 2 THEN 'storage' ELSE 'system' END,
  'event', 'event.' || (i % 37),
  'scope', '范围' || (i % 11),
  'message', CASE WHEN i % 97 = 0 THEN '图片下载失败，请检查网络' WHEN i % 89 = 0 THEN '请求超时，已重试'
                  ELSE '操作完成 第' || i || '条记录' END,
  'source', 'Component.method' || (i % 13),
  'providerId', 'provider-' || (i % 5),
  'createdAt', strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' seconds'),
  'metadata', json_object('attempt', i % 3, 'note', 'n' || i)),
  datetime('2026-01-01', '+' || i || ' seconds')
FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO task_records (id, payload, updated_at)
SELECT 'task_' || i, json_object(
  'id', 'task_' || i, 'toolName', '套图生成', 'productName', '商品' || i,
  'status', CASE i % 5 WHEN 0 THEN 'failed' WHEN 1 THEN 'running' ELSE 'done' END,
  'progress', i % 101, 'inputSummary', '输入摘要 ' || i,
  'createdAt', strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' minutes')),
  datetime('2026-01-01', '+' || i || ' minutes')
FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO generated_assets (id, payload, updated_at)
SELECT 'asset_' || i, json_object(
  'id', 'asset_' || i, 'title', '主图 ' || i, 'type', CASE i % 3 WHEN 0 THEN 'video' ELSE 'image' END,
  'toolId', 'tool-' || (i % 6), 'source', CASE i % 7 WHEN 0 THEN 'export' ELSE 'generated' END,
  'prompt', '白底 产品 图 ' || i,
  'createdAt', strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' minutes')),
  datetime('2026-01-01', '+' || i || ' minutes')
FROM n;
COMMIT;
)SQL";

// Builds LOWER(COALESCE(json_extract(payload, '$.level'), '') || ' ' || ...) over the eleven
// fields. COALESCE is essential: in SQLite, joining NULL to a text gives NULL, and the seeded logs
// have no detail, taskId, platformId or requestId, so without it none of them could match. The
// blank between fields keeps a term without spaces from matching across two of them.
std::string substring_expression() {
  const char* fields[] = {"level",  "category", "event",      "scope",      "message",  "detail",
                          "source", "taskId",   "providerId", "platformId", "requestId"};
  std::string sql = "LOWER(";
  for (size_t i = 0; i < std::size(fields); ++i) {
    if (i > 0) sql += " || ' ' || ";
    sql += std::string("COALESCE(json_extract(payload, '$.") + fields[i] + "'), '')";
  }
  return sql + ")";
}

// Has the signature of a connection hook. SQLite keeps this setting per connection and not in the
// database file, so it has to be applied to each connection that should use it.
void synchronous_full(sqlite3* db) { sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr); }

// The same SQL on a connection opened for it and closed after it, as a
// program that runs one statement would do.
size_t run_fresh(const std::string& path, const std::string& sql, const std::vector<qavo::storage::SqlParam>& params) {
  sqlite3* raw = nullptr;
  check(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK, "fresh open");
  // Takes ownership of the handle. The statement lives inside run_direct and is gone before db
  // closes the connection on return, so the time measured for this function covers open, query and
  // close.
  qavo::storage::Connection db(raw);
  // Waits up to 5 seconds for a lock instead of failing at once, since main still holds its own
  // connection to the same database.
  sqlite3_busy_timeout(raw, 5000);
  return run_direct(raw, sql, params);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and max raises that and negative values to 1, the
  // least median_ms can work with.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::string folder = (fs::temp_directory_path() / "qavo-bench-storage-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so folder must be a writable string and holds
  // the real name only after this call.
  check(mkdtemp(folder.data()) != nullptr, "temporary folder");
  // Must come before the storage calls: the database location follows this variable, and the
  // benchmark has to stay inside its temporary folder.
  setenv("XDG_DATA_HOME", folder.c_str(), 1);
  const qavo::AppHandle app;

  // The seed script only inserts, so the tables must exist once this step is done.
  check(qavo::storage::init_app_storage(app).ok(), "set-up");
  auto opened = qavo::storage::open_runtime_database(app);
  check(opened.ok(), "open");
  sqlite3* db = opened.value().get();
  const auto seed_start = Clock::now();
  // The script ends with COMMIT, so the rows are visible to other connections before the indexes
  // are rebuilt. The full-text cases below search those indexes, not the tables alone.
  exec(db, kSeed);
  check(qavo::storage::rebuild_records_fts(db, "task_records").ok(), "task index");
  check(qavo::storage::rebuild_records_fts(db, "generated_assets").ok(), "asset index");
  check(qavo::storage::rebuild_log_fts(app).ok(), "log index");
  std::printf("seeded in %.1f s\n", std::chrono::duration<double>(Clock::now() - seed_start).count());

  const std::string log_order = " ORDER BY COALESCE(json_extract(payload, '$.createdAt'), created_at) DESC LIMIT ? OFFSET ?";
  struct Case {
    const char* name;
    RuntimeQueryOptions options;
    bool count;
    std::string sql;
    std::vector<std::string> params;
  };
  // In each case the options drive the command and the SQL with its params drives the direct runs,
  // so both must ask for the same records or the ratio means nothing. The inner quotes in the
  // MATCH parameters make the term one FTS5 phrase. A case with count set must use SQL without
  // LIMIT and OFFSET, as the loop below binds no values for them.
  const std::vector<Case> cases = {
      {"newest 100 logs", {.kind = "log"}, false, "SELECT payload FROM app_logs" + log_order, {}},
      {"full-text search 下载失", {.kind = "log", .query = "下载失"}, false,
       "SELECT payload FROM app_logs WHERE id IN (SELECT id FROM app_logs_fts WHERE content MATCH ?)" + log_order,
       {"\"下载失\""}},
      // Found in almost every log: the page against sorting all matches.
      {"full-text search 操作完成", {.kind = "log", .query = "操作完成"}, false,
       "SELECT payload FROM app_logs WHERE id IN (SELECT id FROM app_logs_fts WHERE content MATCH ?)" + log_order,
       {"\"操作完成\""}},
      {"count 操作完成", {.kind = "log", .query = "操作完成"}, true,
       "SELECT COUNT(*) FROM app_logs_fts WHERE content MATCH ?", {"\"操作完成\""}},
      {"substring search 超时", {.kind = "log", .query = "超时"}, false,
       "SELECT payload FROM app_logs WHERE " + substring_expression() + " LIKE ?" + log_order, {"%超时%"}},
      {"count of error logs", {.kind = "log", .level = "error"}, true,
       "SELECT COUNT(*) FROM app_logs WHERE json_extract(payload, '$.level') = ?", {"error"}},
      {"full-text task search 商品12", {.kind = "task", .query = "商品12"}, false,
       "SELECT payload FROM task_records WHERE id IN (SELECT id FROM task_records_fts WHERE content MATCH ?)"
       " ORDER BY COALESCE(json_extract(payload, '$.createdAt'), updated_at) DESC LIMIT ? OFFSET ?",
       {"\"商品12\""}},
  };

  // Resolved once while XDG_DATA_HOME still names the seeded folder. The set-up copies at the end
  // change the variable but go on copying from this path.
  const std::string path = qavo::storage::runtime_database_path(app).value();
  std::printf("%-30s %11s %11s %7s %11s %7s\n", "operation", "command ms", "direct ms", "ratio", "fresh ms",
              "ratio");
  for (const auto& c : cases) {
    const double command = median_ms(runs, [&] {
      if (c.count) {
        check(qavo::storage::count_runtime_records(app, c.options).ok(), c.name);
      } else {
        check(qavo::storage::query_runtime_records(app, c.options).ok(), c.name);
      }
    });
    std::vector<qavo::storage::SqlParam> params(c.params.begin(), c.params.end());
    // LIMIT ? OFFSET ? are the last placeholders of every page query, so their values follow the
    // search term: 下载失 binds the phrase, 100 and 0.
    if (!c.count) {
      params.emplace_back(int64_t{100});
      params.emplace_back(int64_t{0});
    }
    const double direct = median_ms(runs, [&] { run_direct(db, c.sql, params); });
    const double fresh = median_ms(runs, [&] { run_fresh(path, c.sql, params); });
    // A ratio above 1 means the command is the slower side: 6 ms against 4 ms prints 1.50.
    std::printf("%-30s %11.2f %11.2f %7.2f %11.2f %7.2f\n", c.name, command, direct, command / direct, fresh,
                command / fresh);
  }

  std::vector<Json> entries;
  for (int i = 0; i < 250; ++i) {
    entries.push_back(Json{{"id", "append_" + std::to_string(i)},
                           {"level", "info"},
                           {"category", "tool"},
                           {"message", "追加日志 " + std::to_string(i)},
                           {"createdAt", "2026-12-01T00:00:00.000Z"}});
  }
  int round = 0;
  const auto append = [&] {
    // Gives every round fresh ids, such as append_0_追加日志 7 and then append_1_追加日志 7. round is not
    // reset between the two measurements, so the second does not repeat ids of the first, and the
    // log total printed for the prune relies on that.
    for (auto& entry : entries) entry["id"] = "append_" + std::to_string(round) + "_" + entry["message"].get<std::string>();
    ++round;
    check(qavo::storage::append_runtime_logs(app, entries).ok(), "append");
  };
  const int append_runs = std::max(3, runs / 3);
  std::printf("append_runtime_logs x250 (synchronous NORMAL): %8.1f ms\n", median_ms(append_runs, append));
  // The hook stays in place until it is set to null again, which must happen before the prune so
  // that it is timed with the usual settings.
  qavo::storage::set_connection_hook(&synchronous_full);
  std::printf("append_runtime_logs x250 (synchronous FULL):   %8.1f ms\n", median_ms(append_runs, append));
  qavo::storage::set_connection_hook(nullptr);

  // Keeps every log: the cost is the whole-index rebuild and the optimisation.
  const qavo::LogPruneOptions keep_all{.errorRetentionDays = 100000, .warningRetentionDays = 100000,
                                       .infoRetentionDays = 100000, .debugRetentionDays = 100000,
                                       .shortRetentionDays = 100000, .keepErrors = 1000000,
                                       .keepWarnings = 1000000, .keepInfo = 1000000, .keepDebug = 1000000};
  const auto prune_start = Clock::now();
  check(qavo::storage::prune_runtime_logs(app, keep_all).ok(), "prune");
  // Each of the two append measurements ran append_runs + 1 rounds of 250 logs. With the default
  // 15 runs, append_runs is 5, so 12 rounds added 3,000 logs and the total is 103,000.
  std::printf("prune_runtime_logs (nothing to delete, %zu logs):  %8.1f ms\n", size_t{100000} + 250 * (2 * append_runs + 2),
              std::chrono::duration<double, std::milli>(Clock::now() - prune_start).count());

  // FTS5's integrity check of each index: what the due full check pays on a
  // worker, and no longer the set-up below, the first command of a process.
  for (const char* fts : {"app_logs_fts", "task_records_fts", "generated_assets_fts"}) {
    std::printf("integrity check of %-21s %8.1f ms\n", fts, median_ms(std::max(3, runs / 3), [&] {
                  check(qavo::storage::fts_index_intact(db, fts).ok(), fts);
                }));
  }
  // Closes the connection that db points to, so db must not be used from here on. The integrity
  // checks above are its last users.
  opened.value().reset();
  int setups = 0;
  const double setup = median_ms(std::max(3, runs / 3), [&] {
    // Each call needs a new folder, because copy_file fails when the target already exists.
    const fs::path copy = fs::path(folder) / ("setup" + std::to_string(setups++));
    // The folder and file names must match what the storage code looks for under XDG_DATA_HOME, or
    // the set-up would not run on the filled copy.
    fs::create_directories(copy / "com.qavo.ecommerce-toolbox");
    fs::copy_file(path, copy / "com.qavo.ecommerce-toolbox" / "qavo-davoduz.sqlite");
    setenv("XDG_DATA_HOME", copy.c_str(), 1);
    check(qavo::storage::init_app_storage(app).ok(), "set-up of a copy");
  });
  std::printf("first set-up of a process (includes a file copy): %8.1f ms\n", setup);

  std::error_code ignored;
  // The error_code overload does not throw, so a failed removal does not spoil a finished
  // benchmark.
  fs::remove_all(folder, ignored);
  return 0;
}
