// The database folder and files are private to the user, whatever the umask.

#include <sys/stat.h>

#include <fstream>

#include "storage_fixture.hpp"

namespace qavo::storage::testing {
namespace {

class FileModesTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    saved_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(saved_umask_);
    StorageTest::TearDown();
  }

  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  std::string db(const char* suffix) const { return db_path().string() + suffix; }

  mode_t saved_umask_ = 0;
};

TEST_F(FileModesTest, FreshDatabaseAndItsJournalsArePrivate) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  // A connection kept open keeps its -wal and -shm in place.
  auto open = open_runtime_database(app_);
  ASSERT_TRUE(open.ok()) << open.error();
  upsert("log", R"({"id":"l1","message":"保存"})");
  ASSERT_TRUE(fs::exists(db("-wal")));
  ASSERT_TRUE(fs::exists(db("-shm")));
  EXPECT_EQ(mode_of(app_data_dir()), 0700u);
  EXPECT_EQ(mode_of(db("")), 0600u);
  EXPECT_EQ(mode_of(db("-wal")), 0600u);
  EXPECT_EQ(mode_of(db("-shm")), 0600u);

}

TEST_F(FileModesTest, LooseFolderAndFilesAreTightenedAtStartUp) {
  // An older folder: a database and its journals left readable by anyone.
  ASSERT_TRUE(init_app_storage(app_).ok());
  auto older = raw();
  ASSERT_EQ(sqlite3_exec(older.get(), "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  { std::ofstream(db("-journal")).flush(); }
  fs::permissions(app_data_dir(), static_cast<fs::perms>(0755));
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::permissions(db(suffix), static_cast<fs::perms>(0644));
  }
  forget_runtime_database(db_path().string());  // as a new start of the application
  ASSERT_TRUE(init_app_storage(app_).ok());
  EXPECT_EQ(mode_of(app_data_dir()), 0700u);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) EXPECT_EQ(mode_of(db(suffix)), 0600u) << suffix;
  // The open connection of the older run still works: its locks were kept.
  ASSERT_EQ(sqlite3_exec(older.get(), "INSERT INTO t VALUES (2)", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t"), "2");
}

TEST_F(FileModesTest, TighteningNeverGivesABitBack) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  // The seller made the database read-only for others and himself: it stays so.
  fs::permissions(db(""), static_cast<fs::perms>(0444));
  fs::permissions(app_data_dir(), static_cast<fs::perms>(0555));
  forget_runtime_database(db_path().string());  // as a new start of the application
  (void)init_app_storage(app_);
  EXPECT_EQ(mode_of(db("")), 0400u);
  EXPECT_EQ(mode_of(app_data_dir()), 0500u);
  fs::permissions(app_data_dir(), static_cast<fs::perms>(0700));
}

}  // namespace
}  // namespace qavo::storage::testing
