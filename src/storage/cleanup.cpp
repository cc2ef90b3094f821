// Retention clean-up: expired rows in the database and the host's own old
// leftovers in the workspace folders. Database failures end the command; file
// problems are collected and the walk goes on.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "files/folders.hpp"
#include "files/scratch_files.hpp"
#include "storage/commands.hpp"
#include "storage/database.hpp"
#include "storage/internal.hpp"

namespace qavo::storage {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kRecordRetentionDays = 7;
constexpr uint64_t kUploadRetentionDays = 7;
constexpr uint64_t kRoutineLogDays = 3;

// Seconds since the epoch (with nanoseconds) of a file time or a cutoff.
struct Instant {
  int64_t seconds = 0;
  int64_t nanos = 0;
  bool operator<(const Instant& other) const {
    return seconds != other.seconds ? seconds < other.seconds : nanos < other.nanos;
  }
};

// Now minus the retention, saturating at the epoch.
Instant retention_cutoff(uint64_t days) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  const int64_t now_nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - now_seconds * int64_t{1'000'000'000};
  constexpr uint64_t kSecondsPerDay = 86'400;
  if (days > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / kSecondsPerDay) return {};
  const auto span = static_cast<int64_t>(days * kSecondsPerDay);
  if (span > now_seconds) return {};
  return {now_seconds - span, now_nanos};
}

struct FileCounts {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Deletes, below `folder`, the old files this application made (by their
// names, see files/scratch_files.hpp). The workspace may be a folder the
// seller chose, with their own files in these common folder names: anything
// else stays, and no folder is removed.
FileCounts delete_old_files(const fs::path& folder, const Instant& cutoff, std::vector<std::string>& errors) {
  FileCounts counts;
  // A folder that is itself a link would lead the walk outside the workspace.
  struct stat own {};
  if (lstat(folder.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
    errors.push_back("读取目录失败 " + files::display_path(folder.string()) + ": 目录是符号链接，不进入清理");
    return counts;
  }
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) {
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(folder, ignored))) {
      errors.push_back("读取目录失败 " + files::display_path(folder.string()) + ": " + files::os_error_text(error));
    }
    return counts;
  }
  for (; it != fs::directory_iterator(); it.increment(error)) {
    const fs::path entry = it->path();
    // The entry itself, never what a link points to.
    struct stat own {};
    if (lstat(entry.c_str(), &own) != 0) {
      errors.push_back("读取目录项失败: " + files::os_error_text(std::error_code(errno, std::generic_category())));
      continue;
    }
    if (S_ISDIR(own.st_mode)) {
      const FileCounts inner = delete_old_files(entry, cutoff, errors);
      counts.files += inner.files;
      counts.bytes += inner.bytes;
      continue;
    }
    // The host makes only plain files; a link or anything else is not its own.
    if (!S_ISREG(own.st_mode) || !files::is_scratch_file_name(entry.filename().string())) continue;
    const Instant written{static_cast<int64_t>(own.st_mtim.tv_sec), static_cast<int64_t>(own.st_mtim.tv_nsec)};
    if (!(written < cutoff)) continue;
    std::error_code removed;
    if (fs::remove(entry, removed) && !removed) {
      counts.files += 1;
      counts.bytes += static_cast<uint64_t>(own.st_size);
    } else if (removed) {
      errors.push_back("删除文件失败 " + files::display_path(entry.string()) + ": " + files::os_error_text(removed));
    }
  }
  // A listing that broke off ends the iterator; what was read is kept.
  if (error) errors.push_back("读取目录项失败: " + files::os_error_text(error));
  return counts;
}

Result<uint64_t> purge_expired(sqlite3* db, const RecordTable& table) {
  const bool assets = std::string_view(table.table) == "generated_assets";
  const bool tasks = std::string_view(table.table) == "task_records";
  const auto text_member_is = [](const Json& payload, const char* name, const char* a, const char* b) {
    if (!payload.is_object()) return false;
    auto it = payload.find(name);
    return it != payload.end() && it->is_string() && (*it == a || *it == b);
  };
  return delete_old_rows_where(
      db, table, days_modifier(kRecordRetentionDays),
      [&](const Json& payload) {
        return assets ? (text_member_is(payload, "assetRole", "temp", "draft") ||
                         text_member_is(payload, "source", "temp", "draft"))
                      : text_member_is(payload, "status", "failed", "cancelled");
      },
      "删除运行时全文索引",
      // Only these can expire: reading and parsing every old record on each
      // start-up would hold the host for a large database. Both tables index
      // JSON expressions, so their payloads are always JSON.
      assets   ? "json_extract(payload, '$.assetRole') IN ('temp', 'draft')"
                 " OR json_extract(payload, '$.source') IN ('temp', 'draft')"
      : tasks  ? "json_extract(payload, '$.status') IN ('failed', 'cancelled')"
               : "");
}

Result<uint64_t> delete_expired_logs(sqlite3* db, uint64_t days) {
  const std::string modifier = days_modifier(days);
  std::vector<std::string> ids;
  if (app_logs_fts_exists(db)) {
    auto statement = Statement::prepare(db, "SELECT id FROM app_logs WHERE created_at < datetime('now', ?1)",
                                        "查询过期运行时索引");
    if (!statement) return fail(statement.error());
    if (auto bound = statement.value().bind({std::string_view(modifier)}, "读取过期运行时索引"); !bound) {
      return fail(bound.error());
    }
    while (true) {
      auto row = statement.value().step("读取过期运行时索引行");
      if (!row) return fail(row.error());
      if (!row.value()) break;
      ids.emplace_back(statement.value().text(0));
    }
  }
  if (auto r = run_statement(db, "DELETE FROM app_logs WHERE created_at < datetime('now', ?1)",
                             {std::string_view(modifier)}, "清理运行时记录");
      !r) {
    return fail(r.error());
  }
  const uint64_t deleted = changed_rows(db);
  if (app_logs_fts_exists(db)) {
    if (auto r = delete_fts_rows(db, "app_logs_fts", ids, "删除日志全文索引"); !r) return fail(r.error());
  }
  return deleted;
}

}  // namespace

Result<OrderedJson> run_storage_cleanup(const AppHandle& app, const StorageCleanupOptions& options) {
  auto connection = prepare_connection(app);
  if (!connection) return fail(connection.error());
  sqlite3* db = connection.value().get();
  auto info = files::storage_info(options.workspaceDir);
  if (!info) return fail(info.error());
  const files::AppStorageInfo& folders = info.value();

  uint64_t deleted_logs = 0;
  FileCounts log_files, temp_files, upload_files, export_files, video_files;
  std::vector<std::string> errors;

  if (options.logRetentionDays > 0) {
    auto expired = delete_expired_logs(db, options.logRetentionDays);
    if (!expired) return fail(expired.error());
    deleted_logs = expired.value();
    auto routine = prune_routine_logs(db, kRoutineLogDays);
    if (!routine) return fail(routine.error());
    deleted_logs += routine.value();
    log_files = delete_old_files(folders.logsDir, retention_cutoff(options.logRetentionDays), errors);
  }
  auto tasks = purge_expired(db, record_table_by_name("task_records"));
  if (!tasks) return fail(tasks.error());
  auto tool_runs = purge_expired(db, record_table_by_name("tool_runs"));
  if (!tool_runs) return fail(tool_runs.error());
  auto assets = purge_expired(db, record_table_by_name("generated_assets"));
  if (!assets) return fail(assets.error());

  if (options.tempRetentionDays > 0) {
    temp_files = delete_old_files(folders.tempDir, retention_cutoff(options.tempRetentionDays), errors);
  }
  upload_files = delete_old_files(folders.uploadsDir, retention_cutoff(kUploadRetentionDays), errors);
  if (options.exportRetentionDays > 0) {
    export_files = delete_old_files(folders.exportsDir, retention_cutoff(options.exportRetentionDays), errors);
  }
  if (options.videoRetentionDays > 0) {
    video_files = delete_old_files(folders.videosDir, retention_cutoff(options.videoRetentionDays), errors);
  }

  OrderedJson result;
  result["deletedLogs"] = deleted_logs;
  result["deletedTasks"] = tasks.value();
  result["deletedAssets"] = assets.value();
  result["deletedToolRuns"] = tool_runs.value();
  result["deletedTempFiles"] = temp_files.files;
  result["deletedUploadFiles"] = upload_files.files;
  result["deletedVideoFiles"] = video_files.files;
  result["deletedExportFiles"] = export_files.files;
  result["deletedLogFiles"] = log_files.files;
  result["deletedBytes"] =
      log_files.bytes + temp_files.bytes + upload_files.bytes + export_files.bytes + video_files.bytes;
  result["errors"] = errors;
  return result;
}

}  // namespace qavo::storage
