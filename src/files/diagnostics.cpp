// get_runtime_diagnostics: each probe runs once, in a fixed order; a failing
// probe marks the record and never stops the report.

#include "files/diagnostics.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "config/app_config.hpp"
#include "files/commands.hpp"
#include "files/folders.hpp"
#include "files/fs_util.hpp"
#include "files/scratch_files.hpp"
#include "lib/window_ops.hpp"
#include "providers/commands.hpp"
#include "providers/key_store.hpp"
#include "storage/database.hpp"

namespace qavo::files {

namespace {

// "no" is a plain refusal of permission; "failed" is any other error and comes with its text.
enum class Writable { yes, no, failed };

// Tests a folder by creating it if needed and writing a small file there, since permission bits
// alone would not show a full disk.
std::pair<Writable, std::string> probe_directory_writable(const std::string& folder) {
  if (auto ec = detail::make_dirs(folder)) return {Writable::failed, os_error_text(ec)};
  const std::string probe = detail::join_path(folder, kWriteProbeFile);
  // Never through a link: the probe must not touch a file elsewhere. A failed
  // open made nothing, so nothing is removed then.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Copied at once, because later calls may overwrite errno.
    const int err = errno;
    // Only these two codes count as "not writable". Others, such as ELOOP when the probe name is a
    // link, are reported as a failed probe with their text.
    if (err == EACCES || err == EPERM) return {Writable::no, {}};
    return {Writable::failed, os_error_text(detail::errno_code(err))};
  }
  // Both bytes, the second one again after a short write: its error is the real one.
  std::error_code failure;
  const char* data = "ok";
  size_t left = 2;
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Read before the unlink and close below can change errno. A write of 0 bytes sets no errno,
      // so EIO stands in and the loop cannot spin.
      failure = n < 0 ? detail::last_errno() : detail::errno_code(EIO);
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // Removed whatever happened (a full disk leaves the empty file behind).
  ::unlink(probe.c_str());
  ::close(fd);
  if (failure) return {Writable::failed, os_error_text(failure)};
  return {Writable::yes, {}};
}

// Opens the database, sets WAL mode, runs a trivial query and only then asks for the state of the
// log index. The first step that fails ends the probe with its error.
Result<OrderedJson> probe_runtime_database(const AppHandle& app, bool checkLogIndex) {
  auto conn = storage::open_runtime_database(app);
  if (!conn) return Error{conn.error()};
  // Borrowed from conn, which must stay alive until the status has been read.
  sqlite3* db = conn.value().get();
  auto configured = storage::exec_batch(db, "PRAGMA journal_mode=WAL;", "配置运行时数据库");
  if (!configured) return Error{configured.error()};
  auto stmt = storage::Statement::prepare(db, "SELECT 1", "检测运行时数据库");
  if (!stmt) return Error{stmt.error()};
  auto row = stmt.value().step("检测运行时数据库");
  if (!row) return Error{row.error()};
  if (!row.value()) return fail(storage::sqlite_error_message("检测运行时数据库", SQLITE_ERROR, "query returned no rows"));
  return storage::log_fts_status(db, checkLogIndex ? storage::FtsCheck::integrity : storage::FtsCheck::counts);
}

// Fills the logFts member when the database probe failed. The zero counts then mean "not known",
// and fallbackReason holds the error.
OrderedJson failed_log_fts(const std::string& reason) {
  OrderedJson j = OrderedJson::object();
  j["available"] = false;
  j["ready"] = false;
  j["tokenizer"] = "trigram";
  j["indexedRows"] = 0;
  j["logRows"] = 0;
  j["fallbackReason"] = reason;
  return j;
}

// The WebKitGTK library the windows run on, when this process has it loaded
// (the desktop host links it; headless programs do not). Only looked up:
// loading it here would start its threads in a process without windows.
OrderedJson web_runtime_info() {
  OrderedJson j = OrderedJson::object();
  void* lib = ::dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_NOLOAD);
  using VersionFn = unsigned (*)();
  VersionFn parts[3] = {nullptr, nullptr, nullptr};
  if (lib != nullptr) {
    parts[0] = reinterpret_cast<VersionFn>(::dlsym(lib, "webkit_get_major_version"));
    parts[1] = reinterpret_cast<VersionFn>(::dlsym(lib, "webkit_get_minor_version"));
    parts[2] = reinterpret_cast<VersionFn>(::dlsym(lib, "webkit_get_micro_version"));
  }
  // All three lookups must succeed, because each pointer is called to build a version such as
  // "1.2.3".
  const bool found = parts[0] && parts[1] && parts[2];
  j["installed"] = found;
  if (found) {
    j["version"] = std::to_string(parts[0]()) + "." + std::to_string(parts[1]()) + "." + std::to_string(parts[2]());
  } else {
    j["version"] = nullptr;
  }
  // Both arms are wrapped in OrderedJson. Bare, they would share the type const char*, and the
  // missing case would be a null pointer and not a JSON null.
  j["source"] = found ? OrderedJson("webkitgtk") : OrderedJson(nullptr);
  j["error"] = found ? OrderedJson(nullptr) : OrderedJson("WebKitGTK runtime not loaded");
  // RTLD_NOLOAD still adds a reference when the library is present, so it is given back here,
  // after the last call into it.
  if (lib != nullptr) ::dlclose(lib);
  return j;
}

// The architecture the program was built for: a 32-bit x86 build reports "x86" on a 64-bit machine
// too.
const char* machine_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#else
  return "unknown";
#endif
}

}  // namespace

KeyStoreProbeOps real_key_store_probe(const AppHandle& app) {
  KeyStoreProbeOps ops;
  ops.entryAvailable = [](const std::string& key) { return providers::keyring_entry_available(key); };
  // Run unasked at start-up: it must not replace a lost master key.
  ops.save = [](const std::string& key, const std::string& value) { return providers::save_probe_key(key, value); };
  ops.read = [](const std::string& key) { return providers::read_provider_key(key); };
  // Captures app by value, since the returned operations can outlive the caller's reference. An
  // error and a false answer both become false.
  ops.clear = [app](const std::string& key) {
    auto cleared = providers::clear_provider_key(app, key);
    return cleared.ok() && cleared.value();
  };
  return ops;
}

// The report runs on a worker (the key store and the database may keep it
// waiting); the window's size is read on the main thread, which owns it.
std::optional<WindowMetrics> main_window_metrics(const AppHandle& app) {
  if (app.windows == nullptr) return std::nullopt;
  WindowOps& windows = *app.windows;
  // Refers to the window object itself, and the posted copy may run after this function has given
  // up waiting, so that object must outlive the queued work.
  const auto read = [&windows]() -> std::optional<WindowMetrics> {
    if (!windows.has_window("main")) return std::nullopt;
    return windows.metrics("main");
  };
  // Posting from the main thread and then waiting would block the very loop that has to run the
  // task.
  if (windows.is_main_thread()) return read();
  // Shared with the posted task, so the promise is still there if the task runs after the timeout.
  auto promise = std::make_shared<std::promise<std::optional<WindowMetrics>>>();
  auto future = promise->get_future();
  windows.post_to_main([promise, read]() { promise->set_value(read()); });
  // Leaves the task as the only owner. If the task is discarded without running, the promise
  // breaks and the wait ends at once; get() then throws, and the catch below turns that into "no
  // metrics".
  promise.reset();
  // A loop that has ended, or is held, leaves the sizes out of the report.
  if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::nullopt;
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

// Only a storage_info failure returns an Error, because the later probes need its paths. Other
// failures become flags and texts in the errors member.
Result<OrderedJson> runtime_diagnostics(const AppHandle& app, const std::optional<std::string>& workspaceDir,
                                        const KeyStoreProbeOps& keyStore, bool checkLogIndex) {
  auto info = storage_info(workspaceDir);
  if (!info) return Error{info.error()};
  // The folder table below holds pointers into this value, so info must live as long as the table
  // is used.
  const AppStorageInfo& i = info.value();
  std::vector<std::string> errors;

  const std::array<std::pair<const char*, const std::string*>, 9> folders = {{
      {"appDataDir", &i.appDataDir},
      {"workspaceDir", &i.workspaceDir},
      {"uploadsDir", &i.uploadsDir},
      {"generatedDir", &i.generatedDir},
      {"videosDir", &i.videosDir},
      {"exportsDir", &i.exportsDir},
      {"avatarsDir", &i.avatarsDir},
      {"tempDir", &i.tempDir},
      {"logsDir", &i.logsDir},
  }};
  OrderedJson writable = OrderedJson::object();
  for (const auto& [member, folder] : folders) {
    auto [state, text] = probe_directory_writable(*folder);
    writable[member] = state == Writable::yes;
    if (state == Writable::no) errors.push_back(std::string(member) + " 不可写");
    if (state == Writable::failed) errors.push_back(std::string(member) + " 写入检测失败：" + text);
  }

  bool sqliteReady = true;
  OrderedJson logFts;
  if (auto status = probe_runtime_database(app, checkLogIndex)) {
    logFts = std::move(status.value());
  } else {
    sqliteReady = false;
    logFts = failed_log_fts(status.error());
    errors.push_back("SQLite 检测失败：" + status.error());
  }

  // The process id keeps two programs running at once from overwriting each other's probe entry.
  const std::string probeKey = "provider:runtime-diagnostics:" + std::to_string(::getpid());
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
  // The time makes the value differ between runs, so an old entry read back shows up as a
  // mismatch. A clock set before 1970 counts as 0.
  const std::string probeValue = "qavo-runtime-diagnostics-" + std::to_string(millis < 0 ? 0 : millis);
  const bool keyringInitialized = keyStore.entryAvailable(probeKey);
  bool keyringWritable = false;
  bool keyringReadable = false;
  bool keyringDeletable = false;
  std::optional<std::string> keyError;
  // If the save fails, read and clear are skipped and all three flags stay false.
  if (auto saved = keyStore.save(probeKey, probeValue); !saved) {
    keyError = saved.error();
  } else {
    keyringWritable = true;
    auto read = keyStore.read(probeKey);
    if (!read) {
      keyError = read.error();
    } else if (read.value() == probeValue) {
      keyringReadable = true;
    } else {
      keyError = "provider key probe read mismatch";
    }
    // Runs even after a failed or mismatched read, so the probe entry is not left behind. A failed
    // clear shows in the flags but adds no text to errors.
    keyringDeletable = keyStore.clear(probeKey);
  }
  if (keyError) errors.push_back("系统凭据读写检测失败：" + *keyError);

  bool unicode = false;
  bool spaces = false;
  // Checks the bytes of seven paths; avatarsDir, tempDir and logsDir are not among them. In UTF-8
  // a byte of 0x80 or more belongs to a non-ASCII character, and only the plain space counts as a
  // space.
  for (const std::string* p : {&i.appDataDir, &i.workspaceDir, &i.databasePath, &i.uploadsDir, &i.generatedDir,
                               &i.videosDir, &i.exportsDir}) {
    for (unsigned char c : *p) {
      unicode = unicode || c >= 0x80;
      spaces = spaces || c == ' ';
    }
  }

  // Both stay JSON null when there is no main window or it did not answer in time.
  OrderedJson scale = nullptr;
  OrderedJson innerSize = nullptr;
  if (auto m = main_window_metrics(app)) {
    scale = m->scaleFactor;
    innerSize = std::to_string(m->width) + "x" + std::to_string(m->height);
  }

  OrderedJson j = OrderedJson::object();
  j["os"] = "linux";
  j["arch"] = machine_arch();
  j["appVersion"] = std::string(qavo::config::kAppVersion);
  j["webView2Runtime"] = web_runtime_info();
  j["windowScaleFactor"] = scale;
  j["mainWindowInnerSize"] = innerSize;
  j["appDataDir"] = i.appDataDir;
  j["workspaceDir"] = i.workspaceDir;
  j["databasePath"] = i.databasePath;
  j["directoriesWritable"] = writable;
  j["sqliteReady"] = sqliteReady;
  j["logFts"] = logFts;
  // Needs the full round trip of save, matching read and clear; keyringInitialized is reported
  // beside it and does not count here.
  j["keyringReady"] = keyringWritable && keyringReadable && keyringDeletable;
  j["keyringInitialized"] = keyringInitialized;
  j["keyringWritable"] = keyringWritable;
  j["keyringReadable"] = keyringReadable;
  j["keyringDeletable"] = keyringDeletable;
  j["pathContainsUnicode"] = unicode;
  j["pathContainsSpaces"] = spaces;
  j["errors"] = serialize_errors_field(errors);
  return j;
}

Result<OrderedJson> get_runtime_diagnostics(const AppHandle& app, const std::optional<std::string>& workspaceDir,
                                            bool checkLogIndex) {
  return runtime_diagnostics(app, workspaceDir, real_key_store_probe(app), checkLogIndex);
}

}  // namespace qavo::files
