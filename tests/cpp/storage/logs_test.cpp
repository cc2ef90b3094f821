/*
 * Tests log pruning and the upkeep of the log full-text index against an SQLite database. A test
 * writes logs through the fixture, backdates their rows where age matters, runs a prune or a
 * rebuild, and compares the returned JSON and the ids left in the table. Pruning deletes by age
 * per level, by a shorter age for debug and routine logs, and by count per level. The index is a
 * table of its own beside the logs, so some tests drop it or remove its rows to see how the code
 * reports and repairs that.
 */
#include <limits>

#include "lib/record_readers.hpp"
#include "storage_fixture.hpp"

namespace qavo::storage::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class LogsTest : public StorageTest {
 protected:
  // A log written `age` ago ("-40 days", "-10 seconds"; empty: now).
  void log(const std::string& id, const std::string& fields, const std::string& age = "") {
    upsert("log", R"({"id":")" + id + "\"" + (fields.empty() ? "" : "," + fields) + "}");
    if (!age.empty()) {
      // The payload holds no time of its own, so this column alone decides the log's age. It is
      // set after the insert, which would otherwise leave the row dated now.
      exec("UPDATE app_logs SET created_at = datetime('now', '" + age + "') WHERE id = '" + id + "'");
    }
  }

  // The inner query sorts before group_concat joins, so the expected strings list ids
  // alphabetically, whatever the insertion order.
  std::string remaining() { return scalar("SELECT group_concat(id, ',') FROM (SELECT id FROM app_logs ORDER BY id)"); }

  // On failure this returns a null document, so the caller's comparison fails too instead of
  // reading a value that is not there.
  OrderedJson prune(const LogPruneOptions& options) {
    auto result = prune_runtime_logs(app_, options);
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? result.value() : OrderedJson();
  }

  // Keep counts of 1000 are far above what these tests write, so with these options only the age
  // limits delete. Tests then lower just the fields they are about.
  static LogPruneOptions generous() {
    return {.errorRetentionDays = 30, .warningRetentionDays = 14, .infoRetentionDays = 7, .debugRetentionDays = 7,
            .shortRetentionDays = 3, .keepErrors = 1000, .keepWarnings = 1000, .keepInfo = 1000,
            .keepDebug = 1000};
  }
};

// The six deletions are e_old (40 days against 30), w_old (20 against 14), i_old and no_level (8
// against 7), and i_routine and d_old (4 against the short limit of 3). A log without a level ages
// as info but is not taken as routine, so no_level_routine stays. The event must match exactly, a
// warning is not routine, and "fatal" has no age limit here.
TEST_F(LogsTest, AgeAndRoutinePruningByLevel) {
  log("e_old", R"("level":"error")", "-40 days");
  log("e_new", R"("level":"error")", "-10 days");
  log("w_old", R"("level":"warning")", "-20 days");
  log("i_old", R"("level":"info")", "-8 days");
  log("i_routine", R"("level":"info","event":"tool_window.closed")", "-4 days");
  log("i_suffix", R"("level":"info","event":"tool_window.closed.extra")", "-4 days");
  log("w_routine", R"("level":"warning","event":"tool_window.closed")", "-4 days");
  log("d_new", R"("level":"debug")");
  log("d_old", R"("level":"debug")", "-4 days");
  log("no_level", R"("message":"x")", "-8 days");
  log("no_level_routine", R"("event":"tool_window.closed")", "-4 days");
  log("fatal_old", R"("level":"fatal")", "-400 days");

  const OrderedJson result = prune(generous());
  EXPECT_EQ(result.dump(), R"({"deletedLogs":6,"remainingLogs":6})");
  EXPECT_EQ(remaining(), "d_new,e_new,fatal_old,i_suffix,no_level_routine,w_routine");
  // The index was rebuilt whole: one row per remaining log.
  EXPECT_EQ(scalar("SELECT group_concat(id, ',') FROM (SELECT id FROM app_logs_fts ORDER BY id)"), remaining());
}

TEST_F(LogsTest, ZeroAgesMeanOneDayAndZeroShortRetentionMeansBeforeThisSecond) {
  log("e_2d", R"("level":"error")", "-2 days");
  log("e_12h", R"("level":"error")", "-12 hours");
  log("d_10s", R"("level":"debug")", "-10 seconds");
  log("i_10s", R"("level":"info")", "-10 seconds");
  log("routine_10s", R"("level":"info","event":"app.version_current")", "-10 seconds");
  LogPruneOptions options = generous();
  // Zero days acts as one day for errors and info: e_2d goes, while e_12h and i_10s stay. The
  // short limit has no such floor, so the debug log and the routine log, both ten seconds old, are
  // deleted.
  options.errorRetentionDays = options.warningRetentionDays = options.infoRetentionDays = 0;
  options.debugRetentionDays = options.shortRetentionDays = 0;
  EXPECT_EQ(prune(options).dump(), R"({"deletedLogs":3,"remainingLogs":2})");
  EXPECT_EQ(remaining(), "e_12h,i_10s");
}

TEST_F(LogsTest, CountPruningKeepsTheNewestOfEachLevel) {
  log("d1", R"("level":"debug")", "-1 hours");
  log("d2", R"("level":"debug")");
  log("e1", R"("level":"error")", "-3 hours");
  log("i_old", R"("level":"info")", "-3 hours");
  log("no_level", R"("message":"counts as info")", "-2 hours");
  log("i_new", R"("level":"info")", "-1 hours");
  LogPruneOptions options = generous();
  // Keeping zero debug logs deletes even d2, written just now. For info, no_level counts along
  // with i_old and i_new, so keeping two drops only i_old, the oldest of the three.
  options.keepDebug = 0;
  options.keepErrors = 5;
  options.keepInfo = 2;
  EXPECT_EQ(prune(options).dump(), R"({"deletedLogs":3,"remainingLogs":3})");
  EXPECT_EQ(remaining(), "e1,i_new,no_level");
}

TEST_F(LogsTest, HugeDayAndKeepCountsDeleteNothing) {
  log("e", R"("level":"error")", "-9000 days");
  log("i", R"("level":"info")", "-20000 days");
  log("d", R"("level":"debug")");
  // The largest unsigned value does not fit SQLite's signed 64-bit integers; a plain cast would
  // make it -1. Such counts must therefore be capped before they reach a date or a limit.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const LogPruneOptions options{.errorRetentionDays = kMax, .warningRetentionDays = kMax, .infoRetentionDays = kMax,
                                .debugRetentionDays = kMax, .shortRetentionDays = kMax, .keepErrors = kMax,
                                .keepWarnings = kMax, .keepInfo = kMax, .keepDebug = kMax};
  EXPECT_EQ(prune(options).dump(), R"({"deletedLogs":0,"remainingLogs":3})");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_logs_fts"), "3");
}

TEST_F(LogsTest, EmptyTablePrunesToZero) {
  EXPECT_EQ(prune(generous()).dump(), R"({"deletedLogs":0,"remainingLogs":0})");
}

// The expression indexes refuse such rows, so this only happens to a file
// written by other means; the routine step then deletes nothing.
TEST_F(LogsTest, UnparsableOldPayloadStopsRoutinePruningBeforeAnyDeletion) {
  log("d_old", R"("level":"debug")", "-5 days");
  exec("DROP INDEX idx_app_logs_level; DROP INDEX idx_app_logs_category; DROP INDEX idx_app_logs_time;"
       "INSERT INTO app_logs (id, payload, created_at) VALUES ('broken', 'not json', datetime('now', '-5 days'))");
  auto db = open_runtime_database(app_);
  ASSERT_TRUE(db.ok());
  // The routine step is called directly, with a limit of three days, so that no other step can
  // delete. At five days d_old is due, and its survival shows that the bad row stopped the step
  // first.
  auto pruned = prune_routine_logs(db.value().get(), 3);
  ASSERT_FALSE(pruned.ok());
  // A search from position 0 that must return 0 is a prefix test; the rest of the parser's message
  // stays free to vary.
  EXPECT_EQ(pruned.error().rfind("[json.exception.parse_error", 0), 0u) << pruned.error();
  EXPECT_EQ(remaining(), "broken,d_old");
}

TEST_F(LogsTest, MissingOptionNamesTheMember) {
  // Eight of the nine members are given, so the error can only be about the last one.
  auto options = read_log_prune_options(
      R"({"errorRetentionDays":1,"warningRetentionDays":1,"infoRetentionDays":1,"debugRetentionDays":1,)"
      R"("shortRetentionDays":1,"keepErrors":1,"keepWarnings":1,"keepInfo":1})");
  ASSERT_FALSE(options.ok());
  EXPECT_NE(options.error().find("missing field `keepDebug`"), std::string::npos) << options.error();
}

TEST_F(LogsTest, RebuildRecreatesAndRefillsTheIndex) {
  for (int i = 0; i < 10; ++i) {
    // Status codes run from 400 to 409, so l3 carries 403, the number looked for in the index
    // content below.
    log("l" + std::to_string(i), R"("level":"info","statusCode":)" + std::to_string(400 + i));
  }
  exec("DROP TABLE app_logs_fts");
  auto status = rebuild_log_fts(app_);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value().dump(),
            R"({"available":true,"ready":true,"tokenizer":"trigram","indexedRows":10,"logRows":10,)"
            R"("fallbackReason":null})");
  // The refill keeps empty slots and writes the status code as text.
  EXPECT_EQ(scalar("SELECT content FROM app_logs_fts WHERE id = 'l3'"), "info" + std::string(11, ' ') + "403 ");
}

TEST_F(LogsTest, StatusReportsAnIndexThatIsBehind) {
  log("a", R"("level":"info")");
  log("b", R"("level":"info")");
  // Removing one index row leaves one against two logs. The index is then still available but not
  // ready, and the fallback reason is filled in.
  exec("DELETE FROM app_logs_fts WHERE id = 'a'");
  auto db = open_runtime_database(app_);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(log_fts_status(db.value().get()).dump(),
            R"({"available":true,"ready":false,"tokenizer":"trigram","indexedRows":1,"logRows":2,)"
            R"("fallbackReason":"日志全文索引未完整，已回退结构化字段搜索"})");
}

// The authorizer is asked while a statement is being compiled, so a refused CREATE VIRTUAL TABLE
// fails with SQLite's "not authorized" before it runs. Other actions pass, which imitates a
// library without full-text support.
void refuse_virtual_tables(sqlite3* db) {
  sqlite3_set_authorizer(
      db,
      [](void*, int action, const char*, const char*, const char*, const char*) {
        return action == SQLITE_CREATE_VTABLE ? SQLITE_DENY : SQLITE_OK;
      },
      nullptr);
}

TEST_F(LogsTest, WithoutFullTextSupportRebuildFailsButPruningWorks) {
  set_connection_hook(&refuse_virtual_tables);
  log("e_old", R"("level":"error")", "-40 days");
  auto status = rebuild_log_fts(app_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "sqlite_error: 初始化日志全文索引失败：not authorized");
  // The log is 40 days old against a limit of 30, and it must go even though no index can be
  // built.
  EXPECT_EQ(prune(generous()).dump(), R"({"deletedLogs":1,"remainingLogs":0})");
}

}  // namespace
}  // namespace qavo::storage::testing
