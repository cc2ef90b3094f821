// Log pruning and the log index rebuild command.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "storage/commands.hpp"
#include "storage/database.hpp"
#include "storage/internal.hpp"

namespace qavo::storage {

namespace {

// Past SQLite's date range a modifier gives NULL or worse; this many days
// (about 2,700 years) already reaches back before any row.
constexpr uint64_t kMaxModifierDays = 1'000'000;

// Compared in full and only at info level, so a renamed event stops matching here and its rows
// follow the ordinary info limits. The declared size must equal the number of names: a spare slot
// would hold a null pointer, which the comparison with a std::string cannot take.
constexpr std::array<const char*, 7> kRoutineEvents = {
    "app.version_current",
    "tool_window.closed",
    "tool_window.reconciled",
    "tool_window.opened_or_focused",
    "system.runtime_diagnostics_loaded",
    "tool_window.provider_keys_checked",
    "storage.startup_temp_cleanup_completed",
};

// A row whose payload has no level counts as info. The level must match exactly, so a row with a
// level outside the four that prune_runtime_logs passes is left alone by both the age and the
// count pass.
Result<bool> prune_logs_by_age(sqlite3* db, const char* level, uint64_t days) {
  // Zero days is raised to one, giving "-1 days", so this pass spares rows from the last 24 hours
  // even when the option was left at 0.
  const std::string modifier = days_modifier(std::max<uint64_t>(days, 1));
  return run_statement(db,
                       "DELETE FROM app_logs WHERE COALESCE(json_extract(payload, '$.level'), 'info') = ?1 "
                       "AND created_at < datetime('now', ?2)",
                       {std::string_view(level), std::string_view(modifier)}, "按级别清理旧日志");
}

Result<bool> prune_logs_by_count(sqlite3* db, const char* level, uint64_t keep) {
  // A keep count beyond SQLite's integers keeps everything.
  const auto offset = static_cast<int64_t>(std::min<uint64_t>(keep, std::numeric_limits<int64_t>::max()));
  // The newest rows of the level are skipped and the rest deleted: with 130 rows and a keep of
  // 100, the 30 oldest go, and a keep of 0 clears the level. SQLite takes OFFSET only after a
  // LIMIT, and -1 means no limit.
  return run_statement(db,
                       "DELETE FROM app_logs WHERE id IN (SELECT id FROM app_logs "
                       "WHERE COALESCE(json_extract(payload, '$.level'), 'info') = ?1 "
                       "ORDER BY created_at DESC LIMIT -1 OFFSET ?2)",
                       {std::string_view(level), offset}, "按数量裁剪日志");
}

// Every debug row is routine whatever its event, while an info row needs a listed event. Unlike
// the SQL passes, a missing level is not read as info here, so such a row is not routine.
bool is_routine(const Json& payload) {
  if (!payload.is_object()) return false;
  auto level = payload.find("level");
  if (level == payload.end() || !level->is_string()) return false;
  if (*level == "debug") return true;
  if (*level != "info") return false;
  auto event = payload.find("event");
  if (event == payload.end() || !event->is_string()) return false;
  const auto& name = event->get_ref<const std::string&>();
  return std::find(kRoutineEvents.begin(), kRoutineEvents.end(), name) != kRoutineEvents.end();
}

}  // namespace

// The minus sign makes datetime('now', ...) count backwards: 30 gives "-30 days", and 5,000,000 is
// cut to "-1000000 days".
std::string days_modifier(uint64_t days) {
  return "-" + std::to_string(std::min(days, kMaxModifierDays)) + " days";
}

Result<uint64_t> prune_routine_logs(sqlite3* db, uint64_t days) {
  return delete_old_rows_where(db, record_table_by_name("app_logs"), days_modifier(days), is_routine,
                               "删除日志全文索引");
}

Result<OrderedJson> rebuild_log_fts(const AppHandle& app) {
  auto connection = prepare_connection(app);
  if (!connection) return fail(connection.error());
  sqlite3* db = connection.value().get();
  if (auto r = migrate_app_logs_fts(db); !r) return fail(r.error());
  if (auto r = rebuild_app_logs_fts(db); !r) return fail(r.error());
  return log_fts_status(db);
}

Result<OrderedJson> prune_runtime_logs(const AppHandle& app, const LogPruneOptions& options) {
  auto connection = prepare_connection(app);
  if (!connection) return fail(connection.error());
  sqlite3* db = connection.value().get();

  auto before = count_table_rows(db, "app_logs");
  if (!before) return fail(before.error());

  const std::pair<const char*, uint64_t> ages[] = {{"error", options.errorRetentionDays},
                                                   {"warning", options.warningRetentionDays},
                                                   {"info", options.infoRetentionDays},
                                                   {"debug", options.debugRetentionDays}};
  for (const auto& [level, days] : ages) {
    if (auto r = prune_logs_by_age(db, level, days); !r) return fail(r.error());
  }
  // The one-day minimum of the age pass is not applied to this retention.
  if (auto r = prune_routine_logs(db, options.shortRetentionDays); !r) return fail(r.error());
  const std::pair<const char*, uint64_t> keeps[] = {{"error", options.keepErrors},
                                                    {"warning", options.keepWarnings},
                                                    {"info", options.keepInfo},
                                                    {"debug", options.keepDebug}};
  // Runs after the age passes, so each keep count applies to the rows they left.
  for (const auto& [level, keep] : keeps) {
    if (auto r = prune_logs_by_count(db, level, keep); !r) return fail(r.error());
  }
  // The level passes delete from app_logs alone, so the search index is rebuilt once, after the
  // last deletion.
  if (auto r = rebuild_app_logs_fts(db); !r) return fail(r.error());
  // Without a limit, optimize may analyse whole tables.
  if (auto r = exec_batch(db, "PRAGMA analysis_limit=400;PRAGMA optimize;", "优化日志数据库"); !r) {
    return fail(r.error());
  }

  auto after = count_table_rows(db, "app_logs");
  if (!after) return fail(after.error());
  OrderedJson result;
  // Rows added meanwhile can make the second count larger; 500 before and 520 after reports 0
  // instead of wrapping the unsigned difference.
  result["deletedLogs"] = before.value() >= after.value() ? before.value() - after.value() : uint64_t{0};
  result["remainingLogs"] = after.value();
  return result;
}

}  // namespace qavo::storage
