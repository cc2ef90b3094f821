/*
 * Writes, appends, deletes and clears runtime records through the storage calls, then reads the
 * tables back with plain SQL to see what landed. Each kind has its own table keyed by id; tasks,
 * assets and logs also have an _fts table whose rows must come and go with the record. The counts
 * and unfiltered selects hold only when a test starts with empty tables.
 */
#include "storage_fixture.hpp"

namespace qavo::storage::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST_F(StorageTest, KindsAndIdsDecideWhetherARecordIsWritten) {
  struct Case {
    const char* kind;
    const char* payload;
    const char* error;      // null: written
    const char* table;      // where it lands
    const char* row_key;
  };
  // Kinds match exactly, so a plural, a capital or a trailing blank is refused. An id must be text
  // with something left after trimming, and trimming also takes the ideographic space U+3000.
  const Case cases[] = {
      {"tasks", R"({"id":"t"})", "未知运行时记录类型。", nullptr, nullptr},
      {"Task", R"({"id":"t"})", "未知运行时记录类型。", nullptr, nullptr},
      {"", R"({"id":"t"})", "未知运行时记录类型。", nullptr, nullptr},
      {"log ", R"({"id":"t"})", "未知运行时记录类型。", nullptr, nullptr},
      // The kind is judged before the payload.
      {"bogus", "[]", "未知运行时记录类型。", nullptr, nullptr},
      {"task", R"({"id":7})", "运行时记录缺少 id。", nullptr, nullptr},
      {"task", R"({"id":"   "})", "运行时记录缺少 id。", nullptr, nullptr},
      {"task", R"({"id":"\u3000\t"})", "运行时记录缺少 id。", nullptr, nullptr},
      {"task", R"({"name":"no id"})", "运行时记录缺少 id。", nullptr, nullptr},
      {"task", "[]", "运行时记录缺少 id。", nullptr, nullptr},
      {"task", R"("task_1")", "运行时记录缺少 id。", nullptr, nullptr},
      {"task", "null", "运行时记录缺少 id。", nullptr, nullptr},
      {"task", R"({"id":"  task_1  "})", nullptr, "task_records", "task_1"},
      {"asset", R"({"id":"a_1"})", nullptr, "generated_assets", "a_1"},
      {"log", R"({"id":"\u3000log_1 "})", nullptr, "app_logs", "log_1"},
      {"toolRun", R"({"id":"r_1"})", nullptr, "tool_runs", "r_1"},
      {"roiHistory", R"({"id":"roi_1"})", nullptr, "roi_history_records", "roi_1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.payload);
    auto written = upsert_runtime_record(app_, c.kind, Json::parse(c.payload));
    if (c.error != nullptr) {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error(), c.error);
      // Refused cases carry a null table and row key, which must not reach the SELECT built below.
      continue;
    }
    ASSERT_TRUE(written.ok()) << written.error();
    // The row key is trimmed; the payload keeps the id as given.
    EXPECT_EQ(rows(std::string("SELECT id, payload FROM ") + c.table),
              (Rows{{c.row_key, dump_compact(Json::parse(c.payload))}}));
  }
  // All cases share one database, so a single task row shows that the refused task cases wrote
  // nothing.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM task_records"), "1");
}

TEST_F(StorageTest, LogContentFollowsTheLogRule) {
  upsert("log", R"({
    "id": "log_1", "level": " error ", "category": "provider", "event": "provider.request_failed",
    "scope": "", "message": "下载失败", "detail": null, "source": "Kit.run", "taskId": ["x"],
    "retryable": true, "statusCode": 500, "metadata": {"b": 1, "a": "x"}, "createdAt": "2026-01-01T00:00:00Z"
  })");
  // The level is trimmed, and the empty scope, the null detail and the array in taskId add
  // nothing, not even an extra blank. The number 500 is kept, and metadata becomes compact JSON
  // with sorted members.
  EXPECT_EQ(scalar("SELECT content FROM app_logs_fts WHERE id = 'log_1'"),
            R"(error provider provider.request_failed 下载失败 Kit.run 500 {"a":"x","b":1})");

  // Booleans in a content field, metadata given as text keeps its quotes.
  upsert("log", R"({"id":"log_2","level":"info","statusCode":false,"metadata":"a \"b\""})");
  // A boolean statusCode is indexed, so retryable is missing above because of its name, not its
  // type.
  EXPECT_EQ(scalar("SELECT content FROM app_logs_fts WHERE id = 'log_2'"), R"(info false "a \"b\"")");
}

TEST_F(StorageTest, RecordContentFollowsTheRecordRule) {
  upsert("task", R"({"id":"task_1","toolName":" 套图生成 ","progress":40,"status":"running",
                     "outputAssetIds":["a1","a2"],"errorSummary":null,"metadata":{"z":true,"k":2.5}})");
  // Unlike a log's taskId, an array here is indexed as compact JSON. The number in progress and
  // the null errorSummary are left out.
  EXPECT_EQ(scalar("SELECT content FROM task_records_fts WHERE id = 'task_1'"),
            R"(套图生成 running ["a1","a2"] {"k":2.5,"z":true})");

  upsert("asset", R"({"id":"asset_1","title":"主图","type":"image","width":800,"taskId":"task_1"})");
  EXPECT_EQ(scalar("SELECT content FROM generated_assets_fts WHERE id = 'asset_1'"), "主图 image task_1");
}

TEST_F(StorageTest, StoredPayloadIsCompactWithMembersSortedAtEveryDepth) {
  upsert("asset", R"({ "z": 1, "id": "a", "m": { "y": [ { "b": 2, "a": 1 } ], "x": "中文", "B": 0.5 } })");
  // Members sort by byte value, so "B" comes before "x", and objects inside arrays are sorted too.
  EXPECT_EQ(scalar("SELECT payload FROM generated_assets"), R"({"id":"a","m":{"B":0.5,"x":"中文","y":[{"a":1,"b":2}]},"z":1})");
}

TEST_F(StorageTest, RewriteReplacesThePayloadRestampsTheTimeAndKeepsOneIndexRow) {
  upsert("log", R"({"id":"log_1","message":"第一次","extra":1})");
  // Timestamps count whole seconds, so without backdating the row two quick writes could carry the
  // same time and hide a missing restamp.
  exec("UPDATE app_logs SET created_at = '2000-01-01 00:00:00'");
  upsert("log", R"({"id":"log_1","message":"第二次"})");
  EXPECT_EQ(scalar("SELECT payload FROM app_logs"), R"({"id":"log_1","message":"第二次"})");
  // These are text comparisons. The upper bound also checks the format: with a "T" in place of the
  // blank, a time from today would sort after CURRENT_TIMESTAMP.
  EXPECT_EQ(scalar("SELECT created_at > '2020' AND created_at <= CURRENT_TIMESTAMP FROM app_logs"), "1");
  EXPECT_EQ(rows("SELECT id, content FROM app_logs_fts"), (Rows{{"log_1", "第二次"}}));

  upsert("task", R"({"id":"t","status":"running"})");
  exec("UPDATE task_records SET updated_at = '2000-01-01 00:00:00'");
  // The padded id is trimmed to "t" and must hit the existing row, not add a second one.
  upsert("task", R"({"id":" t ","status":"done"})");
  EXPECT_EQ(scalar("SELECT updated_at > '2020' FROM task_records"), "1");
  EXPECT_EQ(rows("SELECT id, content FROM task_records_fts"), (Rows{{"t", "done"}}));
}

TEST_F(StorageTest, AppendWritesOnlyEntriesWithATextId) {
  const std::vector<Json> entries = {
      Json::parse(R"({"id":"log_a","message":"一"})"),
      Json::parse(R"({"message":"no id"})"),
      Json::parse(R"({"id":3,"message":"number"})"),
      Json::parse(R"({"id":" log_b ","message":"二"})"),
      Json::parse(R"("text")"),
  };
  // Entries without a text id are skipped one by one; they neither fail the call nor stop " log_b
  // " after them.
  auto appended = append_runtime_logs(app_, entries);
  ASSERT_TRUE(appended.ok()) << appended.error();
  // Appended ids are stored untrimmed.
  EXPECT_EQ(rows("SELECT id FROM app_logs ORDER BY id"), (Rows{{" log_b "}, {"log_a"}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_logs_fts"), "2");
  EXPECT_TRUE(append_runtime_logs(app_, {}).ok());
}

TEST_F(StorageTest, DeleteAndClearRemoveRowsWithTheirIndexRows) {
  upsert("task", R"({"id":"t1","status":"a"})");
  upsert("task", R"({"id":"t2","status":"b"})");
  upsert("log", R"({"id":"l1","message":"x"})");
  upsert("log", R"({"id":"l2","message":"y"})");
  upsert("asset", R"({"id":"a1","title":"z"})");

  ASSERT_TRUE(delete_runtime_record(app_, "task", "t1").ok());
  EXPECT_EQ(rows("SELECT id FROM task_records_fts"), (Rows{{"t2"}}));
  ASSERT_TRUE(delete_runtime_record(app_, "log", "l1").ok());
  EXPECT_EQ(rows("SELECT id FROM app_logs_fts"), (Rows{{"l2"}}));
  // The id is used as given: a padded id names another record.
  ASSERT_TRUE(delete_runtime_record(app_, "task", " t2 ").ok());
  // Still 1 because " t2 " matched no row, yet that delete reported success, as does the one for a
  // missing id below.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM task_records"), "1");
  EXPECT_TRUE(delete_runtime_record(app_, "toolRun", "missing").ok());

  auto bad = delete_runtime_record(app_, "logs", "l2");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "未知运行时记录类型。");

  ASSERT_TRUE(clear_runtime_records(app_, "log").ok());
  ASSERT_TRUE(clear_runtime_records(app_, "asset").ok());
  // Counts cannot be negative, so a sum of 0 means that all four tables are empty.
  EXPECT_EQ(scalar("SELECT (SELECT COUNT(*) FROM app_logs) + (SELECT COUNT(*) FROM app_logs_fts) +"
                   " (SELECT COUNT(*) FROM generated_assets) + (SELECT COUNT(*) FROM generated_assets_fts)"),
            "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM task_records"), "1");
  auto unknown = clear_runtime_records(app_, "Log");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "未知运行时记录类型。");
}

}  // namespace
}  // namespace qavo::storage::testing
