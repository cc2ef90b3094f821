// The lock file that keeps a second process off one application-data folder.

#include "files/instance_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/test_support.hpp"

namespace qavo::files {
namespace {

using testing::TempDir;
using State = InstanceLock::State;

// A child process that takes the lock, reports through a pipe and waits to be
// killed; returns its pid once it holds the lock (or -1).
pid_t child_holding(const std::string& folder) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    auto lock = InstanceLock::acquire(folder);
    const char state = lock.state() == State::Held ? 'H' : 'x';
    (void)!::write(ready[1], &state, 1);
    if (state != 'H') ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char state = 0;
  const bool held = ::read(ready[0], &state, 1) == 1 && state == 'H';
  ::close(ready[0]);
  return held ? pid : -1;
}

TEST(InstanceLock, SecondHolderRefusedUntilTheFirstReleases) {
  TempDir dir;
  const std::string folder = dir.sub("data/com.qavo.ecommerce-toolbox");  // made when missing
  std::optional<InstanceLock> first = InstanceLock::acquire(folder);
  ASSERT_EQ(first->state(), State::Held) << first->error();
  // A second open of the same file, even in this process, is turned away.
  EXPECT_EQ(InstanceLock::acquire(folder).state(), State::Busy);
  EXPECT_EQ(InstanceLock::acquire(dir.sub("data/./com.qavo.ecommerce-toolbox")).state(), State::Busy);
  // Another folder is another instance.
  EXPECT_EQ(InstanceLock::acquire(dir.sub("other")).state(), State::Held);

  InstanceLock moved = std::move(*first);  // a move keeps the lock
  first.reset();
  EXPECT_EQ(InstanceLock::acquire(folder).state(), State::Busy);
  moved = InstanceLock::acquire(dir.sub("other"));  // replacing it drops it
  EXPECT_EQ(InstanceLock::acquire(folder).state(), State::Held);

  struct stat st {};
  ASSERT_EQ(::stat((folder + "/" + kInstanceLockFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(InstanceLock, AProcessThatDiesReleasesTheFolder) {
  TempDir dir;
  const pid_t holder = child_holding(dir.path());
  ASSERT_GT(holder, 0);
  EXPECT_EQ(InstanceLock::acquire(dir.path()).state(), State::Busy);

  // Killed without any clean-up, as a crash would end it.
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  auto after = InstanceLock::acquire(dir.path());
  EXPECT_EQ(after.state(), State::Held) << after.error();
}

TEST(InstanceLock, AFolderThatCannotHoldTheFileFails) {
  TempDir dir;
  testing::write_file(dir.sub("plain"), "a file, not a folder");
  auto lock = InstanceLock::acquire(dir.sub("plain"));
  EXPECT_EQ(lock.state(), State::Failed);
  EXPECT_NE(lock.error().find("os error"), std::string::npos) << lock.error();
}

}  // namespace
}  // namespace qavo::files
