/*
 * Pins the text a storage failure returns to its caller: a class token, the action that failed,
 * then SQLite's own message. The first test feeds result codes straight to the formatter. The
 * others provoke real failures on a database in the fixture's data folder and compare the whole
 * string, so a change of wording breaks them as surely as a change of class. Most set the storage
 * up first and break one thing afterwards, so that the error comes from the write and not from
 * set-up.
 */
#include <chrono>
#include <fstream>
#include <thread>

#include "storage_fixture.hpp"

namespace qavo::storage::testing {
namespace {

TEST(SqliteErrorMessage, ClassIsChosenByThePrimaryResultCode) {
  struct Case {
    int code;
    const char* token;
  };
  // Extended codes keep their primary code in the low byte: SQLITE_BUSY_TIMEOUT is 773, and 773 &
  // 0xff is 5, SQLITE_BUSY. 200 matches no primary code and lands in the general class.
  const Case cases[] = {
      {SQLITE_PERM, "sqlite_permission"},
      {SQLITE_READONLY, "sqlite_permission"},
      {SQLITE_READONLY_DBMOVED, "sqlite_permission"},
      {SQLITE_CANTOPEN, "sqlite_permission"},
      {SQLITE_BUSY, "sqlite_locked"},
      {SQLITE_BUSY_TIMEOUT, "sqlite_locked"},
      {SQLITE_LOCKED, "sqlite_locked"},
      {SQLITE_LOCKED_SHAREDCACHE, "sqlite_locked"},
      {SQLITE_IOERR, "sqlite_io_error"},
      {SQLITE_IOERR_SHORT_READ, "sqlite_io_error"},
      {SQLITE_PROTOCOL, "sqlite_io_error"},
      {SQLITE_CORRUPT, "sqlite_corrupt"},
      {SQLITE_NOTADB, "sqlite_corrupt"},
      {SQLITE_FULL, "sqlite_disk_full"},
      {SQLITE_CONSTRAINT, "sqlite_constraint"},
      {SQLITE_CONSTRAINT_PRIMARYKEY, "sqlite_constraint"},
      {SQLITE_ERROR, "sqlite_error"},
      {SQLITE_INTERNAL, "sqlite_error"},
      {SQLITE_ABORT, "sqlite_error"},
      {SQLITE_NOMEM, "sqlite_error"},
      {SQLITE_SCHEMA, "sqlite_error"},
      {SQLITE_MISUSE, "sqlite_error"},
      {SQLITE_AUTH, "sqlite_error"},
      {SQLITE_RANGE, "sqlite_error"},
      {200, "sqlite_error"},
  };
  for (const auto& c : cases) {
    // The message stays "database is locked" for every code, so a class picked from the text
    // instead of the code would fail here.
    EXPECT_EQ(sqlite_error_message("保存运行时记录", c.code, "database is locked"),
              std::string(c.token) + ": 保存运行时记录失败：database is locked")
        << "code " << c.code;
  }
}

TEST_F(StorageTest, GarbageFileIsReportedAsCorrupt) {
  fs::create_directories(app_data_dir());
  {
    // The inner scope closes the stream, so the bytes are on file before set-up opens it. They
    // must not be empty: SQLite takes a zero-length file for a new database.
    std::ofstream garbage(db_path(), std::ios::binary);
    for (int i = 0; i < 256; ++i) garbage << "not a database ";
  }
  auto ready = init_app_storage(app_);
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error(), "sqlite_corrupt: 检查运行时数据库失败：file is not a database（" + db_path().string() + "）");
}

TEST_F(StorageTest, WriteLockHeldByAnotherConnectionIsReportedAsLocked) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  auto holder = raw();
  // IMMEDIATE takes the write lock at once; a plain BEGIN would hold nothing and the write below
  // would succeed.
  ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  auto written = upsert_runtime_record(app_, "task", Json::parse(R"({"id":"t1"})"));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "sqlite_locked: 保存运行时记录失败：database is locked");
  sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// The busy timeout waits for a lock that is released meanwhile instead of
// failing at once.
TEST_F(StorageTest, WriteWaitsForALockReleasedWithinTheBusyTimeout) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  auto holder = raw();
  ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  });
  auto written = upsert_runtime_record(app_, "task", Json::parse(R"({"id":"t1"})"));
  // Joined before the assertion, which returns on failure: destroying a joinable thread ends the
  // process, and the thread still uses `holder` by reference.
  release.join();
  ASSERT_TRUE(written.ok()) << written.error();
}

TEST_F(StorageTest, MissingTableIsAPlainSqliteError) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  exec("DROP TABLE tool_runs");
  auto written = upsert_runtime_record(app_, "toolRun", Json::parse(R"({"id":"r1"})"));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "sqlite_error: 保存运行时记录失败：no such table: tool_runs");
}

TEST_F(StorageTest, DuplicateKeyIsAConstraintError) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  auto db = open_runtime_database(app_);
  ASSERT_TRUE(db.ok());
  // The first insert has to succeed, or the second would not fail on the duplicate id.
  ASSERT_TRUE(run_statement(db.value().get(), "INSERT INTO tool_runs (id, payload) VALUES ('r', '{}')", {},
                            "保存运行时记录")
                  .ok());
  auto again = run_statement(db.value().get(), "INSERT INTO tool_runs (id, payload) VALUES ('r', '{}')", {},
                             "保存运行时记录");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "sqlite_constraint: 保存运行时记录失败：UNIQUE constraint failed: tool_runs.id");
}

// Root writes through file modes, so the connection itself is made read-only.
void read_only(sqlite3* db) { sqlite3_exec(db, "PRAGMA query_only=1", nullptr, nullptr, nullptr); }

TEST_F(StorageTest, WriteThroughAReadOnlyConnectionIsAPermissionError) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  // Hooked in only after set-up, which has to create the tables and could not do so under
  // query_only.
  set_connection_hook(&read_only);
  auto written = upsert_runtime_record(app_, "toolRun", Json::parse(R"({"id":"r1"})"));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "sqlite_permission: 保存运行时记录失败：attempt to write a readonly database");
}

TEST_F(StorageTest, UnresolvableDataFolderIsReportedUnchanged) {
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // The resolver's own error is the expected value: set-up must pass it on with no class token or
  // action added.
  auto expected = files::resolve_app_data_dir();
  ASSERT_FALSE(expected.ok());
  auto ready = init_app_storage(app_);
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error(), expected.error());
}

}  // namespace
}  // namespace qavo::storage::testing
