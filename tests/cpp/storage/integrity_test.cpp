// Trust in the runtime database while the application runs: damage met by
// any statement refuses the file with nothing written after, a file moved or
// replaced underneath is refused rather than started anew, the full check is
// due only after an unclean exit or a week, and a lock held by someone else
// holds the window thread for a bounded time only.

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "storage_fixture.hpp"

namespace qavo::storage::testing {
namespace {

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void overwrite(const fs::path& path, std::streamoff offset, size_t size) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(offset);
  std::string bytes(size, '\0');
  uint32_t state = 777;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What the status listener was told, in order.
struct Announced {
  bool refused;
  std::string reason;
};
std::vector<Announced> g_announced;
void remember(bool refused, const std::string& reason) { g_announced.push_back({refused, reason}); }

int g_claims = 0;
std::optional<std::string> g_claim_refusal;
std::optional<std::string> count_claim() {
  ++g_claims;
  return g_claim_refusal;
}

class IntegrityTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    g_announced.clear();
    g_claims = 0;
    g_claim_refusal.reset();
    set_storage_status_listener(&remember);
  }
  void TearDown() override {
    set_storage_status_listener(nullptr);
    set_folder_claim(nullptr);
    mark_interactive_thread(false);
    StorageTest::TearDown();
  }

  // Rows in several tables, the log folded into the file, then the file set
  // up as a new start would (its indexes in step, so set-up reads little).
  void seed_and_restart(int runs = 200) {
    ASSERT_TRUE(init_app_storage(app_).ok());
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(runs) +
         ") INSERT INTO tool_runs (id, payload) SELECT 'run_' || i, json_object('id', 'run_' || i,"
         " 'note', printf('%.400c', 'x')) FROM n");
    upsert("task", R"({"id":"task_1","productName":"防晒衣"})");
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    forget_runtime_database(db_path().string());
    ASSERT_TRUE(init_app_storage(app_).ok());
    g_announced.clear();
  }

  // A row of app_state whose value is an SQL expression, written through a
  // direct connection (as another program would).
  bool upsert_state_value(const std::string& key, const std::string& expression) {
    auto db = raw();
    const std::string sql = "INSERT INTO app_state (key, value) VALUES ('" + key + "', CAST(" + expression +
                            " AS TEXT)) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
    return sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  int64_t page_size() { return std::stoll(scalar("PRAGMA page_size")); }
  int64_t root_page(const std::string& table) {
    return std::stoll(scalar("SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'"));
  }
  void damage_table(const std::string& table) {
    const int64_t size = page_size();
    const int64_t root = root_page(table);
    overwrite(db_path(), static_cast<std::streamoff>((root - 1) * size), static_cast<size_t>(size));
  }
};

TEST_F(IntegrityTest, PageDamagedWhileRunningRefusesTheFileAndNothingIsWrittenAfter) {
  seed_and_restart();
  damage_table("tool_runs");
  const std::string file = read_bytes(db_path());
  const std::string log = read_bytes(db_path().string() + "-wal");

  auto met = query_runtime_records(app_, {.kind = "toolRun"});
  ASSERT_FALSE(met.ok());
  EXPECT_EQ(met.error().rfind("sqlite_corrupt: ", 0), 0u) << met.error();

  // Writes to tables the damage does not touch are refused all the same.
  auto logged = append_runtime_logs(app_, {Json::parse(R"({"id":"log_after","message":"之后"})")});
  ASSERT_FALSE(logged.ok());
  EXPECT_EQ(logged.error().rfind("运行时数据库文件已损坏", 0), 0u) << logged.error();
  EXPECT_NE(logged.error().find("sqlite_corrupt"), std::string::npos);
  EXPECT_NE(logged.error().find(db_path().string()), std::string::npos);
  EXPECT_EQ(save_state(app_, PersistedState{}).error(), logged.error());
  EXPECT_EQ(upsert_record_row_text("task", R"({"id":"task_2"})").error(), logged.error());

  EXPECT_EQ(read_bytes(db_path()), file);
  EXPECT_EQ(read_bytes(db_path().string() + "-wal"), log);
  ASSERT_EQ(g_announced.size(), 1u);
  EXPECT_TRUE(g_announced[0].refused);
  EXPECT_EQ(g_announced[0].reason, logged.error());
}

TEST_F(IntegrityTest, FileMovedOrReplacedWhileRunningIsRefusedAndRetrySetsUpForReal) {
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* lead;
    bool folder_back;  // the data folder exists again only after the retry
    bool window_start;  // met by a window starting (init) rather than a query
  };
  const Case cases[] = {
      {"data folder renamed",
       [this] { fs::rename(app_data_dir(), app_data_dir().string() + "-moved"); },
       "运行时数据库文件或其所在的文件夹已被移动或删除", true, false},
      {"data folder renamed, met by a window starting",
       [this] { fs::rename(app_data_dir(), app_data_dir().string() + "-moved"); },
       "运行时数据库文件或其所在的文件夹已被移动或删除", true, true},
      {"file replaced by a copy",
       [this] {
         fs::copy_file(db_path(), root_ / "copy.sqlite", fs::copy_options::overwrite_existing);
         fs::rename(root_ / "copy.sqlite", db_path());
       },
       "运行时数据库文件已被替换", false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_data_home(root_ / ("case" + std::to_string(n++)));
    ASSERT_TRUE(init_app_storage(app_).ok());
    upsert("task", R"({"id":"task_1"})");
    set_folder_claim(&count_claim);
    g_announced.clear();
    g_claims = 0;

    c.change();
    const std::string next = c.window_start ? init_app_storage(app_).error()
                                            : query_runtime_records(app_, {.kind = "task"}).error();
    EXPECT_EQ(next.rfind(c.lead, 0), 0u) << next;
    EXPECT_FALSE(save_state(app_, PersistedState{}).ok());
    // Nothing was made in the moved folder's place.
    if (c.folder_back) {
      EXPECT_FALSE(fs::exists(app_data_dir()));
    }
    ASSERT_EQ(g_announced.size(), 1u);
    EXPECT_TRUE(g_announced[0].refused);

    // Retry: a real set-up, the folder taken for this process first.
    ASSERT_TRUE(init_app_storage(app_).ok());
    EXPECT_EQ(g_claims, 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'task_records'"), "1");
    upsert("task", R"({"id":"task_new"})");
    ASSERT_EQ(g_announced.size(), 2u);
    EXPECT_FALSE(g_announced[1].refused);
    set_folder_claim(nullptr);
  }
}

TEST_F(IntegrityTest, RetryIsRefusedWhileAnotherProcessHoldsTheNewFolder) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  fs::rename(app_data_dir(), app_data_dir().string() + "-moved");
  ASSERT_FALSE(query_runtime_records(app_, {.kind = "task"}).ok());
  set_folder_claim(&count_claim);
  g_claim_refusal = "应用数据文件夹已被另一个正在运行的实例使用";
  auto retried = init_app_storage(app_);
  ASSERT_FALSE(retried.ok());
  EXPECT_EQ(retried.error(), *g_claim_refusal);
  EXPECT_FALSE(fs::exists(db_path()));
}

// Each case is the state a start finds; whether the full check is due.
TEST_F(IntegrityTest, FullCheckIsDueOnlyAfterAnUncleanExitAChangedFileOrAWeek) {
  struct Case {
    const char* name;
    std::function<void()> before_exit;  // at the end of a start that checked the file in full
    std::function<void()> after_exit;   // between its clean exit and the next start
    bool due;
  };
  const auto nothing = [] {};
  const Case cases[] = {
      {"clean exit", nothing, nothing, false},
      {"killed after a start that consumed the marker", nothing,
       [this] {
         const pid_t child = fork();
         if (child == 0) {
           forget_runtime_database(db_path().string());
           _exit(init_app_storage(app_).ok() ? 0 : 1);  // no clean exit recorded
         }
         int status = 0;
         waitpid(child, &status, 0);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       },
       true},
      {"written by another program after the exit", nothing,
       [this] { exec("UPDATE task_records SET payload = '{}'"); }, true},
      {"last full check eight days ago",
       [this] {
         ASSERT_TRUE(upsert_state_value("storage_full_check_at", "strftime('%s', 'now', '-8 days')"));
       },
       nothing, true},
      {"last full check in the future (clock set back)",
       [this] { ASSERT_TRUE(upsert_state_value("storage_full_check_at", "strftime('%s', 'now', '+30 days')")); },
       nothing, true},
      {"marker of another file",
       nothing,
       [this] {
         fs::rename(db_path(), db_path().string() + ".old");
         fs::copy_file(db_path().string() + ".old", db_path());
       },
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_data_home(root_ / ("case" + std::to_string(n++)));
    ASSERT_TRUE(init_app_storage(app_).ok());
    upsert("task", R"({"id":"task_1"})");
    forget_runtime_database(db_path().string());
    ASSERT_TRUE(init_app_storage(app_).ok());
    ASSERT_TRUE(claim_due_full_check()) << "never checked in full";
    ASSERT_TRUE(run_due_full_check(app_).ok());
    c.before_exit();
    record_clean_exit();
    ASSERT_TRUE(fs::exists(db_path().string() + ".clean-exit"));
    forget_runtime_database(db_path().string());
    c.after_exit();
    forget_runtime_database(db_path().string());

    ASSERT_TRUE(init_app_storage(app_).ok());
    EXPECT_EQ(full_check_holds_writes(), c.due);
    EXPECT_EQ(claim_due_full_check(), c.due);
    // The start consumed the marker: a kill from here leaves none.
    EXPECT_FALSE(fs::exists(db_path().string() + ".clean-exit"));
  }
}

TEST_F(IntegrityTest, DueCheckFindsDamageTheCheapChecksMissAndRefusesWithoutWriting) {
  seed_and_restart();
  ASSERT_TRUE(full_check_holds_writes());
  damage_table("tool_runs");
  forget_runtime_database(db_path().string());
  ASSERT_TRUE(init_app_storage(app_).ok()) << "the cheap checks read no table pages";
  const std::string file = read_bytes(db_path());

  ASSERT_TRUE(claim_due_full_check());
  EXPECT_FALSE(claim_due_full_check()) << "claimed once";
  auto checked = run_due_full_check(app_);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().rfind("sqlite_corrupt: 检查运行时数据库失败：数据库文件已损坏", 0), 0u) << checked.error();
  EXPECT_FALSE(full_check_holds_writes());
  EXPECT_EQ(append_runtime_logs(app_, {Json::parse(R"({"id":"log_after"})")}).error(), checked.error());
  EXPECT_EQ(read_bytes(db_path()), file);
  ASSERT_EQ(g_announced.size(), 1u);
  EXPECT_TRUE(g_announced[0].refused);
  // Retrying runs the full check again: a damaged file is not let back in.
  ASSERT_TRUE(init_app_storage(app_).ok());
  EXPECT_TRUE(claim_due_full_check());
}

TEST_F(IntegrityTest, LockHeldByAnotherConnectionHoldsTheWindowThreadBrieflyAndWorkersLonger) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  auto holder = raw();
  ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN IMMEDIATE; INSERT INTO app_state (key, value) VALUES ('h', '1');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    sqlite3_exec(holder.get(), "COMMIT", nullptr, nullptr, nullptr);
  });
  Result<bool> from_worker = fail("not run");
  std::thread worker([&] { from_worker = upsert_record_row_text("task", R"({"id":"from_worker"})"); });

  mark_interactive_thread();
  auto from_window = upsert_record_row_text("task", R"({"id":"from_window"})");
  mark_interactive_thread(false);
  worker.join();
  release.join();

  ASSERT_FALSE(from_window.ok());
  EXPECT_EQ(from_window.error().rfind("sqlite_locked: ", 0), 0u) << from_window.error();
  EXPECT_TRUE(from_worker.ok()) << from_worker.error();
  EXPECT_EQ(scalar("SELECT group_concat(id) FROM task_records"), "from_worker");
  // A lock is not damage: the file stays in use.
  EXPECT_TRUE(upsert_record_row_text("task", R"({"id":"later"})").ok());
}

TEST_F(IntegrityTest, NewFilesCarryTheApplicationIdAndOldOnesGetItWhenCheckedInFull) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  EXPECT_EQ(scalar("PRAGMA application_id"), "1363236420");
  exec("PRAGMA application_id = 0");
  forget_runtime_database(db_path().string());
  ASSERT_TRUE(init_app_storage(app_).ok());
  EXPECT_EQ(scalar("PRAGMA application_id"), "0") << "set-up of an existing file writes no header";
  ASSERT_TRUE(claim_due_full_check());
  ASSERT_TRUE(run_due_full_check(app_).ok());
  EXPECT_EQ(scalar("PRAGMA application_id"), "1363236420");
}

}  // namespace
}  // namespace qavo::storage::testing
