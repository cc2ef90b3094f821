// A database write that fails on a full file system reads as disk full,
// whichever error SQLite happened to report.

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include "storage_fixture.hpp"

namespace qavo::storage::testing {
namespace {

std::optional<uint64_t> g_free;
std::string g_asked;
std::optional<uint64_t> fake_free_space(const char* path) {
  g_asked = path;
  return g_free;
}

class DiskFullTest : public StorageTest {
 protected:
  void TearDown() override {
    set_free_space_probe(nullptr);
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
    StorageTest::TearDown();
  }

  // A small file system of its own for the data folder; false when this
  // process may not mount one.
  bool mount_small_tmpfs(const char* size) {
    mount_ = (root_ / "small").string();
    fs::create_directories(mount_);
    mounted_ = ::mount("tmpfs", mount_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    if (mounted_) use_data_home(mount_);
    return mounted_;
  }

  // Takes every free byte of the file system holding `folder`.
  static void fill(const fs::path& folder) {
    std::ofstream filler(folder / "filler.bin", std::ios::binary);
    const std::string chunk(4096, 'x');
    while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
    }
  }

  std::string mount_;
  bool mounted_ = false;
};

TEST_F(DiskFullTest, IoErrorOnAFullFileSystemIsClassedAsDiskFull) {
  ASSERT_TRUE(init_app_storage(app_).ok());
  auto db = open_runtime_database(app_);
  ASSERT_TRUE(db.ok());
  set_free_space_probe(&fake_free_space);
  struct Case {
    int code;
    std::optional<uint64_t> free;
    const char* token;
  };
  const Case cases[] = {
      {SQLITE_IOERR_SHMSIZE, 0, "sqlite_disk_full"},
      {SQLITE_IOERR_WRITE, 64 * 1024, "sqlite_disk_full"},
      {SQLITE_IOERR_FSYNC, 0, "sqlite_disk_full"},
      // Room to spare: a real I/O error, with its own advice.
      {SQLITE_IOERR_SHMSIZE, uint64_t{8} << 30, "sqlite_io_error"},
      {SQLITE_IOERR_WRITE, 2u << 20, "sqlite_io_error"},
      // Free space unknown: nothing is assumed.
      {SQLITE_IOERR_WRITE, std::nullopt, "sqlite_io_error"},
      // Only I/O errors are reconsidered.
      {SQLITE_CORRUPT, 0, "sqlite_corrupt"},
      {SQLITE_BUSY, 0, "sqlite_locked"},
      {SQLITE_FULL, uint64_t{8} << 30, "sqlite_disk_full"},
  };
  for (const Case& c : cases) {
    g_free = c.free;
    g_asked.clear();
    EXPECT_EQ(sqlite_error_class(classify_failure(db.value().get(), c.code)), c.token) << "code " << c.code;
    if ((c.code & 0xff) == SQLITE_IOERR) EXPECT_EQ(g_asked, db_path().string());
  }
}

// The real thing: a small file system filled up while the database is closed.
TEST_F(DiskFullTest, WriteOnAFilledFileSystemReadsAsDiskFull) {
  if (!mount_small_tmpfs("2m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  ASSERT_TRUE(init_app_storage(app_).ok());
  upsert("log", R"({"id":"l0","message":"已保存"})");
  fill(app_data_dir());
  std::string error;
  for (int i = 1; i < 200 && error.empty(); ++i) {
    auto written = upsert_record_row_text("log", R"({"id":"l)" + std::to_string(i) + R"(","message":")" +
                                                     std::string(4000, 'm') + R"("})");
    if (!written) error = written.error();
  }
  ASSERT_FALSE(error.empty()) << "the file system never filled";
  EXPECT_EQ(error.rfind("sqlite_disk_full: ", 0), 0u) << error;
}

}  // namespace
}  // namespace qavo::storage::testing
