/*
 * Runs the storage clean-up on real folders and a real database and checks what is gone and what
 * is left. Each test makes files and rows, moves their times into the past, runs the clean-up once
 * or twice and compares counters, ids and files. Rows are purged before files, and a failed row
 * step ends the run, while a failed file step is only added to the errors list. Files must be
 * given their age after writing, and rows after upsert, for the times to hold.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>

#include "storage_fixture.hpp"

namespace qavo::storage::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Sets access and modification time to the given number of days ago; half a day is 43200 seconds.
// With link_itself the link gets the time and not its target, which is needed for links that lead
// nowhere.
void set_age(const fs::path& path, double days, bool link_itself = false) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= static_cast<time_t>(days * 86400);
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, link_itself ? AT_SYMLINK_NOFOLLOW : 0), 0) << path;
}

// The age is set last because writing would set the modification time back to now.
void make_file(const fs::path& path, size_t bytes, double age_days) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  set_age(path, age_days);
}

// Names of the host's own short-lived files (the only ones the clean-up deletes).
constexpr const char* kProbe = ".qavo-write-test.tmp";
// Eight lower-case hex digits, so part(1) is ".download-00000001.part". The cast matters for
// part(0xffffffff), which arrives as -1 and is printed as ffffffff again.
std::string part(int n) {
  char name[32];
  std::snprintf(name, sizeof name, ".download-%08x.part", static_cast<unsigned>(n));
  return name;
}
// For "run.log" this gives ".run.log.k3x9q0abcd.qavo-tmp": a dot, the target's name, ten letters
// or digits and the ending.
std::string copy_temp(const std::string& of) { return "." + of + ".k3x9q0abcd.qavo-tmp"; }

class CleanupTest : public StorageTest {
 protected:
  // The base set-up has to come first because init_app_storage needs app_. The tests rely on the
  // tables and folders being there afterwards.
  void SetUp() override {
    StorageTest::SetUp();
    ASSERT_TRUE(init_app_storage(app_).ok());
  }

  fs::path dir(const char* sub) const { return app_data_dir() / sub; }

  OrderedJson cleanup(const StorageCleanupOptions& options) {
    auto result = run_storage_cleanup(app_, options);
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? result.value() : OrderedJson();
  }

  // The time is written by SQLite itself, in the same UTC text form that datetime('now') gives.
  // Table and column names go straight into the SQL, so pass literals only.
  void backdate(const char* table, const char* column, const std::string& id, int days) {
    exec(std::string("UPDATE ") + table + " SET " + column + " = datetime('now', '-" + std::to_string(days) +
         " days') WHERE id = '" + id + "'");
  }

  // group_concat gives NULL for an empty table, which COALESCE turns into an empty string. The
  // order is by byte value, so capitals come first: "Failed_8d" is listed before "done_8d".
  std::string ids(const char* table) {
    return scalar(std::string("SELECT COALESCE(group_concat(id, ','), '') FROM (SELECT id FROM ") + table +
                  " ORDER BY id)");
  }
};

TEST_F(CleanupTest, StartUpOptionsCleanTempAndUploadsOnly) {
  make_file(dir("temp") / part(1), 10, 8);
  make_file(dir("temp") / part(2), 20, 1);
  make_file(dir("temp") / "nested" / "deeper" / copy_temp("run.log"), 30, 9);
  fs::create_directories(dir("temp") / "empty-just-made");
  make_file(dir("uploads") / kProbe, 40, 8);
  make_file(dir("uploads") / part(3), 50, 6);
  make_file(dir("exports") / kProbe, 60, 30);
  make_file(dir("videos") / kProbe, 70, 30);
  make_file(dir("logs") / kProbe, 80, 30);
  upsert("log", R"({"id":"l_old","level":"error"})");
  backdate("app_logs", "created_at", "l_old", 30);

  // One setting covers both temp and uploads. The steps for logs, exports and videos have no
  // retention here, so their 30-day-old files and the log row must stay.
  const OrderedJson result = cleanup({.tempRetentionDays = 7});
  // The bytes are those of the three deleted files: 10 + 30 from temp and 40 from uploads make 80.
  // The files of 20 and 50 bytes are only 1 and 6 days old.
  EXPECT_EQ(result.dump(),
            R"({"deletedLogs":0,"deletedTasks":0,"deletedAssets":0,"deletedToolRuns":0,"deletedTempFiles":2,)"
            R"("deletedUploadFiles":1,"deletedVideoFiles":0,"deletedExportFiles":0,"deletedLogFiles":0,)"
            R"("deletedBytes":80,"errors":[]})");
  EXPECT_TRUE(fs::exists(dir("temp") / part(2)));
  EXPECT_FALSE(fs::exists(dir("temp") / "nested" / "deeper" / copy_temp("run.log")));
  EXPECT_TRUE(fs::is_directory(dir("temp") / "nested" / "deeper"));  // folders are kept
  EXPECT_TRUE(fs::is_directory(dir("temp") / "empty-just-made"));
  EXPECT_TRUE(fs::exists(dir("uploads") / part(3)));
  EXPECT_TRUE(fs::exists(dir("exports") / kProbe));
  EXPECT_TRUE(fs::exists(dir("videos") / kProbe));
  EXPECT_TRUE(fs::exists(dir("logs") / kProbe));
  EXPECT_EQ(ids("app_logs"), "l_old");
}

// The seller chose a folder that already held their own files under these
// common folder names: only the host's own leftovers go, at start-up and with
// every step of the settings page's clean-up.
TEST_F(CleanupTest, SellerFilesInAChosenWorkspaceStay) {
  const fs::path shop = root_ / "shop";
  struct Case {
    fs::path file;
    double ageDays;
    bool deleted;
  };
  // A file goes only if its whole name has one of the host's forms and it is older than 7 days;
  // how deep it lies makes no difference. A missing dot, capital hex digits or an added ending is
  // enough to keep it.
  const std::vector<Case> cases = {
      {shop / "uploads" / "主图-product-photo.jpg", 30, false},
      {shop / "uploads" / "2025-campaign" / "banner.png", 30, false},
      {shop / "temp" / "报价单-notes.txt", 30, false},
      {shop / "exports" / "tax-2024.xlsx", 400, false},
      {shop / "logs" / "server.log", 400, false},
      {shop / "videos" / "promo.mp4", 400, false},
      {shop / "temp" / "download-0a1b2c3d.part", 30, false},     // close to the host's forms, but not one
      {shop / "temp" / ".download-0A1B2C3D.part", 30, false},
      {shop / "temp" / ".qavo-write-test.tmp.bak", 30, false},
      {shop / "logs" / ".server.log.tmp", 30, false},
      {shop / "uploads" / kProbe, 30, true},                     // the host's own, old
      {shop / "uploads" / "2025-campaign" / part(0x0a1b2c3d), 30, true},
      {shop / "temp" / part(0xffffffff), 30, true},
      {shop / "logs" / "old" / copy_temp("server.log"), 30, true},
      {shop / "exports" / kProbe, 30, true},
      {shop / "videos" / part(7), 30, true},
      {shop / "temp" / part(8), 0.5, false},                     // the host's own, still in use
  };
  for (const auto& c : cases) make_file(c.file, 10, c.ageDays);
  fs::create_directories(shop / "uploads" / "empty-by-seller");
  fs::create_directories(shop / "logs" / "archive");

  // At start-up, then from the settings page with every step.
  cleanup({.workspaceDir = shop.string(), .tempRetentionDays = 7});
  // The second run adds the steps for logs, exports and videos. The files are checked only after
  // both runs, so a seller's file lost in either of them is noticed.
  const OrderedJson all = cleanup({.workspaceDir = shop.string(), .logRetentionDays = 7, .tempRetentionDays = 7,
                                   .exportRetentionDays = 7, .videoRetentionDays = 7});
  EXPECT_EQ(all["errors"].dump(), "[]");
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.file), !c.deleted) << c.file;
  for (const char* folder : {"uploads/2025-campaign", "uploads/empty-by-seller", "logs/archive", "logs/old"}) {
    EXPECT_TRUE(fs::is_directory(shop / folder)) << folder;
  }
}

// The host makes no links: a link, even under one of its names, is neither
// followed nor deleted.
TEST_F(CleanupTest, LinksAreNeverFollowed) {
  const fs::path outside = root_ / "outside";
  // The files behind the links are old and one has a host name, so they would be deleted if the
  // walk followed a link.
  make_file(outside / "folder" / kProbe, 5, 100);
  make_file(outside / "target.dat", 7, 100);
  fs::create_directory_symlink(outside / "folder", dir("exports") / "folder-link");
  // Without the last argument the target would be aged and the link would stay new, and the test
  // would pass just because of the link's age.
  set_age(dir("exports") / "folder-link", 100, true);
  fs::create_symlink(outside / "target.dat", dir("exports") / kProbe);
  set_age(dir("exports") / kProbe, 100, true);
  fs::create_symlink(outside / "missing.dat", dir("exports") / part(1));
  set_age(dir("exports") / part(1), 100, true);

  const OrderedJson result = cleanup({.exportRetentionDays = 30});
  EXPECT_EQ(result["deletedExportFiles"], 0);
  EXPECT_EQ(result["errors"].dump(), "[]");
  EXPECT_TRUE(fs::exists(outside / "folder" / kProbe));
  EXPECT_TRUE(fs::exists(outside / "target.dat"));
  // is_symlink looks at the link itself; exists would follow it and report the one with the
  // missing target as gone.
  EXPECT_TRUE(fs::is_symlink(dir("exports") / "folder-link"));
  EXPECT_TRUE(fs::is_symlink(dir("exports") / kProbe));
  EXPECT_TRUE(fs::is_symlink(dir("exports") / part(1)));
}

// A top-level folder that is itself a link (here every one of them) is
// reported and not entered: nothing outside the workspace is touched.
TEST_F(CleanupTest, TopLevelFolderThatIsALinkIsReportedAndNotEntered) {
  const fs::path outside = root_ / "outside";
  // The errors are compared as a list, so this order must match the order in which the clean-up
  // visits the folders.
  const char* folders[] = {"logs", "temp", "uploads", "exports", "videos"};
  for (const char* name : folders) {
    make_file(outside / name / kProbe, 10, 100);
    make_file(outside / name / "inner" / kProbe, 10, 100);
    // The set-up has already made the real folder, and a link can't be created while that name is
    // taken.
    fs::remove_all(dir(name));
    fs::create_directory_symlink(outside / name, dir(name));
  }
  const OrderedJson result = cleanup(
      {.logRetentionDays = 5, .tempRetentionDays = 7, .exportRetentionDays = 7, .videoRetentionDays = 7});
  for (const char* key : {"deletedLogFiles", "deletedTempFiles", "deletedUploadFiles", "deletedExportFiles",
                          "deletedVideoFiles", "deletedBytes"}) {
    EXPECT_EQ(result[key], 0) << key;
  }
  std::vector<std::string> errors = result["errors"];
  // The messages show only the last two parts of the path, so the test does not depend on where
  // the temporary folder is.
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "读取目录失败 .../com.qavo.ecommerce-toolbox/logs: 目录是符号链接，不进入清理",
                        "读取目录失败 .../com.qavo.ecommerce-toolbox/temp: 目录是符号链接，不进入清理",
                        "读取目录失败 .../com.qavo.ecommerce-toolbox/uploads: 目录是符号链接，不进入清理",
                        "读取目录失败 .../com.qavo.ecommerce-toolbox/exports: 目录是符号链接，不进入清理",
                        "读取目录失败 .../com.qavo.ecommerce-toolbox/videos: 目录是符号链接，不进入清理"}));
  for (const char* name : folders) {
    EXPECT_TRUE(fs::exists(outside / name / kProbe)) << name;
    EXPECT_TRUE(fs::exists(outside / name / "inner" / kProbe)) << name;
    EXPECT_TRUE(fs::is_symlink(dir(name))) << name;
  }
}

TEST_F(CleanupTest, LogStepDeletesOldRowsRoutineRowsAndOldLogFiles) {
  upsert("log", R"({"id":"error_6d","level":"error"})");
  upsert("log", R"({"id":"routine_4d","level":"info","event":"tool_window.reconciled"})");
  upsert("log", R"({"id":"info_4d","level":"info","event":"task.created"})");
  upsert("log", R"({"id":"info_now","level":"info"})");
  backdate("app_logs", "created_at", "error_6d", 6);
  backdate("app_logs", "created_at", "routine_4d", 4);
  backdate("app_logs", "created_at", "info_4d", 4);
  make_file(dir("logs") / copy_temp("run-1.log"), 100, 6);
  make_file(dir("logs") / copy_temp("run-2.log"), 100, 4);

  // error_6d is past the 5 days. routine_4d is not, but goes too, while info_4d with the same age
  // and level stays: the event name gives routine rows a shorter life.
  const OrderedJson result = cleanup({.logRetentionDays = 5});
  EXPECT_EQ(result["deletedLogs"], 2);
  EXPECT_EQ(result["deletedLogFiles"], 1);
  EXPECT_EQ(result["deletedBytes"], 100);
  EXPECT_EQ(ids("app_logs"), "info_4d,info_now");
  // The search index is a table of its own and has to lose the same rows, or a search would still
  // find deleted logs.
  EXPECT_EQ(ids("app_logs_fts"), "info_4d,info_now");
  EXPECT_TRUE(fs::exists(dir("logs") / copy_temp("run-2.log")));
}

TEST_F(CleanupTest, RecordPurgesMatchStatusRoleAndAge) {
  upsert("task", R"({"id":"failed_8d","status":"failed"})");
  upsert("task", R"({"id":"cancelled_8d","status":"cancelled"})");
  upsert("task", R"({"id":"Failed_8d","status":"Failed"})");
  upsert("task", R"({"id":"failed_6d","status":"failed"})");
  upsert("task", R"({"id":"done_8d","status":"done"})");
  for (const char* id : {"failed_8d", "cancelled_8d", "Failed_8d", "done_8d"}) {
    backdate("task_records", "updated_at", id, 8);
  }
  backdate("task_records", "updated_at", "failed_6d", 6);

  upsert("toolRun", R"({"id":"run_failed","status":"failed"})");
  upsert("toolRun", R"({"id":"run_no_status"})");
  backdate("tool_runs", "updated_at", "run_failed", 8);
  backdate("tool_runs", "updated_at", "run_no_status", 8);

  // The source "draft" is enough to make an asset expire even when its role is "final"; either
  // field can mark it as temporary.
  upsert("asset", R"({"id":"final_draft","assetRole":"final","source":"draft"})");
  upsert("asset", R"({"id":"temp_role","assetRole":"temp"})");
  upsert("asset", R"({"id":"temp_recent","source":"temp"})");
  upsert("asset", R"({"id":"kept","assetRole":"final","source":"generated"})");
  for (const char* id : {"final_draft", "temp_role", "kept"}) backdate("generated_assets", "updated_at", id, 8);
  backdate("generated_assets", "updated_at", "temp_recent", 6);

  // No option is set: the record purges run anyway, with a built-in limit that lies between the 6
  // and 8 days used here.
  const OrderedJson result = cleanup({});
  EXPECT_EQ(result["deletedTasks"], 2);
  EXPECT_EQ(result["deletedToolRuns"], 1);
  EXPECT_EQ(result["deletedAssets"], 2);
  // The status is compared with its case, so "Failed" does not count as failed. A tool run without
  // any status is kept as well.
  EXPECT_EQ(ids("task_records"), "Failed_8d,done_8d,failed_6d");
  EXPECT_EQ(ids("task_records_fts"), "Failed_8d,done_8d,failed_6d");
  EXPECT_EQ(ids("tool_runs"), "run_no_status");
  EXPECT_EQ(ids("generated_assets"), "kept,temp_recent");
  EXPECT_EQ(ids("generated_assets_fts"), "kept,temp_recent");
}

// Old records handed to the purge's payload check, counted per result row.
int g_rows_read = 0;
// SQLite calls this for each result row, with the statement as the third argument. Rows are
// recognised by the start of the SQL text, so rewording those two queries means changing the
// prefixes here, or the count stays at 0.
int note_rows(unsigned, void*, void* statement, void*) {
  const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  const std::string_view sql = text ? text : "";
  if (sql.rfind("SELECT id, payload FROM task_records", 0) == 0 ||
      sql.rfind("SELECT id, payload FROM generated_assets", 0) == 0) {
    ++g_rows_read;
  }
  return 0;
}
void trace_rows(sqlite3* db) { sqlite3_trace_v2(db, SQLITE_TRACE_ROW, &note_rows, nullptr); }

// Runs on every start-up: a year of finished tasks and final assets must not
// be read and parsed only to find the few failed or temporary ones.
TEST_F(CleanupTest, RecordPurgesReadOnlyRecordsThatCanExpire) {
  // Of the numbers 1 to 500, five are multiples of 100, so 5 tasks are failed; in the next insert
  // two are multiples of 250, so 2 assets are temporary. All rows are 30 days old, which leaves
  // status and role to decide.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
       " INSERT INTO task_records (id, payload, updated_at) SELECT 't' || i, json_object('id', 't' || i, 'status',"
       " CASE WHEN i % 100 = 0 THEN 'failed' ELSE 'succeeded' END), datetime('now', '-30 days') FROM n");
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
       " INSERT INTO generated_assets (id, payload, updated_at) SELECT 'a' || i, json_object('id', 'a' || i,"
       " 'assetRole', CASE WHEN i % 250 = 0 THEN 'temp' ELSE 'final' END, 'source', 'generated'),"
       " datetime('now', '-30 days') FROM n");
  g_rows_read = 0;
  set_connection_hook(&trace_rows);
  const OrderedJson result = cleanup({});
  // Taken off before the checks so that connections opened later, also by other tests, are not
  // traced.
  set_connection_hook(nullptr);
  EXPECT_EQ(result["deletedTasks"], 5);
  EXPECT_EQ(result["deletedAssets"], 2);
  // 5 tasks and 2 assets: just the rows that are deleted, out of 1000 that are old enough.
  EXPECT_EQ(g_rows_read, 7);
}

TEST_F(CleanupTest, FailingDatabaseStepEndsTheCommandBeforeAnyFileStep) {
  upsert("task", R"({"id":"t_failed","status":"failed"})");
  backdate("task_records", "updated_at", "t_failed", 8);
  // "{oops" is not valid JSON, so the purge of tool runs fails while parsing. The valid row beside
  // it would expire on its own.
  exec("INSERT INTO tool_runs (id, payload, updated_at) VALUES"
       " ('bad', '{oops', datetime('now', '-8 days')),"
       " ('r_failed', '{\"id\":\"r_failed\",\"status\":\"failed\"}', datetime('now', '-8 days'))");
  make_file(dir("temp") / kProbe, 10, 30);
  make_file(dir("uploads") / kProbe, 10, 30);

  auto result = run_storage_cleanup(app_, {.tempRetentionDays = 7});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("[json.exception.parse_error", 0), 0u) << result.error();
  // The task purge came earlier and stays in effect. The tool-run step deletes all or nothing, so
  // r_failed is still there.
  EXPECT_EQ(ids("task_records"), "");
  EXPECT_EQ(ids("tool_runs"), "bad,r_failed");
  EXPECT_TRUE(fs::exists(dir("temp") / kProbe));
  EXPECT_TRUE(fs::exists(dir("uploads") / kProbe));
}

TEST_F(CleanupTest, HugeRetentionsDeleteNothing) {
  make_file(dir("temp") / kProbe, 10, 3650);
  upsert("log", R"({"id":"ancient","level":"error"})");
  exec("UPDATE app_logs SET created_at = '1975-01-01 00:00:00'");
  // This many days can't be turned into seconds in 64 bits. A product that wrapped round could put
  // the cut-off near today or later and delete everything, so the sum has to be limited.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const OrderedJson result = cleanup({.logRetentionDays = kMax, .tempRetentionDays = kMax,
                                      .exportRetentionDays = kMax, .videoRetentionDays = kMax});
  EXPECT_EQ(result["deletedLogs"], 0);
  EXPECT_EQ(result["deletedTempFiles"], 0);
  EXPECT_TRUE(fs::exists(dir("temp") / kProbe));
  EXPECT_EQ(ids("app_logs"), "ancient");
}

TEST_F(CleanupTest, CustomWorkspaceIsCleanedAndAMissingFolderIsNoError) {
  const fs::path workspace = root_ / "ws";
  make_file(workspace / "temp" / kProbe, 10, 8);
  make_file(dir("temp") / kProbe, 10, 8);
  // The spaces around the path are trimmed. Only the chosen workspace is cleaned: the equally old
  // file in the app-data folder stays.
  const OrderedJson result = cleanup({.workspaceDir = "  " + workspace.string() + " ", .tempRetentionDays = 7});
  EXPECT_EQ(result["deletedTempFiles"], 1);
  EXPECT_TRUE(fs::exists(dir("temp") / kProbe));
  // Only temp was made by the test, so the run itself created the missing folder.
  EXPECT_TRUE(fs::is_directory(workspace / "videos"));
}

// An immutable file cannot be deleted even by root: its error is collected
// and the rest of the folder is still cleaned.
TEST_F(CleanupTest, FileThatCannotBeDeletedIsReportedAndTheWalkGoesOn) {
  const fs::path stuck = dir("temp") / "a" / kProbe;
  make_file(stuck, 10, 30);
  make_file(dir("temp") / "b" / kProbe, 10, 30);
  // The descriptor is opened before the flag is set and kept open, as the same one is used to
  // clear the flag afterwards.
  const int fd = open(stuck.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // The current flags are read first so that the others survive. The comma expression adds the
  // immutable bit and then writes them back; it runs only if reading worked. Setting the bit needs
  // a special privilege and a file system that supports it.
  const bool immutable = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable) {
    close(fd);
    GTEST_SKIP() << "file system cannot mark a file immutable";
  }
  const OrderedJson result = cleanup({.tempRetentionDays = 7});
  // Cleared before the first check that can leave the test; otherwise the file would stay
  // immutable and the temporary folder could not be removed.
  flags &= ~FS_IMMUTABLE_FL;
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  close(fd);

  EXPECT_EQ(result["deletedTempFiles"], 1);
  // Fatal, because the next line reads the first entry.
  ASSERT_EQ(result["errors"].size(), 1u);
  EXPECT_EQ(result["errors"][0], "删除文件失败 .../a/.qavo-write-test.tmp: Operation not permitted (os error 1)");
  EXPECT_TRUE(fs::exists(stuck));
  EXPECT_FALSE(fs::exists(dir("temp") / "b" / kProbe));
}

}  // namespace
}  // namespace qavo::storage::testing
