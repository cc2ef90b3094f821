#pragma once
// The lock that keeps a second process from opening the same application-data
// folder: an exclusive flock on a file inside it, held for the life of the
// process. The kernel drops it when the process ends, however it ends, so a
// crashed instance never blocks the next start.

#include <string>

namespace qavo::files {

inline constexpr const char* kInstanceLockFile = "instance.lock";

class InstanceLock {
 public:
  enum class State {
    Held,     // this process holds the folder
    Busy,     // another process holds it
    Blocked,  // something that is not a plain file stands at the lock's path (see error())
    Failed,   // the lock file could not be made or locked (see error())
  };

  // Creates the folder when missing and tries the lock without waiting. A
  // link, a folder or any other non-file at the lock's path is neither
  // followed nor removed: it is Blocked, since no lock can be taken there and
  // another instance may be running on the same data.
  static InstanceLock acquire(const std::string& appDataDir);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();  // releases a held lock

  State state() const { return state_; }
  const std::string& error() const { return error_; }

 private:
  InstanceLock(State state, int fd, std::string error) : state_(state), fd_(fd), error_(std::move(error)) {}
  State state_;
  int fd_;
  std::string error_;
};

}  // namespace qavo::files
