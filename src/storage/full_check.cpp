// The full check of the runtime database, and when it is due: the marker a
// clean exit leaves (the identity of the file and its log, compared and
// removed at the next start), the time of the last check, and the check
// itself, claimed once and run on a worker while writes wait for it.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "storage/commands.hpp"
#include "storage/database.hpp"
#include "storage/internal.hpp"

namespace qavo::storage {

namespace {

constexpr std::string_view kCheckPhrase = "检查运行时数据库";
// When the last full check passed (unix seconds), in app_state.
constexpr const char* kCheckedKey = "storage_full_check_at";
// Seven days in seconds, 604800. The first factor is int64_t, so the product and the comparison in
// `full_check_wanted` are done in 64 bits.
constexpr int64_t kFullCheckInterval = int64_t{7} * 24 * 3600;
constexpr const char* kCleanExitSuffix = ".clean-exit";

struct FileId {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;

  // Two absent files are equal whatever their other fields hold, so a log missing both at exit and
  // at the next start counts as unchanged.
  bool operator==(const FileId& o) const {
    return present == o.present && (!present || (dev == o.dev && ino == o.ino && size == o.size &&
                                                  mtime_ns == o.mtime_ns));
  }
};

// Any `stat` failure, not just a missing file, gives an absent id.
FileId identify(const std::string& path) {
  struct stat st {};
  FileId id;
  if (::stat(path.c_str(), &st) != 0) return id;
  id.present = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

// A check goes from due to running to passed or failed; a lock met on the way puts it back to
// none. Due and running hold writes back, and those two and failed also withhold the clean-exit
// marker.
enum class Check { none, due, running, passed, failed };

// Per file set up: its check's state, and whether it was closed cleanly
// last time (read once per process).
struct Checks {
  // Guards both maps. It is held for lookups and state changes, not while the marker is read or
  // the database is checked.
  std::mutex mutex;
  std::map<std::string, Check> states;
  std::map<std::string, bool> closed_cleanly;
};

Checks& check_registry() {
  static Checks instance;
  return instance;
}

std::string clean_exit_path(const std::string& path) { return path + kCleanExitSuffix; }

// One line per file: "-" when absent, else device, inode, size and modification time, such as "5
// 12 4096 1000000005" for a time of 1 s and 5 ns. `read_id` depends on this order.
void write_id(std::ostream& out, const FileId& id) {
  if (!id.present) {
    out << "-\n";
    return;
  }
  out << id.dev << ' ' << id.ino << ' ' << id.size << ' ' << id.mtime_ns << '\n';
}

FileId read_id(std::istream& in) {
  std::string line;
  FileId id;
  if (!std::getline(in, line) || line == "-") return id;
  std::istringstream fields(line);
  uint64_t dev = 0, ino = 0;
  int64_t size = 0;
  // Present is set only once all four numbers parse; a damaged line therefore reads as absent.
  if (fields >> dev >> ino >> size >> id.mtime_ns) {
    id.present = true;
    id.dev = static_cast<dev_t>(dev);
    id.ino = static_cast<ino_t>(ino);
    id.size = static_cast<off_t>(size);
  }
  return id;
}

constexpr const char* kMarkerHead = "qavo clean exit 1";

// Reads and removes the marker: a start that does not end cleanly leaves
// none behind, whatever ends it.
bool take_clean_exit_marker(const std::string& path) {
  const std::string marker = clean_exit_path(path);
  std::ifstream in(marker);
  if (!in) return false;
  std::string head;
  std::getline(in, head);
  const FileId file = read_id(in);
  const FileId wal = read_id(in);
  // Without the presence test, a marker with an unreadable id would match a database that is
  // missing, since absent equals absent.
  const bool readable = head == kMarkerHead && file.present;
  in.close();
  ::unlink(marker.c_str());
  return readable && file == identify(path) && wal == identify(path + "-wal");
}

std::optional<int64_t> last_full_check(sqlite3* db) {
  // A missing row or a NULL value becomes -1, and a failed query is treated the same way: no known
  // check, so one is wanted. Text that is not a number casts to 0, which is long overdue.
  auto at = query_integer(db,
                          "SELECT COALESCE((SELECT CAST(value AS INTEGER) FROM app_state WHERE key = ?1), -1)",
                          {std::string_view(kCheckedKey)}, kCheckPhrase);
  if (!at || at.value() < 0) return std::nullopt;
  return at.value();
}

}  // namespace

// Reading the marker removes it, so the answer is kept for later set-ups of the same path in this
// process; a second read would find nothing and report an unclean exit.
bool closed_cleanly_last_time(const std::string& path) {
  Checks& checks = check_registry();
  {
    std::lock_guard<std::mutex> lock(checks.mutex);
    if (auto it = checks.closed_cleanly.find(path); it != checks.closed_cleanly.end()) return it->second;
  }
  const bool clean = take_clean_exit_marker(path);
  std::lock_guard<std::mutex> lock(checks.mutex);
  checks.closed_cleanly.emplace(path, clean);
  return clean;
}

// The next question about this path reads the marker on disk again instead of the kept answer.
void forget_clean_exit(const std::string& path) {
  Checks& checks = check_registry();
  std::lock_guard<std::mutex> lock(checks.mutex);
  checks.closed_cleanly.erase(path);
}

void set_full_check(const std::string& path, bool due) {
  Checks& checks = check_registry();
  std::lock_guard<std::mutex> lock(checks.mutex);
  checks.states[path] = due ? Check::due : Check::none;
}

// With the entry gone, writes no longer wait, and a check still running has its outcome ignored by
// `settle`.
void drop_full_check(const std::string& path) {
  Checks& checks = check_registry();
  std::lock_guard<std::mutex> lock(checks.mutex);
  checks.states.erase(path);
}

bool full_check_wanted(sqlite3* db, const std::string& path, bool existing) {
  if (!existing) return false;
  if (runtime_database_troubled(path) || !closed_cleanly_last_time(path)) return true;
  auto at = last_full_check(db);
  // An age of exactly 604800 seconds is due, one second less is not. A stamp in the future, as
  // after the clock was set back, is also due, or it could put the check off indefinitely.
  return !at || ::time(nullptr) - *at >= kFullCheckInterval || *at > ::time(nullptr);
}

bool claim_due_full_check() {
  auto path = database_path_only();
  if (!path) return false;
  Checks& checks = check_registry();
  std::lock_guard<std::mutex> lock(checks.mutex);
  auto it = checks.states.find(path.value());
  if (it == checks.states.end() || it->second != Check::due) return false;
  // Changed under the same lock as the test, so of several callers only one gets true for a due
  // check.
  it->second = Check::running;
  return true;
}

// Due counts as well as running, so no write slips in between the set-up and the moment a worker
// claims the check.
bool full_check_holds_writes() {
  auto path = database_path_only();
  if (!path) return false;
  Checks& checks = check_registry();
  std::lock_guard<std::mutex> lock(checks.mutex);
  auto it = checks.states.find(path.value());
  return it != checks.states.end() && (it->second == Check::due || it->second == Check::running);
}

Result<bool> run_due_full_check(const AppHandle& app) {
  auto path = database_path_only();
  if (!path) return fail(path.error());
  // Changes only an entry still due or running: if a refusal or a forgotten path erased it
  // meanwhile, the outcome must not bring it back.
  const auto settle = [&](Check outcome) {
    Checks& checks = check_registry();
    std::lock_guard<std::mutex> lock(checks.mutex);
    auto it = checks.states.find(path.value());
    if (it != checks.states.end() && (it->second == Check::due || it->second == Check::running)) it->second = outcome;
  };
  {
    Checks& checks = check_registry();
    std::lock_guard<std::mutex> lock(checks.mutex);
    auto it = checks.states.find(path.value());
    // Running is accepted because `claim_due_full_check` has already moved the state there; in any
    // other state there is nothing to do, which counts as success.
    if (it == checks.states.end() || (it->second != Check::due && it->second != Check::running)) return true;
    it->second = Check::running;
  }
  auto opened = open_runtime_database(app);
  if (!opened) {
    settle(Check::failed);
    return fail(opened.error());
  }
  sqlite3* db = opened.value().get();
  // Set before the first read, so that closing the connection after finding damage does not fold
  // the log into the file. Only a passed check turns it off again.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  auto checked = check_existing_database(db, path.value());
  if (checked) {
    // A damaged index only slows searches down (they fall back): it is
    // rebuilt here, and a failure to do so leaves the file in use.
    (void)check_and_repair_fts_indexes(db);
    (void)stamp_application_id(db);
    (void)run_statement(db,
                        "INSERT INTO app_state (key, value, updated_at) VALUES (?1, ?2, CURRENT_TIMESTAMP) "
                        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
                        {std::string_view(kCheckedKey), std::string_view(std::to_string(::time(nullptr)))},
                        "记录运行时数据库检查");
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    settle(Check::passed);
    return true;
  }
  if (checked.error().rfind("sqlite_locked", 0) == 0) {
    // Another program's lock says nothing about the file: writes go on, and
    // the next start checks again.
    settle(Check::none);
    return fail(checked.error());
  }
  // Settled before the refusal, which erases the entry through `drop_full_check`.
  settle(Check::failed);
  set_runtime_database_refusal(path.value(), checked.error());
  return fail(refusal_of(path.value()).value_or(checked.error()));
}

void record_clean_exit() {
  std::vector<std::string> paths;
  {
    Checks& checks = check_registry();
    std::lock_guard<std::mutex> lock(checks.mutex);
    // Takes the registry's lock while this one is held. Code holding the registry's lock must
    // therefore release it before calling in here, as the callers of `drop_full_check` and
    // `set_full_check` do, or the two could deadlock.
    for (const auto& path : usable_runtime_databases()) {
      auto check = checks.states.find(path);
      // No entry counts as settled; refused files, whose entries are erased, are already left out
      // by `usable_runtime_databases`.
      const bool settled =
          check == checks.states.end() || check->second == Check::none || check->second == Check::passed;
      if (settled) paths.push_back(path);
    }
  }
  for (const auto& path : paths) {
    if (!identify(path).present) continue;
    const std::string marker = clean_exit_path(path);
    // Written under another name and renamed when complete, so a half-written text never carries
    // the marker's name.
    const std::string partial = marker + ".partial";
    std::ostringstream text;
    text << kMarkerHead << '\n';
    // Taken as the files stand now: a later write, or a closing connection that folds in the log,
    // changes these values and the next start sees an unclean exit.
    write_id(text, identify(path));
    write_id(text, identify(path + "-wal"));
    const std::string bytes = text.str();
    // Private like the database beside it.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) continue;
    // A short write, as on a full disk, counts as a failure.
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!written) {
      ::unlink(partial.c_str());
      continue;
    }
    if (::rename(partial.c_str(), marker.c_str()) != 0) ::unlink(partial.c_str());
  }
}

}  // namespace qavo::storage
