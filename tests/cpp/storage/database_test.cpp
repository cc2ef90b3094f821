/*
 * Checks how a runtime database is set up, upgraded and searched, using SQLite files that the
 * tests shape by hand. A test usually plants a state with raw SQL, calls the storage commands,
 * then reads tables and ledger back with raw SQL, so a command's own answer is not the sole
 * evidence. Order matters: a path that was set up successfully is not set up again in the same
 * process, so an old or odd file must be in place before init_app_storage first sees it. The later
 * tests remove, delay or break the full-text indexes and expect searches to find the same records
 * by scanning.
 */
#include <fstream>

#include "storage_fixture.hpp"

namespace qavo::storage::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Pins the schema as literal text and rows, so a renamed index, a changed column or a new
// migration must be reflected here on purpose.
TEST_F(StorageTest, FreshFolderGetsTheWholeSchemaLedgerAndWal) {
  auto ready = init_app_storage(app_);
  ASSERT_TRUE(ready.ok()) << ready.error();

  for (const char* sub : {"assets", "uploads", "generated", "videos", "exports", "avatars", "temp", "logs"}) {
    EXPECT_TRUE(fs::is_directory(app_data_dir() / sub)) << sub;
  }
  EXPECT_TRUE(fs::exists(db_path()));

  // Shadow tables of the full-text tables are FTS5's own business.
  const Rows inventory = rows(
      "SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
      "AND name NOT LIKE '%_fts_%' ORDER BY type, name");
  // The comparison depends on order: rows are sorted by type, then name, which puts indexes before
  // tables. The pattern '%_fts_%' needs at least one character after "fts_", or after "fts" plus
  // one more, so app_logs_fts stays in the list while app_logs_fts_data drops out.
  const Rows expected = {
      {"index", "idx_app_logs_category", "app_logs"},
      {"index", "idx_app_logs_created_at", "app_logs"},
      {"index", "idx_app_logs_level", "app_logs"},
      {"index", "idx_app_logs_time", "app_logs"},
      {"index", "idx_generated_assets_record_time", "generated_assets"},
      {"index", "idx_generated_assets_time", "generated_assets"},
      {"index", "idx_generated_assets_tool_id", "generated_assets"},
      {"index", "idx_generated_assets_type", "generated_assets"},
      {"index", "idx_generated_assets_updated_at", "generated_assets"},
      {"index", "idx_roi_history_records_updated_at", "roi_history_records"},
      {"index", "idx_task_records_status", "task_records"},
      {"index", "idx_task_records_time", "task_records"},
      {"index", "idx_task_records_updated_at", "task_records"},
      {"index", "idx_tool_runs_updated_at", "tool_runs"},
      {"table", "app_logs", "app_logs"},
      {"table", "app_logs_fts", "app_logs_fts"},
      {"table", "app_state", "app_state"},
      {"table", "generated_assets", "generated_assets"},
      {"table", "generated_assets_fts", "generated_assets_fts"},
      {"table", "roi_history_records", "roi_history_records"},
      {"table", "schema_migrations", "schema_migrations"},
      {"table", "task_records", "task_records"},
      {"table", "task_records_fts", "task_records_fts"},
      {"table", "tool_runs", "tool_runs"},
  };
  EXPECT_EQ(inventory, expected);

  // The expression indexes must be spelled as the query filters spell them.
  EXPECT_EQ(scalar("SELECT sql FROM sqlite_master WHERE name = 'idx_app_logs_level'"),
            "CREATE INDEX idx_app_logs_level ON app_logs(json_extract(payload, '$.level'))");
  // A TEXT primary key without NOT NULL reports notnull 0 in SQLite, hence "0" beside pk "1" for
  // id. The text NULL in the default column means that no default is declared.
  EXPECT_EQ(rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('app_logs')"),
            (Rows{{"id", "TEXT", "0", "NULL", "1"},
                  {"payload", "TEXT", "1", "NULL", "0"},
                  {"created_at", "TEXT", "1", "CURRENT_TIMESTAMP", "0"}}));
  // The trigram tokenizer indexes runs of three characters, so a match needs a search text of at
  // least three. UNINDEXED keeps id readable in the index without making it searchable.
  EXPECT_EQ(scalar("SELECT sql FROM sqlite_master WHERE name = 'task_records_fts'"),
            "CREATE VIRTUAL TABLE task_records_fts USING fts5(id UNINDEXED, content, tokenize='trigram')");

  // Both number and name are compared because set-up rejects a known version recorded under
  // another name.
  EXPECT_EQ(rows("SELECT version, name FROM schema_migrations ORDER BY version"),
            (Rows{{"1", "initial_structured_runtime"},
                  {"2", "runtime_time_indexes"},
                  {"3", "runtime_filter_indexes"},
                  {"4", "app_logs_fts_trigram"},
                  {"5", "task_asset_records_fts_trigram"},
                  {"6", "app_logs_fts_shared_rowid"}}));
  // WAL mode is stored in the database file, so it can be read back after set-up instead of being
  // a setting of one connection.
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
}

// A data folder as the previous release left it (written by that release's
// own code: logs appended, one edited, one removed, so the index row ids
// differ from the logs'). It upgrades in place with nothing lost.
TEST_F(StorageTest, PreviousDataFolderUpgradesItsLogIndexInPlace) {
  std::ifstream dump(std::string(QAVO_SOURCE_DIR) + "/tests/cpp/storage/fixtures/data-folder-v5.sql");
  // Without this stop, a missing dump would give an empty script and the failure would show up
  // later as a missing table.
  ASSERT_TRUE(dump.good());
  exec(std::string(std::istreambuf_iterator<char>(dump), {}));
  // Precondition of the test: exactly one log has an index row under a different rowid. If the
  // dump had none, the upgrade would have nothing to realign and the checks below would prove
  // little.
  ASSERT_EQ(scalar("SELECT COUNT(*) FROM app_logs a JOIN app_logs_fts f ON f.id = a.id WHERE f.rowid != a.rowid"),
            "1");
  // Taken before set-up, so the upgrade is compared with the stored payloads and times themselves,
  // not merely with row counts.
  const Rows before = rows("SELECT id, payload, created_at FROM app_logs ORDER BY id");
  const Rows others = rows("SELECT id, payload FROM task_records UNION ALL SELECT id, payload FROM generated_assets");

  auto ready = init_app_storage(app_);
  ASSERT_TRUE(ready.ok()) << ready.error();

  EXPECT_EQ(rows("SELECT version, name FROM schema_migrations WHERE version >= 5 ORDER BY version"),
            (Rows{{"5", "task_asset_records_fts_trigram"}, {"6", "app_logs_fts_shared_rowid"}}));
  EXPECT_EQ(rows("SELECT id, payload, created_at FROM app_logs ORDER BY id"), before);
  EXPECT_EQ(rows("SELECT id, payload FROM task_records UNION ALL SELECT id, payload FROM generated_assets"), others);
  // The first number counts index rows, the second those whose rowid and id both match a log. A
  // stale or misplaced index row raises only the first, so 7 and 7 means that no index row is out
  // of place.
  const std::string aligned =
      "SELECT (SELECT COUNT(*) FROM app_logs_fts),"
      " (SELECT COUNT(*) FROM app_logs a JOIN app_logs_fts f ON f.rowid = a.rowid AND f.id = a.id)";
  EXPECT_EQ(rows(aligned), (Rows{{"7", "7"}}));
  EXPECT_EQ(query_ids({.kind = "log", .query = std::string("防晒衣")}),
            (std::vector<std::string>{"log_7", "log_3", "log_1"}));

  // Later writes keep the link: an edit, a new log.
  upsert("log", R"({"id":"log_1","createdAt":"2026-01-01T08:00:00.000Z","message":"已改为保温杯"})");
  ASSERT_TRUE(append_runtime_logs(app_, {Json::parse(R"({"id":"log_9","message":"防晒衣上新"})")}).ok());
  // The edit of log_1 must replace its index row, not add a second one. Only log_9 is new, so both
  // counts go from 7 to 8; a leftover row would give 9 and 8.
  EXPECT_EQ(rows(aligned), (Rows{{"8", "8"}}));
  // log_1 drops out because its new message no longer holds the search text, which shows that the
  // old index text went with the edit. The new log_9 comes first.
  EXPECT_EQ(query_ids({.kind = "log", .query = std::string("防晒衣")}),
            (std::vector<std::string>{"log_9", "log_7", "log_3"}));
}

TEST_F(StorageTest, SecondCallInTheSameProcessRunsNoSetUp) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  // Had the set-up run again, the ledger rows would come back.
  exec("DELETE FROM schema_migrations");
  auto again = init_app_storage(app_);
  ASSERT_TRUE(again.ok()) << again.error();
  // Still empty although the call succeeded: success here rests on the process remembering this
  // path, not on reading the ledger again.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_migrations"), "0");
}

TEST_F(StorageTest, RenamedLedgerRowFailsEveryCommandWithTheMismatchText) {
  // The ledger is planted before the first set-up and holds version 2 alone, so the name check has
  // to work on a partly filled ledger.
  exec(
      "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL,"
      " applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
      "INSERT INTO schema_migrations (version, name) VALUES (2, 'x');");
  const std::string expected = "运行时数据库迁移名称不匹配：v2 期望 runtime_time_indexes，实际 x";
  auto first = init_app_storage(app_);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), expected);
  // Not recorded as set up: the next command checks again and fails the same way.
  auto query = query_runtime_records(app_, RuntimeQueryOptions{.kind = "log"});
  ASSERT_FALSE(query.ok());
  EXPECT_EQ(query.error(), expected);

  // Correcting the name is enough, with no restart: a mismatch leaves the path unrecorded, so the
  // following call goes through the whole check again.
  exec("UPDATE schema_migrations SET name = 'runtime_time_indexes' WHERE version = 2");
  EXPECT_TRUE(init_app_storage(app_).ok());
}

TEST_F(StorageTest, LedgerRowThatNeverLandsIsReportedMissing) {
  // A trigger swallows the insert of version 2, as an incompatible file might.
  exec(
      "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL,"
      " applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
      "CREATE TRIGGER drop_v2 BEFORE INSERT ON schema_migrations WHEN NEW.version = 2"
      " BEGIN SELECT RAISE(IGNORE); END;");
  // RAISE(IGNORE) skips the row without raising an SQL error, so the insert looks successful and
  // only the absent ledger row gives the problem away.
  auto ready = init_app_storage(app_);
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error(), "运行时数据库迁移缺失：v2");
}

// FTS5 refused: the set-up must still complete and every command work.
void refuse_virtual_tables(sqlite3* db) {
  // SQLite asks the authorizer while it compiles a statement, and a denial makes that statement
  // fail. The setting belongs to one connection, which is why it is installed through a connection
  // hook.
  sqlite3_set_authorizer(
      db,
      [](void*, int action, const char*, const char*, const char*, const char*) {
        return action == SQLITE_CREATE_VTABLE ? SQLITE_DENY : SQLITE_OK;
      },
      nullptr);
}

TEST_F(StorageTest, WithoutFullTextTablesTheLedgerStopsAtThreeAndCommandsWork) {
  // Must come before the first set-up; otherwise the full-text tables would already exist and
  // refusing to create them would change nothing.
  set_connection_hook(&refuse_virtual_tables);
  auto ready = init_app_storage(app_);
  ASSERT_TRUE(ready.ok()) << ready.error();
  // Versions 4 to 6 concern the full-text tables and stay unrecorded, yet set-up reports success:
  // their absence is tolerated, unlike the missing version 2 above.
  EXPECT_EQ(scalar("SELECT group_concat(version) FROM schema_migrations"), "1,2,3");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%_fts%'"), "0");

  upsert("task", R"({"id":"t1","inputSummary":"下载失败的图片","status":"failed"})");
  upsert("asset", R"({"id":"a1","title":"主图一号"})");
  ASSERT_TRUE(append_runtime_logs(app_, {Json::parse(R"({"id":"l1","message":"下载失败","level":"error"})")}).ok());

  // These queries have three characters, long enough for a trigram index, so it is the missing
  // index and not a short query that forces the scan.
  EXPECT_EQ(query_ids({.kind = "task", .query = "下载失"}), std::vector<std::string>{"t1"});
  EXPECT_EQ(query_ids({.kind = "asset", .query = "主图一"}), std::vector<std::string>{"a1"});
  EXPECT_EQ(query_ids({.kind = "log", .query = "下载失"}), std::vector<std::string>{"l1"});
  auto counted = count_runtime_records(app_, {.kind = "log", .query = "下载失"});
  ASSERT_TRUE(counted.ok()) << counted.error();
  EXPECT_EQ(counted.value(), 1u);

  // Deleting and clearing normally have index rows to remove as well; here they must succeed with
  // no index table to touch.
  EXPECT_TRUE(delete_runtime_record(app_, "task", "t1").ok());
  EXPECT_TRUE(delete_runtime_record(app_, "log", "l1").ok());
  EXPECT_TRUE(clear_runtime_records(app_, "asset").ok());
  EXPECT_TRUE(clear_runtime_records(app_, "log").ok());
  EXPECT_EQ(scalar("SELECT (SELECT COUNT(*) FROM task_records) + (SELECT COUNT(*) FROM generated_assets)"
                   " + (SELECT COUNT(*) FROM app_logs)"),
            "0");

  PersistedState state;
  state.logs.push_back(Json::parse(R"({"id":"l2","message":"保存"})"));
  ASSERT_TRUE(save_state(app_, state).ok());
  auto loaded = load_state(app_);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value()["logs"].size(), 1u);
  upsert("task", R"({"id":"t9","status":"failed"})");
  // Backdates the row directly, since a write through the storage layer would not leave it eight
  // days old. t1 was deleted above, so t9 is the one task that cleanup can count.
  exec("UPDATE task_records SET updated_at = datetime('now', '-8 days')");
  auto cleaned = run_storage_cleanup(app_, {.logRetentionDays = 1});
  ASSERT_TRUE(cleaned.ok()) << cleaned.error();
  EXPECT_EQ(cleaned.value()["deletedTasks"], 1);
  // Empties the log table so that logRows is 0 in the exact status text compared below.
  ASSERT_TRUE(clear_runtime_records(app_, "log").ok());

  auto status = [&] {
    auto db = open_runtime_database(app_);
    return log_fts_status(db.value().get());
  }();
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(status.dump(),
            R"({"available":false,"ready":false,"tokenizer":"trigram","indexedRows":0,"logRows":0,)"
            R"("fallbackReason":"app_logs_fts 不可用，已回退结构化字段搜索"})");
}

// Set-up leaves the refill to the first search, which scans meanwhile.
TEST_F(StorageTest, LaggingTaskIndexIsRefilledForTheFirstSearch) {
  // Set-up runs first to create the tables; the raw inserts that follow bypass the storage
  // commands, so no index rows are written for them.
  ASSERT_TRUE(init_app_storage(app_).ok());
  // Rows written while the index was missing (an older file, for example).
  exec(
      "INSERT INTO task_records (id, payload) VALUES"
      " ('t1', '{\"id\":\"t1\",\"productName\":\"保温杯\",\"done\":true}'),"
      " ('t2', '{\"id\":\"t2\",\"productName\":\"雨伞\"}')");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM task_records_fts"), "0");

  // A database path this process has not set up: same file, new folder.
  const fs::path original = db_path();
  // Switching the data home changes what db_path() returns, so the old path has to be saved first.
  // Only the main file is copied, not a write-ahead log, so the rows must already be in it.
  use_data_home(root_ / "second");
  fs::create_directories(app_data_dir());
  fs::copy_file(original, db_path());

  ASSERT_TRUE(init_app_storage(app_).ok());
  EXPECT_EQ(query_ids({.kind = "task", .query = "保温杯"}), std::vector<std::string>{"t1"});
  // The search above answered by scanning and left one refill waiting. Running it here by hand
  // makes the moment of the refill certain.
  EXPECT_EQ(run_held_repairs(), 1u);
  // Absent fields still leave their separators: two spaces before productName and eleven after it.
  // The boolean done adds no text to the content.
  EXPECT_EQ(rows("SELECT id, content FROM task_records_fts ORDER BY id"),
            (Rows{{"t1", "  保温杯" + std::string(11, ' ')}, {"t2", "  雨伞" + std::string(11, ' ')}}));
  EXPECT_EQ(query_ids({.kind = "task", .query = "保温杯"}), std::vector<std::string>{"t1"});
}

TEST_F(StorageTest, EmptyAssetTableCountsAsInSyncEvenWhenItsIndexCannotBeCounted) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  auto db = open_runtime_database(app_);
  ASSERT_TRUE(db.ok());
  // A broken full-text table: the shadow tables it reads are gone.
  ASSERT_EQ(sqlite3_exec(db.value().get(), "DROP TABLE generated_assets_fts_content; DROP TABLE generated_assets_fts_docsize",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_FALSE(count_fts_rows(db.value().get(), "generated_assets_fts", "统计运行时记录").ok());
  // With no asset rows there is nothing to index, so the answer is true even though the count just
  // failed. tool_runs is empty too but has no full-text table, and gets false.
  EXPECT_TRUE(records_fts_in_sync(db.value().get(), "generated_assets"));
  EXPECT_FALSE(records_fts_in_sync(db.value().get(), "tool_runs"));
}

TEST_F(StorageTest, LogIndexThatCannotBeCountedIsReportedInsideTheStatus) {
  ASSERT_TRUE(append_runtime_logs(app_, {Json::parse(R"({"id":"l1","message":"下载失败"})")}).ok());
  exec("DROP TABLE app_logs_fts_content; DROP TABLE app_logs_fts_docsize");
  auto db = open_runtime_database(app_);
  ASSERT_TRUE(db.ok());
  // The status is plain JSON rather than a Result, so a failed count has to travel in
  // fallbackReason. logRows comes from app_logs itself and stays 1 while indexedRows falls to 0.
  const OrderedJson status = log_fts_status(db.value().get());
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["ready"], false);
  EXPECT_EQ(status["indexedRows"], 0);
  EXPECT_EQ(status["logRows"], 1);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(status["fallbackReason"].get<std::string>().rfind("sqlite_error: 读取日志全文索引状态失败：", 0), 0u)
      << status["fallbackReason"];
  // Log search falls back to the substring search instead of the broken index.
  EXPECT_EQ(query_ids({.kind = "log", .query = "下载失"}), std::vector<std::string>{"l1"});
}

// Only the stored text of the index is gone: its size table still counts,
// yet the index cannot be read, so it must not count as available.
TEST_F(StorageTest, LogIndexWhoseContentIsGoneIsNotAvailable) {
  ASSERT_TRUE(append_runtime_logs(app_, {Json::parse(R"({"id":"l1","message":"下载失败"})")}).ok());
  exec("DROP TABLE app_logs_fts_content");
  auto db = open_runtime_database(app_);
  ASSERT_TRUE(db.ok());
  const OrderedJson status = log_fts_status(db.value().get());
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["ready"], false);
  EXPECT_EQ(status["indexedRows"], 0);
  EXPECT_EQ(status["fallbackReason"].get<std::string>().rfind("sqlite_error: 读取日志全文索引状态失败：", 0), 0u)
      << status["fallbackReason"];
  EXPECT_EQ(query_ids({.kind = "log", .query = "下载失"}), std::vector<std::string>{"l1"});
  // Counting must take the same fallback as the query, or a list and its total would disagree.
  auto counted = count_runtime_records(app_, {.kind = "log", .query = "下载失"});
  ASSERT_TRUE(counted.ok()) << counted.error();
  EXPECT_EQ(counted.value(), 1u);
}

TEST_F(StorageTest, TaskIndexWhoseContentIsGoneIsNotUsedForSearch) {
  upsert("task", R"({"id":"t1","inputSummary":"下载失败的图片"})");
  // One task and one index row were written, so row counts alone could make this index look in
  // step. The search has to notice that the content is unreadable and scan the table.
  exec("DROP TABLE task_records_fts_content");
  EXPECT_EQ(query_ids({.kind = "task", .query = "下载失"}), std::vector<std::string>{"t1"});
}

}  // namespace
}  // namespace qavo::storage::testing
