// A workspace migration killed part-way (SIGKILL) leaves no partial file
// under a real name at the target, and running it again completes the copy.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <algorithm>
#include <random>
#include <thread>

#include "files/commands.hpp"
#include "test_support.hpp"

namespace qavo::files::testing {
namespace {

class MigrateCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 fill(7);
    for (int i = 0; i < 24; ++i) {
      const std::string folder = src() + (i % 3 == 0 ? "/logs" : "/assets/batch-" + std::to_string(i % 4));
      fs::create_directories(folder);
      std::string bytes(256 * 1024 + i * 4099, '\0');
      for (char& c : bytes) c = static_cast<char>(fill());
      write_file(folder + "/file-" + std::to_string(i) + ".png", bytes);
    }
  }
  std::string src() const { return tmp.sub("source"); }
  std::string dst() const { return tmp.sub("target"); }

  // Relative paths of the regular files below a folder.
  static std::vector<std::string> files_below(const std::string& top) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) out.push_back(fs::relative(it->path(), top).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static bool is_temporary(const std::string& rel) {
    return rel.size() > 9 && rel.compare(rel.size() - 9, 9, ".qavo-tmp") == 0;
  }

  TempDir tmp;
};

TEST_F(MigrateCrashTest, KillLeavesNoPartialFileAndARerunCompletes) {
  // How long one whole copy takes here, to kill inside it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(migrate_workspace_files(src(), tmp.sub("timing")).ok());
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 rng(std::random_device{}());

  for (int round = 0; round < 5; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      (void)migrate_workspace_files(src(), dst());
      ::pause();  // finished before the kill: wait for it
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (whole.count() + 1)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    for (const auto& rel : files_below(dst())) {
      if (is_temporary(rel)) continue;  // hidden, never under the real name
      EXPECT_EQ(read_file(dst() + "/" + rel), read_file(src() + "/" + rel)) << rel << " is partial after kill " << round;
    }
  }

  auto rerun = migrate_workspace_files(src(), dst());
  ASSERT_TRUE(rerun.ok()) << rerun.error();
  EXPECT_EQ(rerun.value()["failedFiles"], 0) << rerun.value().dump();
  const auto copied = files_below(dst());
  std::vector<std::string> visible;
  for (const auto& rel : copied) {
    EXPECT_FALSE(is_temporary(rel)) << rel << " is left over at the target";
    if (!is_temporary(rel)) visible.push_back(rel);
  }
  EXPECT_EQ(visible, files_below(src()));
  for (const auto& rel : visible) EXPECT_EQ(read_file(dst() + "/" + rel), read_file(src() + "/" + rel)) << rel;
}

}  // namespace
}  // namespace qavo::files::testing
