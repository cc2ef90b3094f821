// Row salvage for a keep-aside: every row of this application's tables that a
// damaged file still gives up and that the readers accept goes into the new
// file; what cannot be read is counted per kind, so the seller is told.

#include "storage/salvage.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/record_readers.hpp"
#include "storage/internal.hpp"
#include "storage/tables.hpp"

namespace qavo::storage {

namespace {

constexpr std::string_view kReadPhrase = "读取损坏的运行时数据库";
constexpr std::string_view kWritePhrase = "恢复运行时记录";
constexpr const char* kShellStateKey = "runtime_state";

// Which count of the report a table's rows go to.
KindCounts SalvageReport::*kind_of(std::string_view table) {
  if (table == "app_state") return &SalvageReport::settings;
  if (table == "task_records") return &SalvageReport::tasks;
  if (table == "generated_assets") return &SalvageReport::assets;
  if (table == "app_logs") return &SalvageReport::logs;
  return &SalvageReport::other_records;
}

// The readers' own checks: a row they refuse would fail every later start
// (the shell state) or every page that lists it, so it is not copied.
bool readers_accept(std::string_view table, std::string_view key, std::string_view value) {
  if (table == "app_state" && key == kShellStateKey) return read_persisted_state(value).ok();
  return parse_json_text(value).ok();
}

struct TableResult {
  uint64_t rows = 0;        // copied
  uint64_t counted = 0;     // copied rows the seller counts (settings: the shell state only)
  uint64_t unreadable = 0;  // refused by the readers, or listed by an index and never read
  bool complete = true;
};

// Rows are read in row-id order, then backwards, then by the row ids the
// indexes still list: a damaged page hides the rows stored on it, not the rest.
Result<TableResult> copy_readable_rows(sqlite3* from, sqlite3* to, const AppTable& t) {
  const std::string table = t.name;
  const bool shell = table == "app_state";
  const std::string columns = std::string(t.key) + ", " + t.value + ", " + t.time;
  auto insert = Statement::prepare(to,
                                   "INSERT OR IGNORE INTO " + table + " (" + columns +
                                       ") VALUES (?1, ?2, COALESCE(?3, CURRENT_TIMESTAMP))",
                                   kWritePhrase);
  if (!insert) return fail(insert.error());
  TableResult result;
  std::set<int64_t> seen;
  std::optional<std::string> write_error;

  // True when the read reached its end.
  const auto read_pass = [&](const std::string& sql, const std::vector<SqlParam>& params) {
    auto rows = Statement::prepare(from, sql, kReadPhrase);
    if (!rows || !rows.value().bind(params, kReadPhrase)) return false;
    while (!write_error) {
      auto row = rows.value().step(kReadPhrase);
      if (!row) return false;
      if (!row.value()) return true;
      Statement& r = rows.value();
      if (!seen.insert(r.integer(0)).second) continue;
      if (r.column_type(1) != SQLITE_TEXT || r.column_type(2) != SQLITE_TEXT ||
          !readers_accept(table, r.text(1), r.text(2))) {
        ++result.unreadable;
        continue;
      }
      const bool counted = !shell || r.text(1) == kShellStateKey;
      sqlite3_stmt* put = insert.value().get();
      sqlite3_reset(put);
      sqlite3_clear_bindings(put);
      for (int column = 1; column <= 3; ++column) {
        // A time that is not text is left null: the row takes the current time.
        if (r.column_type(column) != SQLITE_TEXT) continue;
        const std::string_view text = r.text(column);
        sqlite3_bind_text64(put, column, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      auto stepped = insert.value().step(kWritePhrase);
      if (!stepped) {
        write_error = stepped.error();
        return false;
      }
      const uint64_t changed = changed_rows(to);
      result.rows += changed;
      if (counted) result.counted += changed;
    }
    return false;
  };

  const std::string select = "SELECT rowid, " + columns + " FROM " + table;
  {
    auto probe = Statement::prepare(from, select, kReadPhrase);
    // A table this file never had (another program's file) has nothing to give.
    if (!probe && probe.error().find("no such table") != std::string::npos) return result;
  }
  if (read_pass(select + " ORDER BY rowid", {})) return result;
  if (write_error) return fail(*write_error);
  result.complete = false;
  (void)read_pass(select + " ORDER BY rowid DESC", {});
  if (write_error) return fail(*write_error);
  // Every index of the table lists every row: one damaged index (or a
  // damaged part of it) hides rows the others still name.
  std::vector<std::string> indexes;
  if (auto list = Statement::prepare(from, "SELECT name FROM pragma_index_list(?1)", kReadPhrase);
      list && list.value().bind({std::string_view(table)}, kReadPhrase)) {
    while (true) {
      auto row = list.value().step(kReadPhrase);
      if (!row || !row.value()) break;
      indexes.emplace_back(list.value().text(0));
    }
  }
  std::set<int64_t> listed;
  for (const auto& name : indexes) {
    // Index names come from the file's own schema: quoted as identifiers.
    std::string quoted = "\"";
    for (char ch : name) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    quoted += '"';
    auto index = Statement::prepare(from, "SELECT rowid FROM " + table + " INDEXED BY " + quoted, kReadPhrase);
    if (!index) continue;
    while (true) {
      auto row = index.value().step(kReadPhrase);
      if (!row || !row.value()) break;
      listed.insert(index.value().integer(0));
    }
  }
  for (int64_t rowid : listed) {
    if (seen.count(rowid) != 0) continue;
    (void)read_pass(select + " WHERE rowid = ?1", {rowid});
    if (write_error) return fail(*write_error);
    if (seen.count(rowid) == 0) ++result.unreadable;
  }
  return result;
}

}  // namespace

Result<SalvageReport> salvage_rows(sqlite3* from, sqlite3* to) {
  SalvageReport report;
  auto copied = as_one_unit(to, kWritePhrase, [&]() -> Result<bool> {
    for (const auto& copy : kAppTables) {
      TableResult rows;
      if (from != nullptr) {
        auto got = copy_readable_rows(from, to, copy);
        if (!got) return fail(got.error());
        rows = got.value();
      } else {
        rows.complete = false;
      }
      report.complete = report.complete && rows.complete;
      report.restored[copy.name] = rows.rows;
      KindCounts& kind = report.*kind_of(copy.name);
      kind.copied += rows.counted;
      kind.unreadable += rows.unreadable;
    }
    if (auto r = rebuild_records_fts(to, "task_records"); !r) return r;
    if (auto r = rebuild_records_fts(to, "generated_assets"); !r) return r;
    return rebuild_app_logs_fts(to);
  });
  if (!copied) return fail(copied.error());
  // A row the readers refused is a loss even when every page could be read.
  for (const KindCounts* kind : {&report.tasks, &report.assets, &report.logs, &report.other_records, &report.settings}) {
    if (kind->unreadable > 0) report.complete = false;
  }
  return report;
}

OrderedJson kind_counts_json(const SalvageReport& report, uint64_t KindCounts::*side) {
  OrderedJson out = OrderedJson::object();
  out["tasks"] = report.tasks.*side;
  out["assets"] = report.assets.*side;
  out["logs"] = report.logs.*side;
  out["otherRecords"] = report.other_records.*side;
  out["settings"] = report.settings.*side;
  return out;
}

}  // namespace qavo::storage
