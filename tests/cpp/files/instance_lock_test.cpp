// The lock file that keeps a second process off one application-data folder.

#include "files/instance_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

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

// Something other than a plain file at the lock's path takes no lock, so the
// start cannot know it is alone: refused, naming the file, and what stands
// there is neither followed nor removed.
TEST(InstanceLock, ANonFileAtTheLockPathIsBlockedAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::string& lock, const std::string& outside)> place;
  };
  const std::vector<Case> cases = {
      {"link to a file",
       [](const std::string& lock, const std::string& outside) {
         testing::write_file(outside, "keep");
         ASSERT_EQ(::symlink(outside.c_str(), lock.c_str()), 0);
       }},
      {"dangling link",
       [](const std::string& lock, const std::string& outside) {
         ASSERT_EQ(::symlink(outside.c_str(), lock.c_str()), 0);
       }},
      {"folder",
       [](const std::string& lock, const std::string&) {
         ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);
         testing::write_file(lock + "/inside.txt", "keep");
       }},
      {"pipe", [](const std::string& lock, const std::string&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string folder = dir.sub("data");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string lockPath = folder + "/" + kInstanceLockFile;
    const std::string outside = dir.sub("outside.txt");
    c.place(lockPath, outside);
    struct stat before {};
    ASSERT_EQ(::lstat(lockPath.c_str(), &before), 0);

    auto lock = InstanceLock::acquire(folder);
    EXPECT_EQ(lock.state(), State::Blocked);
    EXPECT_EQ(lock.error().rfind("锁文件 " + lockPath + " 是", 0), 0u) << lock.error();
    EXPECT_EQ(InstanceLock::acquire(folder).state(), State::Blocked);  // and again: nothing was changed

    struct stat after {};
    ASSERT_EQ(::lstat(lockPath.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISLNK(before.st_mode)) {
      struct stat target {};
      const bool exists = ::stat(outside.c_str(), &target) == 0;
      EXPECT_EQ(exists, std::string(c.name) == "link to a file");  // a dangling link makes no file
      if (exists) {
        EXPECT_EQ(testing::read_file(outside), "keep");
      }
    }
    if (S_ISDIR(before.st_mode)) {
      EXPECT_EQ(testing::read_file(lockPath + "/inside.txt"), "keep");
    }
  }
}

}  // namespace
}  // namespace qavo::files
