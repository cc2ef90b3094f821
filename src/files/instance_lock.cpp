#include "files/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "files/folders.hpp"
#include "files/fs_util.hpp"

namespace qavo::files {

namespace {

// What stands at the lock's path when it is not a plain file, else null.
const char* blocking_kind(const std::string& path) {
  const auto st = detail::lstat_path(path);
  if (!st || S_ISREG(st->st_mode)) return nullptr;
  if (S_ISLNK(st->st_mode)) return "符号链接";
  if (S_ISDIR(st->st_mode)) return "文件夹";
  return "特殊文件";
}

std::string blocked_text(const std::string& path, const char* kind) {
  return "锁文件 " + path + " 是" + kind + "，不是普通文件，无法确认是否已有另一个实例在使用这份数据。请关闭其他已打开的窗口，把这个" +
         kind + "移走后再启动。（instance lock: " + path + " is not a regular file）";
}

}  // namespace

InstanceLock InstanceLock::acquire(const std::string& appDataDir) {
  if (auto ec = detail::make_dirs(appDataDir, 0700)) return {State::Failed, -1, os_error_text(ec)};
  const std::string path = detail::join_path(appDataDir, kInstanceLockFile);
  // Close-on-exec: a program the host starts (the file manager) must not
  // inherit the descriptor and with it the lock. Non-blocking, so a pipe at
  // the path cannot hold the start.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    const std::error_code ec = detail::last_errno();
    if (const char* kind = blocking_kind(path)) return {State::Blocked, -1, blocked_text(path, kind)};
    return {State::Failed, -1, os_error_text(ec)};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {State::Blocked, -1, blocked_text(path, S_ISDIR(st.st_mode) ? "文件夹" : "特殊文件")};
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {State::Held, fd, {}};
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return {State::Busy, -1, {}};
  return {State::Failed, -1, os_error_text(detail::errno_code(err))};
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : state_(other.state_), fd_(std::exchange(other.fd_, -1)), error_(std::move(other.error_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    state_ = other.state_;
    fd_ = std::exchange(other.fd_, -1);
    error_ = std::move(other.error_);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the lock
}

}  // namespace qavo::files
