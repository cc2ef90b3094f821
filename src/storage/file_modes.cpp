// The database holds the seller's records and logs: its folder and files are
// readable by the user alone, whatever the umask.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "storage/internal.hpp"

namespace qavo::storage {

namespace {

// Only bits are taken away, never given: a file the user made read-only
// stays read-only (and is reported as such by the set-up check). Links are
// left alone: the mode of whatever they point to is not ours to set.
void tighten(const std::string& path, mode_t allowed, bool folder) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return;
  const mode_t current = st.st_mode & 07777;
  if ((current & ~allowed) != 0) ::chmod(path.c_str(), current & allowed);
}

}  // namespace

void protect_database_files(const std::string& database_path) {
  const size_t slash = database_path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) tighten(database_path.substr(0, slash), 0700, true);
  // SQLite would create the file with the umask's mode; its journals, -wal
  // and -shm then take the mode of the database file. Only a missing file is
  // opened here: closing a descriptor of an open database drops the locks
  // its connections hold.
  const int fd = ::open(database_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) tighten(database_path + suffix, 0600, false);
}

}  // namespace qavo::storage
