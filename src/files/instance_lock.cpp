#include "files/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "files/folders.hpp"
#include "files/fs_util.hpp"

namespace qavo::files {

InstanceLock InstanceLock::acquire(const std::string& appDataDir) {
  if (auto ec = detail::make_dirs(appDataDir, 0700)) return {State::Failed, -1, os_error_text(ec)};
  const std::string path = detail::join_path(appDataDir, kInstanceLockFile);
  // Close-on-exec: a program the host starts (the file manager) must not
  // inherit the descriptor and with it the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {State::Failed, -1, os_error_text(detail::last_errno())};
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
