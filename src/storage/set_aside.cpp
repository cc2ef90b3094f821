// Setting a refused runtime database aside (renamed, never deleted) and
// starting a new one with every row of this application's tables that the old
// file still gives up.
//
// The new file is built complete under a name of its own beside the old one,
// and only then do the two change places. A small journal beside the database
// says which step was reached, so that a crash or kill at any point is
// finished (the new file was complete) or undone (the seller's file stays or
// goes back) by the next set-up.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "files/folders.hpp"
#include "storage/commands.hpp"
#include "storage/database.hpp"
#include "storage/internal.hpp"
#include "storage/salvage.hpp"

namespace qavo::storage {

namespace {

// A journal or log left beside the file belongs to it: it moves along, and a
// new file never picks it up.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};
constexpr const char* kJournalSuffix = ".set-aside";
constexpr const char* kBuildingPart = "-rebuilding-";
constexpr const char* kKeptPart = "-damaged-";

// Held for a whole keep-aside and for a resolution; never waited for. While a
// keep-aside runs, a second one and every set-up (a window's start may not
// check, or create, the file while the two change places) answer so.
std::mutex g_set_aside_mutex;
std::atomic<bool> g_running{false};
constexpr const char* kRunning = "正在保留原数据库文件并新建数据库，请等它完成后再试。";

struct RunningFlag {
  RunningFlag() { g_running.store(true); }
  ~RunningFlag() { g_running.store(false); }
};

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string folder_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

void sync_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::string local_stamp() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  ::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// "{folder}/qavo-davoduz{part}{stamp}[-n].sqlite", free with its companions.
std::string free_name(const std::string& path, const char* part) {
  const std::filesystem::path file(path);
  const std::string base = (file.parent_path() / (file.stem().string() + part + local_stamp())).string();
  for (int n = 1;; ++n) {
    const std::string candidate = base + (n == 1 ? std::string() : "-" + std::to_string(n)) + file.extension().string();
    bool taken = path_exists(candidate);
    for (const char* suffix : kCompanions) taken = taken || path_exists(candidate + suffix);
    if (!taken) return candidate;
  }
}

// What the journal records: the two names (in the database's folder) and
// whether the new file was complete when the swap began.
struct Journal {
  std::string building;
  std::string kept;
  bool complete = false;
};

std::string journal_path(const std::string& database_path) { return database_path + kJournalSuffix; }

// Only names of the forms this command makes, in the database's own folder:
// a journal someone edited cannot move or remove anything else.
std::optional<std::string> own_name(const std::string& database_path, const Json& value, const char* part) {
  if (!value.is_string()) return std::nullopt;
  const std::string name = value.get<std::string>();
  const std::filesystem::path file(database_path);
  const std::string prefix = file.stem().string() + part;
  const std::string extension = file.extension().string();
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return std::nullopt;
  if (name.size() <= prefix.size() + extension.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
    return std::nullopt;
  }
  return (file.parent_path() / name).string();
}

std::optional<Journal> read_journal(const std::string& database_path) {
  const int fd = ::open(journal_path(database_path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536) text.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  const Json document = Json::parse(text, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  auto building = own_name(database_path, document.value("building", Json()), kBuildingPart);
  auto kept = own_name(database_path, document.value("kept", Json()), kKeptPart);
  auto complete = document.find("complete");
  if (!building || !kept || complete == document.end() || !complete->is_boolean()) return std::nullopt;
  return Journal{*building, *kept, complete->get<bool>()};
}

// Written whole under a second name and renamed over the first: a crash
// leaves the old journal or the new one, never half of one.
int write_journal(const std::string& database_path, const Journal& journal) {
  Json document;
  document["building"] = std::filesystem::path(journal.building).filename().string();
  document["kept"] = std::filesystem::path(journal.kept).filename().string();
  document["complete"] = journal.complete;
  const std::string text = document.dump();
  const std::string final_path = journal_path(database_path);
  const std::string part_path = final_path + ".part";
  const int fd = ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  int err = 0;
  size_t done = 0;
  while (done < text.size() && err == 0) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno != EINTR) err = errno;
    } else {
      done += static_cast<size_t>(wrote);
    }
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(part_path.c_str(), final_path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(part_path.c_str());
    return err;
  }
  sync_folder(folder_of(database_path));
  return 0;
}

int remove_journal(const std::string& database_path) {
  ::unlink((journal_path(database_path) + ".part").c_str());
  if (::unlink(journal_path(database_path).c_str()) != 0 && errno != ENOENT) return errno;
  sync_folder(folder_of(database_path));
  return 0;
}

// The new file and the journal files SQLite made for it: all this command's.
void remove_building(const std::string& building) {
  ::unlink(building.c_str());
  for (const char* suffix : kCompanions) ::unlink((building + suffix).c_str());
}

// Moves a file with its companions (the companions first: a file beside a
// stray log would read or drop it). A failure puts back what had moved.
int move_with_companions(const std::string& from, const std::string& to) {
  std::vector<const char*> moved;
  const auto undo = [&](int err) {
    for (const char* suffix : moved) (void)files::move_without_replacing(to + suffix, from + suffix);
    return err;
  };
  for (const char* suffix : kCompanions) {
    if (!path_exists(from + suffix)) continue;
    if (const int err = files::move_without_replacing(from + suffix, to + suffix); err != 0) return undo(err);
    moved.push_back(suffix);
  }
  if (path_exists(from)) {
    if (const int err = files::move_without_replacing(from, to); err != 0) return undo(err);
  }
  return 0;
}

std::string os_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string step_failed(std::string_view step, int err) {
  return files::file_error_class(step, std::error_code(err, std::generic_category()));
}

// The seller's file back at its name: what the kept name holds returns when
// nothing stands at the database's name.
int put_back(const std::string& database_path, const std::string& kept) {
  if (path_exists(database_path) || !path_exists(kept)) return 0;
  return move_with_companions(kept, database_path);
}

Result<bool> resolve_locked(const std::string& database_path) {
  if (!path_exists(journal_path(database_path))) return true;
  const auto journal = read_journal(database_path);
  // A journal that cannot be read names nothing this code may move.
  if (!journal) return true;
  const auto stuck = [&](int err, const std::string& where) -> Result<bool> {
    return fail("上次保留原数据库文件的操作没有完成，也无法自动恢复：原数据库文件在 " + where +
                "。请关闭本应用后把它改回 " + database_path + " 再启动。（" + os_text(err) + "）");
  };
  if (journal->complete && path_exists(journal->building)) {
    // The new file was whole: finish the swap.
    int err = move_with_companions(database_path, journal->kept);
    if (err == 0) err = files::move_without_replacing(journal->building, database_path);
    if (err != 0) {
      if (const int back = put_back(database_path, journal->kept); back != 0) return stuck(back, journal->kept);
      remove_building(journal->building);
    }
  } else {
    if (const int back = put_back(database_path, journal->kept); back != 0) return stuck(back, journal->kept);
    if (!journal->complete) remove_building(journal->building);
  }
  sync_folder(folder_of(database_path));
  (void)remove_journal(database_path);
  // Whatever stands at the name now is checked afresh.
  forget_runtime_database(database_path);
  return true;
}

std::string kept_in_place(const std::string& database_path, const std::string& cause) {
  return "原数据库文件仍在 " + database_path + "，没有改动。请腾出磁盘空间或排除原因后再试。原因：" + cause;
}

// The new database under its own name: set up, filled, closed and on disk.
Result<SalvageReport> build_new_database(const std::string& database_path, const std::string& building) {
  SalvageReport report;
  {
    auto target = open_database_file(building);
    if (!target) return fail(target.error());
    sqlite3* to = target.value().get();
    // One file, nothing beside it once closed: the swap moves one name.
    if (auto r = exec_batch(to, "PRAGMA journal_mode=DELETE", "新建运行时数据库"); !r) return fail(r.error());
    if (auto r = stamp_application_id(to); !r) return fail(r.error());
    if (auto r = set_up_runtime_schema(to); !r) return fail(r.error());

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(database_path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection from(raw);
    if (rc == SQLITE_OK) sqlite3_busy_timeout(from.get(), 5000);
    auto salvaged = salvage_rows(rc == SQLITE_OK ? from.get() : nullptr, to);
    if (!salvaged) return fail(salvaged.error());
    report = std::move(salvaged).value();
    if (sqlite3_close(target.value().release()) != SQLITE_OK) {
      return fail(sqlite_error_message("新建运行时数据库", SQLITE_IOERR, "closing the new file failed"));
    }
  }
  for (const char* suffix : kCompanions) {
    if (path_exists(building + suffix)) {
      return fail(sqlite_error_message("新建运行时数据库", SQLITE_IOERR, "a journal stayed beside the new file"));
    }
  }
  sync_file(building);
  return report;
}

}  // namespace

Result<bool> resolve_unfinished_set_aside(const std::string& database_path) {
  if (g_running.load()) return fail(kRunning);
  // The common case, on every set-up: nothing was left unfinished.
  if (!path_exists(journal_path(database_path))) return true;
  std::unique_lock<std::mutex> lock(g_set_aside_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return fail(kRunning);
  return resolve_locked(database_path);
}

Result<OrderedJson> set_aside_runtime_database(const AppHandle& app) {
  auto path_result = runtime_database_path(app);
  if (!path_result) return fail(path_result.error());
  const std::string path = path_result.value();
  std::unique_lock<std::mutex> lock(g_set_aside_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return fail(kRunning);
  std::optional<RunningFlag> running(std::in_place);
  if (auto resolved = resolve_locked(path); !resolved) return fail(resolved.error());

  if (!database_holds_data(path)) return fail("运行时数据库文件不存在或是空的，没有需要另存的内容。");
  std::string refusal = "运行时数据库无法打开（" + path + "）";
  if (auto opened = open_database_file(path)) {
    sqlite3_db_config(opened.value().get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    auto checked = check_existing_database(opened.value().get(), path);
    if (checked) {
      sqlite3_db_config(opened.value().get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
      return fail("运行时数据库可以正常使用，没有另存。");
    }
    // Another program is using a file that may well be sound.
    if (checked.error().rfind("sqlite_locked", 0) == 0) return fail(checked.error());
    refusal = checked.error();
  } else {
    refusal = opened.error();
  }
  // Commands meanwhile answer with the refusal instead of reaching the file.
  set_runtime_database_refusal(path, refusal);

  Journal journal{free_name(path, kBuildingPart), free_name(path, kKeptPart), false};
  if (const int err = write_journal(path, journal); err != 0) {
    return fail(kept_in_place(path, step_failed("记录另存步骤", err)));
  }
  const auto undo = [&](const std::string& cause) -> Result<OrderedJson> {
    remove_building(journal.building);
    if (const int back = put_back(path, journal.kept); back != 0) {
      // The journal stays: the next set-up tries again to put it back.
      return fail("原数据库文件现在在 " + journal.kept + "，没能改回原名。请关闭本应用后把它改回 " + path +
                  " 再启动。原因：" + cause + "（" + os_text(back) + "）");
    }
    (void)remove_journal(path);
    return fail(kept_in_place(path, cause));
  };

  auto built = build_new_database(path, journal.building);
  if (!built) return undo(built.error());
  journal.complete = true;
  if (const int err = write_journal(path, journal); err != 0) {
    return undo(step_failed("记录另存步骤", err));
  }
  if (const int err = move_with_companions(path, journal.kept); err != 0) {
    return undo(step_failed("另存损坏的运行时数据库", err));
  }
  if (const int err = files::move_without_replacing(journal.building, path); err != 0) {
    return undo(step_failed("启用新建的运行时数据库", err));
  }
  sync_folder(folder_of(path));
  (void)remove_journal(path);
  // The swap is whole: set-ups may go on (the one below among them).
  running.reset();
  lock.unlock();

  forget_runtime_database(path);
  if (auto ready = ensure_runtime_database(app); !ready) {
    return fail("原数据库文件已改名保留为 " + journal.kept + "，但新建的数据库无法启用：" + ready.error());
  }

  const SalvageReport& report = built.value();
  OrderedJson reply;
  reply["keptPath"] = journal.kept;
  reply["databasePath"] = path;
  reply["restored"] = report.restored;
  reply["complete"] = report.complete;
  reply["copied"] = kind_counts_json(report, &KindCounts::copied);
  reply["unreadable"] = kind_counts_json(report, &KindCounts::unreadable);
  return reply;
}

}  // namespace qavo::storage
