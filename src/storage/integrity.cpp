// Whether the runtime database can be trusted, and what happens when it
// cannot: the cheap checks every set-up runs, the full check's body, and the
// registry of files set up or refused that every command consults.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "storage/commands.hpp"
#include "storage/database.hpp"
#include "storage/internal.hpp"
#include "storage/tables.hpp"

namespace qavo::storage {

namespace {

constexpr const char* kLockPoisoned = "运行时数据库初始化锁已损坏";
constexpr const char* kForeignDatabase = "运行时数据库不属于本应用：";
constexpr std::string_view kCheckPhrase = "检查运行时数据库";
// "QAVD": files this application creates or accepts carry it in their header.
constexpr int64_t kApplicationId = 0x51415644;
// Commands on the thread that owns the windows wait this long for another
// process's lock; workers may wait longer.
constexpr int kInteractiveBusyMs = 250;
constexpr int kWorkerBusyMs = 5000;

thread_local bool t_interactive = false;

struct Ready {
  dev_t dev = 0;
  ino_t ino = 0;
};

// The paths set up in this process. A std::mutex cannot be poisoned; the flag
// stands in for it when an insertion fails while the lock is held.
struct Registry {
  std::mutex mutex;
  bool poisoned = false;
  std::map<std::string, Ready> ready;
  // Files refused, with the reason: every command answers with it (nothing is
  // written into them) until `init_app_storage` sets the file up again.
  std::map<std::string, std::string> refused;
  // Refused or failed to set up since their last set-up: the next one that
  // succeeds is announced, and runs the full check.
  std::set<std::string> troubled;
  // How SQLite names each file set up (its connections' main file) → the path.
  std::map<std::string, std::string> sqlite_names;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

std::atomic<StorageStatusListener> g_listener{nullptr};
std::atomic<FolderClaim> g_folder_claim{nullptr};

void announce(bool refused, const std::string& reason) {
  if (StorageStatusListener listener = g_listener.load()) {
    try {
      listener(refused, reason);
    } catch (...) {
      // a listener's failure must not undo the refusal
    }
  }
}

std::string foreign_text(const std::string& path, const std::vector<std::string>& tables) {
  std::string names;
  for (size_t i = 0; i < tables.size() && i < 5; ++i) {
    if (!names.empty()) names += "、";
    names += tables[i];
  }
  if (tables.size() > 5) names += " 等";
  return std::string(kForeignDatabase) + path + " 中只有其他程序的数据表（" + names + "），没有本应用的数据";
}

// The first thing the quick check found, and how many more: its full list
// can run to hundreds of lines, which no one reads in a notice.
std::string first_finding(const std::string& verdict) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= verdict.size()) {
    size_t end = verdict.find('\n', start);
    if (end == std::string::npos) end = verdict.size();
    std::string line = verdict.substr(start, end - start);
    if (!line.empty() && line.rfind("***", 0) != 0) lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.empty()) return verdict;
  if (lines.size() == 1) return lines[0];
  return lines[0] + "（另有 " + std::to_string(lines.size() - 1) + " 处）";
}

uint32_t big_endian(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// The header's own length of the file against the file: a file cut short
// loses its last pages, which only a full read would otherwise find.
Result<bool> check_header(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // SQLite's own open says why
  unsigned char header[100];
  const ssize_t got = ::pread(fd, header, sizeof header, 0);
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof header) || !stated) return true;
  if (std::string_view(reinterpret_cast<const char*>(header), 16) != std::string_view("SQLite format 3\0", 16)) {
    return true;  // not a database at all: SQLite says so in its words
  }
  uint64_t page_size = big_endian(header + 16, 2);
  if (page_size == 1) page_size = 65536;
  const uint32_t pages = big_endian(header + 28, 4);
  // The count is only kept by writers that also keep this change counter.
  const bool counted = big_endian(header + 24, 4) == big_endian(header + 92, 4);
  if (counted && pages > 0 && static_cast<uint64_t>(st.st_size) < page_size * pages) {
    return fail(sqlite_error_message(kCheckPhrase, SQLITE_CORRUPT,
                                     "数据库文件已损坏（" + path + "）：文件比其记录的长度短（" +
                                         std::to_string(st.st_size) + " / " + std::to_string(page_size * pages) +
                                         " 字节），可能被截断"));
  }
  return true;
}

}  // namespace

void note_setting_up(const std::string& path, sqlite3* db) {
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || name[0] == '\0') return;
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  try {
    reg.sqlite_names[name] = path;
  } catch (...) {
    reg.poisoned = true;
  }
}

int busy_wait_ms() { return t_interactive ? kInteractiveBusyMs : kWorkerBusyMs; }

void mark_interactive_thread(bool interactive) { t_interactive = interactive; }

void set_storage_status_listener(StorageStatusListener listener) { g_listener.store(listener); }

void set_folder_claim(FolderClaim claim) { g_folder_claim.store(claim); }

std::optional<std::string> claim_data_folder() {
  if (FolderClaim claim = g_folder_claim.load()) return claim();
  return std::nullopt;
}

void set_runtime_database_refusal(const std::string& path, std::optional<std::string> reason) {
  Registry& reg = registry();
  bool fresh = false;
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (!reason) {
      reg.refused.erase(path);
      return;
    }
    fresh = reg.refused.count(path) == 0;
    reg.refused[path] = *reason;
    // Whatever comes next, the file is set up again (and checked in full)
    // before anything is written to it.
    reg.ready.erase(path);
    reg.troubled.insert(path);
  }
  drop_full_check(path);
  if (!fresh) return;
  std::fprintf(stderr, "runtime database refused: %s\n", reason->c_str());
  std::fflush(stderr);
  announce(true, *reason);
}

void forget_runtime_database(const std::string& path) {
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.refused.erase(path);
    reg.ready.erase(path);
  }
  drop_full_check(path);
  forget_clean_exit(path);  // another file takes its place
}

std::optional<std::string> refusal_of(const std::string& path) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto it = reg.refused.find(path);
  if (it == reg.refused.end()) return std::nullopt;
  return it->second;
}

bool runtime_database_troubled(const std::string& path) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  return reg.troubled.count(path) != 0;
}

std::vector<std::string> usable_runtime_databases() {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  std::vector<std::string> paths;
  for (const auto& [path, ready] : reg.ready) {
    if (reg.refused.count(path) == 0) paths.push_back(path);
  }
  return paths;
}

Result<bool> runtime_database_ready(const std::string& path) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  if (reg.poisoned) return fail(kLockPoisoned);
  if (reg.ready.count(path) != 0) return true;
  if (auto it = reg.refused.find(path); it != reg.refused.end()) return fail(it->second);
  return false;
}

std::string note_setup_failure(const std::string& path, const std::string& reason, SetupStep step) {
  // What the check finds stays wrong until someone changes the file, a lock
  // excepted; elsewhere only damage does (a full disk or a lock may pass).
  if (step == SetupStep::check) {
    if (reason.rfind("sqlite_locked", 0) != 0) {
      set_runtime_database_refusal(path, reason);
      return reason;
    }
  } else {
    // Damage a statement met during the set-up has refused the file already.
    if (auto refused = refusal_of(path)) return *refused;
    if (reason.rfind("sqlite_corrupt", 0) == 0) {
      set_runtime_database_refusal(path, reason);
      return reason;
    }
  }
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.troubled.insert(path);
  return reason;
}

Result<bool> note_runtime_database_ready(const std::string& path, sqlite3* db, bool check_due) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return fail("运行时数据库文件在设置过程中消失了（" + path + "），请点击“重试”。");
  }
  bool announce_ready = false;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (reg.poisoned) return fail(kLockPoisoned);
    // Damage met during the set-up itself.
    if (auto it = reg.refused.find(path); it != reg.refused.end()) return fail(it->second);
    try {
      reg.ready[path] = Ready{st.st_dev, st.st_ino};
      announce_ready = reg.troubled.erase(path) != 0;
    } catch (...) {
      reg.poisoned = true;
      return fail(kLockPoisoned);
    }
  }
  set_full_check(path, check_due);
  if (announce_ready) announce(false, {});
  return true;
}

Result<bool> verify_runtime_database_identity(const std::string& path) {
  Ready ready;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.ready.find(path);
    if (it == reg.ready.end()) return false;
    ready = it->second;
  }
  struct stat st {};
  const bool present = ::stat(path.c_str(), &st) == 0;
  if (present && st.st_dev == ready.dev && st.st_ino == ready.ino) return true;
  const std::string reason =
      std::string(present ? "运行时数据库文件已被替换" : "运行时数据库文件或其所在的文件夹已被移动或删除") +
      "，应用已停止写入。请点击“重试”重新载入数据（" + path + "）。";
  set_runtime_database_refusal(path, reason);
  return fail(refusal_of(path).value_or(reason));
}

void report_damage(sqlite3* db, int result_code, const std::string& text) {
  const int primary = result_code & 0xff;
  // A search index's own damage is its readers' to handle (they fall back
  // and rebuild it); damage to the file's pages or header refuses the file.
  if ((primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) || result_code == SQLITE_CORRUPT_VTAB) return;
  if (db == nullptr) return;
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || name[0] == '\0') return;
  std::string path;
  bool refused;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.sqlite_names.find(name);
    if (it == reg.sqlite_names.end()) return;
    path = it->second;
    refused = reg.refused.count(path) != 0;
  }
  // Closing this connection must not fold its log into the damaged file.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Refused already: its reason stands (a check reading the file again meets
  // the same damage).
  if (refused) return;
  set_runtime_database_refusal(path, "运行时数据库文件已损坏，应用已停止写入。" + text + "（" + path + "）");
}

Result<bool> check_database_cheaply(sqlite3* db, const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // Effective ids: what the writes below would be allowed to do.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return fail(sqlite_error_message(kCheckPhrase, SQLITE_PERM, "数据库所在的文件夹不能写入（" + folder + "）"));
  }
  if (sqlite3_db_readonly(db, "main") == 1) {
    return fail(sqlite_error_message(kCheckPhrase, SQLITE_READONLY, "数据库文件只能读取，不能写入（" + path + "）"));
  }
  if (auto header = check_header(path); !header) return header;
  std::vector<std::string> tables;
  {
    auto statement = Statement::prepare(db, "SELECT name FROM sqlite_master WHERE type = 'table'", kCheckPhrase);
    if (!statement) return fail(statement.error() + "（" + path + "）");
    while (true) {
      auto row = statement.value().step(kCheckPhrase);
      if (!row) return fail(row.error() + "（" + path + "）");
      if (!row.value()) break;
      tables.emplace_back(statement.value().text(0));
    }
  }
  auto id = query_integer(db, "PRAGMA application_id", {}, kCheckPhrase);
  if (!id) return fail(id.error() + "（" + path + "）");
  if (id.value() != 0 && id.value() != kApplicationId) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08llx", static_cast<unsigned long long>(id.value() & 0xffffffff));
    return fail(std::string(kForeignDatabase) + path + " 属于其他程序（文件标识 " + hex + "），没有本应用的数据");
  }
  bool own = id.value() == kApplicationId;
  bool ledger = false;
  for (const auto& table : tables) {
    own = own || is_app_table(table);
    ledger = ledger || table == kLedgerTable;
  }
  if (!tables.empty() && !own) return fail(foreign_text(path, tables));
  if (ledger) {
    // Another program's ledger, or ours under other names, is refused before
    // the set-up would add rows or tables to it.
    auto statement = Statement::prepare(db, "SELECT version, name FROM schema_migrations", kCheckPhrase);
    if (!statement) return fail(foreign_text(path, tables));
    while (true) {
      auto row = statement.value().step(kCheckPhrase);
      if (!row) return fail(row.error() + "（" + path + "）");
      if (!row.value()) break;
      if (auto known = verify_known_migration(statement.value().integer(0), statement.value().text(1)); !known) {
        return known;
      }
    }
  }
  return true;
}

Result<bool> check_existing_database(sqlite3* db, const std::string& path) {
  if (auto cheap = check_database_cheaply(db, path); !cheap) return cheap;
  auto statement = Statement::prepare(db, "PRAGMA quick_check", kCheckPhrase);
  if (!statement) return fail(statement.error() + "（" + path + "）");
  auto row = statement.value().step(kCheckPhrase);
  if (!row) return fail(row.error() + "（" + path + "）");
  const std::string verdict = row.value() ? std::string(statement.value().text(0)) : std::string("ok");
  if (verdict != "ok") {
    return fail(sqlite_error_message(kCheckPhrase, SQLITE_CORRUPT,
                                     "数据库文件已损坏（" + path + "）：" + first_finding(verdict)));
  }
  return true;
}

Result<bool> stamp_application_id(sqlite3* db) {
  auto id = query_integer(db, "PRAGMA application_id", {}, "设置运行时数据库标识");
  if (!id) return fail(id.error());
  if (id.value() == kApplicationId) return true;
  return exec_batch(db, ("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str(),
                    "设置运行时数据库标识");
}

}  // namespace qavo::storage
