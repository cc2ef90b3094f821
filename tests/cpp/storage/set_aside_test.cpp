// Keeping a refused database aside never leaves the seller worse off: a copy
// that fails or is killed part-way leaves their file where it was, byte for
// byte, and the next start finishes or undoes what a crash interrupted; rows
// the readers would refuse are not copied, and every kind is counted.

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "storage_fixture.hpp"

namespace qavo::storage::testing {
namespace {

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

constexpr int kTasks = 2000;
constexpr const char* kRenamedLedger = "运行时数据库迁移名称不匹配";

bool building_connection(sqlite3* db) {
  const char* name = sqlite3_db_filename(db, "main");
  return name != nullptr && std::string(name).find("-rebuilding-") != std::string::npos;
}

class SetAsideTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    use_data_home(root_ / "seed");
    ASSERT_TRUE(init_app_storage(app_).ok());
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(kTasks) +
         ") INSERT INTO task_records (id, payload) SELECT 'task_' || i, json_object('id', 'task_' || i,"
         " 'productName', '防晒衣' || i, 'note', printf('%.400c', 'x')) FROM n");
    upsert("asset", R"({"id":"asset_1","title":"主图一号"})");
    upsert("toolRun", R"({"id":"run_1"})");
    upsert("roiHistory", R"({"id":"roi_1"})");
    ASSERT_TRUE(append_runtime_logs(app_, {Json::parse(R"({"id":"log_1","message":"已保存"})")}).ok());
    PersistedState state;
    state.preferences = Json::parse(R"({"theme":"dark"})");
    ASSERT_TRUE(save_state(app_, state).ok());
    seeded_ = db_path();
  }

  // The seeded file in a data folder of its own (a path this process has not
  // set up), refused at start without any row being unreadable: a ledger row
  // under another name.
  void place_refused(const fs::path& data_home, const std::string& extra_sql = "") {
    use_data_home(data_home);
    fs::create_directories(app_data_dir());
    fs::copy_file(seeded_, db_path(), fs::copy_options::overwrite_existing);
    exec("UPDATE schema_migrations SET name = 'renamed' WHERE version = 2;" + extra_sql);
    auto refused = init_app_storage(app_);
    ASSERT_FALSE(refused.ok());
    ASSERT_NE(refused.error().find(kRenamedLedger), std::string::npos) << refused.error();
  }

  std::vector<std::string> folder_files() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(app_data_dir())) {
      if (entry.is_regular_file()) out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string kept_in_place_lead() const { return "原数据库文件仍在 " + db_path().string() + "，没有改动。"; }

  // Still refused, nothing beside it, and a keep-aside without the fault
  // brings every row back.
  void expect_untouched_then_recoverable(const std::string& bytes, const std::vector<std::string>& files) {
    auto again = init_app_storage(app_);
    ASSERT_FALSE(again.ok());
    EXPECT_NE(again.error().find(kRenamedLedger), std::string::npos) << again.error();
    EXPECT_EQ(read_bytes(db_path()), bytes);
    EXPECT_EQ(folder_files(), files);

    auto done = set_aside_runtime_database(app_);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(done.value()["copied"]["tasks"], kTasks);
    EXPECT_EQ(read_bytes(done.value()["keptPath"].get<std::string>()), bytes);
    ASSERT_TRUE(init_app_storage(app_).ok());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM task_records"), std::to_string(kTasks));
  }

  fs::path seeded_;
};

TEST_F(SetAsideTest, AWriteRefusedPartWayLeavesTheSellersFileWhereItWas) {
  place_refused(root_ / "data");
  const std::string bytes = read_bytes(db_path());
  const auto files = folder_files();
  // Tasks and pictures are in the new file by then; the logs cannot follow.
  set_connection_hook([](sqlite3* db) {
    if (!building_connection(db)) return;
    sqlite3_set_authorizer(
        db,
        [](void*, int action, const char* table, const char*, const char*, const char*) {
          return action == SQLITE_INSERT && table != nullptr && std::string_view(table) == "app_logs" ? SQLITE_DENY
                                                                                                     : SQLITE_OK;
        },
        nullptr);
  });
  auto result = set_aside_runtime_database(app_);
  set_connection_hook(nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind(kept_in_place_lead(), 0), 0u) << result.error();
  EXPECT_NE(result.error().find("not authorized"), std::string::npos) << result.error();
  EXPECT_EQ(folder_files(), files) << "nothing this command made is left";
  expect_untouched_then_recoverable(bytes, files);
}

TEST_F(SetAsideTest, AFullDiskLeavesTheSellersFileWhereItWas) {
  const fs::path small = root_ / "small";
  fs::create_directories(small);
  // Room for the file, not for its copy.
  const auto size = fs::file_size(seeded_);
  const std::string options = "size=" + std::to_string((size + size / 2) / 4096 * 4096);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    GTEST_SKIP() << "a small tmpfs needs root: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};

  place_refused(small);
  const std::string bytes = read_bytes(db_path());
  const auto files = folder_files();
  auto result = set_aside_runtime_database(app_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind(kept_in_place_lead(), 0), 0u) << result.error();
  EXPECT_NE(result.error().find("sqlite_disk_full"), std::string::npos) << result.error();
  EXPECT_EQ(folder_files(), files) << "nothing this command made is left";

  const std::string grown = "size=" + std::to_string(size * 4 / 4096 * 4096);
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, grown.c_str()), 0) << std::strerror(errno);
  expect_untouched_then_recoverable(bytes, files);
}

TEST_F(SetAsideTest, AKeepAsideKilledPartWayIsUndoneAtTheNextStart) {
  place_refused(root_ / "data");
  const std::string bytes = read_bytes(db_path());
  const auto files = folder_files();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Dies in the middle of copying the tasks, as a killed process would.
    set_connection_hook([](sqlite3* db) {
      if (!building_connection(db)) return;
      sqlite3_update_hook(
          db,
          [](void*, int, const char*, const char* table, sqlite3_int64) {
            static int tasks = 0;
            if (std::string_view(table) == "task_records" && ++tasks == kTasks / 2) ::_exit(42);
          },
          nullptr);
    });
    (void)set_aside_runtime_database(app_);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 42) << "the child was to die during the copy";
  // What the kill left: the seller's file in place, a partial new file beside it.
  EXPECT_EQ(read_bytes(db_path()), bytes);
  EXPECT_NE(folder_files(), files);

  expect_untouched_then_recoverable(bytes, files);
}

// A window started meanwhile (its start checks the file again) must neither
// check nor create the database while the two files change places.
TEST_F(SetAsideTest, ASetUpDuringAKeepAsideAnswersThatOneIsRunning) {
  place_refused(root_ / "data");
  static std::optional<Result<bool>> during;
  static AppHandle* app = nullptr;
  app = &app_;
  during.reset();
  set_connection_hook([](sqlite3* db) {
    if (!building_connection(db)) return;
    sqlite3_update_hook(
        db,
        [](void*, int, const char*, const char* table, sqlite3_int64) {
          if (during || std::string_view(table) != "task_records") return;
          std::thread window([] { during = init_app_storage(*app); });
          window.join();
        },
        nullptr);
  });
  auto result = set_aside_runtime_database(app_);
  set_connection_hook(nullptr);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(during.has_value());
  ASSERT_FALSE(during->ok());
  EXPECT_EQ(during->error(), "正在保留原数据库文件并新建数据库，请等它完成后再试。");
  ASSERT_TRUE(init_app_storage(app_).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM task_records"), std::to_string(kTasks));
}

// A crash between any two steps, as the journal beside the database records
// it: the next start finishes a swap whose new file was complete and undoes
// the rest.
TEST_F(SetAsideTest, TheNextStartFinishesOrUndoesAnUnfinishedSwap) {
  const std::string sound = read_bytes(seeded_);
  const std::string building_name = "qavo-davoduz-rebuilding-20260301-000000.sqlite";
  const std::string kept_name = "qavo-davoduz-damaged-20260301-000000.sqlite";
  struct Case {
    const char* name;
    bool complete;
    bool database_moved;  // the refused file already under the kept name
    bool building_left;   // the new file not yet under the database's name
    const char* building_field;
    bool finished;        // the database's name ends up holding the new file
  };
  const Case cases[] = {
      {"crash while copying", false, false, true, nullptr, false},
      {"crash after the copy, before the swap", true, false, true, nullptr, true},
      {"crash between the two renames", true, true, true, nullptr, true},
      {"crash after the swap, before the journal went", true, true, false, nullptr, true},
      {"a journal naming a file this command does not make", false, false, true, "notes.sqlite", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    place_refused(root_ / ("case" + std::to_string(n++)));
    const std::string refused = read_bytes(db_path());
    const auto before = folder_files();
    // Finished: the refused file and its companions under the kept name, the new one in place.
    std::vector<std::string> swapped{"qavo-davoduz.sqlite"};
    for (const auto& name : before) swapped.push_back(kept_name + name.substr(std::string("qavo-davoduz.sqlite").size()));
    std::sort(swapped.begin(), swapped.end());
    const std::string building_field = c.building_field ? c.building_field : building_name;
    const fs::path building = app_data_dir() / building_field;
    const fs::path kept = app_data_dir() / kept_name;
    if (c.database_moved) {
      for (const char* suffix : {"", "-wal", "-shm"}) {
        if (fs::exists(db_path().string() + suffix)) fs::rename(db_path().string() + suffix, kept.string() + suffix);
      }
    }
    write_bytes(c.building_left ? building : db_path(), sound);
    Json journal;
    journal["building"] = building_field;
    journal["kept"] = kept_name;
    journal["complete"] = c.complete;
    write_bytes(db_path().string() + ".set-aside", journal.dump());
    forget_runtime_database(db_path());

    auto started = init_app_storage(app_);
    if (c.finished) {
      ASSERT_TRUE(started.ok()) << started.error();
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM task_records"), std::to_string(kTasks));
      EXPECT_EQ(read_bytes(kept), refused);
      EXPECT_EQ(folder_files(), swapped);
    } else {
      ASSERT_FALSE(started.ok());
      EXPECT_NE(started.error().find(kRenamedLedger), std::string::npos) << started.error();
      EXPECT_EQ(read_bytes(db_path()), refused);
      EXPECT_FALSE(fs::exists(kept));
    }
    if (c.building_field != nullptr) {
      // Not this command's name: neither moved nor removed, and the journal stays for a person to read.
      EXPECT_EQ(read_bytes(building), sound);
      EXPECT_TRUE(fs::exists(db_path().string() + ".set-aside"));
    } else if (!c.finished) {
      EXPECT_EQ(folder_files(), before);
    }
  }
}

TEST_F(SetAsideTest, RowsTheReadersRefuseAreNotCopiedAndAreCounted) {
  // Invalid UTF-8 inside JSON strings: SQLite's json_valid passes them, the
  // readers do not. One task, one tool run, and the settings document.
  const std::string bad = "CAST(X'E998B2FF' AS TEXT)";
  place_refused(root_ / "data",
                "INSERT INTO task_records (id, payload) VALUES ('task_bad', '{\"id\":\"task_bad\",\"productName\":\"' || " +
                    bad + " || '\"}');"
                          "INSERT INTO tool_runs (id, payload) VALUES ('run_bad', '{\"id\":\"run_bad\",\"note\":\"' || " +
                    bad + " || '\"}');"
                          "UPDATE app_state SET value = '{\"providers\":[{\"id\":\"' || " +
                    bad + " || '\"}]}' WHERE key = 'runtime_state';");

  auto result = set_aside_runtime_database(app_);
  ASSERT_TRUE(result.ok()) << result.error();
  const OrderedJson& reply = result.value();
  EXPECT_EQ(reply["copied"], OrderedJson::parse(R"({"tasks":2000,"assets":1,"logs":1,"otherRecords":2,"settings":0})"));
  EXPECT_EQ(reply["unreadable"], OrderedJson::parse(R"({"tasks":1,"assets":0,"logs":0,"otherRecords":1,"settings":1})"));
  EXPECT_EQ(reply["complete"], false);

  // Every later start reads the new file.
  ASSERT_TRUE(init_app_storage(app_).ok());
  auto loaded = load_state(app_);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value()["tasks"].size(), static_cast<size_t>(kTasks));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM task_records WHERE id = 'task_bad'"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tool_runs WHERE id = 'run_bad'"), "0");
}

}  // namespace
}  // namespace qavo::storage::testing
