// The database holds the seller's records and logs: its folder and files are
// readable by the user alone, whatever the umask. Bits are only taken away: a
// file the user made read-only stays read-only (and is reported as such by
// the set-up check).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "files/folders.hpp"
#include "storage/internal.hpp"

namespace qavo::storage {

void protect_database_files(const std::string& database_path) {
  const size_t slash = database_path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) files::take_away_mode_bits(database_path.substr(0, slash), 0700, true);
  // SQLite would create the file with the umask's mode; its journals, -wal
  // and -shm then take the mode of the database file. Only a missing file is
  // opened here: closing a descriptor of an open database drops the locks
  // its connections hold.
  const int fd = ::open(database_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) files::take_away_mode_bits(database_path + suffix, 0600, false);
}

}  // namespace qavo::storage
