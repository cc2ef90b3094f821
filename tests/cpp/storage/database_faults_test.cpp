// A runtime database the application cannot trust (damaged, another
// program's, not writable) is refused byte for byte untouched, until the
// person chooses to set it aside; then every row that can be read comes back.

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "files/test_support.hpp"
#include "storage_fixture.hpp"

namespace qavo::storage::testing {
namespace {

using files::testing::PermissionChecksOn;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void overwrite(const fs::path& path, std::streamoff offset, const std::string& bytes) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(offset);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string garbage(size_t size) {
  std::string out(size, '\0');
  uint32_t state = 12345;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return out;
}

constexpr int kTasks = 300;

class DatabaseFaultTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // Seeded under a data folder of its own, then copied in: the copy is a
    // path this process has not set up.
    use_data_home(root_ / "seed");
    ASSERT_TRUE(init_app_storage(app_).ok());
    // One unit of raw rows: their index is refilled by the next set-up.
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(kTasks) +
         ") INSERT INTO task_records (id, payload) SELECT 'task_' || i, json_object('id', 'task_' || i,"
         " 'productName', '防晒衣' || i, 'note', printf('%.400c', 'x')) FROM n");
    upsert("asset", R"({"id":"asset_1","title":"主图一号"})");
    upsert("toolRun", R"({"id":"run_1"})");
    upsert("roiHistory", R"({"id":"roi_1"})");
    ASSERT_TRUE(append_runtime_logs(app_, {Json::parse(R"({"id":"log_1","message":"已保存"})")}).ok());
    PersistedState state;
    state.providers.push_back(Json::parse(R"({"id":"mine","baseURL":"https://mine.example.test/v1"})"));
    state.preferences = Json::parse(R"({"theme":"dark","galleryRetentionDays":30})");
    ASSERT_TRUE(save_state(app_, state).ok());
    seeded_ = db_path();
    move_to(root_ / "data");
  }

  // A new data folder holding a copy of the seeded file.
  void move_to(const fs::path& data_home) {
    use_data_home(data_home);
    fs::create_directories(app_data_dir());
    for (const char* name : {"assets", "uploads", "generated", "videos", "exports", "avatars", "temp", "logs"}) {
      fs::create_directories(app_data_dir() / name);
    }
    fs::copy_file(seeded_, db_path(), fs::copy_options::overwrite_existing);
  }

  std::vector<fs::path> folder_entries() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(app_data_dir())) {
      if (entry.is_regular_file()) out.push_back(entry.path().filename());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // A window's start as the application makes it: the set-up, then the full
  // check when it is due (no clean exit is recorded for these copies).
  Result<bool> start_and_check() {
    auto ready = init_app_storage(app_);
    if (!ready || !claim_due_full_check()) return ready;
    return run_due_full_check(app_);
  }

  fs::path seeded_;
};

// A foreign file: tables of another program only.
void make_foreign(const fs::path& path) {
  fs::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE orders (id INTEGER PRIMARY KEY, total REAL); INSERT INTO orders VALUES (1, 9.5);",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

TEST_F(DatabaseFaultTest, DamagedOrForeignFilesAreRefusedAndLeftByteForByte) {
  const auto size = static_cast<std::streamoff>(fs::file_size(seeded_));
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    const char* prefix;
  };
  const Case cases[] = {
      {"truncated", [&](const fs::path& p) { fs::resize_file(p, static_cast<uintmax_t>(size / 2)); },
       "sqlite_corrupt: 检查运行时数据库失败："},
      {"garbage header", [](const fs::path& p) { overwrite(p, 0, garbage(100)); },
       "sqlite_corrupt: 检查运行时数据库失败：file is not a database"},
      // Past the cheap checks: found by the full check that is due.
      {"64 KB of garbage in the middle", [&](const fs::path& p) { overwrite(p, (size / 2) & ~4095, garbage(65536)); },
       "sqlite_corrupt: 检查运行时数据库失败：数据库文件已损坏"},
      {"another program's tables", make_foreign, "运行时数据库不属于本应用："},
      {"another program's application id",
       [](const fs::path& p) {
         sqlite3* db = nullptr;
         sqlite3_open(p.c_str(), &db);
         sqlite3_exec(db, "PRAGMA application_id = 1179407952", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "运行时数据库不属于本应用："},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    move_to(root_ / ("case" + std::to_string(n++)));
    c.damage(db_path());
    const std::string before = read_bytes(db_path());

    auto ready = start_and_check();
    ASSERT_FALSE(ready.ok());
    EXPECT_EQ(ready.error().rfind(c.prefix, 0), 0u) << ready.error();
    EXPECT_NE(ready.error().find(db_path().string()), std::string::npos) << ready.error();
    // Every later command gets the same answer, writes included.
    auto written = upsert_runtime_record(app_, "task", Json::parse(R"({"id":"new"})"));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), ready.error());
    EXPECT_FALSE(save_state(app_, PersistedState{}).ok());
    EXPECT_FALSE(open_runtime_database(app_).ok());

    EXPECT_EQ(read_bytes(db_path()), before);
    // Reading a file in log mode may leave an empty log beside it, never a filled one.
    EXPECT_EQ(read_bytes(db_path().string() + "-wal"), "");
  }
}

// A file whose write-ahead log still holds another program's tables: neither
// gets this application's schema, and closing does not fold the log in.
TEST_F(DatabaseFaultTest, ForeignFileWithAPendingLogIsNotCheckpointed) {
  fs::remove(db_path());
  sqlite3* writer = nullptr;
  sqlite3_open(db_path().c_str(), &writer);
  sqlite3_exec(writer,
               "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
               "CREATE TABLE orders (id INTEGER PRIMARY KEY); INSERT INTO orders VALUES (1);",
               nullptr, nullptr, nullptr);
  // Copies taken while the writer is open: the log is not folded in yet.
  const fs::path copy = root_ / "copy.sqlite";
  fs::copy_file(db_path(), copy);
  fs::copy_file(db_path().string() + "-wal", copy.string() + "-wal");
  sqlite3_close(writer);
  fs::remove(db_path());
  fs::copy_file(copy, db_path());
  fs::copy_file(copy.string() + "-wal", db_path().string() + "-wal");
  const std::string file = read_bytes(db_path());
  const std::string log = read_bytes(db_path().string() + "-wal");
  ASSERT_FALSE(log.empty());

  auto ready = init_app_storage(app_);
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error().rfind("运行时数据库不属于本应用：", 0), 0u) << ready.error();
  EXPECT_NE(ready.error().find("orders"), std::string::npos);
  EXPECT_EQ(read_bytes(db_path()), file);
  EXPECT_EQ(read_bytes(db_path().string() + "-wal"), log);
}

// Root passes every permission check; the checks are switched back on for the
// calling thread (where the commands run) while each case runs.
TEST_F(DatabaseFaultTest, FileOrFolderWithoutPermissionIsRefusedWithoutWriting) {
  struct Case {
    const char* name;
    fs::perms file;
    fs::perms folder;
    std::string expected;
  };
  const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms rwx = fs::perms::owner_all;
  const Case cases[] = {
      {"read-only file", fs::perms::owner_read, rwx,
       "sqlite_permission: 检查运行时数据库失败：数据库文件只能读取，不能写入（{file}）"},
      {"unreadable file", fs::perms::none, rwx, "sqlite_permission: 打开运行时数据库失败：unable to open database file（{file}）"},
      {"folder without write permission", rw, fs::perms::owner_read | fs::perms::owner_exec,
       "sqlite_permission: 检查运行时数据库失败：数据库所在的文件夹不能写入（{folder}）"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    move_to(root_ / ("perm" + std::to_string(n++)));
    const std::string before = read_bytes(db_path());
    fs::permissions(db_path(), c.file);
    fs::permissions(app_data_dir(), c.folder);
    std::string expected = c.expected;
    const std::string file_mark = "{file}", folder_mark = "{folder}";
    if (auto at = expected.find(file_mark); at != std::string::npos) expected.replace(at, file_mark.size(), db_path());
    if (auto at = expected.find(folder_mark); at != std::string::npos) {
      expected.replace(at, folder_mark.size(), app_data_dir());
    }
    {
      PermissionChecksOn checks;
      auto ready = init_app_storage(app_);
      ASSERT_FALSE(ready.ok());
      EXPECT_EQ(ready.error(), expected);
    }
    fs::permissions(app_data_dir(), rwx);
    fs::permissions(db_path(), rw);
    EXPECT_EQ(read_bytes(db_path()), before);
    // Once mended, the next start of a window checks again and goes on.
    auto again = init_app_storage(app_);
    EXPECT_TRUE(again.ok()) << again.error();
  }
}

TEST_F(DatabaseFaultTest, RefusalHoldsUntilTheNextStartChecksAgain) {
  overwrite(db_path(), 0, garbage(100));
  ASSERT_FALSE(init_app_storage(app_).ok());
  // Mended behind the application's back: commands keep the refusal...
  fs::copy_file(seeded_, db_path(), fs::copy_options::overwrite_existing);
  auto query = query_runtime_records(app_, {.kind = "task"});
  ASSERT_FALSE(query.ok());
  EXPECT_EQ(query.error().rfind("sqlite_corrupt: ", 0), 0u);
  // ...until a window starts (or retries) and the check passes.
  ASSERT_TRUE(init_app_storage(app_).ok());
  EXPECT_EQ(query_ids({.kind = "task", .limit = 1}).size(), 1u);
}

TEST_F(DatabaseFaultTest, SetAsideKeepsTheDamagedFileAndRestoresEveryReadableRow) {
  const auto size = static_cast<std::streamoff>(fs::file_size(db_path()));
  overwrite(db_path(), (size / 2) & ~4095, garbage(65536));
  const std::string damaged = read_bytes(db_path());
  ASSERT_FALSE(start_and_check().ok());

  auto result = set_aside_runtime_database(app_);
  ASSERT_TRUE(result.ok()) << result.error();
  const OrderedJson& reply = result.value();
  const fs::path kept = reply["keptPath"].get<std::string>();
  EXPECT_EQ(kept.parent_path(), app_data_dir());
  EXPECT_EQ(kept.filename().string().rfind("qavo-davoduz-damaged-", 0), 0u) << kept;
  EXPECT_EQ(kept.extension(), ".sqlite");
  EXPECT_EQ(read_bytes(kept), damaged);
  EXPECT_EQ(reply["complete"], false);

  // The new file passes and holds what was read back.
  ASSERT_TRUE(init_app_storage(app_).ok());
  auto boot = load_tool_window_bootstrap_state(app_);
  ASSERT_TRUE(boot.ok()) << boot.error();
  EXPECT_EQ(boot.value()["providers"][0]["baseURL"], "https://mine.example.test/v1");
  EXPECT_EQ(boot.value()["preferences"]["theme"], "dark");
  EXPECT_EQ(boot.value()["preferences"]["galleryRetentionDays"], 30);

  const auto restored_tasks = reply["restored"]["task_records"].get<uint64_t>();
  EXPECT_GT(restored_tasks, 0u);
  EXPECT_LT(restored_tasks, static_cast<uint64_t>(kTasks));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM task_records"), std::to_string(restored_tasks));
  // The seller is told per kind; the rows the key index still lists but no
  // read reached are counted as lost.
  EXPECT_EQ(reply["copied"], OrderedJson::parse("{\"tasks\":" + std::to_string(restored_tasks) +
                                                R"(,"assets":1,"logs":1,"otherRecords":2,"settings":1})"));
  EXPECT_EQ(reply["unreadable"]["tasks"].get<uint64_t>(), kTasks - restored_tasks);
  for (const char* table : {"generated_assets", "app_logs", "tool_runs", "roi_history_records"}) {
    EXPECT_EQ(reply["restored"][table], 1) << table;
  }
  // Restored rows are searchable: the index was refilled from them.
  const std::string some_id = scalar("SELECT id FROM task_records ORDER BY rowid LIMIT 1");
  const std::string number = some_id.substr(std::string("task_").size());
  EXPECT_EQ(query_ids({.kind = "task", .query = "防晒衣" + number}), std::vector<std::string>{some_id});
  EXPECT_EQ(query_ids({.kind = "log", .query = "已保存"}), std::vector<std::string>{"log_1"});
}

TEST_F(DatabaseFaultTest, SetAsideOfASoundFileDoesNothing) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  const auto entries = folder_entries();
  const std::string before = read_bytes(db_path());
  auto result = set_aside_runtime_database(app_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "运行时数据库可以正常使用，没有另存。");
  EXPECT_EQ(folder_entries(), entries);
  EXPECT_EQ(read_bytes(db_path()), before);
}

}  // namespace
}  // namespace qavo::storage::testing
