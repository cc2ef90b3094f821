#pragma once
// Small helpers over the SQLite C interface shared by the database commands:
// owned connections and statements, error texts, and the text rules of the
// record commands (trimming, character counts).

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/result.hpp"

namespace qavo::storage {

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// A statement parameter: text or integer. Every outside value travels this way.
using SqlParam = std::variant<std::string_view, int64_t>;

// "{class}: {phrase}失败：{description}".
std::string sqlite_error_text(std::string_view phrase, int result_code, std::string_view description);
// The same for the latest failure on a connection.
std::string sqlite_error_text(std::string_view phrase, sqlite3* db);

// The result code to class a connection's failure by: an I/O error while the
// database's file system is (all but) out of room is reported as SQLITE_FULL,
// so the seller is told to free disk space.
int classify_failure(sqlite3* db, int result_code);
// Free bytes for unprivileged users on the file system of a path; nothing when
// it cannot be read. Tests replace it; null restores the real one.
using FreeSpaceProbe = std::optional<uint64_t> (*)(const char* path);
void set_free_space_probe(FreeSpaceProbe probe);

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  ~Statement() { sqlite3_finalize(stmt_); }

  // Prepare failures carry `phrase`.
  static Result<Statement> prepare(sqlite3* db, std::string_view sql, std::string_view phrase);
  // Binds ?1..?n in order; failures carry `phrase`.
  Result<bool> bind(const std::vector<SqlParam>& params, std::string_view phrase);
  // true: a row is ready; false: done. Failures carry `phrase`.
  Result<bool> step(std::string_view phrase);
  // Column as text; null gives an empty text.
  std::string_view text(int column) const;
  int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  int column_type(int column) const { return sqlite3_column_type(stmt_, column); }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs one or more statements without parameters (sqlite3_exec).
Result<bool> exec_batch(sqlite3* db, const char* sql, std::string_view phrase);
// Prepares, binds and runs one statement to its end; every failure carries `phrase`.
Result<bool> run_statement(sqlite3* db, std::string_view sql, const std::vector<SqlParam>& params,
                           std::string_view phrase);
// Runs `body` (returning a Result) as one unit: all of its writes land, or
// none when it fails or the process dies part-way. The outermost unit takes
// the write lock first (BEGIN IMMEDIATE), so a busy database is waited for
// with the busy timeout instead of failing at the first write after a read;
// inner units are savepoints.
template <class Body>
auto as_one_unit(sqlite3* db, std::string_view phrase, Body&& body) -> decltype(body()) {
  const bool outermost = sqlite3_get_autocommit(db) != 0;
  if (auto begun = exec_batch(db, outermost ? "BEGIN IMMEDIATE" : "SAVEPOINT qavo_unit", phrase); !begun) {
    return fail(begun.error());
  }
  auto outcome = body();
  if (outcome) {
    auto ended = exec_batch(db, outermost ? "COMMIT" : "RELEASE qavo_unit", phrase);
    if (ended) return outcome;
    outcome = fail(ended.error());
  }
  (void)exec_batch(db, outermost ? "ROLLBACK" : "ROLLBACK TO qavo_unit; RELEASE qavo_unit", phrase);
  return outcome;
}

// Rows changed by the latest statement on the connection.
inline uint64_t changed_rows(sqlite3* db) { return static_cast<uint64_t>(sqlite3_changes64(db)); }
// A single integer of a one-row query; every failure (no row included) carries `phrase`.
Result<int64_t> query_integer(sqlite3* db, std::string_view sql, const std::vector<SqlParam>& params,
                              std::string_view phrase);

// Unicode white space trimmed at both ends (UTF-8).
std::string_view trim_unicode(std::string_view text);
// Number of code points of UTF-8 text.
size_t count_code_points(std::string_view text);
// Lower case by Unicode simple case mapping (UTF-8 in and out; bytes that are not UTF-8 stay).
std::string lower_unicode(std::string_view text);

}  // namespace qavo::storage
