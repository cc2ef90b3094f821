/*
 * Checks how record queries filter, search, sort and page, and that the matching counts agree with
 * them. One fixture seeds a few records of each kind for exact id lists; the other tests start
 * from the plain storage fixture and insert hundreds or thousands of rows by SQL. Search takes the
 * full-text index for terms of three or more characters while that index is complete, and a
 * substring match otherwise. Performance is judged by SQLite's own statement counters, collected
 * through a connection hook into globals, so those tests clear the global, set the hook, run the
 * call and remove the hook in that order.
 */
#include "storage_fixture.hpp"

namespace qavo::storage::testing {
namespace {

using Ids = std::vector<std::string>;

// The seed values are chosen together with the expected lists below. Adding or changing a record
// here can shift several cases and the row counts at once.
class QueryTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // Logs carry createdAt in 2001; l5 has none and falls back to its row time (now).
    upsert("log", R"({"id":"l1","createdAt":"2001-01-01T00:00:00Z","level":"error","category":"provider",
                      "message":"下载失败","metadata":{"note":"密钥轮换"}})");
    upsert("log", R"({"id":"l2","createdAt":"2001-01-02T00:00:00Z","level":"info","category":"tool",
                      "message":"打开工具窗口 \"main\""})");
    upsert("log", R"({"id":"l3","createdAt":"2001-01-03T00:00:00Z","level":"warning","category":"provider",
                      "message":"响应缓慢 50%","statusCode":504})");
    // The level is literally "all", the same word that switches the filter off. This record shows
    // when the word was used as a value instead.
    upsert("log", R"({"id":"l4","createdAt":"2001-01-04T00:00:00Z","level":"all","category":"x",
                      "message":"level named all"})");
    upsert("log", R"({"id":"l5","level":"info","message":"无时间"})");

    upsert("task", R"({"id":"t1","createdAt":"2001-01-01T00:00:00Z","status":"failed","progress":90,
                       "toolName":"套图","inputSummary":"下载失败的主图"})");
    upsert("task", R"({"id":"t2","createdAt":"2001-01-02T00:00:00Z","status":"running","progress":10,
                       "productName":"Thermos 保温杯"})");
    // Progress is a string here but a number in the other tasks. The expected order 90, "50", 10
    // holds only if it is compared as a number, since SQLite sorts text after numbers.
    upsert("task", R"({"id":"t3","createdAt":"2001-01-03T00:00:00Z","status":"done","progress":"50",
                       "title":"Alpha"})");

    // The titles mix upper and lower case. By bytes "Epsilon" would come before "beta"; the title
    // sort expects Alpha, beta, delta, Epsilon, gamma, so it must ignore case.
    upsert("asset", R"({"id":"a1","createdAt":"2001-01-01T00:00:00Z","title":"beta","type":"image",
                        "toolId":"image-suite","source":"generated"})");
    // The top-level toolId differs from the one in the metadata, and a search for either place
    // must find the record.
    upsert("asset", R"({"id":"a2","createdAt":"2001-01-02T00:00:00Z","title":"Alpha","type":"image",
                        "toolId":"other","metadata":{"toolId":"image-suite"}})");
    // An asset counts as an export through its source, as here, or through its assetRole, as in
    // a4. This one is also of type image, yet the image category must leave it out.
    upsert("asset", R"({"id":"a3","createdAt":"2001-01-03T00:00:00Z","title":"gamma","type":"image",
                        "source":"export"})");
    upsert("asset", R"({"id":"a4","createdAt":"2001-01-04T00:00:00Z","title":"delta","type":"video",
                        "assetRole":"export"})");
    upsert("asset", R"({"id":"a5","createdAt":"2001-01-05T00:00:00Z","title":"Epsilon","type":"image"})");

    upsert("toolRun", R"({"id":"r1","toolId":"roi","toolName":"利润计算","status":"done","summary":"毛利 35%"})");
    upsert("toolRun", R"({"id":"r2","toolId":"image-suite","summary":"五张图"})");
    // SQLite's LIKE folds only ASCII letters by default, so the query "ÄP" can match this text
    // only if it is lower-cased before it reaches SQLite.
    upsert("toolRun", R"({"id":"r3","toolId":"roi","summary":"äpfel"})");
    upsert("roiHistory", R"({"id":"roi1","productName":"保温杯","platformId":"taobao","mode":"single"})");
  }

  // A failed count returns the largest value, which no expected count equals, so the failure
  // cannot pass as an empty result.
  uint64_t count(const RuntimeQueryOptions& options) {
    auto counted = count_runtime_records(app_, options);
    EXPECT_TRUE(counted.ok()) << counted.error();
    return counted.ok() ? counted.value() : ~0ull;
  }
};

TEST_F(QueryTest, OptionsSelectAndOrderRecords) {
  struct Case {
    const char* name;
    RuntimeQueryOptions options;
    Ids expected;
  };
  // Most filters are trimmed, but "all" is compared before trimming: " all" is not the switch, and
  // once trimmed it selects l4. For createdAfter, the text "2001-01-03" sorts before
  // "2001-01-03T00:00:00Z", so l3 is included; l5 comes along through its row time. Left
  // untrimmed, the leading space would sort below the digits and let every log through. A percent
  // sign keeps its LIKE meaning in a substring search: "毛%5" finds "毛利 35%".
  const std::vector<Case> cases = {
      {"log newest by default", {.kind = "log"}, {"l5", "l4", "l3", "l2", "l1"}},
      {"log oldest", {.kind = "log", .sort = "oldest"}, {"l1", "l2", "l3", "l4", "l5"}},
      {"unknown sort is newest", {.kind = "log", .sort = "newest; DROP TABLE x"}, {"l5", "l4", "l3", "l2", "l1"}},
      {"level", {.kind = "log", .level = "error"}, {"l1"}},
      {"level all is no filter", {.kind = "log", .level = "all"}, {"l5", "l4", "l3", "l2", "l1"}},
      {"level ' all' filters on all", {.kind = "log", .level = " all"}, {"l4"}},
      {"blank level is no filter", {.kind = "log", .level = " \t"}, {"l5", "l4", "l3", "l2", "l1"}},
      {"level is trimmed", {.kind = "log", .level = " error "}, {"l1"}},
      {"category", {.kind = "log", .category = "provider"}, {"l3", "l1"}},
      {"createdAfter", {.kind = "log", .createdAfter = " 2001-01-03"}, {"l5", "l4", "l3"}},
      {"blank createdAfter", {.kind = "log", .createdAfter = "  "}, {"l5", "l4", "l3", "l2", "l1"}},
      {"filter of another kind ignored", {.kind = "log", .status = "failed"}, {"l5", "l4", "l3", "l2", "l1"}},
      {"two-character search", {.kind = "log", .query = "下载"}, {"l1"}},
      {"full-text search of metadata", {.kind = "log", .query = "密钥轮"}, {"l1"}},
      {"full-text search of status code", {.kind = "log", .query = "504"}, {"l3"}},
      {"quote searched as one phrase", {.kind = "log", .query = "\"main\""}, {"l2"}},
      {"search with level", {.kind = "log", .query = "下载失败", .level = "info"}, {}},
      {"hostile search", {.kind = "log", .query = "') OR 1=1 --"}, {}},
      {"hostile level", {.kind = "log", .level = "' OR '1'='1"}, {}},
      {"page", {.kind = "log", .limit = 2, .offset = 1}, {"l4", "l3"}},
      {"offset beyond the end", {.kind = "log", .offset = 100}, {}},
      {"task status", {.kind = "task", .status = "failed"}, {"t1"}},
      {"task progress", {.kind = "task", .sort = "progress"}, {"t1", "t3", "t2"}},
      {"task title sorts as newest", {.kind = "task", .sort = "title"}, {"t3", "t2", "t1"}},
      {"task oldest", {.kind = "task", .sort = "oldest"}, {"t1", "t2", "t3"}},
      {"task search ignores ASCII case", {.kind = "task", .query = "THERMOS"}, {"t2"}},
      {"task two-character search", {.kind = "task", .query = "载失"}, {"t1"}},
      {"three Chinese characters", {.kind = "task", .query = "保温杯"}, {"t2"}},
      {"asset toolId matches metadata too", {.kind = "asset", .toolId = "image-suite"}, {"a2", "a1"}},
      {"asset exports", {.kind = "asset", .assetCategory = "export"}, {"a4", "a3"}},
      {"asset images without exports", {.kind = "asset", .assetCategory = "image"}, {"a5", "a2", "a1"}},
      {"asset category all", {.kind = "asset", .assetCategory = "all"}, {"a5", "a4", "a3", "a2", "a1"}},
      {"asset title", {.kind = "asset", .sort = "title"}, {"a2", "a1", "a4", "a5", "a3"}},
      {"asset progress sorts as newest", {.kind = "asset", .sort = "progress"}, {"a5", "a4", "a3", "a2", "a1"}},
      {"tool run search", {.kind = "toolRun", .query = "毛利"}, {"r1"}},
      {"tool run percent is a wildcard", {.kind = "toolRun", .query = "毛%5"}, {"r1"}},
      {"query lower-cased beyond ASCII", {.kind = "toolRun", .query = "ÄP"}, {"r3"}},
      {"roi search", {.kind = "roiHistory", .query = "taobao"}, {"roi1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(query_ids(c.options), c.expected);
    // The count matches the unpaged query.
    RuntimeQueryOptions unpaged = c.options;
    // 500 is the largest page the query gives, far above the seeded rows. The count gets the
    // original options, so it has to ignore limit and offset: the "page" case lists two ids, but
    // its count is five.
    unpaged.limit = 500;
    unpaged.offset.reset();
    EXPECT_EQ(count(c.options), query_ids(unpaged).size());
  }
  // The hostile inputs above try to end the statement or drop a table; both tables must still be
  // there afterwards.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('app_logs', 'task_records')"), "2");
}

TEST_F(QueryTest, UnknownKindFailsBothCommands) {
  // A near miss, an injected statement and an empty name must be refused alike, by the page and by
  // the count.
  for (const char* kind : {"logs", "log; DROP TABLE app_logs", ""}) {
    auto page = query_runtime_records(app_, {.kind = kind});
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error(), "未知运行时记录类型。");
    auto counted = count_runtime_records(app_, {.kind = kind});
    ASSERT_FALSE(counted.ok());
    EXPECT_EQ(counted.error(), "未知运行时记录类型。");
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_logs"), "5");
}

// "下%败": as one full-text phrase it matches nothing; as a LIKE pattern it
// matches "下载失败". That tells which search ran.
TEST_F(QueryTest, FullTextSearchOnlyWhileTheTaskIndexIsComplete) {
  // Three characters are enough for the trigram index, so the term is looked up there as a literal
  // phrase, percent sign included.
  EXPECT_EQ(query_ids({.kind = "task", .query = "下%败"}), Ids{});
  EXPECT_EQ(count({.kind = "task", .query = "下%败"}), 0u);
  // Two characters always take the substring search.
  EXPECT_EQ(query_ids({.kind = "task", .query = "下%"}), Ids{"t1"});

  // The removed row belongs to t3, which the term does not match in either search. Only the
  // completeness of the index changes, so the different result below comes from the switch to the
  // substring search.
  exec("DELETE FROM task_records_fts WHERE id = 't3'");
  EXPECT_EQ(query_ids({.kind = "task", .query = "下%败"}), Ids{"t1"});
  EXPECT_EQ(count({.kind = "task", .query = "下%败"}), 1u);
}

// Log metadata is in the full-text content but not in the substring fields.
TEST_F(QueryTest, LogSearchFallsBackWhenTheIndexIsOneRowShort) {
  EXPECT_EQ(query_ids({.kind = "log", .query = "密钥轮"}), Ids{"l1"});
  // l1 keeps its own index row; the missing one is l5's. One absent row is enough to give up the
  // whole index, and the metadata match is lost with it.
  exec("DELETE FROM app_logs_fts WHERE id = 'l5'");
  EXPECT_EQ(query_ids({.kind = "log", .query = "密钥轮"}), Ids{});
  EXPECT_EQ(count({.kind = "log", .query = "密钥轮"}), 0u);
  // This term is in the message, one of the substring fields, so it is found without the index.
  EXPECT_EQ(query_ids({.kind = "log", .query = "下载失"}), Ids{"l1"});
}

TEST_F(StorageTest, PageSizeIsClampedBetweenOneAndFiveHundred) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  // The recursive query numbers 600 rows, more than the largest page, so that the upper clamp can
  // show.
  std::string sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                    "INSERT INTO app_logs (id, payload) SELECT 'log_' || i, json_object('id', 'log_' || i) FROM n";
  exec(sql);
  struct Case {
    std::optional<uint32_t> limit;
    size_t expected;
  };
  // No limit gives 100, zero is raised to 1, and anything above 500 is cut to 500. Read as a
  // signed 32-bit number, UINT32_MAX would be -1, which SQLite takes as no limit at all.
  for (const Case& c : {Case{std::nullopt, 100}, Case{0, 1}, Case{1, 1}, Case{300, 300}, Case{1000, 500},
                        Case{UINT32_MAX, 500}}) {
    EXPECT_EQ(query_ids({.kind = "log", .limit = c.limit}).size(), c.expected);
  }
  auto counted = count_runtime_records(app_, {.kind = "log", .limit = 1});
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(counted.value(), 600u);
}

TEST_F(StorageTest, PayloadThatIsNotJsonFailsThePageWithTheReadersText) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  // The second payload breaks off after the colon, and the table accepts it. One such row fails
  // the whole page instead of being skipped.
  exec("INSERT INTO tool_runs (id, payload) VALUES ('good', '{\"id\":\"good\"}'), ('bad', '{\"id\":')");
  auto page = query_runtime_records(app_, {.kind = "toolRun"});
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().rfind("[json.exception.parse_error.101]", 0), 0u) << page.error();
  // The count succeeds on the same rows and includes the bad one, so it does not depend on
  // payloads that parse.
  auto counted = count_runtime_records(app_, {.kind = "toolRun"});
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(counted.value(), 2u);
}

// Record pages of a large database must not sort the whole table: the page
// query of each list walks an index in its default order.
std::vector<std::string> g_sorted;  // statements that needed a sort step
// SQLite calls this with the statement as the third argument when a statement finishes. The hook
// takes a plain function pointer and passes no context, so the result goes into a global.
int note_sorts(unsigned, void*, void* statement, void*) {
  auto* stmt = static_cast<sqlite3_stmt*>(statement);
  // The final 0 reads the counter without resetting it. The SQL text is copied because SQLite
  // frees its own copy with the statement.
  if (sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_SORT, 0) > 0) g_sorted.emplace_back(sqlite3_sql(stmt));
  return 0;
}
void trace_sorts(sqlite3* db) { sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &note_sorts, nullptr); }

TEST_F(StorageTest, NewestAndOldestPagesReadWithoutSorting) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  for (int i = 0; i < 50; ++i) {
    const std::string n = std::to_string(i);
    // Seconds are padded to two digits so that the times sort correctly as text. Tasks and assets
    // below get no createdAt, so their pages must avoid a sort for rows without one too.
    exec("INSERT INTO app_logs (id, payload) VALUES ('l" + n + "', json_object('id', 'l" + n +
         "', 'level', 'info', 'createdAt', '2026-01-01T00:00:" + (i < 10 ? "0" : "") + n + "Z'))");
    exec("INSERT INTO task_records (id, payload) VALUES ('t" + n + "', json_object('id', 't" + n + "'))");
    exec("INSERT INTO generated_assets (id, payload) VALUES ('a" + n + "', json_object('id', 'a" + n + "'))");
  }
  // ANALYZE gives the query planner statistics about the tables, so it picks its plan by the rows
  // that are there.
  exec("ANALYZE");
  g_sorted.clear();
  // The hook is set only after the inserts and ANALYZE, so that just the page queries are
  // recorded.
  set_connection_hook(&trace_sorts);
  for (const char* kind : {"log", "task", "asset"}) {
    for (const char* sort : {"newest", "oldest"}) {
      auto page = query_runtime_records(app_, {.kind = kind, .limit = 30u, .sort = std::string(sort)});
      ASSERT_TRUE(page.ok()) << page.error();
      EXPECT_EQ(Json::parse(page.value().text).size(), 30u);
    }
  }
  // A level filter combined with the default order must be served without a sort as well.
  auto filtered = query_runtime_records(app_, {.kind = "log", .limit = 30u, .level = "info"});
  ASSERT_TRUE(filtered.ok());
  set_connection_hook(nullptr);
  // The message part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(g_sorted.empty()) << g_sorted.front();
}

// Work a count statement does, summed over the statements of one call.
int64_t g_count_steps = 0;
int note_count_steps(unsigned, void*, void* statement, void*) {
  auto* stmt = static_cast<sqlite3_stmt*>(statement);
  const char* sql = sqlite3_sql(stmt);
  // Only statements that begin with this text are added up, which keeps other work on the
  // connection out of the sum. sqlite3_sql can return null, hence the check before the text is
  // compared.
  if (sql != nullptr && std::string_view(sql).rfind("SELECT COUNT(*)", 0) == 0) {
    // Virtual machine steps measure work by operations and not by time, so the limit does not
    // depend on how fast the computer is.
    g_count_steps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 0);
  }
  return 0;
}
void trace_count_steps(sqlite3* db) { sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &note_count_steps, nullptr); }

// Runs one count under the hook, checks its value and returns the steps it took. Resetting first
// keeps calls apart. A failed count is compared as 0, which could equal the expected value, so
// success is checked separately.
int64_t count_steps(const AppHandle& app, const RuntimeQueryOptions& options, uint64_t expected) {
  g_count_steps = 0;
  set_connection_hook(&trace_count_steps);
  auto counted = count_runtime_records(app, options);
  set_connection_hook(nullptr);
  EXPECT_TRUE(counted.ok()) << counted.error();
  EXPECT_EQ(counted.ok() ? counted.value() : 0, expected);
  return g_count_steps;
}

// Counting a full-text search over a year of logs must not look each match
// up in the records table; once the index no longer mirrors the table (a
// record gone behind its back) the count still answers from the records.
TEST_F(StorageTest, SearchCountReadsTheIndexAndStaysExactWhenItDrifts) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  constexpr int kLogs = 3000;
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kLogs) +
       ") INSERT INTO app_logs (id, payload) SELECT 'l' || i, json_object('id', 'l' || i, 'message',"
       " CASE WHEN i % 3 = 0 THEN '防晒衣主图完成' ELSE '其他' END) FROM n");
  // The rows were inserted by SQL, so the index is filled by hand with one row per log. Only then
  // is it complete enough to be used.
  exec("INSERT INTO app_logs_fts (id, content) SELECT id, json_extract(payload, '$.message') FROM app_logs");
  // Every third of the 3000 logs has the term, so 1000 match. The limit works out to 2 * 1000 +
  // 200 = 2200 steps, which leaves no room for a lookup per match.
  const RuntimeQueryOptions search{.kind = "log", .query = std::string("防晒衣")};
  // Each match looked up by id costs several steps; the index alone about two.
  EXPECT_LT(count_steps(app_, search, kLogs / 3), 2 * kLogs / 3 + 200);

  // The index still holds the row of l3, one of the matches, so counting in the index alone would
  // give 1000. The right answer is now 999.
  exec("DELETE FROM app_logs WHERE id = 'l3'");
  RuntimeQueryOptions filtered = search;
  // None of these logs has a level. The filter does not treat a missing level as info, so the
  // expected count is 0.
  filtered.level = "info";
  // The returned steps are ignored from here on; only the check of the count inside the helper
  // matters.
  count_steps(app_, search, kLogs / 3 - 1);
  count_steps(app_, filtered, 0);
}

// Statements that stepped through a whole table.
std::vector<std::string> g_scanned;
int note_scans(unsigned, void*, void* statement, void*) {
  auto* stmt = static_cast<sqlite3_stmt*>(statement);
  const char* sql = sqlite3_sql(stmt);
  // This counter rises when a statement steps through a table from end to end, so anything above
  // zero marks a full scan. The null check comes first because a string cannot be built from a
  // null pointer.
  if (sql != nullptr && sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0) > 0) g_scanned.emplace_back(sql);
  return 0;
}
void trace_scans(sqlite3* db) { sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &note_scans, nullptr); }

// The gallery opens on its last 30 days: counting that range must read the
// range, not every asset of the year (its page walks the time index).
TEST_F(StorageTest, GalleryRecentDaysCountWithoutScanning) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  // Asset a1 is one day old, a2 two days, and so on to a400, so an age in days can be read from
  // the id.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
       " INSERT INTO generated_assets (id, payload) SELECT 'a' || i, json_object('id', 'a' || i, 'type', 'image',"
       " 'createdAt', strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-' || i || ' days')) FROM n");
  exec("ANALYZE");
  // 30 days back from now, with the gallery's other filters at "all".
  const RuntimeQueryOptions last_month{
      .kind = "asset",
      .createdAfter = scalar("SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-30 days', '-1 hours')"),
      .toolId = std::string("all"),
      .assetCategory = std::string("all")};
  // The list is cleared and the hook set only now, because the setup above may scan freely.
  g_scanned.clear();
  set_connection_hook(&trace_scans);
  auto counted = count_runtime_records(app_, last_month);
  set_connection_hook(nullptr);
  ASSERT_TRUE(counted.ok()) << counted.error();
  // The range starts 30 days and one hour ago: a30 lies inside it and a31 outside. Without the
  // extra hour, a30 would sit right on the edge.
  EXPECT_EQ(counted.value(), 30u);
  // Every recorded statement is reported as a failure of its own, with its SQL, so the one at
  // fault can be seen at once.
  for (const auto& sql : g_scanned) ADD_FAILURE() << "scanned: " << sql;
}


// A search page over many logs: a term found in every log must read its page
// in time order like an unfiltered page (no sort of every match), a rare term
// still finds all its logs, and both give what a plain scan gives.
TEST_F(StorageTest, LogSearchPagesMatchAScanAndCommonTermsNeedNoSort) {
  // 7919 and 3000 share no factor, so the formula below gives each of the 3000 logs its own
  // minute: l1 gets 1919, for example. With no equal times, the expected order is unambiguous.
  ASSERT_TRUE(init_app_storage(app_).ok());
  // Times run against insertion order so that row order is no shortcut.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
       " INSERT INTO app_logs (id, payload) SELECT 'l' || i, json_object('id', 'l' || i, 'level', 'info',"
       " 'createdAt', strftime('%Y-%m-%dT%H:%M:%SZ', '2026-01-01', '+' || ((i * 7919) % 3000) || ' minutes'),"
       " 'message', '服务商已返回' || CASE WHEN i % 97 = 0 THEN '，防晒衣' ELSE '' END) FROM n");
  // Direct inserts are followed by a rebuild so that the index is complete; otherwise the searches
  // would fall back to the substring match and this test would check the wrong path.
  auto rebuilt = rebuild_log_fts(app_);
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error();
  exec("ANALYZE");

  // The reference result: a LIKE on the message and a sort by createdAt, without the index. It is
  // slow but simple enough to compare the real query with.
  const auto scan = [&](const std::string& term, const char* order, uint32_t limit, uint32_t offset) {
    Ids out;
    for (const auto& row : rows("SELECT id FROM app_logs WHERE json_extract(payload, '$.message') LIKE '%" + term +
                                "%' ORDER BY json_extract(payload, '$.createdAt') " + order + " LIMIT " +
                                std::to_string(limit) + " OFFSET " + std::to_string(offset))) {
      out.push_back(row[0]);
    }
    return out;
  };
  struct Case {
    std::string term;
    const char* sort;
    uint32_t limit;
    uint32_t offset;
  };
  // The common term is in all 3000 logs, so offset 2985 leaves a last page of 15. The rare one is
  // in every 97th log, 30 in all: one case reads exactly all of them, the other the last ten.
  for (const Case& c : {Case{"服务商", "newest", 30, 0}, Case{"服务商", "oldest", 30, 60},
                        Case{"服务商", "newest", 30, 2985}, Case{"防晒衣", "newest", 30, 0},
                        Case{"防晒衣", "oldest", 10, 20}}) {
    SCOPED_TRACE(c.term + " " + c.sort + " offset " + std::to_string(c.offset));
    const Ids expected = scan(c.term, std::string(c.sort) == "oldest" ? "ASC" : "DESC", c.limit, c.offset);
    // Two empty lists would be equal and prove nothing, so each case must expect at least one log.
    ASSERT_FALSE(expected.empty());
    // Level and category are passed as "all", which must give the same page as leaving them out.
    EXPECT_EQ(query_ids({.kind = "log", .limit = c.limit, .offset = c.offset, .query = c.term,
                         .level = std::string("all"), .category = std::string("all"), .sort = std::string(c.sort)}),
              expected);
  }

  g_sorted.clear();
  set_connection_hook(&trace_sorts);
  auto page = query_runtime_records(app_, {.kind = "log", .limit = 30u, .query = std::string("服务商")});
  set_connection_hook(nullptr);
  ASSERT_TRUE(page.ok()) << page.error();
  // The reference scan may sort, so it runs only after the hook has been removed and cannot add to
  // the recorded statements.
  EXPECT_EQ(ids(page.value()), scan("服务商", "DESC", 30, 0));
  EXPECT_TRUE(g_sorted.empty()) << g_sorted.front();
}

// Index rows whose row ids no longer belong to their logs (an index rebuilt
// by other means) may hide matches but never put another log on the page.
TEST_F(StorageTest, LogSearchNeverShowsALogThroughAForeignIndexRow) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  // Even numbers have the term and odd ones do not, so a log's id alone tells whether it may
  // appear. The time is built from minutes and seconds; the last log, 400, gets 06:40.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
       " INSERT INTO app_logs (id, payload) SELECT 'l' || i, json_object('id', 'l' || i,"
       " 'createdAt', printf('2026-01-01T00:%02d:%02dZ', i / 60, i % 60),"
       " 'message', CASE WHEN i % 2 = 0 THEN '服务商已返回' ELSE '本地保存' END) FROM n");
  ASSERT_TRUE(rebuild_log_fts(app_).ok());
  // Every index row moves one log along: row ids now point at neighbours.
  exec("UPDATE app_logs_fts SET rowid = rowid + 1000000");
  // Moving by one directly could collide with the row id of the next row, so the rows first jump
  // far away and then come back one higher. The entry of l2 now carries the row id that belonged
  // to l3.
  exec("UPDATE app_logs_fts SET rowid = rowid - 1000000 + 1");
  // With the shift, each match in the index points at an odd log. The page may lose matches or
  // even be empty, but an odd id would mean that a row id was used without checking the log behind
  // it.
  for (const auto& id : query_ids({.kind = "log", .limit = 30u, .query = std::string("服务商")})) {
    EXPECT_EQ(std::stoi(id.substr(1)) % 2, 0) << id;
  }
}

}  // namespace
}  // namespace qavo::storage::testing
