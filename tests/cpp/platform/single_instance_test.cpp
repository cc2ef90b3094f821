// A start decides whether it may run on its data folder. Each start runs in a
// child process with no display and no session bus, as the real start does
// before anything else. After the data folder was moved away and made anew
// by a set-up, this process takes the new folder's lock, or is told who has it.

#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files/instance_lock.hpp"

namespace fs = std::filesystem;

namespace {

struct StartOutcome {
  int status = -1;     // the start's exit status; 99 when it went on starting
  std::string stderrText;
};

StartOutcome start_on(const fs::path& base) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::dup2(out[1], STDERR_FILENO);
    ::setenv("XDG_DATA_HOME", (base / "xdg").c_str(), 1);
    ::setenv("HOME", (base / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (base / "run").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const auto status = qavo::platform::claim_single_instance();
    ::_exit(status ? *status : 99);
  }
  ::close(out[1]);
  StartOutcome outcome;
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) outcome.stderrText.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return outcome;
}

TEST(SingleInstance, StartIsRefusedWhenTheLockCannotBeTaken) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& lock, const fs::path& base)> place;
    int status;
    std::string says;  // "" : nothing in particular
  };
  const std::vector<Case> cases = {
      {"no lock yet", [](const fs::path&, const fs::path&) {}, 99, ""},
      {"held by another start",
       [](const fs::path& lock, const fs::path&) {
         std::ofstream(lock).put('x');
         const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
         ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // kept open for the test's life
       },
       1, "已在运行"},
      {"symbolic link",
       [](const fs::path& lock, const fs::path& base) { fs::create_symlink(base / "elsewhere.lock", lock); }, 1,
       "是符号链接"},
      {"folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }, 1, "是文件夹"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = fs::temp_directory_path() / ("qavo-instance-" + std::to_string(::getpid()) + "-" + c.name);
    fs::remove_all(base);
    const fs::path appData = base / "xdg/com.qavo.ecommerce-toolbox";
    fs::create_directories(appData);
    fs::create_directories(base / "run");
    const fs::path lock = appData / "instance.lock";
    c.place(lock, base);

    const StartOutcome outcome = start_on(base);
    EXPECT_EQ(outcome.status, c.status) << outcome.stderrText;
    EXPECT_NE(outcome.stderrText.find(c.says), std::string::npos) << outcome.stderrText;
    if (c.status == 1 && c.says != "已在运行") {
      EXPECT_NE(outcome.stderrText.find(lock.string()), std::string::npos) << outcome.stderrText;
      EXPECT_TRUE(fs::exists(fs::symlink_status(lock)));  // left where it stands
      EXPECT_FALSE(fs::exists(base / "elsewhere.lock"));  // a link is not followed
    }
    fs::remove_all(base);
  }
}

}  // namespace

namespace qavo::platform {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstanceTest, NewDataFolderIsLockedAgainOrReportedAsTaken) {
  std::string pattern = (fs::temp_directory_path() / "qavo-instance-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", root.c_str(), 1);  // no session bus: the lock alone
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const fs::path folder = root / "data" / "com.qavo.ecommerce-toolbox";
  const auto held_elsewhere = [&] {
    return files::InstanceLock::acquire(folder.string()).state() == files::InstanceLock::State::Busy;
  };

  ASSERT_EQ(claim_single_instance(), std::nullopt);
  ASSERT_TRUE(held_elsewhere());
  EXPECT_EQ(renew_instance_lock(), std::nullopt) << "the same folder: nothing to do";

  fs::rename(folder, root / "moved");
  fs::create_directories(folder);
  EXPECT_FALSE(held_elsewhere()) << "a new folder is nobody's until taken";
  EXPECT_EQ(renew_instance_lock(), std::nullopt);
  EXPECT_TRUE(held_elsewhere()) << "a second start is kept out of the new folder";

  fs::rename(folder, root / "moved-again");
  fs::create_directories(folder);
  auto other = files::InstanceLock::acquire(folder.string());
  ASSERT_EQ(other.state(), files::InstanceLock::State::Held);
  auto refused = renew_instance_lock();
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("另一个正在运行的"), std::string::npos) << *refused;

  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace qavo::platform
